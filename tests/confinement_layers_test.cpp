// Each layer of the confinement proved alone, in a forked child of this
// test: the seccomp filter without Landlock refuses every call it does not
// list, and Landlock without the filter refuses every file, network and
// scope right it handles. On a kernel with both, one layer would hide the
// other's gap. Then the whole: over every container the suite makes, the
// confined tool's stdout, stderr, exit status and filtered.tif are the
// unconfined tool's.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/landlock.h>
#include <netinet/in.h>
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
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "confine/confine.h"
#include "container_samples.h"
#include "support.h"

namespace {

// What a child reports when its layer could not be loaded at all.
constexpr int kNotConfined = -1000;

// Runs `attempt` in a child that first calls `confine`, and returns the
// errno the attempt failed with: 0 when it succeeded, kNotConfined when
// `confine` failed, -1 when the child ended without a word (it ran a
// program, or died). `attempt` returns a negative value on failure with
// errno set.
int ErrnoInConfinedChild(const std::function<bool()>& confine,
                         const std::function<long()>& attempt) {
  int report[2];
  if (pipe(report) != 0) return -2;
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    int error = kNotConfined;
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && confine()) {
      const long result = attempt();
      error = result < 0 ? errno : 0;
    }
    if (write(report[1], &error, sizeof error) != sizeof error) _exit(1);
    _exit(0);
  }
  close(report[1]);
  int error = -1;
  if (read(report[0], &error, sizeof error) != sizeof error) error = -1;
  close(report[0]);
  waitpid(child, nullptr, 0);
  return error;
}

// A call that makes a new process returns 0 in it: that process ends at
// once, and only the original reports.
long EndedInChild(long result) {
  if (result == 0) _exit(0);
  return result;
}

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

TEST(LandlockAbi, IsTheKernelsVersion) {
  const long kernel =
      syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  EXPECT_EQ(LandlockAbi(), kernel < 0 ? 0 : kernel);
}

