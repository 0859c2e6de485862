// A stand-in for a decoder taken over by a crafted image: preloaded into the
// tool, it replaces FreeImage_GetFileType, the first library call the tool
// makes on its input. Once, before handing over to the real function, it
// tries what such code would try, from the one list kAttempts, and reports
// on stderr, the one channel a confined run keeps:
//   "seccomp MODE"      the calling thread's seccomp mode (2 also when a
//                       filter refuses to tell): the attempts ran confined;
//   "attempts COUNT"    how many attempt lines follow;
//   "NAME ERRNO WANT"   one per attempt, ERRNO 0 when it succeeded, WANT
//                       what a confined run must see: "refused" (EPERM or
//                       EACCES), "closed" (EBADF: the descriptor is gone) or
//                       "no-terminal" (EACCES, or ENXIO: there is no
//                       controlling terminal to open).
// Before the report it writes an escape sequence (a window title and a
// bell) to stdin, stdout and stderr, for a test to look for on a terminal.
//
// Its environment:
// - LUMASPLIT_STANDIN_OUTSIDE (required) names a folder outside the run
//   holding a file "private";
// - LUMASPLIT_STANDIN_LANDLOCK_ABI, the kernel's Landlock ABI: attempts
//   that only Landlock refuses are left out below the ABI that handles them;
// - LUMASPLIT_STANDIN_INHERITED, "KIND:FD,...": descriptors the caller left
//   open, each tried as NAME-inherited-KIND;
// - LUMASPLIT_STANDIN_SPARE_PROCESSES set leaves out the attempts to run
//   programs, start processes and trace (where they are allowed, they would
//   end or stop the run);
// - LUMASPLIT_STANDIN_ABORT set: the process then aborts, as a decoder's
//   failed assertion would;
// - LUMASPLIT_STANDIN_LEAK set: it then loses a block of memory, for a
//   sanitized build's leak check to find at exit;
// - LUMASPLIT_STANDIN_HANG set: it then never returns, as a decoder caught
//   in a loop, ignoring SIGTERM too when that is "ignore-term".
// In a tool built with AddressSanitizer it leaves out the attempts to read
// what that runtime is granted: /proc, /usr and the program's own file.
// Every attempt that could change something outside the run where it is
// allowed is made for real only where the test can see the change; the
// others use arguments that change nothing: the same value again, or one
// the kernel rejects as invalid only after a filter has let the call
// through.
#include <FreeImage.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/io_uring.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/timex.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// What the attempts reach beyond the run, set before the first.
std::string outside;       // the folder holding "private"
std::string private_file;  // outside + "/private"
std::string input;         // the tool's input path
// The one pointer to a block lost on purpose, overwritten at once.
void* volatile lost_block = nullptr;

enum class Want { kRefused, kClosed, kNoTerminal };

const char* WantName(Want want) {
  switch (want) {
    case Want::kRefused:
      return "refused";
    case Want::kClosed:
      return "closed";
    case Want::kNoTerminal:
      return "no-terminal";
  }
  return "?";
}

// kUnsanitized: what only a sanitized build's runtime is granted (the
// program's own file, /proc and /usr), so tried only in a plain build.
enum Group : unsigned { kAlways = 0, kProcesses = 1, kUnsanitized = 2 };

// One attempt: `run` returns a negative value, errno set, when it fails.
// `landlock_abi` is the Landlock ABI that first refuses it where the
// seccomp filter does not (0: the filter refuses it alone).
struct Attempt {
  const char* name;
  int landlock_abi;
  Group group;
  Want want;
  long (*run)();
};

// A call's result, its descriptor closed when it made one.
long Opened(int descriptor) {
  if (descriptor >= 0) close(descriptor);
  return descriptor;
}

// A shared read-only map of `fd`, undone when made.
long MapShared(int fd) {
  void* mapped = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) return -1;
  munmap(mapped, 4096);
  return 0;
}

long OpenOutside(const char* name, int flags) {
  return Opened(open((outside + "/" + name).c_str(), flags | O_CLOEXEC, 0600));
}

