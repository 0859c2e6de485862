// The seccomp filters alone, without Landlock, each in a forked child of
// this test: the tool's refuses every call a run never makes, and the
// supervisor's allows only what the supervisor does. Loaded with Landlock,
// either layer could hide a gap in the other.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/landlock.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "confine/confine.h"
#include "support.h"

namespace {

// Starts a child that returns at once, made by glibc's clone() with
// `flags` on a stack of its own, and waits for it when it is a process.
long Clone(int flags) {
  static char stack[64 * 1024];
  const int made = clone([](void*) { return 0; }, stack + sizeof stack, flags, nullptr);
  if (made > 0 && (flags & CLONE_THREAD) == 0) waitpid(made, nullptr, __WALL);
  return made;
}

#if defined(__x86_64__)
// getpid as a 32-bit program makes it, through int 0x80: the i386 table.
long I386Getpid() {
  long result = 20;  // __NR_getpid on i386
  asm volatile("int $0x80" : "+a"(result) : : "memory");
  if (result < 0) {
    errno = static_cast<int>(-result);
    return -1;
  }
  return result;
}
#endif

long ReadOne(int fd) {
  char byte = 0;
  return read(fd, &byte, 1);
}

// A read-only map of a page of `fd` with `flags`, undone when made.
long Map(int fd, int flags) {
  void* mapped = mmap(nullptr, 4096, PROT_READ, flags, fd, 0);
  if (mapped == MAP_FAILED) return -1;
  munmap(mapped, 4096);
  return 0;
}

// `advice` for a page no longer mapped: where a filter lets it through,
// the kernel finds nothing there to act on.
long AdviseUnmappedPage(int advice) {
  void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return -1;
  munmap(page, 4096);
  const long advised = madvise(page, 4096, advice);
  return advised < 0 && errno == ENOMEM ? 0 : advised;
}

struct FilterCase {
  const char* name;
  std::function<long()> attempt;
  int expected;  // errno, 0 for a call the filter must let through
};

void PrintTo(const FilterCase& c, std::ostream* out) { *out << c.name; }

const char kScratchFile[] = "/tmp/lumasplit-filter-alone";

int DevNull() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

// Calls a run never makes, with arguments harmless where a faulty filter
// lets them through; then what a run needs, to show the filter does not
// just refuse everything.
const std::vector<FilterCase> kFilterCases = {
    {"fork", [] { return EndedInChild(syscall(SYS_fork)); }, EPERM},
    {"vfork", [] { return EndedInChild(syscall(SYS_vfork)); }, EPERM},
    {"execve", [] { return syscall(SYS_execve, "/bin/true", nullptr, nullptr); }, EPERM},
    {"execveat", [] { return syscall(SYS_execveat, AT_FDCWD, "/bin/true", nullptr, nullptr, 0); },
     EPERM},
    {"clone_a_process", [] { return Clone(SIGCHLD); }, EPERM},
    {"clone_sharing_memory_not_a_thread", [] { return Clone(CLONE_VM | SIGCHLD); }, EPERM},
    {"clone_a_thread_in_a_new_namespace",
     [] {
       return Clone(CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD |
                    CLONE_SYSVSEM | CLONE_NEWUTS);
     },
     EPERM},
    {"clone3_says_it_is_missing", [] { return syscall(SYS_clone3, nullptr, 0); }, ENOSYS},
    {"ptrace", [] { return ptrace(PTRACE_TRACEME, 0, nullptr, nullptr); }, EPERM},
    {"kill_parent", [] { return kill(getppid(), 0); }, EPERM},
    {"tkill_parent", [] { return syscall(SYS_tkill, getppid(), 0); }, EPERM},
    {"tgkill_parent", [] { return syscall(SYS_tgkill, getppid(), getppid(), 0); }, EPERM},
    {"process_vm_readv",
     [] {
       char byte = 0;
       iovec local{&byte, 1};
       iovec remote{&byte, 1};
       return process_vm_readv(getppid(), &local, 1, &remote, 1, 0);
     },
     EPERM},
    {"process_vm_writev", [] { return process_vm_writev(getppid(), nullptr, 0, nullptr, 0, 0); },
     EPERM},
    {"mount", [] { return mount(nullptr, nullptr, nullptr, 0, nullptr); }, EPERM},
    {"chroot", [] { return chroot("/"); }, EPERM},
    {"setns", [] { return setns(-1, 0); }, EPERM},
    {"unshare", [] { return unshare(0); }, EPERM},
    {"bpf", [] { return syscall(SYS_bpf, -1, nullptr, 0); }, EPERM},
    {"keyctl", [] { return syscall(SYS_keyctl, 0, -100, 0); }, EPERM},
    {"pidfd_open", [] { return syscall(SYS_pidfd_open, getppid(), 0); }, EPERM},
    {"userfaultfd", [] { return syscall(SYS_userfaultfd, 0); }, EPERM},
    {"open_by_handle_at", [] { return syscall(SYS_open_by_handle_at, -1, nullptr, 0); }, EPERM},
    {"perf_event_open", [] { return syscall(SYS_perf_event_open, nullptr, 0, -1, -1, 0); }, EPERM},
    {"socket", [] { return socket(AF_INET, SOCK_STREAM, 0); }, EPERM},
    {"chmod", [] { return chmod(kScratchFile, 0600); }, EPERM},
    {"fchmodat2_newer_than_the_list", [] { return syscall(452, AT_FDCWD, kScratchFile, 0600, 0); },
     EPERM},
    {"fchown", [] { return fchown(DevNull(), -1, -1); }, EPERM},
    {"create_setuid",
     [] { return open(kScratchFile, O_WRONLY | O_CREAT | O_CLOEXEC, S_ISUID | 0600); }, EPERM},
    {"create_setgid",
     [] { return open(kScratchFile, O_WRONLY | O_CREAT | O_CLOEXEC, S_ISGID | 0600); }, EPERM},
    {"create_sticky",
     [] { return open(kScratchFile, O_WRONLY | O_CREAT | O_CLOEXEC, S_ISVTX | 0600); }, EPERM},
#if defined(SYS_open)
    {"create_setuid_by_the_older_open",
     [] { return syscall(SYS_open, kScratchFile, O_WRONLY | O_CREAT | O_CLOEXEC, S_ISUID | 0600); },
     EPERM},
#endif
    {"tiocsti", [] { return ioctl(DevNull(), TIOCSTI, "#"); }, EPERM},
    {"tiocsti_with_upper_bits",
     [] { return syscall(SYS_ioctl, DevNull(), (std::uint64_t{1} << 32) | TIOCSTI, "#"); }, EPERM},
    {"fcntl_setown", [] { return fcntl(DevNull(), F_SETOWN, getppid()); }, EPERM},
    {"fcntl_setlease", [] { return fcntl(DevNull(), F_SETLEASE, F_UNLCK); }, EPERM},
    {"set_own_limit",
     [] {
       rlimit core{};
       getrlimit(RLIMIT_CORE, &core);
       return setrlimit(RLIMIT_CORE, &core);
     },
     EPERM},
    {"read_parent_limit",
     [] {
       rlimit core{};
       return prlimit(getppid(), RLIMIT_CORE, nullptr, &core);
     },
     EPERM},
    {"affinity_of_parent",
     [] {
       cpu_set_t cpus;
       return sched_getaffinity(getppid(), sizeof cpus, &cpus);
     },
     EPERM},
    {"settimeofday",
     [] {
       const timeval invalid{0, 2000000};
       return syscall(SYS_settimeofday, &invalid, nullptr);
     },
     EPERM},
    {"getuid_unlisted", [] { return syscall(SYS_getuid); }, EPERM},
#if defined(__x86_64__)
    {"i386_call_through_int_0x80", I386Getpid, EPERM},
#endif
    // The standard descriptors are only written: no read, seek or map of
    // them, whatever upper bits their number carries.
    {"read_stdin", [] { return ReadOne(STDIN_FILENO); }, EACCES},
    {"read_stdout_with_upper_bits",
     [] {
       char byte = 0;
       return syscall(SYS_read, (std::uint64_t{1} << 32) | STDOUT_FILENO, &byte, 1);
     },
     EACCES},
    {"pread64_stderr",
     [] {
       char byte = 0;
       return long{pread(STDERR_FILENO, &byte, 1, 0)};
     },
     EACCES},
    {"lseek_stdout", [] { return long{lseek(STDOUT_FILENO, 0, SEEK_CUR)}; }, EACCES},
    {"mmap_stdin", [] { return Map(STDIN_FILENO, MAP_SHARED); }, EACCES},
    // As root, locked memory would pass the caller's limit, and poisoned
    // memory would take a page of the machine's out of service.
    {"mmap_locked", [] { return Map(-1, MAP_PRIVATE | MAP_ANONYMOUS | MAP_LOCKED); }, EACCES},
    {"madvise_hwpoison", [] { return AdviseUnmappedPage(MADV_HWPOISON); }, EPERM},
    {"madvise_remove", [] { return AdviseUnmappedPage(MADV_REMOVE); }, EPERM},
    {"getpid", [] { return syscall(SYS_getpid); }, 0},
    {"read_another_descriptor", [] { return ReadOne(DevNull()); }, 0},
    {"dup_stdout",
     [] {
       const int copy = dup(STDOUT_FILENO);
       if (copy >= 0) close(copy);
       return long{copy};
     },
     0},
    {"mmap_anonymous", [] { return Map(-1, MAP_PRIVATE | MAP_ANONYMOUS); }, 0},
    {"mmap_a_file", [] { return Map(open("/proc/self/exe", O_RDONLY | O_CLOEXEC), MAP_PRIVATE); },
     0},
    {"madvise_dontneed", [] { return AdviseUnmappedPage(MADV_DONTNEED); }, 0},
    {"kill_itself_with_signal_0", [] { return kill(getpid(), 0); }, 0},
    {"tcgets_reaches_the_kernel", [] { return ioctl(DevNull(), TCGETS, nullptr); }, ENOTTY},
    {"fcntl_getfl", [] { return fcntl(DevNull(), F_GETFL); }, 0},
    {"open_without_special_bits",
     [] { return open(kScratchFile, O_WRONLY | O_CREAT | O_CLOEXEC, 0600); }, 0},
    {"read_own_limit",
     [] {
       rlimit core{};
       return getrlimit(RLIMIT_CORE, &core);
     },
     0},
    {"own_affinity",
     [] {
       cpu_set_t cpus;
       return sched_getaffinity(0, sizeof cpus, &cpus);
     },
     0},
};

class SyscallFilterAlone : public testing::TestWithParam<FilterCase> {};

TEST_P(SyscallFilterAlone, RefusesWhatARunNeverCalls) {
  const FilterCase& c = GetParam();
  const int error = ErrnoInConfinedChild([] { return LoadSyscallFilter(false); }, c.attempt);
  unlink(kScratchFile);
  ASSERT_NE(error, kNotConfined) << "the kernel refused the filter";
  EXPECT_EQ(error, c.expected) << c.name << ": " << (error <= 0 ? "got through" : strerror(error));
}

INSTANTIATE_TEST_SUITE_P(EachCall, SyscallFilterAlone, testing::ValuesIn(kFilterCases),
                         [](const testing::TestParamInfo<FilterCase>& param) {
                           return std::string(param.param.name);
                         });

// The supervisor's own filter, with the test's process standing for the
// child it may signal (its id taken before the filter, which refuses
// getppid): what it does from the fork on, and nothing else.
pid_t supervised_child = 0;

const std::vector<FilterCase> kSupervisorFilterCases = {
    {"open", [] { return long{open("/etc/passwd", O_RDONLY | O_CLOEXEC)}; }, EPERM},
    {"socket", [] { return long{socket(AF_INET, SOCK_STREAM, 0)}; }, EPERM},
    {"execve", [] { return syscall(SYS_execve, "/bin/true", nullptr, nullptr); }, EPERM},
    {"fork", [] { return EndedInChild(syscall(SYS_fork)); }, EPERM},
    {"mmap", [] { return Map(-1, MAP_PRIVATE | MAP_ANONYMOUS); }, EPERM},
    {"kill_another_process", [] { return long{kill(1, 0)}; }, EPERM},
    {"raise_the_file_limit",
     [] {
       rlimit files{};
       getrlimit(RLIMIT_NOFILE, &files);
       return long{setrlimit(RLIMIT_NOFILE, &files)};
     },
     EPERM},
    {"kill_the_child", [] { return long{kill(supervised_child, 0)}; }, 0},
    {"write", [] { return long{write(STDERR_FILENO, "", 0)}; }, 0},
    {"no_core",
     [] {
       const rlimit none{0, 0};
       return long{setrlimit(RLIMIT_CORE, &none)};
     },
     0},
    {"unlink_reaches_the_kernel", [] { return long{unlink(kScratchFile)}; }, ENOENT},
};

class SupervisorFilterAlone : public testing::TestWithParam<FilterCase> {};

TEST_P(SupervisorFilterAlone, AllowsOnlyWhatTheSupervisorDoes) {
  const FilterCase& c = GetParam();
  unlink(kScratchFile);
  const int error = ErrnoInConfinedChild(
      [] {
        supervised_child = getppid();
        return LoadSupervisorSyscallFilter(supervised_child, false);
      },
      c.attempt);
  ASSERT_NE(error, kNotConfined) << "the kernel refused the filter";
  EXPECT_EQ(error, c.expected) << c.name << ": " << (error <= 0 ? "got through" : strerror(error));
}

INSTANTIATE_TEST_SUITE_P(EachCall, SupervisorFilterAlone, testing::ValuesIn(kSupervisorFilterCases),
                         [](const testing::TestParamInfo<FilterCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
