/*
 * Turns the ABI number into the rights the kernel enforces, then adds rules granting back what the
 * run needs.
 */
#include "confine/landlock_rights.h"

#include <algorithm>

LandlockRights ChooseLandlockRights(int abi, const std::string& input_path,
                                    const std::string& output_path, bool output_exists,
                                    bool for_sanitizer_runtime) {
  using namespace landlock;
  LandlockRights rights;
  if (abi < 1) return rights;
  abi = std::min(abi, kNewestKnownAbi);
  rights.handled_file_system = kAbi1FileSystem;
  // The steps accumulate, as a kernel rejects bits it doesn't know: ABI 4 gets kRefer, kTruncate
  // and TCP, but not kIoctlDev.
  if (abi >= 2) rights.handled_file_system |= kRefer;
  if (abi >= 3) rights.handled_file_system |= kTruncate;
  if (abi >= 5) rights.handled_file_system |= kIoctlDev;
  if (abi >= 4) rights.handled_network = kBindTcp | kConnectTcp;
  if (abi >= 6) rights.scoped = kScopeAbstractUnixSocket | kScopeSignal;

  // The kernel refuses a rule granting an unhandled right, and AddRule ignores that failure:
  // unmasked, kTruncate on ABI 2 would cost the output its whole rule.
  const std::uint64_t write = kWriteFile | (rights.handled_file_system & kTruncate);
  rights.rules.push_back({input_path, kReadFile, kReadDir});
  if (output_exists) rights.rules.push_back({output_path, kReadFile | write, 0});
  if (for_sanitizer_runtime) {
    rights.rules.push_back({"/proc", 0, kReadFile | kReadDir});
    rights.rules.push_back({"/usr", 0, kReadFile | kReadDir | kExecute});
    // AddRule's open follows this link, so the rule lands on the executable itself.
    rights.rules.push_back({"/proc/self/exe", kReadFile, 0});
  }
  return rights;
}
