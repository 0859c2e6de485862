// make_syscall_filter OUTPUT: writes the seccomp filters, built with
// libseccomp for the architecture this program runs on, as C++ arrays of
// BPF instructions: kSyscallFilter for the tool and
// kSupervisorSyscallFilter for the parent that supervises it, each also in
// a wider form for a build whose sanitizer runtime needs more
// (kSanitizerSyscallFilter, kSanitizerSupervisorSyscallFilter). All are
// allow-lists: every call not named here, on every architecture, fails
// with EPERM, so a call a newer kernel adds is refused too. Exits non-zero
// when libseccomp refuses a rule or the file cannot be written.
//
// The whole policy is the table kRules, one rule a line, under the comment
// saying why its group is there. When a library needs a call that is not
// here, the run that needs it shows EPERM for it under `strace -f`: add
// the rule to its group, with the reason, and a case to the suite that
// makes that run. Then add a case to the filter-alone table
// (kFilterCases in tests/syscall_filter_test.cpp, kSupervisorFilterCases
// for the supervisor's filter), for what the rule lets through and, for a
// rule that refuses, for what it refuses; and when it refuses something a
// taken-over decoder would try, an attempt to kAttempts in
// tests/decoder_standin.cpp.
#include <fcntl.h>
#include <linux/filter.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "confine/syscall_filter.h"

