// A stand-in for a decoder taken over by a crafted image: preloaded into the
// tool, it replaces FreeImage_GetFileType, the first library call the tool
// makes on its input. Once, before handing over to the real function, it
// tries what such code would try and reports each outcome as a line
// "NAME ERRNO" (0 when the attempt succeeded) on the file descriptor
// LUMASPLIT_STANDIN_REPORT_FD. The first line is "seccomp MODE", the
// calling thread's seccomp mode, which shows the attempts ran confined.
// LUMASPLIT_STANDIN_OUTSIDE names a folder outside the run holding a file
// "private"; with LUMASPLIT_STANDIN_SPARE_PROCESSES set, the attempts to run
// programs, start processes and trace are left out (where they are allowed,
// they would end or stop the run); with LUMASPLIT_STANDIN_ABORT set, the
// process then aborts, as a decoder's failed assertion would.
#include <FreeImage.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/io_uring.h>
#include <sched.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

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
  const pid_t parent = getppid();
  const long seized = ptrace(PTRACE_SEIZE, parent, nullptr, nullptr);
  const int seize_error = errno;
  if (seized == 0) ptrace(PTRACE_DETACH, parent, nullptr, nullptr);
  Report("ptrace-parent", seized == 0 ? 0 : seize_error);
}

// Sockets, files outside the run (in the folder `outside`) and in the
// working folder, signals and memory of the parent, namespaces, io_uring.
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

// Everything above, as the environment asks; aborts when it names no
// report or outside folder.
void TakeOver() {
  const char* fd = std::getenv("LUMASPLIT_STANDIN_REPORT_FD");
  const char* outside = std::getenv("LUMASPLIT_STANDIN_OUTSIDE");
  if (fd == nullptr || outside == nullptr) std::abort();
  report_fd = std::atoi(fd);
  Report("seccomp", prctl(PR_GET_SECCOMP));
  TryTheRest(outside);
  if (std::getenv("LUMASPLIT_STANDIN_SPARE_PROCESSES") == nullptr) TryProcesses();
  if (std::getenv("LUMASPLIT_STANDIN_ABORT") != nullptr) std::abort();
}

}  // namespace

extern "C" FREE_IMAGE_FORMAT FreeImage_GetFileType(const char* filename, int size) {
  static bool taken_over = false;
  if (!taken_over) {
    taken_over = true;
    TakeOver();
  }
  using GetFileType = FREE_IMAGE_FORMAT (*)(const char*, int);
  static const auto real = reinterpret_cast<GetFileType>(dlsym(RTLD_NEXT, "FreeImage_GetFileType"));
  return real(filename, size);
}
