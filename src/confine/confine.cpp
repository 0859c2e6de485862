#include "confine/confine.h"

#include <dirent.h>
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
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "confine/landlock_rights.h"
#include "confine/supervisor.h"
#include "confine/syscall_filter.h"
#include "confine/syscall_filter.inc"
#include "sanitizer.h"

namespace {

constexpr bool kSanitizerRuntime = kAddressSanitizer;

// Whether ConfineToRun returned in the supervised child.
bool supervised_child = false;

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

// Loads `made` with this process's id and `child`'s written in, for this
// thread and every one it starts later. prctl rather than the seccomp
// call: valgrind 3.19 knows the one, not the other.
template <std::size_t kLength>
bool LoadFilter(const sock_filter (&made)[kLength], int child = 0) {
  std::array<sock_filter, kLength> instructions;
  std::copy(std::begin(made), std::end(made), instructions.begin());
  const auto self = static_cast<std::uint32_t>(getpid());
  for (sock_filter& instruction : instructions) {
    if (instruction.k == kOwnProcessPlaceholder) instruction.k = self;
    if (instruction.k == kChildProcessPlaceholder)
      instruction.k = static_cast<std::uint32_t>(child);
  }
  const sock_fprog program{static_cast<unsigned short>(kLength), instructions.data()};
  return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

bool IsFile(int descriptor, const struct stat& file) {
  struct stat status {};
  return fstat(descriptor, &status) == 0 && status.st_dev == file.st_dev &&
         status.st_ino == file.st_ino;
}

// The descriptor `path` names as /dev/fd/N or /proc/self/fd/N, or -1.
// Paths are read, not resolved: /proc is slow to reach on a first lookup.
int DescriptorNamedBy(const char* path) {
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    const std::size_t length = std::strlen(prefix);
    if (std::strncmp(path, prefix, length) != 0) continue;
    char* end = nullptr;
    const long descriptor = std::strtol(path + length, &end, 10);
    if (end != path + length && *end == '\0' && descriptor >= 0 && descriptor <= INT_MAX) {
      return static_cast<int>(descriptor);
    }
  }
  return -1;
}

// Closes the descriptors from `first` up, every one of them where the
// kernel lacks close_range (before 5.9).
void CloseFrom(int first) {
  if (syscall(SYS_close_range, first, ~0U, 0) == 0 || errno != ENOSYS) return;
  DIR* listing = opendir("/proc/self/fd");
  if (listing == nullptr) return;
  const int own = dirfd(listing);
  while (const dirent* entry = readdir(listing)) {
    const int descriptor = std::atoi(entry->d_name);
    if (descriptor >= first && descriptor != own) close(descriptor);
  }
  closedir(listing);
}

// Closes every descriptor above 2 but the one `input_path` names by its
// number, when that one is the input file `input`.
void CloseInheritedDescriptors(const char* input_path, const struct stat* input) {
  const int named = DescriptorNamedBy(input_path);
  if (named <= STDERR_FILENO || input == nullptr || !IsFile(named, *input)) {
    CloseFrom(STDERR_FILENO + 1);
    return;
  }
  if (named > STDERR_FILENO + 1) syscall(SYS_close_range, STDERR_FILENO + 1, named - 1, 0);
  CloseFrom(named + 1);
}

// Puts /dev/null on stdin unless it is `input`, and a read-only /dev/null
// on a closed stdout or stderr: writes to it fail as to a closed one.
void SettleStandardDescriptors(const struct stat* input) {
  if (input == nullptr || !IsFile(STDIN_FILENO, *input)) {
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0 && null != STDIN_FILENO) {
      dup2(null, STDIN_FILENO);
      close(null);
    } else if (null < 0) {
      close(STDIN_FILENO);
    }
  }
  for (const int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(standard, F_GETFD) >= 0) continue;
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0 && null != standard) {
      dup2(null, standard);
      close(null);
    }
  }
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

bool LoadSupervisorSyscallFilter(int child, bool for_sanitizer_runtime) {
  return for_sanitizer_runtime ? LoadFilter(kSanitizerSupervisorSyscallFilter, child)
                               : LoadFilter(kSupervisorSyscallFilter, child);
}

int EndRun(int status) {
  if (supervised_child && !kSanitizerRuntime) _exit(status);
  return status;
}

void ConfineToRun(const char* input_path, const char* output_path) {
  // Both Landlock and an unprivileged seccomp filter require it.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return;
  struct stat input {};
  const struct stat* known_input = stat(input_path, &input) == 0 ? &input : nullptr;
  CloseInheritedDescriptors(input_path, known_input);
  SettleStandardDescriptors(known_input);
  const pid_t before = getpid();
  const bool output_exists = ForkSupervisorWhenNeeded(output_path);
  supervised_child = getpid() != before;
  RestrictFileAccess(ChooseLandlockRights(LandlockAbi(), input_path, output_path, output_exists,
                                          kSanitizerRuntime));
  LoadSyscallFilter(kSanitizerRuntime);
}
