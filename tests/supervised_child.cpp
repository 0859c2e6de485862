// supervised_child OUTPUT [WHAT [ARGUMENT]]: the supervisor alone, without
// Landlock or a seccomp filter. Calls ForkSupervisorWhenNeeded(OUTPUT); in
// the process it returns in, WHAT says what to do, so that each clause of
// the supervisor's contract can be tested with a child whose own record
// says what happened to it:
//   (none)         say "child", try to open the controlling terminal, and
//                  write an escape sequence (a window title and a bell);
//   record         with every signal blocked, create "ready", then print
//                  "received N" for the first signal N that arrives, and
//                  exit 0;
//   raise SIGNAL   end by signal number SIGNAL, at its default action;
//   replace        put another empty file in OUTPUT's place, and exit 1;
//   orphan         ignore every signal that can be ignored, write its pid
//                  to "ready", and wait to be killed;
//   race TARGET    the same as none, but OUTPUT becomes a symlink to TARGET
//                  between the supervisor's check that it is absent and its
//                  open that creates it;
//   no-processes   the same as none, but no process may be started (a
//                  soft RLIMIT_NPROC of 0);
//   probe          exit 1; the supervisor, removing the file it made, under
//                  its own seccomp filter, first tries getppid, which only
//                  a sanitized build's supervisor filter allows, and says
//                  "getppid ERRNO" on stderr (ERRNO 0 when it was allowed).
#undef _FORTIFY_SOURCE  // so that this program's own open() below may be defined
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "confine/supervisor.h"

namespace {

// For "race": the path whose creating open is raced, and the symlink's target.
const char* raced_path = nullptr;
const char* race_target = nullptr;
// For "probe": whether unlink() tries getppid first.
bool probing = false;

void CreateReady(const std::string& content) {
  const int ready = open("ready.tmp", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (ready < 0 || write(ready, content.data(), content.size()) < 0) _exit(3);
  close(ready);
  // Whole before it is seen.
  if (rename("ready.tmp", "ready") != 0) _exit(3);
}

}  // namespace

// The two hooks below take glibc's own parameter names, reserved as they
// are, since a definition's names must match its declaration's.

// Every open() of this program, the supervisor's included, comes here: the
// first that would create `raced_path` finds it made a symlink just before.
extern "C" int open(const char* __file, int __oflag, ...) {  // NOLINT(bugprone-reserved-identifier)
  mode_t mode = 0;
  if ((__oflag & (O_CREAT | O_TMPFILE)) != 0) {
    va_list arguments;
    va_start(arguments, __oflag);
    mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
  }
  if (raced_path != nullptr && (__oflag & O_CREAT) != 0 && std::strcmp(__file, raced_path) == 0) {
    if (symlink(race_target, raced_path) != 0) _exit(3);
    raced_path = nullptr;
  }
  return static_cast<int>(syscall(SYS_openat, AT_FDCWD, __file, __oflag, mode));
}

// Every unlink() of this program, the supervisor's removal of the file it
// made included, comes here.
extern "C" int unlink(const char* __name) {  // NOLINT(bugprone-reserved-identifier)
  if (probing) {
    const long parent = syscall(SYS_getppid);
    const std::string said = "getppid " + std::to_string(parent < 0 ? errno : 0) + "\n";
    if (write(STDERR_FILENO, said.data(), said.size()) < 0) _exit(3);
  }
  return static_cast<int>(syscall(SYS_unlink, __name));
}

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) return 2;
  const std::string what = argc > 2 ? argv[2] : "";
  if (what == "race" && argc == 4) {
    raced_path = argv[1];
    race_target = argv[3];
  }
  if (what == "no-processes") {
    rlimit processes{};
    getrlimit(RLIMIT_NPROC, &processes);
    processes.rlim_cur = 0;
    if (setrlimit(RLIMIT_NPROC, &processes) != 0) return 3;
  }
  probing = what == "probe";
  // As the tool does before it: without it, a process that is not root
  // may load no seccomp filter, the supervisor's own included.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return 3;
  ForkSupervisorWhenNeeded(argv[1]);
  if (probing) return 1;
  if (what == "record") {
    sigset_t all{};
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, nullptr);
    CreateReady("");
    siginfo_t info{};
    while (sigwaitinfo(&all, &info) < 0) {
    }
    std::printf("received %d\n", info.si_signo);
    return 0;
  }
  if (what == "raise" && argc == 4) {
    // The supervisor returns in the child with the mask it was started with.
    const int signal = std::atoi(argv[3]);
    std::signal(signal, SIG_DFL);
    raise(signal);
    return 3;
  }
  if (what == "replace") {
    // Made before the placeholder goes, so that it cannot reuse its inode.
    const int other = open("other.tmp", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (other < 0) return 3;
    close(other);
    return rename("other.tmp", argv[1]) == 0 ? 1 : 3;
  }
  if (what == "orphan") {
    for (int signal = 1; signal < NSIG; ++signal) std::signal(signal, SIG_IGN);
    CreateReady(std::to_string(getpid()));
    for (;;) pause();
  }
  std::printf("child\n");
  const int terminal = open("/dev/tty", O_RDWR | O_CLOEXEC);
  std::printf("/dev/tty: %s\n", terminal < 0 ? std::strerror(errno) : "opened");
  std::printf("\x1b]2;x\x07\n");
  return 0;
}
