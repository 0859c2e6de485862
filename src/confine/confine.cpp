#include "confine/confine.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "confine/landlock_rights.h"
#include "confine/supervisor.h"
#include "confine/syscall_filter.h"
#include "confine/syscall_filter.inc"
#include "sanitizer.h"

namespace {

constexpr bool kSanitizerRuntime = kAddressSanitizer;

// The kernel's landlock_ruleset_attr as of ABI 6. An older kernel accepts
// it whole as long as the fields it does not know are zero.
struct RulesetAttributes {
  std::uint64_t handled_access_fs;
  std::uint64_t handled_access_net;
  std::uint64_t scoped;
};

// Adds `rule` to the ruleset `ruleset`. A path that cannot be opened gets
// no rule: whatever the tool does with it fails the same way without one.
void AddRule(int ruleset, const LandlockRule& rule) {
  const int path = open(rule.path.c_str(), O_PATH | O_CLOEXEC);
  if (path < 0) return;
  struct stat status {};
  if (fstat(path, &status) == 0) {
    landlock_path_beneath_attr beneath{};
    beneath.allowed_access = S_ISDIR(status.st_mode) ? rule.folder_access : rule.file_access;
    beneath.parent_fd = path;
    if (beneath.allowed_access != 0) {
      syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0);
    }
  }
  close(path);
}

// Loads `made` with this process's id written in, for this thread and
// every one it starts later. prctl rather than the seccomp call: valgrind
// 3.19 knows the one, not the other.
template <std::size_t kLength>
bool LoadFilter(const sock_filter (&made)[kLength]) {
  std::array<sock_filter, kLength> instructions;
  std::copy(std::begin(made), std::end(made), instructions.begin());
  const auto self = static_cast<std::uint32_t>(getpid());
  for (sock_filter& instruction : instructions) {
    if (instruction.k == kOwnProcessPlaceholder) instruction.k = self;
  }
  const sock_fprog program{static_cast<unsigned short>(kLength), instructions.data()};
  return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace

int LandlockAbi() {
  const long version =
      syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return version < 0 ? 0 : static_cast<int>(version);
}

bool RestrictFileAccess(const LandlockRights& rights) {
  if (rights.handled_file_system == 0) return false;
  const RulesetAttributes attributes{rights.handled_file_system, rights.handled_network,
                                     rights.scoped};
  const long ruleset = syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0);
  if (ruleset < 0) return false;
  for (const LandlockRule& rule : rights.rules) AddRule(static_cast<int>(ruleset), rule);
  const bool restricted = syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
  close(static_cast<int>(ruleset));
  return restricted;
}

bool LoadSyscallFilter(bool for_sanitizer_runtime) {
  return for_sanitizer_runtime ? LoadFilter(kSanitizerSyscallFilter) : LoadFilter(kSyscallFilter);
}

void ConfineToRun(const char* input_path, const char* output_path) {
  // Both Landlock and an unprivileged seccomp filter require it.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return;
  const bool output_exists = PrepareOutputFile(output_path);
  RestrictFileAccess(ChooseLandlockRights(LandlockAbi(), input_path, output_path, output_exists,
                                          kSanitizerRuntime));
  LoadSyscallFilter(kSanitizerRuntime);
}
