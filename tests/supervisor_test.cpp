// The supervisor: the process that makes the empty filtered.tif before
// confinement, removes it again when the run ends before its save, passes
// signals on to the confined decoder and ends as that decoder ended.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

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
bool AnyProcessIn(const std::string& folder) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code unreadable;
    if (std::filesystem::read_symlink(entry.path() / "cwd", unreadable) == folder) return true;
  }
  return false;
}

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
