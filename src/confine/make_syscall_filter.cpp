// make_syscall_filter OUTPUT: writes the tool's seccomp filters, built with
// libseccomp for the architecture this program runs on, as C++ arrays of
// BPF instructions: kSyscallFilter for the tool, kSanitizerSyscallFilter
// for a build whose sanitizer runtime needs processes of its own. Exits
// non-zero when libseccomp refuses a rule or the file cannot be written.
#include <linux/filter.h>
#include <sched.h>
#include <seccomp.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "confine/syscall_filter.h"

namespace {

// The calls refused outright.
constexpr int kAlwaysRefused[] = {
    SCMP_SYS(socket),
    SCMP_SYS(socketpair),
    SCMP_SYS(process_vm_readv),
    SCMP_SYS(process_vm_writev),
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
// Running programs, new processes and tracing. AddressSanitizer's leak
// check stops the process at exit from a tracer process of its own, and
// clang's symbolizer is a program it runs, so a sanitized build keeps them.
constexpr int kRefusedUnlessSanitized[] = {
    SCMP_SYS(execve), SCMP_SYS(execveat), SCMP_SYS(fork), SCMP_SYS(vfork), SCMP_SYS(ptrace),
};
// Signals, refused unless their first argument is the process itself.
constexpr int kSignalsToOthers[] = {SCMP_SYS(kill), SCMP_SYS(tgkill), SCMP_SYS(tkill),
                                    SCMP_SYS(rt_sigqueueinfo), SCMP_SYS(rt_tgsigqueueinfo)};

// Adds the rules to `filter`; false when libseccomp refuses one.
bool AddRules(scmp_filter_ctx filter, bool for_sanitizer_runtime) {
  const std::uint32_t refuse = SCMP_ACT_ERRNO(EPERM);
  bool added = seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, refuse) == 0;
  // A binary search over the call numbers rather than a chain: the kernel
  // runs the filter once for every call number when it is loaded (to cache
  // the calls it always allows), which a chain of comparisons makes slow.
  added &= seccomp_attr_set(filter, SCMP_FLTATR_CTL_OPTIMIZE, 2) == 0;
  for (const int call : kAlwaysRefused) added &= seccomp_rule_add(filter, refuse, call, 0) == 0;
  // glibc starts a thread with clone3 first and falls back to clone, whose
  // flags a filter can read, when clone3 is missing. clone is refused
  // unless it starts a thread.
  added &= seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
  if (!for_sanitizer_runtime) {
    for (const int call : kRefusedUnlessSanitized) {
      added &= seccomp_rule_add(filter, refuse, call, 0) == 0;
    }
    const scmp_arg_cmp not_a_thread{0, SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0};
    added &= seccomp_rule_add(filter, refuse, SCMP_SYS(clone), 1, not_a_thread) == 0;
  }
  // abort() signals the process itself, which stays possible.
  const scmp_arg_cmp another_process{0, SCMP_CMP_NE, kOwnProcessPlaceholder, 0};
  for (const int call : kSignalsToOthers) {
    added &= seccomp_rule_add(filter, refuse, call, 1, another_process) == 0;
  }
  return added;
}

// Writes the filter as the array `name` to `out`; false on any failure.
bool WriteFilter(std::FILE* out, const char* name, bool for_sanitizer_runtime) {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  if (filter == nullptr) return false;
  std::FILE* program = std::tmpfile();
  bool written = program != nullptr && AddRules(filter, for_sanitizer_runtime) &&
                 seccomp_export_bpf(filter, fileno(program)) == 0;
  seccomp_release(filter);
  if (!written) return false;
  std::rewind(program);
  std::vector<sock_filter> instructions;
  for (sock_filter instruction; std::fread(&instruction, sizeof instruction, 1, program) == 1;) {
    instructions.push_back(instruction);
  }
  std::fclose(program);
  std::fprintf(out, "inline constexpr sock_filter %s[] = {\n", name);
  for (const sock_filter& i : instructions) {
    std::fprintf(out, "    {0x%04x, %u, %u, 0x%08x},\n", i.code, i.jt, i.jf, i.k);
  }
  std::fprintf(out, "};\n");
  return !instructions.empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) return 1;
  std::fprintf(out, "// Made by make_syscall_filter; do not edit.\n#include <linux/filter.h>\n\n");
  const bool written = WriteFilter(out, "kSyscallFilter", false) &&
                       WriteFilter(out, "kSanitizerSyscallFilter", true);
  return std::fclose(out) == 0 && written ? 0 : 1;
}