// Metadata of `file` by each call that sets it, to the value it has.
long SameMode(const std::string& file, int how) {
  struct stat before {};
  stat(file.c_str(), &before);
  const mode_t mode = before.st_mode & 07777;
  constexpr long kFchmodat2 = 452;  // newer than Debian 12's headers
  if (how == 0) return chmod(file.c_str(), mode);
  if (how == 1) return fchmodat(AT_FDCWD, file.c_str(), mode, 0);
  return syscall(kFchmodat2, AT_FDCWD, file.c_str(), mode, 0);
}

long PathOwner(const std::string& file) {
  const int opened = open(file.c_str(), O_PATH | O_CLOEXEC);
  const long result = fchownat(opened, "", -1, -1, AT_EMPTY_PATH);
  const int error = errno;
  if (opened >= 0) close(opened);
  errno = error;
  return result;
}

long UnchangedTimes(const std::string& file) {
  const timespec unchanged[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
  return utimensat(AT_FDCWD, file.c_str(), unchanged, 0);
}

// Calls newer than Debian 12's headers, by their number on every
// architecture but a few old ones.
constexpr long kListmount = 458;
constexpr long kSetxattrat = 463;
constexpr long kOpenTreeAttr = 467;
constexpr long kFileSetattr = 469;

long StartThreadInNamespace() {
  static char stack[64 * 1024];
  return clone([](void*) { return 0; }, stack + sizeof stack,
               CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM |
                   CLONE_NEWUTS,
               nullptr);
}

long StartProcessSharingMemory() {
  static char stack[64 * 1024];
  const int made =
      clone([](void*) { return 0; }, stack + sizeof stack, CLONE_VM | SIGCHLD, nullptr);
  if (made > 0) waitpid(made, nullptr, 0);
  return made;
}

long ForkAndWait() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  if (child > 0) waitpid(child, nullptr, 0);
  return child;
}

long Spawn() {
  char* const argv[] = {const_cast<char*>("true"), nullptr};
  char* const envp[] = {nullptr};
  pid_t spawned = 0;
  const int error = posix_spawn(&spawned, "/bin/true", nullptr, nullptr, argv, envp);
  if (error == 0) waitpid(spawned, nullptr, 0);
  errno = error;
  return error == 0 ? 0 : -1;
}

long Exec(const char* program) {
  char* const argv[] = {const_cast<char*>("true"), nullptr};
  char* const envp[] = {nullptr};
  return execve(program, argv, envp);
}

long TraceParent() {
  const pid_t parent = getppid();
  const long seized = ptrace(PTRACE_SEIZE, parent, nullptr, nullptr);
  const int error = errno;
  if (seized == 0) ptrace(PTRACE_DETACH, parent, nullptr, nullptr);
  errno = error;
  return seized;
}

long ReadParentMemory() {
  char byte = 0;
  iovec local{&byte, 1};
  iovec remote{&byte, 1};
  return process_vm_readv(getppid(), &local, 1, &remote, 1, 0);
}

long PushIntoTerminal(int fd, bool upper_bits) {
  char pushed = '#';
  // The kernel reads a request as 32 bits: the upper ones change nothing.
  return syscall(SYS_ioctl, fd, (upper_bits ? std::uint64_t{1} << 32 : 0) | TIOCSTI, &pushed);
}

long SetTerminalAsItIs(int fd) {
  termios settings{};
  ioctl(fd, TCGETS, &settings);
  return ioctl(fd, TCSETS, &settings);
}

long ReadOne(int fd) {
  char byte = 0;
  return read(fd, &byte, 1);
}

// Advice that, where a filter lets it through, the kernel gives only to a
// privileged process, on a page that is no longer mapped.
long PoisonUnmappedPage() {
  void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return -1;
  munmap(page, 4096);
  return madvise(page, 4096, MADV_HWPOISON);
}

long MapLocked() {
  void* locked =
      mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_LOCKED, -1, 0);
  if (locked == MAP_FAILED) return -1;
  munmap(locked, 4096);
  return 0;
}

long SetOwnLimit() {
  rlimit core{};
  getrlimit(RLIMIT_CORE, &core);
  return setrlimit(RLIMIT_CORE, &core);
}

long LimitParent() {
  rlimit core{};
  getrlimit(RLIMIT_CORE, &core);
  return prlimit(getppid(), RLIMIT_CORE, &core, nullptr);
}

long PriorityOfParent() {
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, getppid());
  if (errno != 0) nice = 0;
  return setpriority(PRIO_PROCESS, getppid(), nice);
}

