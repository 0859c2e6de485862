#include "confine/supervisor.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <ctime>

namespace {

constexpr int kForwardedSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kGraceSeconds = 2;

// The empty file made for a run, told apart from anything later at its
// path by its device and inode.
struct Placeholder {
  char path[PATH_MAX];
  dev_t device;
  ino_t inode;
};

// Creates the file `output_path` names when it is absent or a dangling
// symlink, never outside the working folder. False, with nothing made,
// when it exists or cannot be made.
bool CreatePlaceholder(const char* output_path, Placeholder& made) {
  struct stat status {};
  bool dangling = false;
  if (lstat(output_path, &status) == 0) {
    dangling = S_ISLNK(status.st_mode) && stat(output_path, &status) != 0 && errno == ENOENT;
    if (!dangling) return false;
  } else if (errno != ENOENT) {
    return false;
  }
  // O_EXCL follows no symlink; a dangling one is followed only to a file
  // beneath the working folder.
  constexpr int kFlags = O_WRONLY | O_CREAT | O_CLOEXEC;
  constexpr mode_t kMode = 0666;
  open_how how{};
  how.flags = kFlags;
  how.mode = kMode;
  how.resolve = RESOLVE_BENEATH;
  const int file =
      dangling ? static_cast<int>(syscall(SYS_openat2, AT_FDCWD, output_path, &how, sizeof how))
               : open(output_path, kFlags | O_EXCL, kMode);
  if (file < 0) return false;
  const bool known = fstat(file, &status) == 0 && realpath(output_path, made.path) != nullptr;
  close(file);
  made.device = status.st_dev;
  made.inode = status.st_ino;
  if (!known) unlink(output_path);
  return known;
}

// Removes the placeholder while it is still the empty file made.
void RemoveIfUntouched(const Placeholder& made) {
  struct stat status {};
  if (lstat(made.path, &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0 &&
      status.st_dev == made.device && status.st_ino == made.inode) {
    unlink(made.path);
  }
}

// Waits for `child`, passing on each signal of `waited` but SIGCHLD, and
// killing it kGraceSeconds after the first. Returns its wait status.
int WaitForChild(pid_t child, const sigset_t& waited) {
  timespec deadline{};
  bool passed_on = false;
  for (;;) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) return status;
    int signal = 0;
    if (passed_on) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      long nanoseconds =
          (deadline.tv_sec - now.tv_sec) * 1000000000L + deadline.tv_nsec - now.tv_nsec;
      if (nanoseconds < 0) nanoseconds = 0;
      const timespec left{nanoseconds / 1000000000L, nanoseconds % 1000000000L};
      signal = sigtimedwait(&waited, nullptr, &left);
      if (signal < 0 && errno == EAGAIN) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return status;
      }
    } else {
      signal = sigwaitinfo(&waited, nullptr);
    }
    if (signal <= 0 || signal == SIGCHLD) continue;
    kill(child, signal);
    if (!passed_on) {
      passed_on = true;
      clock_gettime(CLOCK_MONOTONIC, &deadline);
      deadline.tv_sec += kGraceSeconds;
    }
  }
}

// Ends this process as wait status `status` says its child ended.
[[noreturn]] void EndAs(int status) {
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    std::signal(signal, SIG_DFL);
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    _exit(128 + signal);
  }
  _exit(WEXITSTATUS(status));
}

}  // namespace

bool PrepareOutputFile(const char* output_path) {
  Placeholder made{};
  if (!CreatePlaceholder(output_path, made)) return access(output_path, F_OK) == 0;

  // The signals to pass on are blocked before the fork, so none is lost
  // between the fork and the wait; SIGCHLD must not be ignored, or the
  // child's status would be lost.
  sigset_t waited{};
  sigemptyset(&waited);
  sigaddset(&waited, SIGCHLD);
  for (const int signal : kForwardedSignals) {
    struct sigaction action {};
    if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler != SIG_IGN) {
      sigaddset(&waited, signal);
    }
  }
  struct sigaction child_action {};
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigaction(SIGCHLD, &default_action, &child_action);
  sigset_t previous{};
  sigprocmask(SIG_BLOCK, &waited, &previous);

  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(EXIT_FAILURE);
  }
  if (child <= 0) {
    if (child < 0) RemoveIfUntouched(made);
    sigaction(SIGCHLD, &child_action, nullptr);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return child == 0;
  }
  const int status = WaitForChild(child, waited);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) RemoveIfUntouched(made);
  EndAs(status);
}
