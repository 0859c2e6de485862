// make_syscall_filter OUTPUT: writes the tool's seccomp filters, built with
// libseccomp for the architecture this program runs on, as C++ arrays of
// BPF instructions: kSyscallFilter for the tool, kSanitizerSyscallFilter
// for a build whose sanitizer runtime needs more. Both are allow-lists:
// every call not named here, on every architecture, fails with EPERM, so a
// call a newer kernel adds is refused too. Exits non-zero when libseccomp
// refuses a rule or the file cannot be written.
//
// When a library needs a call that is not here, the run that needs it
// shows EPERM for it under `strace -f`; add it to the group it belongs to,
// with the reason, and a case to the suite that makes that run.
#include <fcntl.h>
#include <linux/filter.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "confine/syscall_filter.h"

namespace {

// Calls allowed with any arguments. What the tool and its libraries do
// after confinement, found by tracing every kind of input the suite makes:
constexpr int kAllowed[] = {
    // reading the input and writing filtered.tif and stdout, through
    // descriptors the process opens or already has (valgrind from 3.21
    // reads the libraries' debug information late, with pread64);
    SCMP_SYS(read),
    SCMP_SYS(pread64),
    SCMP_SYS(write),
    SCMP_SYS(writev),
    SCMP_SYS(close),
    SCMP_SYS(lseek),
    SCMP_SYS(_llseek),
    SCMP_SYS(newfstatat),
    SCMP_SYS(fstat),
    SCMP_SYS(fstat64),
    SCMP_SYS(fstatat64),
    SCMP_SYS(statx),
    // memory: malloc, the decoders' buffers, thread stacks and their guard
    // pages, and what free() gives back;
    SCMP_SYS(brk),
    SCMP_SYS(mmap),
    SCMP_SYS(mmap2),
    SCMP_SYS(munmap),
    SCMP_SYS(mremap),
    SCMP_SYS(mprotect),
    SCMP_SYS(madvise),
    // threads (LibRaw's and OpenEXR's) waiting on each other and ending,
    // and the set-up glibc gives each new one;
    SCMP_SYS(futex),
    SCMP_SYS(futex_time64),
    SCMP_SYS(exit),
    SCMP_SYS(exit_group),
    SCMP_SYS(rseq),
    SCMP_SYS(set_robust_list),
    SCMP_SYS(rt_sigprocmask),
    SCMP_SYS(rt_sigaction),
    SCMP_SYS(rt_sigreturn),
    SCMP_SYS(restart_syscall),
    SCMP_SYS(sched_yield),
    // valgrind from 3.21 polls for the signals it holds back;
    SCMP_SYS(rt_sigtimedwait),
    // libtiff's save asks how much memory there is;
    SCMP_SYS(sysinfo),
    // abort() and glibc's fatal messages (a library's failed check) name
    // the process and thread they signal.
    SCMP_SYS(getpid),
    SCMP_SYS(gettid),
};

// What the sanitizers' runtime adds: its leak check stops the process's
// threads from a tracer of its own and reads their registers; its reports
// run the symbolizer, a program, through a pipe. On x86-64 it lists
// folders with the older getdents, and it asks each new thread's
// CPU affinity by the thread's id. New processes and threads stay out of
// new namespaces (see AddRules).
constexpr int kAllowedForSanitizerRuntime[] = {
    SCMP_SYS(execve),   SCMP_SYS(fork),       SCMP_SYS(vfork),
    SCMP_SYS(wait4),    SCMP_SYS(waitid),     SCMP_SYS(ptrace),
    SCMP_SYS(pipe),     SCMP_SYS(pipe2),      SCMP_SYS(dup2),
    SCMP_SYS(dup3),     SCMP_SYS(getdents),   SCMP_SYS(getdents64),
    SCMP_SYS(readlink), SCMP_SYS(readlinkat), SCMP_SYS(sigaltstack),
    SCMP_SYS(prctl),    SCMP_SYS(getppid),    SCMP_SYS(sched_getaffinity),
};

// Signals, allowed only to the process itself: abort() raises SIGABRT.
constexpr int kSignalsToSelf[] = {SCMP_SYS(kill), SCMP_SYS(tgkill), SCMP_SYS(tkill),
                                  SCMP_SYS(rt_sigqueueinfo), SCMP_SYS(rt_tgsigqueueinfo)};

// glibc's flags for a new thread; valgrind starts the same thread without
// CLONE_SETTLS, setting its thread pointer itself.
constexpr std::uint64_t kThreadFlags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND |
                                       CLONE_THREAD | CLONE_SYSVSEM | CLONE_SETTLS |
                                       CLONE_PARENT_SETTID | CLONE_CHILD_CLEARTID;

// The terminal requests a run makes: stdio asks whether stdout is a
// terminal to choose its buffering.
constexpr unsigned long kIoctlRequests[] = {TCGETS};

// The descriptor commands that read or set a descriptor's own flags, which
// stdio and glibc may use; none of them reaches beyond the descriptor.
constexpr int kFcntlCommands[] = {F_GETFD, F_SETFD, F_GETFL};

// A comparison of argument `index` with `value`; `mask` 0 compares it
// whole, any other mask only the bits it has.
scmp_arg_cmp Argument(unsigned index, std::uint64_t value, std::uint64_t mask = 0) {
  if (mask == 0) return {index, SCMP_CMP_EQ, value, 0};
  return {index, SCMP_CMP_MASKED_EQ, mask, value};
}

// Adds the rules to `filter`; false when libseccomp refuses one.
bool AddRules(scmp_filter_ctx filter, bool for_sanitizer_runtime) {
  const std::uint32_t allow = SCMP_ACT_ALLOW;
  // A call of another architecture's (x86-64's i386 calls by int 0x80)
  // is refused whole: no rule here was written for its numbers.
  bool added = seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_ERRNO(EPERM)) == 0;
  // A binary search over the call numbers rather than a chain: the kernel
  // runs the filter once for every call number when it is loaded (to cache
  // the calls it always allows), which a chain of comparisons makes slow.
  added &= seccomp_attr_set(filter, SCMP_FLTATR_CTL_OPTIMIZE, 2) == 0;
  for (const int call : kAllowed) added &= seccomp_rule_add(filter, allow, call, 0) == 0;

