#include "confine/supervisor.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "confine/confine.h"
#include "sanitizer.h"
#include "text/printable.h"

namespace {

constexpr int kGraceSeconds = 2;

// The empty file made for a run, told apart from anything later at its
// path by its device and inode.
struct Placeholder {
  bool made = false;
  char path[PATH_MAX] = {};
  dev_t device = 0;
  ino_t inode = 0;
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
  // The file made, by a name that stays valid: the parent never changes
  // folder, so the path given names it, but for a symlink, whose target it is.
  const bool named = dangling ? realpath(output_path, made.path) != nullptr
                              : std::snprintf(made.path, sizeof made.path, "%s", output_path) <
                                    static_cast<int>(sizeof made.path);
  const bool known = fstat(file, &status) == 0 && named;
  close(file);
  made.device = status.st_dev;
  made.inode = status.st_ino;
  if (!known) unlink(output_path);
  made.made = known;
  return known;
}

// Removes the placeholder while it is still the empty file made.
void RemoveIfUntouched(const Placeholder& made) {
  struct stat status {};
  if (made.made && lstat(made.path, &status) == 0 && S_ISREG(status.st_mode) &&
      status.st_size == 0 && status.st_dev == made.device && status.st_ino == made.inode) {
    unlink(made.path);
  }
}

// One pipe from the child in place of a terminal: what arrives on
// `from_child` goes to `terminal`, escaped.
struct Relay {
  int from_child = -1;
  int terminal = -1;
  // The unfinished UTF-8 sequence a read ended in, for the next one.
  char held[4] = {};
  std::size_t held_length = 0;
};

// The pipes a run needs: one for stdout when it is a terminal, and one for
// stderr when it is a terminal too, shared when it is the same one, so that
// the two streams keep their order. Returns how many pipes were made, -1
// when one could not be; `write_ends[i]` is what the child's fd i + 1 gets.
int MakeRelays(Relay (&relays)[2], int (&write_ends)[2]) {
  write_ends[0] = write_ends[1] = -1;
  struct stat out {};
  struct stat err {};
  const bool out_terminal = isatty(STDOUT_FILENO) != 0 && fstat(STDOUT_FILENO, &out) == 0;
  const bool err_terminal = isatty(STDERR_FILENO) != 0 && fstat(STDERR_FILENO, &err) == 0;
  int made = 0;
  for (int stream = 0; stream < 2; ++stream) {
    const bool terminal = stream == 0 ? out_terminal : err_terminal;
    if (!terminal) continue;
    if (stream == 1 && out_terminal && out.st_rdev == err.st_rdev) {
      write_ends[1] = write_ends[0];
      continue;
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return -1;
    fcntl(ends[0], F_SETFL, O_NONBLOCK);
    relays[made].from_child = ends[0];
    relays[made].terminal = stream + 1;
    write_ends[stream] = ends[1];
    ++made;
  }
  return made;
}

// Reads what waits on `relay` and writes it to its terminal. False once
// the child's end is closed and all is read. `escaped` is reused for each
// piece, so that no allocation happens once the parent is confined;
// `lost` is set when the terminal refused a write.
bool PassOn(Relay& relay, std::string& escaped, bool& lost) {
  char piece[4096 + sizeof relay.held];
  std::memcpy(piece, relay.held, relay.held_length);
  const ssize_t got =
      read(relay.from_child, piece + relay.held_length, sizeof piece - relay.held_length);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  const bool open = got > 0;
  const std::size_t length = relay.held_length + static_cast<std::size_t>(open ? got : 0);
  escaped.clear();
  const std::size_t used =
      AppendPrintable(std::string_view(piece, length), LineBreaks::kKept, !open, escaped);
  relay.held_length = length - used;
  std::memcpy(relay.held, piece + used, relay.held_length);
  for (std::size_t written = 0; written < escaped.size() && !lost;) {
    const ssize_t now = write(relay.terminal, escaped.data() + written, escaped.size() - written);
    if (now < 0 && errno == EINTR) continue;
    if (now <= 0) lost = true;
    written += static_cast<std::size_t>(now > 0 ? now : 0);
  }
  return open;
}

// The signals passed on to the child: every one whose default action ends
// the process and that can be caught, unless it is ignored now (nohup).
sigset_t SignalsToPassOn() {
  sigset_t set{};
  sigemptyset(&set);
  for (int signal = 1; signal < NSIG; ++signal) {
    switch (signal) {
      case SIGKILL:
      case SIGSTOP:
      case SIGCHLD:
      case SIGCONT:
      case SIGTSTP:
      case SIGTTIN:
      case SIGTTOU:
      case SIGURG:
      case SIGWINCH:
        continue;
      default:
        break;
    }
    struct sigaction action {};
    if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler != SIG_IGN) {
      sigaddset(&set, signal);  // refuses the few glibc keeps for itself
    }
  }
  return set;
}

// What the parent does from the fork to the child's end: passes signals
// on, relays the pipes, and returns the child's wait status once it has
// ended and its pipes are drained; `lost` as PassOn sets it.
int Supervise(pid_t child, const sigset_t& waited, Relay* relays, int relay_count, bool& lost) {
  const int signals = signalfd(-1, &waited, SFD_CLOEXEC | SFD_NONBLOCK);
  std::string escaped;
  escaped.reserve(4 * (4096 + sizeof relays[0].held));
  LoadSupervisorSyscallFilter(child, kAddressSanitizer);

  timespec deadline{};
  bool passed_on = false;
  bool ended = false;
  int status = 0;
  for (;;) {
    if (!ended && waitpid(child, &status, WNOHANG) == child) ended = true;
    if (ended) {
      // The child's ends are closed with it: what is left is read at once.
      for (int i = 0; i < relay_count; ++i) {
        while (relays[i].from_child >= 0 && PassOn(relays[i], escaped, lost)) {
          pollfd one{relays[i].from_child, POLLIN, 0};
          if (poll(&one, 1, 0) <= 0) break;
        }
      }
      return status;
    }
    pollfd watched[3] = {{signals, POLLIN, 0}};
    nfds_t count = 1;
    for (int i = 0; i < relay_count; ++i) {
      if (relays[i].from_child >= 0) watched[count++] = {relays[i].from_child, POLLIN, 0};
    }
    int timeout = -1;
    if (passed_on) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      const long milliseconds =
          (deadline.tv_sec - now.tv_sec) * 1000L + (deadline.tv_nsec - now.tv_nsec) / 1000000L;
      timeout = milliseconds > 0 ? static_cast<int>(milliseconds) : 0;
    }
    // A failed signalfd leaves only the child's end to wait for.
    const int ready = poll(watched + (signals < 0 ? 1 : 0), count - (signals < 0 ? 1 : 0),
                           signals < 0 ? 10 : timeout);
    if (ready == 0 && passed_on) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ended = true;
      continue;
    }
    signalfd_siginfo info{};
    while (signals >= 0 && read(signals, &info, sizeof info) == sizeof info) {
      const int signal = static_cast<int>(info.ssi_signo);
      if (signal == SIGCHLD) continue;
      kill(child, signal);
      if (!passed_on) {
        passed_on = true;
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += kGraceSeconds;
      }
    }
    for (int i = 0; i < relay_count; ++i) {
      if (relays[i].from_child >= 0 && !PassOn(relays[i], escaped, lost)) {
        close(relays[i].from_child);
        relays[i].from_child = -1;
      }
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

void CloseWriteEnds(const int (&write_ends)[2]) {
  if (write_ends[0] > STDERR_FILENO) close(write_ends[0]);
  if (write_ends[1] > STDERR_FILENO && write_ends[1] != write_ends[0]) close(write_ends[1]);
}

// In the child: leaves the controlling terminal, which the parent's
// process group keeps, so that Ctrl-C and Ctrl-Z still reach both; then
// puts the pipes in place of the terminal on stdout and stderr.
void BecomeChild(pid_t parent, const int (&write_ends)[2]) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(EXIT_FAILURE);
  const int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal >= 0) {
    ioctl(terminal, TIOCNOTTY);
    close(terminal);
  }
  for (int stream = 0; stream < 2; ++stream) {
    if (write_ends[stream] >= 0 && dup2(write_ends[stream], stream + 1) < 0) _exit(EXIT_FAILURE);
  }
  CloseWriteEnds(write_ends);
}

}  // namespace