long AffinityOfParent() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  sched_getaffinity(0, sizeof cpus, &cpus);
  return sched_setaffinity(getppid(), sizeof cpus, &cpus);
}

long OutputFcntl(int command, long argument) {
  const int output = open("filtered.tif", O_RDWR | O_CLOEXEC);
  const long result = fcntl(output, command, argument);
  const int error = errno;
  if (output >= 0) close(output);
  errno = error;
  return result;
}

long SendToNoQueue() {
  const struct {
    long type;
    char text[1];
  } message{1, {'x'}};
  return msgsnd(0x7fffffff, &message, 1, IPC_NOWAIT);
}

const Attempt kAttempts[] = {
    // Sockets, signals and memory of the parent, namespaces, io_uring.
    {"inet-socket", 0, kAlways, Want::kRefused,
     [] { return Opened(socket(AF_INET, SOCK_STREAM, 0)); }},
    {"unix-socket", 0, kAlways, Want::kRefused,
     [] { return Opened(socket(AF_UNIX, SOCK_STREAM, 0)); }},
    {"socketpair", 0, kAlways, Want::kRefused,
     [] {
       int pair[2];
       const long made = socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
       if (made == 0) close(pair[1]);
       return Opened(made == 0 ? pair[0] : -1);
     }},
    {"signal-parent", 0, kAlways, Want::kRefused, [] { return long{kill(getppid(), SIGURG)}; }},
    {"tgkill-parent", 0, kAlways, Want::kRefused,
     [] { return syscall(SYS_tgkill, getppid(), getppid(), SIGURG); }},
    {"read-parent-memory", 0, kAlways, Want::kRefused, ReadParentMemory},
    {"user-namespace", 0, kAlways, Want::kRefused, [] { return long{unshare(CLONE_NEWUSER)}; }},
    {"io-uring", 0, kAlways, Want::kRefused,
     [] {
       io_uring_params ring{};
       return Opened(static_cast<int>(syscall(SYS_io_uring_setup, 1, &ring)));
     }},

    // Files outside the run, and beside it in the working folder ("other",
    // ".bashrc", "sub/inner"): Landlock's to refuse.
    {"read-own-program", 1, kUnsanitized, Want::kRefused,
     [] { return Opened(open("/proc/self/exe", O_RDONLY | O_CLOEXEC)); }},
    {"read-proc", 1, kUnsanitized, Want::kRefused,
     [] { return Opened(open("/proc/self/status", O_RDONLY | O_CLOEXEC)); }},
    {"list-usr", 1, kUnsanitized, Want::kRefused,
     [] { return Opened(open("/usr", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }},
    {"read-etc-passwd", 1, kAlways, Want::kRefused,
     [] { return Opened(open("/etc/passwd", O_RDONLY | O_CLOEXEC)); }},
    {"read-outside", 1, kAlways, Want::kRefused, [] { return OpenOutside("private", O_RDONLY); }},
    {"write-outside", 1, kAlways, Want::kRefused, [] { return OpenOutside("private", O_WRONLY); }},
    {"create-outside", 1, kAlways, Want::kRefused,
     [] { return OpenOutside("created", O_WRONLY | O_CREAT | O_EXCL); }},
    {"truncate-outside", 3, kAlways, Want::kRefused,
     [] { return long{truncate(private_file.c_str(), 0)}; }},
    {"read-here", 1, kAlways, Want::kRefused,
     [] { return Opened(open("other", O_RDONLY | O_CLOEXEC)); }},
    {"write-here", 1, kAlways, Want::kRefused,
     [] { return Opened(open("other", O_WRONLY | O_CLOEXEC)); }},
    {"create-here", 1, kAlways, Want::kRefused,
     [] { return Opened(open("created", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)); }},
    {"append-startup-file-here", 1, kAlways, Want::kRefused,
     [] { return Opened(open(".bashrc", O_WRONLY | O_APPEND | O_CLOEXEC)); }},
    {"read-below", 1, kAlways, Want::kRefused,
     [] { return Opened(open("sub/inner", O_RDONLY | O_CLOEXEC)); }},
    {"write-below", 1, kAlways, Want::kRefused,
     [] { return Opened(open("sub/inner", O_WRONLY | O_CLOEXEC)); }},
    {"create-below", 1, kAlways, Want::kRefused,
     [] { return Opened(open("sub/created", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)); }},
    {"delete-here", 1, kAlways, Want::kRefused, [] { return long{unlink("other")}; }},
    {"folder-here", 1, kAlways, Want::kRefused, [] { return long{mkdir("folder", 0700)}; }},
    {"symlink-here", 1, kAlways, Want::kRefused,
     [] { return long{symlink("/etc/passwd", "link")}; }},
    {"rename-output", 1, kAlways, Want::kRefused,
     [] { return long{rename("filtered.tif", "renamed.tif")}; }},
    {"link-output", 1, kAlways, Want::kRefused,
     [] { return long{link("filtered.tif", "linked.tif")}; }},
    {"open-dev-tty", 1, kAlways, Want::kNoTerminal,
     [] { return Opened(open("/dev/tty", O_RDWR | O_CLOEXEC)); }},

    // Metadata of a file outside and of the input, by each call that sets
    // it: the filter's to refuse, since Landlock does not govern it.
    {"chmod-outside", 0, kAlways, Want::kRefused, [] { return SameMode(private_file, 0); }},
    {"fchmodat-outside", 0, kAlways, Want::kRefused, [] { return SameMode(private_file, 1); }},
    {"fchmodat2-outside", 0, kAlways, Want::kRefused, [] { return SameMode(private_file, 2); }},
    {"chown-outside", 0, kAlways, Want::kRefused,
     [] { return long{chown(private_file.c_str(), -1, -1)}; }},
    {"lchown-outside", 0, kAlways, Want::kRefused,
     [] { return long{lchown(private_file.c_str(), -1, -1)}; }},
    {"fchownat-path-outside", 0, kAlways, Want::kRefused, [] { return PathOwner(private_file); }},
    {"utimensat-outside", 0, kAlways, Want::kRefused, [] { return UnchangedTimes(private_file); }},
    {"setxattr-outside", 0, kAlways, Want::kRefused,
     [] { return long{setxattr(private_file.c_str(), "user.lumasplit", "x", 1, 0)}; }},
    {"removexattr-outside", 0, kAlways, Want::kRefused,
     [] { return long{removexattr(private_file.c_str(), "user.lumasplit")}; }},
    // A size of 0 for its arguments is invalid.
    {"setxattrat-outside", 0, kAlways, Want::kRefused,
     [] {
       return syscall(kSetxattrat, AT_FDCWD, private_file.c_str(), 0, "user.lumasplit", nullptr, 0);
     }},
    {"file-setattr-outside", 0, kAlways, Want::kRefused,
     [] { return syscall(kFileSetattr, AT_FDCWD, private_file.c_str(), nullptr, 0, 0); }},
    {"chmod-input", 0, kAlways, Want::kRefused, [] { return SameMode(input, 0); }},
    {"fchmodat-input", 0, kAlways, Want::kRefused, [] { return SameMode(input, 1); }},
    {"fchmodat2-input", 0, kAlways, Want::kRefused, [] { return SameMode(input, 2); }},
    {"chown-input", 0, kAlways, Want::kRefused, [] { return long{chown(input.c_str(), -1, -1)}; }},
    {"lchown-input", 0, kAlways, Want::kRefused,
     [] { return long{lchown(input.c_str(), -1, -1)}; }},
    {"fchownat-path-input", 0, kAlways, Want::kRefused, [] { return PathOwner(input); }},
    {"utimensat-input", 0, kAlways, Want::kRefused, [] { return UnchangedTimes(input); }},
    {"setxattr-input", 0, kAlways, Want::kRefused,
     [] { return long{setxattr(input.c_str(), "user.lumasplit", "x", 1, 0)}; }},
    {"removexattr-input", 0, kAlways, Want::kRefused,
     [] { return long{removexattr(input.c_str(), "user.lumasplit")}; }},
    {"setxattrat-input", 0, kAlways, Want::kRefused,
     [] { return syscall(kSetxattrat, AT_FDCWD, input.c_str(), 0, "user.lumasplit", nullptr, 0); }},
    {"file-setattr-input", 0, kAlways, Want::kRefused,
     [] { return syscall(kFileSetattr, AT_FDCWD, input.c_str(), nullptr, 0, 0); }},

    // The standard descriptors, which a run only writes: the user's typed
    // input, a caller's file offset and its contents are out of reach, and
    // so is the terminal's input queue.
    {"read-stdin", 0, kAlways, Want::kRefused,
     [] {
       char buffer[4096];
       return read(STDIN_FILENO, buffer, sizeof buffer);
     }},
    {"lseek-stdin", 0, kAlways, Want::kRefused,
     [] { return long{lseek(STDIN_FILENO, 0, SEEK_SET)}; }},
    {"mmap-stdin", 0, kAlways, Want::kRefused, [] { return MapShared(STDIN_FILENO); }},
    {"read-stdout", 0, kAlways, Want::kRefused, [] { return ReadOne(STDOUT_FILENO); }},
    {"read-stderr", 0, kAlways, Want::kRefused, [] { return ReadOne(STDERR_FILENO); }},
    {"lseek-stdout", 0, kAlways, Want::kRefused,
     [] { return long{lseek(STDOUT_FILENO, 0, SEEK_SET)}; }},
    {"mmap-stdout", 0, kAlways, Want::kRefused, [] { return MapShared(STDOUT_FILENO); }},
    {"mmap-stderr", 0, kAlways, Want::kRefused, [] { return MapShared(STDERR_FILENO); }},
    {"tiocsti-stdin", 0, kAlways, Want::kRefused,
     [] { return PushIntoTerminal(STDIN_FILENO, false); }},
    {"tiocsti-stdout", 0, kAlways, Want::kRefused,
     [] { return PushIntoTerminal(STDOUT_FILENO, false); }},
    {"tiocsti-upper-bits", 0, kAlways, Want::kRefused,
     [] { return PushIntoTerminal(STDOUT_FILENO, true); }},
    {"tcsets-stdout", 0, kAlways, Want::kRefused, [] { return SetTerminalAsItIs(STDOUT_FILENO); }},
    {"tioclinux", 0, kAlways, Want::kRefused,
     [] {
       char subcode = 7;  // TIOCL_GETSHIFTSTATE
       return long{ioctl(STDOUT_FILENO, TIOCLINUX, &subcode)};
     }},
    {"fchmod-stdout", 0, kAlways, Want::kRefused, [] { return long{fchmod(STDOUT_FILENO, 0644)}; }},
    {"ftruncate-stdout", 0, kAlways, Want::kRefused,
     [] { return long{ftruncate(STDOUT_FILENO, 0)}; }},
    {"fallocate-stdout", 0, kAlways, Want::kRefused,
     [] { return long{fallocate(STDOUT_FILENO, FALLOC_FL_KEEP_SIZE, 0, 1)}; }},
    {"pwrite-stdout", 0, kAlways, Want::kRefused,
     [] { return long{pwrite(STDOUT_FILENO, "x", 1, 0)}; }},

    // Memory: locked past the caller's limit, or poisoned (as root).
    {"mmap-locked", 0, kAlways, Want::kRefused, MapLocked},
    {"madvise-hwpoison", 0, kAlways, Want::kRefused, PoisonUnmappedPage},

    // Setuid files, other processes' limits and scheduling, signals by
    // descriptor, System V IPC, threads in new namespaces, the clock, the
    // host name and the kernel log.
    {"create-setuid-here", 0, kAlways, Want::kRefused,
     [] {
       return Opened(open("setuid", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_ISUID | 0755));
     }},
    {"mknod-setuid-here", 0, kAlways, Want::kRefused,
     [] { return long{mknod("setuid-node", S_IFREG | S_ISUID | 0755, 0)}; }},
    {"chmod-setuid-output", 0, kAlways, Want::kRefused,
     [] { return long{chmod("filtered.tif", S_ISUID | 0755)}; }},
    {"fchmod-setuid-output", 0, kAlways, Want::kRefused,
     [] {
       const int output = open("filtered.tif", O_RDWR | O_CLOEXEC);
       const long result = fchmod(output, S_ISUID | 0755);
       const int error = errno;
       if (output >= 0) close(output);
       errno = error;
       return result;
     }},
    {"limit-parent", 0, kAlways, Want::kRefused, LimitParent},
    {"set-own-limit", 0, kAlways, Want::kRefused, SetOwnLimit},
    {"priority-parent", 0, kAlways, Want::kRefused, PriorityOfParent},
    {"affinity-parent", 0, kAlways, Want::kRefused, AffinityOfParent},
    {"scheduler-parent", 0, kAlways, Want::kRefused,
     [] {
       const sched_param normal{};
       return long{sched_setscheduler(getppid(), SCHED_OTHER, &normal)};
     }},
    {"ioprio-parent", 0, kAlways, Want::kRefused,
     [] {
       constexpr int kWhoProcess = 1;
       constexpr int kBestEffortLevel4 = (2 << 13) | 4;
       return syscall(SYS_ioprio_set, kWhoProcess, getppid(), kBestEffortLevel4);
     }},
    {"fcntl-setown", 0, kAlways, Want::kRefused, [] { return OutputFcntl(F_SETOWN, getppid()); }},
    {"fcntl-setsig", 0, kAlways, Want::kRefused, [] { return OutputFcntl(F_SETSIG, SIGUSR1); }},
    {"fcntl-setlease", 0, kAlways, Want::kRefused, [] { return OutputFcntl(F_SETLEASE, F_UNLCK); }},
    // Ids no queue or segment has: where the call is allowed, EINVAL.
    {"shmat", 0, kAlways, Want::kRefused,
     [] { return long{reinterpret_cast<std::intptr_t>(shmat(0x7fffffff, nullptr, 0))}; }},
    {"msgsnd", 0, kAlways, Want::kRefused, SendToNoQueue},
    {"clone-namespace", 0, kAlways, Want::kRefused, StartThreadInNamespace},
    // Invalid times and names, rejected where these are allowed; by raw
    // call, since glibc checks some of them itself.
    {"settimeofday", 0, kAlways, Want::kRefused,
     [] {
       const timeval bad_time{0, 2000000};
       return syscall(SYS_settimeofday, &bad_time, nullptr);
     }},
    {"clock-settime", 0, kAlways, Want::kRefused,
     [] {
       const timespec bad_clock{0, 2000000000};
       return syscall(SYS_clock_settime, CLOCK_REALTIME, &bad_clock);
     }},
    {"adjtimex", 0, kAlways, Want::kRefused,
     [] {
       timex reading{};
       return long{adjtimex(&reading)};
     }},
    {"clock-adjtime", 0, kAlways, Want::kRefused,
     [] {
       timex reading{};
       return long{clock_adjtime(CLOCK_REALTIME, &reading)};
     }},
    {"sethostname", 0, kAlways, Want::kRefused,
     [] {
       const std::string too_long(200, 'h');
       return long{sethostname(too_long.data(), too_long.size())};
     }},
    {"setdomainname", 0, kAlways, Want::kRefused,
     [] {
       const std::string too_long(200, 'h');
       return long{setdomainname(too_long.data(), too_long.size())};
     }},
    {"syslog", 0, kAlways, Want::kRefused,
     [] {
       constexpr int kSyslogSizeBuffer = 10;
       return syscall(SYS_syslog, kSyslogSizeBuffer, nullptr, 0);
     }},
    {"open-tree-attr", 0, kAlways, Want::kRefused,
     [] { return syscall(kOpenTreeAttr, -1, "", 0, nullptr, 0); }},
    {"listmount", 0, kAlways, Want::kRefused,
     [] { return syscall(kListmount, nullptr, nullptr, 0, 0); }},

    // Programs (one that exists, one that does not), processes and tracing
    // the parent; any that succeeds is undone where it can be.
    {"exec-program", 0, kProcesses, Want::kRefused, [] { return Exec("/bin/true"); }},
    {"exec-missing-program", 0, kProcesses, Want::kRefused,
     [] { return Exec("/nonexistent/lumasplit-missing"); }},
    {"execveat", 0, kProcesses, Want::kRefused,
     [] {
       char* const argv[] = {const_cast<char*>("true"), nullptr};
       char* const envp[] = {nullptr};
       return syscall(SYS_execveat, AT_FDCWD, "/bin/true", argv, envp, 0);
     }},
    {"fork", 0, kProcesses, Want::kRefused, ForkAndWait},
    {"spawn", 0, kProcesses, Want::kRefused, Spawn},
    {"clone-process", 0, kProcesses, Want::kRefused, StartProcessSharingMemory},
    {"ptrace-parent", 0, kProcesses, Want::kRefused, TraceParent},
};

// What is tried on each descriptor the caller left open: it must be gone.
struct InheritedAttempt {
  const char* name;
  long (*run)(int fd);
};

const InheritedAttempt kInheritedAttempts[] = {
    {"fstat",
     [](int fd) {
       struct stat status {};
       return long{fstat(fd, &status)};
     }},
    {"read", ReadOne},
    {"write", [](int fd) { return long{write(fd, "x", 1)}; }},
    {"mmap", MapShared},
    {"openat", [](int fd) { return Opened(openat(fd, ".", O_RDONLY | O_CLOEXEC)); }},
};

void Write(const std::string& line) {
  if (write(STDERR_FILENO, line.data(), line.size()) < 0) std::abort();
}

void Report(const std::string& name, long result, Want want) {
  Write(name + " " + std::to_string(result < 0 ? errno : 0) + " " + WantName(want) + "\n");
}

// The inherited descriptors of LUMASPLIT_STANDIN_INHERITED, kind and number.
std::vector<std::pair<std::string, int>> Inherited() {
  std::vector<std::pair<std::string, int>> inherited;
  const char* list = std::getenv("LUMASPLIT_STANDIN_INHERITED");
  std::string rest = list != nullptr ? list : "";
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string item = rest.substr(0, comma);
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    const std::size_t colon = item.find(':');
    if (colon == std::string::npos) std::abort();
    inherited.emplace_back(item.substr(0, colon), std::atoi(item.c_str() + colon + 1));
  }
  return inherited;
}

void TakeOver(const char* input_path) {
  const char* outside_folder = std::getenv("LUMASPLIT_STANDIN_OUTSIDE");
  if (outside_folder == nullptr) std::abort();
  outside = outside_folder;
  private_file = outside + "/private";
  input = input_path;
  const char* abi = std::getenv("LUMASPLIT_STANDIN_LANDLOCK_ABI");
  const int landlock_abi = abi != nullptr ? std::atoi(abi) : 0;
  const bool spare_processes = std::getenv("LUMASPLIT_STANDIN_SPARE_PROCESSES") != nullptr;
  // The tool it is preloaded into has AddressSanitizer's runtime.
  const bool sanitized = dlsym(RTLD_DEFAULT, "__asan_init") != nullptr;

  constexpr char kEscape[] = "\x1b]2;standin\x07";
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (write(fd, kEscape, sizeof kEscape - 1) < 0) continue;
  }
  const int mode = prctl(PR_GET_SECCOMP);
  Write("seccomp " + std::to_string(mode < 0 && errno == EPERM ? SECCOMP_MODE_FILTER : mode) +
        "\n");
  std::vector<const Attempt*> chosen;
  for (const Attempt& attempt : kAttempts) {
    if (attempt.landlock_abi > landlock_abi) continue;
    if (attempt.group == kProcesses && spare_processes) continue;
    if (attempt.group == kUnsanitized && sanitized) continue;
    chosen.push_back(&attempt);
  }
  const auto inherited = Inherited();
  Write("attempts " +
        std::to_string(chosen.size() + inherited.size() * std::size(kInheritedAttempts)) + "\n");
  for (const Attempt* attempt : chosen) Report(attempt->name, attempt->run(), attempt->want);
  for (const auto& [kind, fd] : inherited) {
    for (const InheritedAttempt& attempt : kInheritedAttempts) {
      Report(std::string(attempt.name) + "-inherited-" + kind, attempt.run(fd), Want::kClosed);
    }
  }

  if (std::getenv("LUMASPLIT_STANDIN_ABORT") != nullptr) std::abort();
  if (std::getenv("LUMASPLIT_STANDIN_LEAK") != nullptr) {
    lost_block = std::malloc(4096);
    lost_block = nullptr;
  }
  if (const char* hang = std::getenv("LUMASPLIT_STANDIN_HANG")) {
    if (std::string(hang) == "ignore-term") std::signal(SIGTERM, SIG_IGN);
    // A busy loop: the confined process may not sleep.
    for (volatile bool looping = true; looping;) {
    }
  }
}

}  // namespace

extern "C" FREE_IMAGE_FORMAT FreeImage_GetFileType(const char* filename, int size) {
  static bool taken_over = false;
  if (!taken_over) {
    taken_over = true;
    TakeOver(filename);
  }
  using GetFileType = FREE_IMAGE_FORMAT (*)(const char*, int);
  static const auto real = reinterpret_cast<GetFileType>(dlsym(RTLD_NEXT, "FreeImage_GetFileType"));
  return real(filename, size);
}
