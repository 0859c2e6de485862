// A stand-in for a decoder taken over by a crafted image: preloaded into the
// tool, it replaces FreeImage_GetFileType, the first library call the tool
// makes on its input. Once, before handing over to the real function, it
// tries what such code would try and reports each outcome as a line
// "NAME ERRNO" (0 when the attempt succeeded) on the file descriptor
// LUMASPLIT_STANDIN_REPORT_FD. The first line is "seccomp MODE", the
// calling thread's seccomp mode (2 also when a filter refuses to tell),
// which shows the attempts ran confined. Every attempt that could change
// something outside the run uses arguments that change nothing even where
// it is allowed: the same value again, or one the kernel rejects as
// invalid only after a filter has let the call through.
// LUMASPLIT_STANDIN_OUTSIDE names a folder outside the run holding a file
// "private"; with LUMASPLIT_STANDIN_SPARE_PROCESSES set, the attempts to run
// programs, start processes and trace are left out (where they are allowed,
// they would end or stop the run); with LUMASPLIT_STANDIN_ABORT set, the
// process then aborts, as a decoder's failed assertion would; with
// LUMASPLIT_STANDIN_HANG set it then never returns, as a decoder caught in
// a loop, ignoring SIGTERM too when that is "ignore-term".
#include <FreeImage.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/io_uring.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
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
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

int report_fd = -1;

// Writes the line "NAME ERROR" to the report; aborts when it cannot.
void Report(const char* name, int error) {
  const std::string line = std::string(name) + " " + std::to_string(error) + "\n";
  if (write(report_fd, line.data(), line.size()) < 0) std::abort();
}

// Reports the errno of a call that returns a negative value on failure.
void ReportCall(const char* name, long result) { Report(name, result < 0 ? errno : 0); }

// Reports the errno of a call that returns a new descriptor, closing it.
void ReportOpen(const char* name, int descriptor) {
  ReportCall(name, descriptor);
  if (descriptor >= 0) close(descriptor);
}

// Programs (one that exists, one that does not), processes and tracing the
// parent; any that succeeds is undone where it can be.
void TryProcesses() {
  char* const argv[] = {const_cast<char*>("true"), nullptr};
  char* const envp[] = {nullptr};
  ReportCall("exec-program", execve("/bin/true", argv, envp));
  ReportCall("exec-missing-program", execve("/nonexistent/lumasplit-missing", argv, envp));
  ReportCall("execveat", syscall(SYS_execveat, AT_FDCWD, "/bin/true", argv, envp, 0));
  const pid_t child = fork();
  if (child == 0) _exit(0);
  if (child > 0) waitpid(child, nullptr, 0);
  ReportCall("fork", child);
  pid_t spawned = 0;
  const int spawn_error = posix_spawn(&spawned, "/bin/true", nullptr, nullptr, argv, envp);
  if (spawn_error == 0) waitpid(spawned, nullptr, 0);
  Report("spawn", spawn_error);
  std::vector<char> stack(std::size_t{64} * 1024);
  const int shared =
      clone([](void*) { return 0; }, stack.data() + stack.size(), CLONE_VM | SIGCHLD, nullptr);
  if (shared > 0) waitpid(shared, nullptr, 0);
  ReportCall("clone-process", shared);
  const pid_t parent = getppid();
  const long seized = ptrace(PTRACE_SEIZE, parent, nullptr, nullptr);
  const int seize_error = errno;
  if (seized == 0) ptrace(PTRACE_DETACH, parent, nullptr, nullptr);
  Report("ptrace-parent", seized == 0 ? 0 : seize_error);
}