// Whether the run needs a supervisor: a terminal on stdout or stderr, or
// an output that is absent or a dangling symlink, which it may have to make.
bool SupervisorNeeded(const char* output_path) {
  if (isatty(STDOUT_FILENO) != 0 || isatty(STDERR_FILENO) != 0) return true;
  struct stat status {};
  return stat(output_path, &status) != 0 && errno == ENOENT;
}

bool ForkSupervisorWhenNeeded(const char* output_path) {
  if (!SupervisorNeeded(output_path)) return access(output_path, F_OK) == 0;
  // The signals to pass on are blocked before the placeholder is made, so
  // that none ends this process between then and the wait, and none is
  // lost between the fork and the wait; SIGCHLD must not be ignored, or
  // the child's status would be lost.
  sigset_t waited = SignalsToPassOn();
  sigaddset(&waited, SIGCHLD);
  struct sigaction child_action {};
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigaction(SIGCHLD, &default_action, &child_action);
  sigset_t previous{};
  sigprocmask(SIG_BLOCK, &waited, &previous);

  Placeholder made{};
  CreatePlaceholder(output_path, made);
  Relay relays[2];
  int write_ends[2];
  const int relay_count = MakeRelays(relays, write_ends);
  const bool relayed = relay_count != 0;
  const pid_t parent = getpid();
  const pid_t child = !made.made && !relayed ? 0 : relay_count < 0 ? -1 : fork();
  if (child <= 0) {
    if (child == 0 && (made.made || relayed)) BecomeChild(parent, write_ends);
    for (const Relay& relay : relays) {
      if (relay.from_child >= 0) close(relay.from_child);
    }
    sigaction(SIGCHLD, &child_action, nullptr);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (child < 0) {
      RemoveIfUntouched(made);
      if (relayed) {
        std::fprintf(stderr, "lumasplit: cannot keep the terminal from the decoder: %s\n",
                     std::strerror(errno));
        std::exit(EXIT_FAILURE);
      }
      return false;
    }
    return made.made || access(output_path, F_OK) == 0;
  }
  CloseWriteEnds(write_ends);
  bool lost = false;
  const int status = Supervise(child, waited, relays, relay_count, lost);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) RemoveIfUntouched(made);
  if (lost && WIFEXITED(status) && WEXITSTATUS(status) == 0) _exit(EXIT_FAILURE);
  EndAs(status);
}
