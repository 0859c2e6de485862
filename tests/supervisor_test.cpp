// The supervisor: the process that makes the empty filtered.tif before
// confinement, removes it again when the run ends before its save, passes
// signals on to the confined decoder and ends as that decoder ended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "processes.h"
#include "spare_user.h"
#include "support.h"

namespace {

// The supervisor alone, with neither Landlock nor a filter: the child it
// returns in has no controlling terminal, and what it writes to the
// terminal arrives escaped.
TEST(Supervisor, TheChildHasNoTerminalAndItsOutputIsEscaped) {
  ScopedTempDir dir;
  WriteFile(dir / "filtered.tif", kExisting);
  const RunResult run =
      RunProgram("/bin/sh", {"-c", std::string("exec ") + LUMASPLIT_SUPERVISED + " filtered.tif"},
                 dir.path(), {.stdout_to = RunOptions::Stdout::kTerminalForAll});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(run.out, "child\r\n/dev/tty: No such device or address\r\n\\x1b]2;x\\x07\r\n");
}

// A run with filtered.tif absent that ends before the save, however it
// ends, leaves no filtered.tif: the empty file made before confinement
// goes again.
struct EarlyEnd {
  const char* name;
  // Writes the input into the folder and returns the command line: the
  // tool's argument alone, or a whole command that runs the tool.
  std::function<std::vector<std::string>(const ScopedTempDir& dir)> make;
  const char* hang;  // what the stand-in does, or null to run without it
  int exit_code;     // -1 for a run ended by `signal`
  int signal;
  double at_most_seconds;
};

void PrintTo(const EarlyEnd& c, std::ostream* out) { *out << c.name; }

std::vector<std::string> UnderTimeout(const std::vector<std::string>& timeout_options) {
  std::vector<std::string> command = {"/usr/bin/timeout"};
  command.insert(command.end(), timeout_options.begin(), timeout_options.end());
  command.insert(command.end(), {LUMASPLIT_BINARY, "page.png"});
  return command;
}

const EarlyEnd kEarlyEnds[] = {
    {"missing_input", [](const ScopedTempDir&) { return std::vector<std::string>{"missing.png"}; },
     nullptr, 1, 0, 60},
    {"unsupported_mode",
     [](const ScopedTempDir& dir) {
       const ImagePtr rgb(FreeImage_Allocate(13, 3, 24));
       FreeImage_Save(FIF_PNG, rgb.get(), (dir / "rgb.png").c_str(), 0);
       return std::vector<std::string>{"rgb.png"};
     },
     nullptr, 1, 0, 60},
    // FreeImage's PNM reader writes past its image on this width.
    {"library_crash",
     [](const ScopedTempDir& dir) {
       WriteFile(dir / "wide.pbm", "P4\n4294967295 1\n" + std::string(64, '\x55'));
       return std::vector<std::string>{"wide.pbm"};
     },
     nullptr, -1, SIGSEGV, 60},
    {"hang_ended_by_timeout",
     [](const ScopedTempDir& dir) {
       SavePage(dir / "page.png");
       return UnderTimeout({"1"});
     },
     "loop", 124, 0, 60},
    {"hang_ended_by_sigint",
     [](const ScopedTempDir& dir) {
       SavePage(dir / "page.png");
       return UnderTimeout({"-s", "INT", "1"});
     },
     "loop", 124, 0, 60},
    // Killed 2 seconds after the SIGTERM it ignores, long before timeout's
    // own SIGKILL 20 seconds later; timeout then says 128 + SIGKILL.
    {"hang_ignoring_sigterm",
     [](const ScopedTempDir& dir) {
       SavePage(dir / "page.png");
       return UnderTimeout({"-k", "20", "1"});
     },
     "ignore-term", 128 + SIGKILL, 0, 15},
};

class FailureBeforeTheSave : public testing::TestWithParam<EarlyEnd> {};

TEST_P(FailureBeforeTheSave, LeavesNoFilteredTif) {
  const EarlyEnd& c = GetParam();
  if (c.signal == SIGSEGV && kAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer reports the library's overflow and exits 1 instead";
  }
  ScopedTempDir dir;
  ScopedTempDir outside;
  std::vector<std::string> command = c.make(dir);
  const std::vector<std::string> environment =
      c.hang != nullptr ? StandinEnvironment(outside.path(), true, false, c.hang)
                        : std::vector<std::string>{};
  const auto start = std::chrono::steady_clock::now();
  const RunResult run = command.size() == 1
                            ? RunTool(command, dir.path(), {.environment = environment})
                            : RunProgram(command[0], {command.begin() + 1, command.end()},
                                         dir.path(), {.environment = environment});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
  EXPECT_EQ(run.signal, c.signal);
  EXPECT_LE(seconds, c.at_most_seconds);
  EXPECT_FALSE(std::filesystem::exists(dir / "filtered.tif"));
}

INSTANTIATE_TEST_SUITE_P(EachWay, FailureBeforeTheSave, testing::ValuesIn(kEarlyEnds),
                         [](const testing::TestParamInfo<EarlyEnd>& param) {
                           return std::string(param.param.name);
                         });

// Whether a process other than this one still works in `folder`.
bool AnyProcessIn(const std::string& folder) { return !ProcessesIn(folder).empty(); }

// Each signal whose default action ends a process, sent to the process
// that made the empty filtered.tif alone, while the decoder hangs: the
// decoder gets it too, the file goes, and the run ends by that signal.
class ASignalToTheSupervisor : public testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(Confinement, ASignalToTheSupervisor,
                         testing::Values(SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                                         SIGXCPU, SIGXFSZ, SIGPIPE, SIGHUP, SIGINT, SIGTERM,
                                         SIGRTMIN + 1),
                         [](const testing::TestParamInfo<int>& param) {
                           return param.param == SIGRTMIN + 1
                                      ? std::string("SIGRTMIN_1")
                                      : std::string("SIG") + sigabbrev_np(param.param);
                         });

// A run on page.png in `dir` whose decoder hangs, sent `signal` as soon as
// the empty filtered.tif exists.
RunResult RunHangingUntil(int signal, const ScopedTempDir& dir) {
  ScopedTempDir outside;
  SavePage(dir / "page.png");
  return RunTool({"page.png"}, dir.path(),
                 {.environment = StandinEnvironment(outside.path(), true, false, "loop"),
                  .signal = signal,
                  .signal_once_exists = "filtered.tif"});
}

TEST_P(ASignalToTheSupervisor, LeavesNoFilteredTif) {
  const int signal = GetParam();
  ScopedTempDir dir;
  const RunResult run = RunHangingUntil(signal, dir);
  EXPECT_EQ(run.signal, signal) << "exit " << run.exit_code << "\n" << run.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "filtered.tif"));
  EXPECT_FALSE(AnyProcessIn(dir.path()));
}