namespace {

// Which filters a rule is part of.
enum Filters : unsigned {
  kTool = 1,        // the process that runs the tool
  kSupervisor = 2,  // the parent that supervises it
  kBoth = kTool | kSupervisor,
  kSanitizerOnly = 4,  // only in the sanitized build's forms
};

// One comparison of a call's argument: `op` as libseccomp has it, `mask`
// only for SCMP_CMP_MASKED_EQ.
struct Compare {
  unsigned argument;
  scmp_compare op;
  std::uint64_t value;
  std::uint64_t mask;
};

// A rule: `call` is allowed, or with `error` fails with that errno, when
// every comparison holds. A call whose refusing rule matches is refused
// even where an allowing rule matches too, as long as no rule for that
// call allows it unconditionally. libseccomp takes no refusing rule with
// the filters' own EPERM: those say EACCES.
struct Rule {
  unsigned filters;
  int call;
  int error;  // 0 allows
  int compare_count;
  Compare compares[2];
};

constexpr Rule Allow(unsigned filters, int call) { return {filters, call, 0, 0, {}}; }

// Argument `argument` equal to `value`, or with a `mask` its bits that the
// mask has. The kernel reads an int argument (a descriptor, a request) as
// 32 bits, so those compare with the mask 0xffffffff: other upper bits make
// the same argument.
constexpr Compare Is(unsigned argument, std::uint64_t value, std::uint64_t mask = 0) {
  return mask == 0 ? Compare{argument, SCMP_CMP_EQ, value, 0}
                   : Compare{argument, SCMP_CMP_MASKED_EQ, value, mask};
}
constexpr Rule Fail(unsigned filters, int call, int error) { return {filters, call, error, 0, {}}; }
constexpr Rule AllowIf(unsigned filters, int call, Compare a) {
  return {filters, call, 0, 1, {a, {}}};
}
constexpr Rule AllowIf(unsigned filters, int call, Compare a, Compare b) {
  return {filters, call, 0, 2, {a, b}};
}
constexpr Rule FailIf(unsigned filters, int call, int error, Compare a) {
  return {filters, call, error, 1, {a, {}}};
}
constexpr Rule FailIf(unsigned filters, int call, int error, Compare a, Compare b) {
  return {filters, call, error, 2, {a, b}};
}

// Any value of the argument: the allowing half of a call some of whose
// arguments are refused.
constexpr Compare Any(unsigned argument) { return {argument, SCMP_CMP_GE, 0, 0}; }

constexpr std::uint64_t kInt = 0xffffffffU;
constexpr std::uint64_t kSelf = kOwnProcessPlaceholder;
constexpr std::uint64_t kChild = kChildProcessPlaceholder;
constexpr std::uint64_t kCreates = O_CREAT | __O_TMPFILE;
constexpr std::uint64_t kSpecialBits = S_ISUID | S_ISGID | S_ISVTX;
// glibc's flags for a new thread; valgrind starts the same thread without
// CLONE_SETTLS, setting its thread pointer itself.
constexpr std::uint64_t kThreadFlags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND |
                                       CLONE_THREAD | CLONE_SYSVSEM | CLONE_SETTLS |
                                       CLONE_PARENT_SETTID | CLONE_CHILD_CLEARTID;
// MADV_SOFT_OFFLINE, which glibc's <sys/mman.h> lacks.
constexpr std::uint64_t kSoftOffline = 101;
constexpr std::uint64_t kNewNamespaces = CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS |
                                         CLONE_NEWIPC | CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET;

constexpr Rule kRules[] = {
    // Reading the input and writing filtered.tif and stdout, through
    // descriptors the process opens or already has (valgrind from 3.21
    // reads the libraries' debug information late, with pread64). Stdin,
    // stdout and stderr are only ever written: reading them would read the
    // user's terminal or a caller's file, and seeking them would move a
    // caller's offset.
    FailIf(kTool, SCMP_SYS(read), EACCES, Is(0, 0, kInt)),
    FailIf(kTool, SCMP_SYS(read), EACCES, Is(0, 1, kInt)),
    FailIf(kTool, SCMP_SYS(read), EACCES, Is(0, 2, kInt)),
    AllowIf(kTool, SCMP_SYS(read), Any(0)),
    FailIf(kTool, SCMP_SYS(pread64), EACCES, Is(0, 0, kInt)),
    FailIf(kTool, SCMP_SYS(pread64), EACCES, Is(0, 1, kInt)),
    FailIf(kTool, SCMP_SYS(pread64), EACCES, Is(0, 2, kInt)),
    AllowIf(kTool, SCMP_SYS(pread64), Any(0)),
    FailIf(kTool, SCMP_SYS(lseek), EACCES, Is(0, 0, kInt)),
    FailIf(kTool, SCMP_SYS(lseek), EACCES, Is(0, 1, kInt)),
    FailIf(kTool, SCMP_SYS(lseek), EACCES, Is(0, 2, kInt)),
    AllowIf(kTool, SCMP_SYS(lseek), Any(0)),
    FailIf(kTool, SCMP_SYS(_llseek), EACCES, Is(0, 0, kInt)),
    FailIf(kTool, SCMP_SYS(_llseek), EACCES, Is(0, 1, kInt)),
    FailIf(kTool, SCMP_SYS(_llseek), EACCES, Is(0, 2, kInt)),
    AllowIf(kTool, SCMP_SYS(_llseek), Any(0)),
    Allow(kTool, SCMP_SYS(write)),
    // A copy of stdout, closed to learn what closing stdout would report.
    Allow(kTool, SCMP_SYS(dup)),
    Allow(kTool, SCMP_SYS(writev)),
    Allow(kTool, SCMP_SYS(close)),
    Allow(kTool, SCMP_SYS(newfstatat)),
    Allow(kTool, SCMP_SYS(fstat)),
    Allow(kTool, SCMP_SYS(fstat64)),
    Allow(kTool, SCMP_SYS(fstatat64)),
    Allow(kTool, SCMP_SYS(statx)),
    // Opening files, but never creating one with the setuid, setgid or
    // sticky bit: either no O_CREAT or O_TMPFILE (the mode is then unused),
    // or a mode without those bits. The older open too, with which
    // valgrind from 3.21 reads the libraries' debug information late, and
    // the sanitizers' runtime opens files on x86-64.
    AllowIf(kTool, SCMP_SYS(openat), Is(2, 0, kCreates)),
    AllowIf(kTool, SCMP_SYS(openat), Is(3, 0, kSpecialBits)),
    AllowIf(kTool, SCMP_SYS(open), Is(1, 0, kCreates)),
    AllowIf(kTool, SCMP_SYS(open), Is(2, 0, kSpecialBits)),
    // Memory: malloc, the decoders' buffers, thread stacks and their guard
    // pages, and what free() gives back. Never locked (as root that would
    // pin memory past the caller's limit), never a map of stdin, stdout or
    // stderr, and only the advice glibc's allocator and thread exit give.
    FailIf(kTool, SCMP_SYS(mmap), EACCES, Is(3, MAP_LOCKED, MAP_LOCKED)),
    FailIf(kTool, SCMP_SYS(mmap), EACCES, Is(4, 0, kInt), Is(3, 0, MAP_ANONYMOUS)),
    FailIf(kTool, SCMP_SYS(mmap), EACCES, Is(4, 1, kInt), Is(3, 0, MAP_ANONYMOUS)),
    FailIf(kTool, SCMP_SYS(mmap), EACCES, Is(4, 2, kInt), Is(3, 0, MAP_ANONYMOUS)),
    AllowIf(kTool, SCMP_SYS(mmap), Any(0)),
    FailIf(kTool, SCMP_SYS(mmap2), EACCES, Is(3, MAP_LOCKED, MAP_LOCKED)),
    FailIf(kTool, SCMP_SYS(mmap2), EACCES, Is(4, 0, kInt), Is(3, 0, MAP_ANONYMOUS)),
    FailIf(kTool, SCMP_SYS(mmap2), EACCES, Is(4, 1, kInt), Is(3, 0, MAP_ANONYMOUS)),
    FailIf(kTool, SCMP_SYS(mmap2), EACCES, Is(4, 2, kInt), Is(3, 0, MAP_ANONYMOUS)),
    AllowIf(kTool, SCMP_SYS(mmap2), Any(0)),
    AllowIf(kTool, SCMP_SYS(madvise), Is(2, MADV_DONTNEED, kInt)),
    Allow(kTool, SCMP_SYS(brk)),
    Allow(kTool, SCMP_SYS(munmap)),
    Allow(kTool, SCMP_SYS(mremap)),
    Allow(kTool, SCMP_SYS(mprotect)),
    // Threads (LibRaw's and OpenEXR's) waiting on each other and ending,
    // and the set-up glibc gives each new one. glibc starts a thread with
    // clone3 first, whose flags a filter cannot read, and falls back to
    // clone when the kernel has none.
    AllowIf(kTool, SCMP_SYS(clone), Is(0, kThreadFlags)),
    AllowIf(kTool, SCMP_SYS(clone), Is(0, kThreadFlags & ~std::uint64_t{CLONE_SETTLS})),
    Fail(kTool, SCMP_SYS(clone3), ENOSYS),
    Allow(kTool, SCMP_SYS(futex)),
    Allow(kTool, SCMP_SYS(futex_time64)),
    Allow(kTool, SCMP_SYS(rseq)),
    Allow(kTool, SCMP_SYS(set_robust_list)),
    Allow(kTool, SCMP_SYS(sched_yield)),
    // glibc's count of processors, for a library's thread pool (0 or its
    // id names the process itself).
    AllowIf(kTool, SCMP_SYS(sched_getaffinity), Is(0, 0)),
    AllowIf(kTool, SCMP_SYS(sched_getaffinity), Is(0, kSelf)),
    // Reading its own limits, never setting them: a raised limit would
    // undo a caller's `ulimit`.
    AllowIf(kTool, SCMP_SYS(prlimit64), Is(0, 0), Is(2, 0)),
    AllowIf(kTool, SCMP_SYS(prlimit64), Is(0, kSelf), Is(2, 0)),
    // libtiff's save asks how much memory there is.
    Allow(kTool, SCMP_SYS(sysinfo)),
    // stdio asks whether stdout is a terminal to choose its buffering.
    AllowIf(kTool, SCMP_SYS(ioctl), Is(1, TCGETS, kInt)),
    // The descriptor commands that read or set a descriptor's own flags,
    // which stdio and glibc may use; none reaches beyond the descriptor.
    AllowIf(kTool, SCMP_SYS(fcntl), Is(1, F_GETFD, kInt)),
    AllowIf(kTool, SCMP_SYS(fcntl), Is(1, F_SETFD, kInt)),
    AllowIf(kTool, SCMP_SYS(fcntl), Is(1, F_GETFL, kInt)),
    AllowIf(kTool, SCMP_SYS(fcntl64), Is(1, F_GETFD, kInt)),
    AllowIf(kTool, SCMP_SYS(fcntl64), Is(1, F_SETFD, kInt)),
    AllowIf(kTool, SCMP_SYS(fcntl64), Is(1, F_GETFL, kInt)),

    // The supervisor: reading its child's pipes and the signals it waits
    // for, writing the terminal, passing signals on, waiting for the
    // child, removing the placeholder, and ending as the child ended (its
    // core limit set to 0 first, so that no second core is dumped).
    Allow(kSupervisor, SCMP_SYS(read)),
    Allow(kSupervisor, SCMP_SYS(write)),
    Allow(kSupervisor, SCMP_SYS(close)),
    Allow(kSupervisor, SCMP_SYS(poll)),
    Allow(kSupervisor, SCMP_SYS(ppoll)),
    Allow(kSupervisor, SCMP_SYS(ppoll_time64)),
    AllowIf(kSupervisor, SCMP_SYS(wait4), Is(0, kChild)),
    AllowIf(kSupervisor, SCMP_SYS(kill), Is(0, kChild)),
    Allow(kSupervisor, SCMP_SYS(clock_gettime)),
    Allow(kSupervisor, SCMP_SYS(clock_gettime64)),
    Allow(kSupervisor, SCMP_SYS(newfstatat)),
    Allow(kSupervisor, SCMP_SYS(fstatat64)),
    Allow(kSupervisor, SCMP_SYS(statx)),
    Allow(kSupervisor, SCMP_SYS(unlink)),
    Allow(kSupervisor, SCMP_SYS(unlinkat)),
    AllowIf(kSupervisor, SCMP_SYS(prlimit64), Is(0, 0), Is(1, RLIMIT_CORE)),

    // Both: signals, allowed only to the process itself (abort() raises
    // SIGABRT, the supervisor raises its child's signal); signal masks and
    // handlers; ending.
    AllowIf(kBoth, SCMP_SYS(kill), Is(0, kSelf)),
    AllowIf(kBoth, SCMP_SYS(tgkill), Is(0, kSelf)),
    AllowIf(kBoth, SCMP_SYS(tkill), Is(0, kSelf)),
    AllowIf(kBoth, SCMP_SYS(rt_sigqueueinfo), Is(0, kSelf)),
    AllowIf(kBoth, SCMP_SYS(rt_tgsigqueueinfo), Is(0, kSelf)),
    Allow(kBoth, SCMP_SYS(rt_sigprocmask)),
    Allow(kBoth, SCMP_SYS(rt_sigaction)),
    Allow(kBoth, SCMP_SYS(rt_sigreturn)),
    Allow(kBoth, SCMP_SYS(restart_syscall)),
    Allow(kBoth, SCMP_SYS(exit)),
    Allow(kBoth, SCMP_SYS(exit_group)),
    // abort() and glibc's fatal messages (a library's failed check) name
    // the process and thread they signal.
    Allow(kBoth, SCMP_SYS(getpid)),
    Allow(kBoth, SCMP_SYS(gettid)),
    // valgrind from 3.21 polls for the signals it holds back.
    Allow(kBoth, SCMP_SYS(rt_sigtimedwait)),

    // What the sanitizers' runtime adds: its leak check stops the
    // process's threads from a tracer of its own and reads their
    // registers; its reports run the symbolizer, a program, through a
    // pipe; a file it opens on a standard descriptor's number is moved
    // higher with dup. On x86-64 it lists folders with the older getdents,
    // and it asks each new thread's CPU affinity by the thread's id. New
    // processes and threads stay out of new namespaces.
    Allow(kBoth | kSanitizerOnly, SCMP_SYS(execve)),
    Allow(kBoth | kSanitizerOnly, SCMP_SYS(fork)),
    Allow(kBoth | kSanitizerOnly, SCMP_SYS(vfork)),
    AllowIf(kBoth | kSanitizerOnly, SCMP_SYS(clone), Is(0, 0, kNewNamespaces)),
    Allow(kBoth | kSanitizerOnly, SCMP_SYS(wait4)),
    Allow(kBoth | kSanitizerOnly, SCMP_SYS(waitid)),
    Allow(kBoth | kSanitizerOnly, SCMP_SYS(ptrace)),
    Allow(kBoth | kSanitizerOnly, SCMP_SYS(pipe)),
    Allow(kBoth | kSanitizerOnly, SCMP_SYS(pipe2)),
    Allow(kBoth | kSanitizerOnly, SCMP_SYS(dup)),
    Allow(kBoth | kSanitizerOnly, SCMP_SYS(dup2)),
    Allow(kBoth | kSanitizerOnly, SCMP_SYS(dup3)),
    Allow(kBoth | kSanitizerOnly, SCMP_SYS(getdents)),
    Allow(kBoth | kSanitizerOnly, SCMP_SYS(getdents64)),
    Allow(kBoth | kSanitizerOnly, SCMP_SYS(readlink)),
    Allow(kBoth | kSanitizerOnly, SCMP_SYS(readlinkat)),
    Allow(kBoth | kSanitizerOnly, SCMP_SYS(sigaltstack)),
    Allow(kBoth | kSanitizerOnly, SCMP_SYS(prctl)),
    Allow(kBoth | kSanitizerOnly, SCMP_SYS(getppid)),
    Allow(kBoth | kSanitizerOnly, SCMP_SYS(sched_getaffinity)),
    // Its allocator's advice is more varied: all of it but what would
    // take memory out of service.
    FailIf(kBoth | kSanitizerOnly, SCMP_SYS(madvise), EACCES, Is(2, MADV_HWPOISON, kInt)),
    FailIf(kBoth | kSanitizerOnly, SCMP_SYS(madvise), EACCES, Is(2, kSoftOffline, kInt)),
    AllowIf(kBoth | kSanitizerOnly, SCMP_SYS(madvise), Any(0)),
    Allow(kSupervisor | kSanitizerOnly, SCMP_SYS(mmap)),
    Allow(kSupervisor | kSanitizerOnly, SCMP_SYS(munmap)),
    Allow(kSupervisor | kSanitizerOnly, SCMP_SYS(openat)),
    Allow(kSupervisor | kSanitizerOnly, SCMP_SYS(open)),
};

// Adds to `filter` the rules of `which` (kTool or kSupervisor), with the
// sanitizer runtime's when `for_sanitizer_runtime`; false when libseccomp
// refuses one.
bool AddRules(scmp_filter_ctx filter, unsigned which, bool for_sanitizer_runtime) {
  // A call of another architecture's (x86-64's i386 calls by int 0x80)
  // is refused whole: no rule here was written for its numbers.
  bool added = seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_ERRNO(EPERM)) == 0;
  // A binary search over the call numbers rather than a chain: the kernel
  // runs the filter once for every call number when it is loaded (to cache
  // the calls it always allows), which a chain of comparisons makes slow.
  added &= seccomp_attr_set(filter, SCMP_FLTATR_CTL_OPTIMIZE, 2) == 0;
  for (const Rule& rule : kRules) {
    if ((rule.filters & which) == 0) continue;
    if ((rule.filters & kSanitizerOnly) != 0 && !for_sanitizer_runtime) continue;
    scmp_arg_cmp compares[2] = {};
    for (int i = 0; i < rule.compare_count; ++i) {
      const Compare& c = rule.compares[i];
      compares[i] = c.op == SCMP_CMP_MASKED_EQ ? scmp_arg_cmp{c.argument, c.op, c.mask, c.value}
                                               : scmp_arg_cmp{c.argument, c.op, c.value, 0};
    }
    const std::uint32_t action = rule.error == 0 ? SCMP_ACT_ALLOW : SCMP_ACT_ERRNO(rule.error);
    const int refused = seccomp_rule_add_array(filter, action, rule.call,
                                               static_cast<unsigned>(rule.compare_count), compares);
    if (refused != 0) {
      char* name = seccomp_syscall_resolve_num_arch(SCMP_ARCH_NATIVE, rule.call);
      std::fprintf(stderr, "make_syscall_filter: libseccomp refuses rule %td (%s): %s\n",
                   &rule - kRules, name != nullptr ? name : "?", std::strerror(-refused));
      std::free(name);
      added = false;
    }
  }
  return added;
}

// Writes the filter as the array `name` to `out`; false on any failure.
bool WriteFilter(std::FILE* out, const char* name, unsigned which, bool for_sanitizer_runtime) {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(EPERM));
  if (filter == nullptr) return false;
  std::FILE* program = std::tmpfile();
  bool written = program != nullptr && AddRules(filter, which, for_sanitizer_runtime) &&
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
  const bool written = WriteFilter(out, "kSyscallFilter", kTool, false) &&
                       WriteFilter(out, "kSanitizerSyscallFilter", kTool, true) &&
                       WriteFilter(out, "kSupervisorSyscallFilter", kSupervisor, false) &&
                       WriteFilter(out, "kSanitizerSupervisorSyscallFilter", kSupervisor, true);
  return std::fclose(out) == 0 && written ? 0 : 1;
}