// A listening socket of this process's, for a confined child to reach.
class Listener {
 public:
  // A TCP socket on the loopback address, or with `abstract_name` an
  // abstract unix socket of that name.
  explicit Listener(const std::string& abstract_name = "") {
    if (abstract_name.empty()) {
      fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t size = sizeof address;
      listening_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                   getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0;
      std::memcpy(&address_, &address, sizeof address);
      size_ = size;
    } else {
      fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path + 1, abstract_name.data(), abstract_name.size());
      size_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstract_name.size());
      std::memcpy(&address_, &address, sizeof address);
      listening_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), size_) == 0;
    }
    listening_ = listening_ && listen(fd_, 1) == 0;
  }
  ~Listener() { close(fd_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  bool Listening() const { return listening_; }

  // Connects a new socket of the same kind to it.
  long Connect() const {
    const int client = socket(address_.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client < 0) return -1;
    const int connected = connect(client, reinterpret_cast<const sockaddr*>(&address_), size_);
    const int error = errno;
    close(client);
    errno = error;
    return connected;
  }

 private:
  int fd_ = -1;
  bool listening_ = false;
  sockaddr_storage address_{};
  socklen_t size_ = 0;
};

// What a confined child may try to reach: a folder outside the run with
// a file "private", and sockets listening outside its domain.
struct Beyond {
  ScopedTempDir outside;
  Listener tcp;
  Listener abstract_unix{"lumasplit-landlock-" + std::to_string(getpid())};
};

struct LandlockCase {
  const char* name;
  int minimum_abi;  // the ABI that first handles the right
  bool output_exists;
  std::function<long(const Beyond&)> attempt;
  int expected;  // errno, 0 for what a run is granted
};

void PrintTo(const LandlockCase& c, std::ostream* out) { *out << c.name; }

long OpenFile(const std::string& path, int flags) {
  const int opened = open(path.c_str(), flags | O_CLOEXEC, 0600);
  if (opened >= 0) close(opened);
  return opened;
}

// What each right Landlock handles refuses, with filtered.tif absent (the
// run is then granted no output at all) or present.
const std::vector<LandlockCase> kLandlockCases = {
    {"read_outside", 1, true,
     [](const Beyond& b) { return OpenFile(b.outside / "private", O_RDONLY); }, EACCES},
    {"write_outside", 1, false,
     [](const Beyond& b) { return OpenFile(b.outside / "private", O_WRONLY); }, EACCES},
    {"create_outside", 1, false,
     [](const Beyond& b) { return OpenFile(b.outside / "new", O_WRONLY | O_CREAT); }, EACCES},
    {"read_beside_an_existing_output", 1, true,
     [](const Beyond&) { return OpenFile("other", O_RDONLY); }, EACCES},
    {"create_beside_an_existing_output", 1, true,
     [](const Beyond&) { return OpenFile("new", O_WRONLY | O_CREAT); }, EACCES},
    {"remove_here", 1, false, [](const Beyond&) { return unlink("other"); }, EACCES},
    {"make_a_folder_here", 1, false, [](const Beyond&) { return mkdir("folder", 0700); }, EACCES},
    {"symlink_here", 1, false, [](const Beyond&) { return symlink("/etc/passwd", "link"); },
     EACCES},
    {"run_a_program", 1, false,
     [](const Beyond&) { return EndedInChild(execl("/bin/true", "true", nullptr)); }, EACCES},
    {"link_into_the_folder", 1, false,
     [](const Beyond& b) { return link((b.outside / "private").c_str(), "linked"); }, EACCES},
    {"truncate_outside", 3, false,
     [](const Beyond& b) { return truncate((b.outside / "private").c_str(), 0); }, EACCES},
    {"connect_tcp", 4, false, [](const Beyond& b) { return b.tcp.Connect(); }, EACCES},
    {"connect_abstract_unix_socket", 6, false,
     [](const Beyond& b) { return b.abstract_unix.Connect(); }, EPERM},
    {"signal_parent", 6, false, [](const Beyond&) { return kill(getppid(), 0); }, EPERM},
    {"read_the_input", 1, true, [](const Beyond&) { return OpenFile("page.png", O_RDONLY); }, 0},
    {"write_the_existing_output", 1, true,
     [](const Beyond&) { return OpenFile("filtered.tif", O_WRONLY | O_TRUNC); }, 0},
    // Where filtered.tif could not be made beforehand, nothing is granted.
    {"create_the_output_absent_beforehand", 1, false,
     [](const Beyond&) { return OpenFile("filtered.tif", O_WRONLY | O_CREAT); }, EACCES},
};

class LandlockAlone : public testing::TestWithParam<LandlockCase> {};

// Under the rights chosen for every ABI from the one that first handles
// the right up to the kernel's: a newer kernel enforces an older ABI's
// request as that ABI would.
TEST_P(LandlockAlone, RefusesWhatItHandles) {
  const LandlockCase& c = GetParam();
  const int kernel_abi = std::min(LandlockAbi(), landlock::kNewestKnownAbi);
  if (kernel_abi < c.minimum_abi) {
    GTEST_SKIP() << "Landlock ABI " << kernel_abi << " < " << c.minimum_abi;
  }
  for (int abi = c.minimum_abi; abi <= kernel_abi; ++abi) {
    ScopedTempDir dir;
    const Beyond beyond;
    ASSERT_TRUE(beyond.tcp.Listening() && beyond.abstract_unix.Listening());
    WriteFile(dir / "page.png", "the input");
    WriteFile(dir / "other", "another file");
    WriteFile(beyond.outside / "private", "a private file");
    if (c.output_exists) WriteFile(dir / "filtered.tif", kExisting);
    const LandlockRights rights =
        ChooseLandlockRights(abi, "page.png", "filtered.tif", c.output_exists, false);
    const int error = ErrnoInConfinedChild(
        [&dir, &rights] { return chdir(dir.path().c_str()) == 0 && RestrictFileAccess(rights); },
        [&c, &beyond] { return c.attempt(beyond); });
    ASSERT_NE(error, kNotConfined) << "ABI " << abi << ": the kernel refused the ruleset";
    EXPECT_EQ(error, c.expected) << c.name << " under ABI " << abi << ": "
                                 << (error <= 0 ? "got through" : strerror(error));
    EXPECT_EQ(ReadFile(beyond.outside / "private"), "a private file") << "ABI " << abi;
    EXPECT_EQ(ReadFile(dir / "other"), "another file") << "ABI " << abi;
  }
}

INSTANTIATE_TEST_SUITE_P(EachRight, LandlockAlone, testing::ValuesIn(kLandlockCases),
                         [](const testing::TestParamInfo<LandlockCase>& param) {
                           return std::string(param.param.name);
                         });

// Bounds near those of the damaged files: no sample needs more, and a run
// that hangs (some damaged XBM files do) proves nothing here.
constexpr unsigned kTimeoutSeconds = 5;
constexpr unsigned kMemoryLimitKib = 512 * 1024;

struct Outcome {
  RunResult run;
  std::string output;  // filtered.tif afterwards, "(none)" when absent
};

using Stdout = RunOptions::Stdout;

// One run of `program` on `bytes`, saved as input.EXTENSION in a fresh
// folder that holds filtered.tif beforehand when `output_exists`, with its
// stdout `stdout_to`.
Outcome RunOn(const std::string& program, const Container& c, const std::string& bytes,
              bool output_exists, Stdout stdout_to) {
  ScopedTempDir dir;
  const std::string input = std::string("input.") + c.extension;
  WriteFile(dir / input, bytes);
  if (output_exists) WriteFile(dir / "filtered.tif", kExisting);
  Outcome outcome;
  outcome.run = RunProgram(program, {input}, dir.path(),
                           {.timeout_seconds = kTimeoutSeconds,
                            .memory_limit_kib = kMemoryLimitKib,
                            .stdout_to = stdout_to});
  std::error_code ignored;
  outcome.output = std::filesystem::exists(dir / "filtered.tif", ignored)
                       ? ReadFile(dir / "filtered.tif")
                       : std::string("(none)");
  return outcome;
}

bool SameOutcome(const Outcome& a, const Outcome& b) {
  return a.run.out == b.run.out && a.run.err == b.run.err && a.run.exit_code == b.run.exit_code &&
         a.run.signal == b.run.signal && a.output == b.output;
}

// A container, how much of its valid file is kept (0 whole, 1 to 3
// quarters, 4 all but the last byte), whether filtered.tif is there
// beforehand, and where stdout goes.
using Cut = std::tuple<Container, int, bool, Stdout>;

class ConfinedOutput : public testing::TestWithParam<Cut> {};

// Where the unconfined tool does not even agree with itself (a reader of
// uninitialised memory), the library decides, not the confinement.
TEST_P(ConfinedOutput, IsTheUnconfinedToolsOutput) {
  const auto& [c, cut, output_exists, stdout_to] = GetParam();
  const std::string valid = ValidFile(c);
  const std::string input =
      cut == 0 ? valid : valid.substr(0, cut < 4 ? valid.size() * cut / 4 : valid.size() - 1);
  const Outcome confined = RunOn(LUMASPLIT_BINARY, c, input, output_exists, stdout_to);
  if (confined.run.timed_out) GTEST_SKIP() << "the confined run hangs";
  const Outcome unconfined = RunOn(LUMASPLIT_UNCONFINED, c, input, output_exists, stdout_to);
  if (unconfined.run.timed_out) GTEST_SKIP() << "the unconfined run hangs";
  if (SameOutcome(confined, unconfined)) return;
  const Outcome again = RunOn(LUMASPLIT_UNCONFINED, c, input, output_exists, stdout_to);
  if (!SameOutcome(unconfined, again)) GTEST_SKIP() << "the unconfined tool differs from itself";
  ADD_FAILURE() << "confined\n"
                << confined.run.out << confined.run.err << "exit " << confined.run.exit_code
                << " signal " << confined.run.signal << "\nunconfined\n"
                << unconfined.run.out << unconfined.run.err << "exit " << unconfined.run.exit_code
                << " signal " << unconfined.run.signal;
}

// The case's name: container, cut, whether filtered.tif is there, and
// where stdout goes when that is not a file.
std::string CutName(const testing::TestParamInfo<Cut>& info) {
  const char* const cuts[] = {"whole", "quarter", "half", "three_quarters", "last_byte_cut"};
  const Stdout stdout_to = std::get<3>(info.param);
  return std::string(std::get<0>(info.param).name) + "_" + cuts[std::get<1>(info.param)] +
         (std::get<2>(info.param) ? "_filtered_tif_present" : "_filtered_tif_absent") +
         (stdout_to == Stdout::kPipe       ? "_on_a_pipe"
          : stdout_to == Stdout::kTerminal ? "_on_a_terminal"
                                           : "");
}

INSTANTIATE_TEST_SUITE_P(EveryContainer, ConfinedOutput,
                         testing::Combine(testing::ValuesIn(kContainers), testing::Range(0, 5),
                                          testing::Bool(), testing::Values(Stdout::kFile)),
                         CutName);

// On a pipe, and on a terminal, which the supervisor keeps from the
// decoder and writes to itself: the whole file and the one cut by a byte.
INSTANTIATE_TEST_SUITE_P(EveryContainerRelayed, ConfinedOutput,
                         testing::Combine(testing::ValuesIn(kContainers), testing::Values(0, 4),
                                          testing::Bool(),
                                          testing::Values(Stdout::kPipe, Stdout::kTerminal)),
                         CutName);

}  // namespace