// Only a SIGKILL of the process that made the empty filtered.tif can leave
// that file behind, empty; its child, the decoder, dies with it.
TEST(Confinement, AKilledSupervisorLeavesAtMostTheEmptyFilteredTif) {
  ScopedTempDir dir;
  const RunResult run = RunHangingUntil(SIGKILL, dir);
  EXPECT_EQ(run.signal, SIGKILL) << run.exit_code;
  if (std::filesystem::exists(dir / "filtered.tif")) {
    EXPECT_EQ(std::filesystem::file_size(dir / "filtered.tif"), 0u);
  }
  bool decoder_ended = false;
  for (int tries = 0; tries < 200 && !decoder_ended; ++tries) {
    decoder_ended = !AnyProcessIn(dir.path());
    if (!decoder_ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(decoder_ended) << "the decoder outlived its supervisor";
}

}  // namespace

// The supervisor's contract clause by clause, with supervised_child: the
// supervisor alone, whose child keeps its own record of what reached it.

RunResult RunSupervised(const ScopedTempDir& dir, const std::vector<std::string>& args,
                        const RunOptions& options = {}) {
  std::vector<std::string> all = {"filtered.tif"};
  all.insert(all.end(), args.begin(), args.end());
  return RunProgram(LUMASPLIT_SUPERVISED, all, dir.path(), options);
}

// Whether the supervised child ran its default action: it says "child" first.
bool ChildRan(const RunResult& run) { return run.out.rfind("child\n", 0) == 0; }

// Every signal whose default action ends a process (signal(7)), but
// SIGKILL, reaches the child as itself when sent to the supervisor.
std::vector<int> SignalsPassedOn() {
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT,
                              SIGBUS,  SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE,
                              SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM,
                              SIGPROF, SIGIO,   SIGPWR,    SIGSYS};
  for (const int signal : {SIGRTMIN, SIGRTMIN + 1, SIGRTMAX}) signals.push_back(signal);
  return signals;
}