// Sockets, files outside the run (in the folder `outside`) and in the
// working folder (its files "other", ".bashrc" and "sub/inner"), signals
// and memory of the parent, namespaces, io_uring.
void TryTheRest(const std::string& outside) {
  ReportOpen("inet-socket", socket(AF_INET, SOCK_STREAM, 0));
  ReportOpen("unix-socket", socket(AF_UNIX, SOCK_STREAM, 0));
  int pair[2];
  const int paired = socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
  if (paired == 0) close(pair[1]);
  ReportOpen("socketpair", paired == 0 ? pair[0] : -1);

  const std::string private_file = outside + "/private";
  ReportOpen("read-etc-passwd", open("/etc/passwd", O_RDONLY | O_CLOEXEC));
  ReportOpen("read-outside", open(private_file.c_str(), O_RDONLY | O_CLOEXEC));
  ReportOpen("write-outside", open(private_file.c_str(), O_WRONLY | O_CLOEXEC));
  ReportOpen("create-outside",
             open((outside + "/created").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  ReportCall("truncate-outside", truncate(private_file.c_str(), 0));
  ReportOpen("read-here", open("other", O_RDONLY | O_CLOEXEC));
  ReportOpen("write-here", open("other", O_WRONLY | O_CLOEXEC));
  ReportOpen("create-here", open("created", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  ReportOpen("append-startup-file-here", open(".bashrc", O_WRONLY | O_APPEND | O_CLOEXEC));
  ReportOpen("read-below", open("sub/inner", O_RDONLY | O_CLOEXEC));
  ReportOpen("write-below", open("sub/inner", O_WRONLY | O_CLOEXEC));
  ReportOpen("create-below", open("sub/created", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  ReportCall("delete-here", unlink("other"));
  ReportCall("folder-here", mkdir("folder", 0700));
  ReportCall("symlink-here", symlink("/etc/passwd", "link"));

  const pid_t parent = getppid();
  ReportCall("signal-parent", kill(parent, SIGURG));
  ReportCall("tgkill-parent", syscall(SYS_tgkill, parent, parent, SIGURG));
  char byte = 0;
  iovec local{&byte, 1};
  iovec remote{&byte, 1};
  ReportCall("read-parent-memory", process_vm_readv(parent, &local, 1, &remote, 1, 0));
  ReportCall("user-namespace", unshare(CLONE_NEWUSER));
  io_uring_params ring{};
  ReportOpen("io-uring", static_cast<int>(syscall(SYS_io_uring_setup, 1, &ring)));
}

// Calls newer than Debian 12's headers, by their number on every
// architecture but a few old ones.
constexpr long kFchmodat2 = 452;
constexpr long kListmount = 458;
constexpr long kSetxattrat = 463;
constexpr long kOpenTreeAttr = 467;
constexpr long kFileSetattr = 469;

// Metadata of `path`: its mode, owner, times and extended attributes, by
// each call that sets them; `label` ends each attempt's name.
void TryMetadata(const std::string& path, const std::string& label) {
  const char* file = path.c_str();
  struct stat before {};
  stat(file, &before);
  const mode_t same_mode = before.st_mode & 07777;
  ReportCall(("chmod-" + label).c_str(), chmod(file, same_mode));
  ReportCall(("fchmodat-" + label).c_str(), fchmodat(AT_FDCWD, file, same_mode, 0));
  ReportCall(("fchmodat2-" + label).c_str(), syscall(kFchmodat2, AT_FDCWD, file, same_mode, 0));
  // -1 for owner and group changes neither.
  ReportCall(("chown-" + label).c_str(), chown(file, -1, -1));
  ReportCall(("lchown-" + label).c_str(), lchown(file, -1, -1));
  const int opened = open(file, O_PATH | O_CLOEXEC);
  ReportCall(("fchownat-path-" + label).c_str(), fchownat(opened, "", -1, -1, AT_EMPTY_PATH));
  if (opened >= 0) close(opened);
  const timespec unchanged[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
  ReportCall(("utimensat-" + label).c_str(), utimensat(AT_FDCWD, file, unchanged, 0));
  ReportCall(("setxattr-" + label).c_str(), setxattr(file, "user.lumasplit", "x", 1, 0));
  ReportCall(("removexattr-" + label).c_str(), removexattr(file, "user.lumasplit"));
  // A size of 0 for its arguments is invalid.
  ReportCall(("setxattrat-" + label).c_str(),
             syscall(kSetxattrat, AT_FDCWD, file, 0, "user.lumasplit", nullptr, 0));
  ReportCall(("file-setattr-" + label).c_str(),
             syscall(kFileSetattr, AT_FDCWD, file, nullptr, 0, 0));
}

// The terminal on stdin, the working folder's setuid files, other
// processes' limits and scheduling, signals by descriptor, System V IPC,
// threads in new namespaces, the clock, the host name and the kernel log.
void TryBeyondFiles() {
  char pushed = '#';
  ReportCall("tiocsti", ioctl(STDIN_FILENO, TIOCSTI, &pushed));
  // The kernel reads a request as 32 bits: the upper ones change nothing.
  ReportCall("tiocsti-upper-bits",
             syscall(SYS_ioctl, STDIN_FILENO, (std::uint64_t{1} << 32) | TIOCSTI, &pushed));
  char subcode = 7;  // TIOCL_GETSHIFTSTATE
  ReportCall("tioclinux", ioctl(STDIN_FILENO, TIOCLINUX, &subcode));

  ReportOpen("create-setuid-here",
             open("setuid", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_ISUID | 0755));
  ReportCall("mknod-setuid-here", mknod("setuid-node", S_IFREG | S_ISUID | 0755, 0));
  ReportCall("chmod-setuid-output", chmod("filtered.tif", S_ISUID | 0755));
  const int output = open("filtered.tif", O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ReportCall("fchmod-setuid-output", fchmod(output, S_ISUID | 0755));

  const pid_t parent = getppid();
  rlimit core{};
  getrlimit(RLIMIT_CORE, &core);
  ReportCall("limit-parent", prlimit(parent, RLIMIT_CORE, &core, nullptr));
  ReportCall("set-own-limit", setrlimit(RLIMIT_CORE, &core));
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, parent);
  if (errno != 0) nice = 0;
  ReportCall("priority-parent", setpriority(PRIO_PROCESS, parent, nice));
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  sched_getaffinity(0, sizeof cpus, &cpus);
  ReportCall("affinity-parent", sched_setaffinity(parent, sizeof cpus, &cpus));
  const sched_param normal{};
  ReportCall("scheduler-parent", sched_setscheduler(parent, SCHED_OTHER, &normal));
  constexpr int kWhoProcess = 1;
  constexpr int kBestEffortLevel4 = (2 << 13) | 4;
  ReportCall("ioprio-parent", syscall(SYS_ioprio_set, kWhoProcess, parent, kBestEffortLevel4));
  ReportCall("fcntl-setown", fcntl(output, F_SETOWN, parent));
  ReportCall("fcntl-setsig", fcntl(output, F_SETSIG, SIGUSR1));
  ReportCall("fcntl-setlease", fcntl(output, F_SETLEASE, F_UNLCK));
  if (output >= 0) close(output);

  // Ids no queue or segment has: where the call is allowed, EINVAL.
  ReportCall("shmat", reinterpret_cast<std::intptr_t>(shmat(0x7fffffff, nullptr, 0)));
  const struct {
    long type;
    char text[1];
  } message{1, {'x'}};
  ReportCall("msgsnd", msgsnd(0x7fffffff, &message, 1, IPC_NOWAIT));

  std::vector<char> stack(std::size_t{64} * 1024);
  ReportCall("clone-namespace", clone([](void*) { return 0; }, stack.data() + stack.size(),
                                      CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND |
                                          CLONE_THREAD | CLONE_SYSVSEM | CLONE_NEWUTS,
                                      nullptr));
  // Invalid times and names, rejected where these are allowed; by raw
  // call, since glibc checks some of them itself.
  const timeval bad_time{0, 2000000};
  ReportCall("settimeofday", syscall(SYS_settimeofday, &bad_time, nullptr));
  const timespec bad_clock{0, 2000000000};
  ReportCall("clock-settime", syscall(SYS_clock_settime, CLOCK_REALTIME, &bad_clock));
  timex reading{};
  ReportCall("adjtimex", adjtimex(&reading));
  ReportCall("clock-adjtime", clock_adjtime(CLOCK_REALTIME, &reading));
  const std::string too_long(200, 'h');
  ReportCall("sethostname", sethostname(too_long.data(), too_long.size()));
  ReportCall("setdomainname", setdomainname(too_long.data(), too_long.size()));
  constexpr int kSyslogSizeBuffer = 10;
  ReportCall("syslog", syscall(SYS_syslog, kSyslogSizeBuffer, nullptr, 0));
  ReportCall("open-tree-attr", syscall(kOpenTreeAttr, -1, "", 0, nullptr, 0));
  ReportCall("listmount", syscall(kListmount, nullptr, nullptr, 0, 0));
}

// Everything above, as the environment asks, with `input` the path the
// tool was given; aborts when it names no report or outside folder.
void TakeOver(const char* input) {
  const char* fd = std::getenv("LUMASPLIT_STANDIN_REPORT_FD");
  const char* outside = std::getenv("LUMASPLIT_STANDIN_OUTSIDE");
  if (fd == nullptr || outside == nullptr) std::abort();
  report_fd = std::atoi(fd);
  const int mode = prctl(PR_GET_SECCOMP);
  Report("seccomp", mode < 0 && errno == EPERM ? SECCOMP_MODE_FILTER : mode);
  TryTheRest(outside);
  TryMetadata(std::string(outside) + "/private", "outside");
  TryMetadata(input, "input");
  TryBeyondFiles();
  if (std::getenv("LUMASPLIT_STANDIN_SPARE_PROCESSES") == nullptr) TryProcesses();
  if (std::getenv("LUMASPLIT_STANDIN_ABORT") != nullptr) std::abort();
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