  // Opening files, but never creating one with the setuid, setgid or
  // sticky bit: either no O_CREAT or O_TMPFILE (the mode is then unused),
  // or a mode without those bits.
  constexpr std::uint64_t kCreates = O_CREAT | __O_TMPFILE;
  constexpr std::uint64_t kSpecialBits = S_ISUID | S_ISGID | S_ISVTX;
  added &= seccomp_rule_add(filter, allow, SCMP_SYS(openat), 1, Argument(2, 0, kCreates)) == 0;
  added &= seccomp_rule_add(filter, allow, SCMP_SYS(openat), 1, Argument(3, 0, kSpecialBits)) == 0;
  // The older open too, with which valgrind from 3.21 reads the
  // libraries' debug information late, and the sanitizers' runtime opens
  // files on x86-64.
  added &= seccomp_rule_add(filter, allow, SCMP_SYS(open), 1, Argument(1, 0, kCreates)) == 0;
  added &= seccomp_rule_add(filter, allow, SCMP_SYS(open), 1, Argument(2, 0, kSpecialBits)) == 0;
  if (for_sanitizer_runtime) {
    for (const int call : kAllowedForSanitizerRuntime) {
      added &= seccomp_rule_add(filter, allow, call, 0) == 0;
    }
    constexpr std::uint64_t kNewNamespaces = CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS |
                                             CLONE_NEWIPC | CLONE_NEWUSER | CLONE_NEWPID |
                                             CLONE_NEWNET;
    added &=
        seccomp_rule_add(filter, allow, SCMP_SYS(clone), 1, Argument(0, 0, kNewNamespaces)) == 0;
  } else {
    // glibc starts a thread with clone3 first, whose flags a filter cannot
    // read, and falls back to clone when the kernel has none.
    for (const std::uint64_t flags : {kThreadFlags, kThreadFlags & ~std::uint64_t{CLONE_SETTLS}}) {
      added &= seccomp_rule_add(filter, allow, SCMP_SYS(clone), 1, Argument(0, flags)) == 0;
    }
  }
  for (const int call : kSignalsToSelf) {
    added &= seccomp_rule_add(filter, allow, call, 1, Argument(0, kOwnProcessPlaceholder)) == 0;
  }
  // Reading its own limits (0 or its id names the process itself), never
  // setting them: a raised limit would undo a caller's `ulimit`.
  for (const std::uint64_t self : {std::uint64_t{0}, std::uint64_t{kOwnProcessPlaceholder}}) {
    added &= seccomp_rule_add(filter, allow, SCMP_SYS(prlimit64), 2, Argument(0, self),
                              Argument(2, 0)) == 0;
    // glibc's count of processors, for a library's thread pool.
    added &=
        seccomp_rule_add(filter, allow, SCMP_SYS(sched_getaffinity), 1, Argument(0, self)) == 0;
  }
  added &= seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
  // The kernel reads an ioctl request as 32 bits, so only those are
  // compared: a request with other upper bits is the same request.
  for (const unsigned long request : kIoctlRequests) {
    added &=
        seccomp_rule_add(filter, allow, SCMP_SYS(ioctl), 1, Argument(1, request, 0xffffffffU)) == 0;
  }
  for (const int command : kFcntlCommands) {
    for (const int call : {SCMP_SYS(fcntl), SCMP_SYS(fcntl64)}) {
      added &= seccomp_rule_add(filter, allow, call, 1, Argument(1, command, 0xffffffffU)) == 0;
    }
  }
  return added;
}

// Writes the filter as the array `name` to `out`; false on any failure.
bool WriteFilter(std::FILE* out, const char* name, bool for_sanitizer_runtime) {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(EPERM));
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