std::string SignalName(int signal) {
  if (signal >= SIGRTMIN) return "SIGRTMIN_" + std::to_string(signal - SIGRTMIN);
  return std::string("SIG") + sigabbrev_np(signal);
}

class ASignalPassedOn : public testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(EachSignal, ASignalPassedOn, testing::ValuesIn(SignalsPassedOn()),
                         [](const testing::TestParamInfo<int>& param) {
                           return SignalName(param.param);
                         });

TEST_P(ASignalPassedOn, ReachesTheChildAsItself) {
  const int signal = GetParam();
  ScopedTempDir dir;
  const RunResult run =
      RunSupervised(dir, {"record"}, {.signal = signal, .signal_once_exists = "ready"});
  EXPECT_EQ(run.out, "received " + std::to_string(signal) + "\n") << run.err;
  EXPECT_EQ(run.exit_code, 0) << "signal " << run.signal;
}

// A child that ignores the signal passed on is killed 2 seconds later:
// not at once, and well before 10 seconds, even on a loaded machine.
TEST(Supervisor, KillsAChildThatOutlastsASignalByTwoSeconds) {
  ScopedTempDir dir;
  const auto start = std::chrono::steady_clock::now();
  const RunResult run =
      RunSupervised(dir, {"orphan"}, {.signal = SIGTERM, .signal_once_exists = "ready"});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(run.signal, SIGKILL) << "exit " << run.exit_code;
  EXPECT_GE(seconds, 1.5);
  EXPECT_LE(seconds, 8.0);
  EXPECT_FALSE(std::filesystem::exists(dir / "filtered.tif"));
}

// Whether process `pid` has ended: gone, or a zombie not yet reaped.
bool Ended(pid_t pid) {
  const std::string state = StatusField(pid, "State");
  return state.empty() || state[0] == 'Z' || state[0] == 'X';
}

// The child ends with a supervisor killed by SIGKILL, however many signals
// it ignores: its parent-death signal is SIGKILL.
TEST(Supervisor, TheChildEndsWithItsKilledSupervisor) {
  ScopedTempDir dir;
  const RunResult run =
      RunSupervised(dir, {"orphan"}, {.signal = SIGKILL, .signal_once_exists = "ready"});
  ASSERT_EQ(run.signal, SIGKILL) << "exit " << run.exit_code;
  const pid_t child = std::atoi(ReadFile(dir / "ready").c_str());
  ASSERT_GT(child, 0);
  bool ended = false;
  for (int tries = 0; tries < 1000 && !ended; ++tries) {
    ended = Ended(child);
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ended) << "the child outlived its supervisor";
  if (!ended) kill(child, SIGKILL);
}

// A symlink put in place of the absent filtered.tif between the check and
// the open that creates it is not followed: nothing is made, at its
// target or anywhere.
TEST(Supervisor, ASymlinkMadeBeforeThePlaceholderIsNotFollowed) {
  ScopedTempDir dir;
  ScopedTempDir outside;
  const RunResult run = RunSupervised(dir, {"race", outside / "target.tif"});
  EXPECT_TRUE(ChildRan(run)) << run.out << run.err;
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_FALSE(std::filesystem::exists(outside / "target.tif"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "filtered.tif"));
}

