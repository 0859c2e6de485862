#include "confine/confine.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "confine/landlock_rights.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerRuntime = true;
#elif defined(__has_feature)
constexpr bool kSanitizerRuntime = __has_feature(address_sanitizer);
#else
constexpr bool kSanitizerRuntime = false;
#endif

// The kernel's landlock_ruleset_attr as of ABI 6. An older kernel accepts
// it whole as long as the fields it does not know are zero.
struct RulesetAttributes {
  std::uint64_t handled_access_fs;
  std::uint64_t handled_access_net;
  std::uint64_t scoped;
};

// The rights Landlock accepts on a rule for a file rather than a folder.
constexpr std::uint64_t kFileRights = landlock::kExecute | landlock::kWriteFile |
                                      landlock::kReadFile | landlock::kTruncate |
                                      landlock::kIoctlDev;

// The kernel's Landlock ABI version, or 0 when it has no Landlock.
int LandlockAbi() {
  const long version =
      syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return version < 0 ? 0 : static_cast<int>(version);
}

// Adds `rule` to the ruleset `ruleset`. A path that cannot be opened gets
// no rule: whatever the tool does with it fails the same way without one.
void AddRule(int ruleset, const LandlockRule& rule) {
  const int path = open(rule.path.c_str(), O_PATH | O_CLOEXEC);
  if (path < 0) return;
  struct stat status {};
  const bool folder = fstat(path, &status) == 0 && S_ISDIR(status.st_mode);
  if (!folder || !rule.file_only) {
    landlock_path_beneath_attr beneath{};
    beneath.allowed_access = folder ? rule.access : rule.access & kFileRights;
    beneath.parent_fd = path;
    syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0);
  }
  close(path);
}

// Restricts this thread, and every thread and process it starts later, to
// `rights`. Does nothing when they handle nothing or the kernel refuses.
void RestrictFileAccess(const LandlockRights& rights) {
  if (rights.handled_file_system == 0) return;
  const RulesetAttributes attributes{rights.handled_file_system, rights.handled_network,
                                     rights.scoped};
  const long ruleset = syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0);
  if (ruleset < 0) return;
  for (const LandlockRule& rule : rights.rules) AddRule(static_cast<int>(ruleset), rule);
  syscall(SYS_landlock_restrict_self, ruleset, 0);
  close(static_cast<int>(ruleset));
}

// The calls refused outright. AddressSanitizer's leak check runs a tracer
// process that ptraces this one at exit, and its symbolizer is a program it
// runs, so a sanitized build keeps processes, programs and tracing.
constexpr int kAlwaysRefused[] = {
    SCMP_SYS(socket),
    SCMP_SYS(socketpair),
    SCMP_SYS(pidfd_open),
    SCMP_SYS(pidfd_getfd),
    SCMP_SYS(pidfd_send_signal),
    SCMP_SYS(unshare),
    SCMP_SYS(setns),
    SCMP_SYS(mount),
    SCMP_SYS(umount2),
    SCMP_SYS(pivot_root),
    SCMP_SYS(chroot),
    SCMP_SYS(open_tree),
    SCMP_SYS(move_mount),
    SCMP_SYS(fsopen),
    SCMP_SYS(fsconfig),
    SCMP_SYS(fsmount),
    SCMP_SYS(fspick),
    SCMP_SYS(mount_setattr),
    SCMP_SYS(keyctl),
    SCMP_SYS(add_key),
    SCMP_SYS(request_key),
    SCMP_SYS(bpf),
    SCMP_SYS(perf_event_open),
    SCMP_SYS(io_uring_setup),
    SCMP_SYS(io_uring_enter),
    SCMP_SYS(io_uring_register),
    SCMP_SYS(userfaultfd),
    SCMP_SYS(name_to_handle_at),
    SCMP_SYS(open_by_handle_at),
    SCMP_SYS(kcmp),
    SCMP_SYS(process_madvise),
    SCMP_SYS(fanotify_init),
    SCMP_SYS(kexec_load),
    SCMP_SYS(kexec_file_load),
    SCMP_SYS(init_module),
    SCMP_SYS(finit_module),
    SCMP_SYS(delete_module),
    SCMP_SYS(reboot),
    SCMP_SYS(swapon),
    SCMP_SYS(swapoff),
    SCMP_SYS(acct),
    SCMP_SYS(quotactl),
    SCMP_SYS(msgget),
    SCMP_SYS(semget),
    SCMP_SYS(shmget),
    SCMP_SYS(mq_open),
    SCMP_SYS(iopl),
    SCMP_SYS(ioperm),
};
constexpr int kRefusedUnlessSanitized[] = {
    SCMP_SYS(execve),
    SCMP_SYS(execveat),
    SCMP_SYS(fork),
    SCMP_SYS(vfork),
    SCMP_SYS(ptrace),
    SCMP_SYS(process_vm_readv),
    SCMP_SYS(process_vm_writev),
};
// Signals, refused unless their first argument is this process.
constexpr int kSignalsToOthers[] = {SCMP_SYS(kill), SCMP_SYS(tgkill), SCMP_SYS(tkill),
                                    SCMP_SYS(rt_sigqueueinfo), SCMP_SYS(rt_tgsigqueueinfo)};

// Builds the seccomp filter on `filter`; false when libseccomp refuses a rule.
bool AddSyscallRules(scmp_filter_ctx filter) {
  const std::uint32_t refuse = SCMP_ACT_ERRNO(EPERM);
  bool added = true;
  for (const int call : kAlwaysRefused) added &= seccomp_rule_add(filter, refuse, call, 0) == 0;
  // glibc starts a thread with clone3 first and falls back to clone, whose
  // flags a filter can read, when clone3 is missing.
  added &= seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
  if (!kSanitizerRuntime) {
    for (const int call : kRefusedUnlessSanitized) {
      added &= seccomp_rule_add(filter, refuse, call, 0) == 0;
    }
    added &= seccomp_rule_add(filter, refuse, SCMP_SYS(clone), 1,
                              SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0)) == 0;
    const auto self = static_cast<scmp_datum_t>(getpid());
    for (const int call : kSignalsToOthers) {
      added &= seccomp_rule_add(filter, refuse, call, 1, SCMP_A0(SCMP_CMP_NE, self)) == 0;
    }
  }
  return added;
}

// Loads the filter for this thread and every one it starts later. Calls
// made for another architecture (i386 or x32 on x86-64) are refused alike.
// libseccomp is held to its first API level, which loads through prctl and
// probes the kernel for nothing: each probe is a call, and valgrind 3.19
// knows prctl's filter loading but not the seccomp call.
void LoadSyscallFilter() {
  if (seccomp_api_set(1) != 0) return;
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  if (filter == nullptr) return;
  if (seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_ERRNO(EPERM)) == 0 &&
      AddSyscallRules(filter)) {
    seccomp_load(filter);
  }
  seccomp_release(filter);
}

}  // namespace

void ConfineToRun(const char* input_path, const char* output_path) {
  // Both Landlock and an unprivileged seccomp filter require it.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return;
  const bool output_exists = access(output_path, F_OK) == 0;
  RestrictFileAccess(ChooseLandlockRights(LandlockAbi(), input_path, output_path, output_exists,
                                          kSanitizerRuntime));
  LoadSyscallFilter();
}
