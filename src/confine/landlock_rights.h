// Which Landlock rights a run asks the kernel for: a pure function of the
// kernel's Landlock ABI version and the run's two paths, so that what every
// kernel gets can be tested on any one of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Landlock's access bits, as the kernel's uapi header numbers them. Debian
// 12's header stops at ABI 2, so the later ones are spelt out here.
namespace landlock {
inline constexpr std::uint64_t kExecute = 1ULL << 0;
inline constexpr std::uint64_t kWriteFile = 1ULL << 1;
inline constexpr std::uint64_t kReadFile = 1ULL << 2;
inline constexpr std::uint64_t kReadDir = 1ULL << 3;
// The file-system rights each ABI knows: 1 has thirteen, 2 adds REFER
// (linking and renaming across folders), 3 TRUNCATE, 5 IOCTL_DEV.
inline constexpr std::uint64_t kAbi1FileSystem = (1ULL << 13) - 1;
inline constexpr std::uint64_t kRefer = 1ULL << 13;
inline constexpr std::uint64_t kTruncate = 1ULL << 14;
inline constexpr std::uint64_t kIoctlDev = 1ULL << 15;
// ABI 4: binding and connecting TCP sockets.
inline constexpr std::uint64_t kBindTcp = 1ULL << 0;
inline constexpr std::uint64_t kConnectTcp = 1ULL << 1;
// ABI 6: what a process may reach outside its own domain: abstract unix
// sockets, and signals.
inline constexpr std::uint64_t kScopeAbstractUnixSocket = 1ULL << 0;
inline constexpr std::uint64_t kScopeSignal = 1ULL << 1;
// The newest ABI whose rights are known here; a newer kernel is asked for
// these alone, as it still honours them.
inline constexpr int kNewestKnownAbi = 7;
}  // namespace landlock

// Access granted to one path, told by what it names when the rule is
// added: a file gets `file_access`, a folder `folder_access` for itself and
// everything beneath it (none at all when 0).
struct LandlockRule {
  std::string path;
  std::uint64_t file_access = 0;
  std::uint64_t folder_access = 0;
};

// A whole Landlock request: the rights the kernel is to enforce (everything
// not granted by a rule is refused), and the rules. Nothing handled means
// no Landlock at all.
struct LandlockRights {
  std::uint64_t handled_file_system = 0;
  std::uint64_t handled_network = 0;
  std::uint64_t scoped = 0;
  std::vector<LandlockRule> rules;
};

// The rights for a run that reads `input_path` and writes `output_path`
// (relative to the working folder, or absolute), on a kernel of Landlock
// ABI `abi` (0 when it has none; above kNewestKnownAbi counts as that).
// Every right the ABI knows is handled; granted are: reading the input
// (listing it when it is a folder, which the library then fails to read as
// before), and reading and writing the output when `output_exists`
// (nothing when it is a folder). An absent output gets no right at all:
// Landlock could grant its creation only with its whole folder, so a run
// that could not have the file made beforehand fails its save instead.
// Truncation goes with writing where the ABI handles it. With
// `for_sanitizer_runtime`, also what the sanitizers' runtime reads at exit
// and for its reports: /proc, /usr (with running its symbolizer) and the
// program's own file.
LandlockRights ChooseLandlockRights(int abi, const std::string& input_path,
                                    const std::string& output_path, bool output_exists,
                                    bool for_sanitizer_runtime);