// Only the empty file the supervisor made is removed after a failed run:
// another empty file in its place, by a later run say, stays.
TEST(Supervisor, AnotherEmptyFileInThePlaceholdersPlaceStays) {
  ScopedTempDir dir;
  const RunResult run = RunSupervised(dir, {"replace"});
  EXPECT_EQ(run.exit_code, 1);
  ASSERT_TRUE(std::filesystem::exists(dir / "filtered.tif"));
  EXPECT_EQ(std::filesystem::file_size(dir / "filtered.tif"), 0u);
}

// The supervisor runs under the filter of its build: in a plain build,
// without what only a sanitizer's runtime needs (getppid among it).
TEST(Supervisor, RunsUnderItsBuildsFilter) {
  ScopedTempDir dir;
  const RunResult run = RunSupervised(dir, {"probe"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "getppid " + std::to_string(kAddressSanitizer ? 0 : EPERM) + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "filtered.tif"));
}

// The supervisor ends as its child ended, by the same signal, whether
// that signal is one it passes on (blocked until then) or one it was
// started ignoring.
struct ChildEnd {
  const char* name;
  int signal;
  std::vector<int> ignored;
};

void PrintTo(const ChildEnd& c, std::ostream* out) { *out << c.name; }

class ASignalThatEndedTheChild : public testing::TestWithParam<ChildEnd> {};

INSTANTIATE_TEST_SUITE_P(EachWay, ASignalThatEndedTheChild,
                         testing::Values(ChildEnd{"sigterm_passed_on", SIGTERM, {}},
                                         ChildEnd{"sigsegv_passed_on", SIGSEGV, {}},
                                         ChildEnd{"sigabrt_ignored_at_start", SIGABRT, {SIGABRT}},
                                         ChildEnd{"sigint_ignored_at_start", SIGINT, {SIGINT}}),
                         [](const testing::TestParamInfo<ChildEnd>& param) {
                           return std::string(param.param.name);
                         });

TEST_P(ASignalThatEndedTheChild, EndsTheSupervisorToo) {
  const ChildEnd& c = GetParam();
  ScopedTempDir dir;
  const RunResult run =
      RunSupervised(dir, {"raise", std::to_string(c.signal)}, {.ignored_signals = c.ignored});
  EXPECT_EQ(run.signal, c.signal) << "exit " << run.exit_code;
  EXPECT_FALSE(std::filesystem::exists(dir / "filtered.tif"));
}

// A child that dumped core leaves that one core: the supervisor, ending by
// the same signal, dumps none of its own. Checked where a core is dumped
// as a file in the working folder (core_pattern "core" or "core.%p", say).
TEST(Supervisor, DumpsNoSecondCore) {
  ScopedTempDir dir;
  rlimit core{};
  getrlimit(RLIMIT_CORE, &core);
  if (core.rlim_max == 0) GTEST_SKIP() << "no core may be dumped here (RLIMIT_CORE 0)";
  std::fflush(nullptr);
  const pid_t supervisor = fork();
  if (supervisor == 0) {
    const rlimit any{core.rlim_max, core.rlim_max};
    if (setrlimit(RLIMIT_CORE, &any) != 0 || chdir(dir.path().c_str()) != 0) _exit(127);
    // AddressSanitizer's runtime would otherwise set RLIMIT_CORE to 0.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string options =
        (sanitizer != nullptr ? std::string(sanitizer) + ":" : "") + "disable_coredump=0";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    const std::string quit = std::to_string(SIGQUIT);
    execl(LUMASPLIT_SUPERVISED, LUMASPLIT_SUPERVISED, "filtered.tif", "raise", quit.c_str(),
          nullptr);
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(supervisor, &status, 0), supervisor);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGQUIT);
  bool dumped = false;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    dumped = dumped || entry.path().filename().string().rfind("core", 0) == 0;
  }
  if (!dumped) {
    GTEST_SKIP() << "the child's core is not dumped in its folder here (core_pattern "
                 << ReadFile("/proc/sys/kernel/core_pattern") << ")";
  }
  EXPECT_FALSE(WCOREDUMP(status)) << "the supervisor dumped a core too";
}

// The empty filtered.tif gets the mode a save gives a new file, 0666 less
// the umask, as the tool without confinement leaves it.
class UnderAUmask : public testing::TestWithParam<mode_t> {};

INSTANTIATE_TEST_SUITE_P(Placeholder, UnderAUmask, testing::Values(000, 002, 022, 027),
                         [](const testing::TestParamInfo<mode_t>& param) {
                           char name[16];
                           std::snprintf(name, sizeof name, "umask_%03o", param.param);
                           return std::string(name);
                         });

TEST_P(UnderAUmask, FilteredTifHasTheModeASaveGives) {
  const mode_t umask = GetParam();
  char set[16];
  std::snprintf(set, sizeof set, "umask %03o", umask);
  for (const char* program : {LUMASPLIT_BINARY, LUMASPLIT_UNCONFINED}) {
    ScopedTempDir dir;
    SavePage(dir / "page.png");
    const RunResult run = RunProgram(
        "/bin/sh", {"-c", std::string(set) + " && exec " + program + " page.png"}, dir.path());
    EXPECT_EQ(run.exit_code, 0) << program;
    struct stat status {};
    ASSERT_EQ(stat((dir / "filtered.tif").c_str(), &status), 0) << program;
    EXPECT_EQ(status.st_mode & 07777, 0666 & ~umask) << program;
  }
}

// When the fork fails (no process may be started), the empty file made
// goes again; a run that needed the fork to keep a terminal from the
// decoder ends, saying so, and one that did not goes on unsupervised.
struct FailedFork {
  const char* name;
  RunOptions::Stdout stdout_to;
  const char* out;  // what stdout begins with
  int exit_code;
};

void PrintTo(const FailedFork& c, std::ostream* out) { *out << c.name; }

class AFailedFork : public testing::TestWithParam<FailedFork> {};

INSTANTIATE_TEST_SUITE_P(
    Supervisor, AFailedFork,
    testing::Values(FailedFork{"stdout_a_file", RunOptions::Stdout::kFile, "child\n", 0},
                    FailedFork{"at_a_terminal", RunOptions::Stdout::kTerminalForAll,
                               "lumasplit: cannot keep the terminal from the decoder: "
                               "Resource temporarily unavailable\r\n",
                               1}),
    [](const testing::TestParamInfo<FailedFork>& param) { return std::string(param.param.name); });

TEST_P(AFailedFork, LeavesNoPlaceholder) {
  const FailedFork& c = GetParam();
  // Root may start processes past any RLIMIT_NPROC.
  const bool as_spare_user = geteuid() == 0;
  if (as_spare_user && !WhyNoSpareUserRun().empty()) GTEST_SKIP() << WhyNoSpareUserRun();
  ScopedTempDir dir;
  if (as_spare_user) {
    ASSERT_EQ(chown(dir.path().c_str(), kSpareUser, kSpareUser), 0);
  }
  // A sanitizer's leak check at exit starts a thread, which the limit
  // refuses too.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  const std::string no_leak_check =
      std::string("ASAN_OPTIONS=") + (sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0";
  const RunResult run = RunSupervised(dir, {"no-processes"},
                                      {.environment = {no_leak_check},
                                       .stdout_to = c.stdout_to,
                                       .user = as_spare_user ? kSpareUser : -1});
  EXPECT_EQ(run.out.substr(0, std::strlen(c.out)), c.out) << run.err;
  EXPECT_EQ(run.exit_code, c.exit_code) << "signal " << run.signal;
  EXPECT_FALSE(std::filesystem::exists(dir / "filtered.tif"));
}
