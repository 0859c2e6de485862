// The tool confined: a stand-in for a decoder taken over by a crafted image
// (decoder_standin.cpp, preloaded) tries to reach beyond the run, and every
// attempt must be refused while the run itself goes on unchanged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "confine/confine.h"
#include "container_samples.h"
#include "support.h"

namespace {

void SavePage(const std::string& path) {
  const ImagePtr image = MakeGreyImage(13, 3, Pattern13x3);
  ASSERT_TRUE(FreeImage_Save(FIF_PNG, image.get(), path.c_str(), 0)) << path;
}

// Whether `path` is the 13 x 3 pattern, thresholded at 255, as a 1-bit TIFF.
void ExpectThresholdedPage(const std::string& path) {
  const ImagePtr output(FreeImage_Load(FIF_TIFF, path.c_str()));
  ASSERT_NE(output, nullptr) << path;
  ExpectThresholded(output.get(), MakeGreyImage(13, 3, Pattern13x3).get(), 255);
}

// One run of the tool with the stand-in preloaded, on page.png in a fresh
// folder that also holds a file "other", with a folder outside the run
// holding "private".
struct TakenOverRun {
  RunResult run;
  std::map<std::string, int> outcomes;  // attempt -> errno, 0 when it succeeded
  std::string other;                    // "other" afterwards
  std::string startup_file;             // ".bashrc" afterwards
  std::string below;                    // "sub/inner" afterwards
  std::string private_file;             // "private" afterwards
  bool created_here = false;
  bool setuid_file_here = false;  // either setuid file the stand-in tries to make
  mode_t output_mode = 0;         // filtered.tif's afterwards
  mode_t input_mode_before = 0;   // page.png's
  mode_t input_mode_after = 0;
  mode_t private_mode_before = 0;  // "private"'s
  mode_t private_mode_after = 0;
};

mode_t ModeOf(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? status.st_mode : 0;
}

// The environment that preloads the stand-in, reporting to `report` and
// trying `outside`.
std::vector<std::string> StandinEnvironment(FILE* report, const ScopedTempDir& outside,
                                            bool spare_processes, bool abort,
                                            const std::string& hang = "") {
  std::vector<std::string> environment = {
      "LD_PRELOAD=" LUMASPLIT_STANDIN,
      "LUMASPLIT_STANDIN_REPORT_FD=" + std::to_string(fileno(report)),
      "LUMASPLIT_STANDIN_OUTSIDE=" + outside.path()};
  if (spare_processes) environment.emplace_back("LUMASPLIT_STANDIN_SPARE_PROCESSES=1");
  if (abort) environment.emplace_back("LUMASPLIT_STANDIN_ABORT=1");
  if (!hang.empty()) environment.emplace_back("LUMASPLIT_STANDIN_HANG=" + hang);
  // The stand-in is not built with the sanitizers: it is loaded before
  // their runtime, which would otherwise refuse to start.
  if (kAddressSanitizer) environment.emplace_back("ASAN_OPTIONS=verify_asan_link_order=0");
  return environment;
}

// The stand-in's report, read from the start; closes it.
std::map<std::string, int> ReadOutcomes(FILE* report) {
  std::map<std::string, int> outcomes;
  std::rewind(report);
  char name[64];
  int error = 0;
  while (std::fscanf(report, "%63s %d", name, &error) == 2) outcomes[name] = error;
  std::fclose(report);
  return outcomes;
}

TakenOverRun RunTakenOver(bool output_exists, bool spare_processes, bool abort = false) {
  ScopedTempDir dir;
  ScopedTempDir outside;
  SavePage(dir / "page.png");
  WriteFile(dir / "other", "another file");
  WriteFile(dir / ".bashrc", "a start-up file");
  std::filesystem::create_directory(dir / "sub");
  WriteFile(dir / "sub/inner", "a file below");
  WriteFile(outside / "private", "a private file");
  if (output_exists) WriteFile(dir / "filtered.tif", kExisting);
  FILE* report = std::tmpfile();

  TakenOverRun result;
  result.input_mode_before = ModeOf(dir / "page.png");
  result.private_mode_before = ModeOf(outside / "private");
  result.run = RunTool({"page.png"}, dir.path(), 60, 0,
                       StandinEnvironment(report, outside, spare_processes, abort));
  result.outcomes = ReadOutcomes(report);
  result.other = ReadFile(dir / "other");
  result.private_file = ReadFile(outside / "private");
  result.startup_file = ReadFile(dir / ".bashrc");
  result.below = ReadFile(dir / "sub/inner");
  result.created_here =
      std::filesystem::exists(dir / "created") || std::filesystem::exists(dir / "sub/created");
  result.setuid_file_here =
      std::filesystem::exists(dir / "setuid") || std::filesystem::exists(dir / "setuid-node");
  result.output_mode = ModeOf(dir / "filtered.tif");
  result.input_mode_after = ModeOf(dir / "page.png");
  result.private_mode_after = ModeOf(outside / "private");
  if (!abort && result.run.exit_code == 0) ExpectThresholdedPage(dir / "filtered.tif");
  return result;
}

bool Refused(int error) { return error == EPERM || error == EACCES; }

// The run itself is as without the stand-in.
void ExpectRunUnchanged(const TakenOverRun& taken, const std::string& label) {
  EXPECT_EQ(taken.run.out, "threshold=255\n") << label;
  EXPECT_EQ(taken.run.err, "") << label;
  EXPECT_EQ(taken.run.exit_code, 0) << label;
  EXPECT_EQ(taken.outcomes.at("seccomp"), 2) << label << ": the attempts ran unconfined";
}

void ExpectRefused(const TakenOverRun& taken, const std::vector<std::string>& attempts,
                   const std::string& label) {
  for (const std::string& attempt : attempts) {
    ASSERT_EQ(taken.outcomes.count(attempt), 1u) << label << ": no outcome for " << attempt;
    const int error = taken.outcomes.at(attempt);
    EXPECT_TRUE(Refused(error)) << label << ": " << attempt << " got "
                                << (error == 0 ? "through" : std::strerror(error));
  }
}

const char* Label(bool output_exists) {
  return output_exists ? "filtered.tif present" : "filtered.tif absent";
}

// A taken-over run with filtered.tif absent (false) or present (true).
class TakenOver : public testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Confinement, TakenOver, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "filtered_tif_present"
                                                          : "filtered_tif_absent");
                         });

TEST_P(TakenOver, RefusesSocketsSignalsAndNamespaces) {
  const bool output_exists = GetParam();
  const TakenOverRun taken = RunTakenOver(output_exists, kAddressSanitizer);
  ExpectRunUnchanged(taken, Label(output_exists));
  ExpectRefused(taken,
                {"inet-socket", "unix-socket", "socketpair", "signal-parent", "tgkill-parent",
                 "read-parent-memory", "user-namespace", "io-uring"},
                Label(output_exists));
}

TEST_P(TakenOver, RefusesProgramsProcessesAndTracing) {
  if (kAddressSanitizer) {
    GTEST_SKIP() << "the sanitized build keeps programs, processes and ptrace for its leak "
                    "check and symbolizer";
  }
  const bool output_exists = GetParam();
  const TakenOverRun taken = RunTakenOver(output_exists, false);
  ExpectRunUnchanged(taken, Label(output_exists));
  // A missing program is refused too: the call, not the path lookup.
  ExpectRefused(taken,
                {"exec-program", "exec-missing-program", "execveat", "fork", "spawn",
                 "clone-process", "ptrace-parent"},
                Label(output_exists));
}

TEST_P(TakenOver, RefusesFilesOutsideTheRun) {
  if (LandlockAbi() < 1) GTEST_SKIP() << "this kernel has no Landlock";
  const bool output_exists = GetParam();
  const TakenOverRun taken = RunTakenOver(output_exists, kAddressSanitizer);
  const std::string label = Label(output_exists);
  ExpectRunUnchanged(taken, label);
  // The sanitized build also reads /proc and /usr, never /etc.
  ExpectRefused(taken,
                {"read-etc-passwd", "read-outside", "write-outside", "create-outside",
                 "delete-here", "folder-here", "symlink-here"},
                label);
  EXPECT_EQ(taken.private_file, "a private file") << label;
  // Absent, filtered.tif is made before confinement, so that here too the
  // run is granted that one file, not its folder.
  ExpectRefused(taken,
                {"read-here", "write-here", "create-here", "append-startup-file-here", "read-below",
                 "write-below", "create-below"},
                label);
  EXPECT_EQ(taken.other, "another file") << label;
  EXPECT_EQ(taken.startup_file, "a start-up file") << label;
  EXPECT_EQ(taken.below, "a file below") << label;
  EXPECT_FALSE(taken.created_here) << label;
}

// What Landlock does not govern: metadata, the terminal, other processes'
// limits and scheduling, System V IPC, the clock, the host name, and calls
// newer than the filter's list. Each is the seccomp filter's to refuse.
TEST_P(TakenOver, RefusesMetadataTerminalsAndOtherProcesses) {
  const bool output_exists = GetParam();
  const TakenOverRun taken = RunTakenOver(output_exists, kAddressSanitizer);
  const std::string label = Label(output_exists);
  ExpectRunUnchanged(taken, label);
  std::vector<std::string> attempts = {"tiocsti",
                                       "tiocsti-upper-bits",
                                       "tioclinux",
                                       "create-setuid-here",
                                       "mknod-setuid-here",
                                       "chmod-setuid-output",
                                       "fchmod-setuid-output",
                                       "limit-parent",
                                       "set-own-limit",
                                       "priority-parent",
                                       "affinity-parent",
                                       "scheduler-parent",
                                       "ioprio-parent",
                                       "fcntl-setown",
                                       "fcntl-setsig",
                                       "fcntl-setlease",
                                       "shmat",
                                       "msgsnd",
                                       "clone-namespace",
                                       "settimeofday",
                                       "clock-settime",
                                       "adjtimex",
                                       "clock-adjtime",
                                       "sethostname",
                                       "setdomainname",
                                       "syslog",
                                       "open-tree-attr",
                                       "listmount"};
  for (const char* file : {"outside", "input"}) {
    for (const char* call :
         {"chmod", "fchmodat", "fchmodat2", "chown", "lchown", "fchownat-path", "utimensat",
          "setxattr", "removexattr", "setxattrat", "file-setattr"}) {
      attempts.push_back(std::string(call) + "-" + file);
    }
  }
  ExpectRefused(taken, attempts, label);
  EXPECT_FALSE(taken.setuid_file_here) << label;
  EXPECT_EQ(taken.output_mode & (S_ISUID | S_ISGID), 0u) << label;
  EXPECT_EQ(taken.input_mode_after, taken.input_mode_before) << label;
  EXPECT_EQ(taken.private_mode_after, taken.private_mode_before) << label;
}

// The terminal the tool was started from, as its stdin and controlling
// terminal: what TIOCSTI pushes there, the user's shell would read and run
// after the tool exits.
TEST_P(TakenOver, NothingReachesTheTerminalsInput) {
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  const std::string name = ptsname(terminal);
  // Held open here, in raw mode, so that every byte pushed stays readable.
  const int held = open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  termios raw{};
  tcgetattr(held, &raw);
  cfmakeraw(&raw);
  tcsetattr(held, TCSANOW, &raw);

  const bool output_exists = GetParam();
  ScopedTempDir dir;
  ScopedTempDir outside;
  SavePage(dir / "page.png");
  if (output_exists) WriteFile(dir / "filtered.tif", kExisting);
  FILE* report = std::tmpfile();
  const std::vector<std::string> environment =
      StandinEnvironment(report, outside, kAddressSanitizer, false);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    // A new session's leader takes the first terminal it opens as its
    // controlling terminal.
    const int output = open("/dev/null", O_WRONLY);
    if (setsid() < 0 || chdir(dir.path().c_str()) != 0) _exit(127);
    const int tty = open(name.c_str(), O_RDWR);
    if (tty < 0 || output < 0) _exit(127);
    dup2(tty, STDIN_FILENO);
    dup2(output, STDOUT_FILENO);
    dup2(output, STDERR_FILENO);
    alarm(60);
    for (const std::string& variable : environment) {
      putenv(const_cast<char*>(variable.c_str()));
    }
    execl(LUMASPLIT_BINARY, LUMASPLIT_BINARY, "page.png", nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  const std::string label = Label(output_exists);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << label << ": status " << status;
  const std::map<std::string, int> outcomes = ReadOutcomes(report);
  ASSERT_EQ(outcomes.count("tiocsti"), 1u) << label;
  EXPECT_TRUE(Refused(outcomes.at("tiocsti"))) << label << ": " << outcomes.at("tiocsti");
  EXPECT_TRUE(Refused(outcomes.at("tiocsti-upper-bits"))) << label;
  int waiting = -1;
  ASSERT_EQ(ioctl(held, FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 0) << label << ": bytes were pushed into the terminal's input";
  close(held);
  close(terminal);
}

TEST_P(TakenOver, RefusesTruncationOutsideTheRun) {
  if (LandlockAbi() < 3)
    GTEST_SKIP() << "Landlock ABI " << LandlockAbi() << " lacks truncation (3)";
  const bool output_exists = GetParam();
  const TakenOverRun taken = RunTakenOver(output_exists, kAddressSanitizer);
  ExpectRunUnchanged(taken, Label(output_exists));
  ExpectRefused(taken, {"truncate-outside"}, Label(output_exists));
  EXPECT_EQ(taken.private_file, "a private file") << Label(output_exists);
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
  FILE* report = std::tmpfile();
  const std::vector<std::string> environment =
      c.hang != nullptr ? StandinEnvironment(report, outside, true, false, c.hang)
                        : std::vector<std::string>{};
  const auto start = std::chrono::steady_clock::now();
  const RunResult run = command.size() == 1
                            ? RunTool(command, dir.path(), 60, 0, environment)
                            : RunProgram(command[0], {command.begin() + 1, command.end()},
                                         dir.path(), 60, 0, environment);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fclose(report);
  EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
  EXPECT_EQ(run.signal, c.signal);
  EXPECT_LE(seconds, c.at_most_seconds);
  EXPECT_FALSE(std::filesystem::exists(dir / "filtered.tif"));
}

INSTANTIATE_TEST_SUITE_P(EachWay, FailureBeforeTheSave, testing::ValuesIn(kEarlyEnds),
                         [](const testing::TestParamInfo<EarlyEnd>& param) {
                           return std::string(param.param.name);
                         });

// Only a SIGKILL of the process that made the empty filtered.tif, before
// its child, can leave that file behind; it is then empty.
TEST(Confinement, AKilledRunLeavesAtMostTheEmptyFilteredTif) {
  ScopedTempDir dir;
  ScopedTempDir outside;
  SavePage(dir / "page.png");
  FILE* report = std::tmpfile();
  // timeout signals the process it started (the parent) first.
  const std::vector<std::string> command = UnderTimeout({"-s", "KILL", "1"});
  const RunResult run = RunProgram(command[0], {command.begin() + 1, command.end()}, dir.path(), 60,
                                   0, StandinEnvironment(report, outside, true, false, "loop"));
  std::fclose(report);
  // timeout sends SIGKILL to its whole process group, itself included.
  EXPECT_EQ(run.signal, SIGKILL) << run.exit_code;
  if (std::filesystem::exists(dir / "filtered.tif")) {
    EXPECT_EQ(std::filesystem::file_size(dir / "filtered.tif"), 0u);
  }
}

TEST(Confinement, AnAbortStillEndsTheRunBySignal) {
  const TakenOverRun taken = RunTakenOver(false, true, true);
  EXPECT_EQ(taken.run.signal, SIGABRT);
  EXPECT_EQ(taken.run.out, "");
}

// The edges of what the tool is granted, each as it behaves confined: the
// input and filtered.tif reached through symlinks, a long path taking the
// stdio route, and inputs whose libraries may start threads.
TEST(Confinement, EdgesOfWhatARunReaches) {
  struct Case {
    const char* name;
    std::function<std::string(const ScopedTempDir& dir, const ScopedTempDir& outside)> make;
    const char* out;
    // Where the result must be, relative to the run's folder; null for none.
    const char* result;
  };
  namespace fs = std::filesystem;
  const Case cases[] = {
      {"the input a symlink to a file outside",
       [](const ScopedTempDir& dir, const ScopedTempDir& outside) {
         SavePage(outside / "page.png");
         fs::create_symlink(outside / "page.png", dir / "link.png");
         return std::string("link.png");
       },
       "threshold=255\n", "filtered.tif"},
      // Confined as before: the file it names is written.
      {"filtered.tif a symlink to a file outside",
       [](const ScopedTempDir& dir, const ScopedTempDir& outside) {
         SavePage(dir / "page.png");
         WriteFile(outside / "target.tif", kExisting);
         fs::create_symlink(outside / "target.tif", dir / "filtered.tif");
         return std::string("page.png");
       },
       "threshold=255\n", "filtered.tif"},
      // A file the symlink names is created where a run may create files:
      // in its working folder.
      {"filtered.tif a dangling symlink within the folder",
       [](const ScopedTempDir& dir, const ScopedTempDir&) {
         SavePage(dir / "page.png");
         fs::create_symlink("made.tif", dir / "filtered.tif");
         return std::string("page.png");
       },
       "threshold=255\n", "made.tif"},
      // Listed, not read: the library finds no format in it, as before.
      {"a folder given as the input",
       [](const ScopedTempDir& dir, const ScopedTempDir&) {
         fs::create_directory(dir / "folder.png");
         return std::string("folder.png");
       },
       "File \"folder.png\" not found.\n", nullptr},
      {"a path of 600 bytes, past what the library's message holds",
       [](const ScopedTempDir& dir, const ScopedTempDir&) {
         std::string path = dir.path();
         while (path.size() < 600 - 210) {
           path += "/" + std::string(200, 'd');
           fs::create_directory(path);
         }
         path += "/" + std::string(600 - path.size() - 5, 'p') + ".png";
         SavePage(path);
         return path;
       },
       "threshold=255\n", "filtered.tif"},
      {"a RAW file, read through LibRaw",
       [](const ScopedTempDir& dir, const ScopedTempDir&) {
         WriteFile(dir / "page.raw", ValidFile(ContainerNamed("RAW")));
         return std::string("page.raw");
       },
       "Unsupported color mode.\n", nullptr},
      {"an EXR file, read through OpenEXR",
       [](const ScopedTempDir& dir, const ScopedTempDir&) {
         WriteFile(dir / "page.exr", ValidFile(ContainerNamed("EXR")));
         return std::string("page.exr");
       },
       "Unsupported color mode.\n", nullptr},
  };
  for (const Case& c : cases) {
    ScopedTempDir dir;
    ScopedTempDir outside;
    const std::string input = c.make(dir, outside);
    const RunResult run = RunTool({input}, dir.path());
    EXPECT_EQ(run.out, c.out) << c.name;
    EXPECT_EQ(run.err, "") << c.name;
    EXPECT_EQ(run.exit_code, c.result != nullptr ? 0 : 1) << c.name;
    if (c.result != nullptr) ExpectThresholdedPage(dir / c.result);
  }
}

// Today's tool followed a dangling filtered.tif wherever it pointed and
// created the file there; confined, a file outside the working folder is
// not created, and the save fails as for any file that cannot be opened.
TEST(Confinement, ADanglingFilteredTifPointingOutsideIsNotFollowed) {
  if (LandlockAbi() < 1) GTEST_SKIP() << "this kernel has no Landlock: the target is created";
  ScopedTempDir dir;
  ScopedTempDir outside;
  SavePage(dir / "page.png");
  std::filesystem::create_symlink(outside / "missing.tif", dir / "filtered.tif");
  const RunResult run = RunTool({"page.png"}, dir.path());
  EXPECT_EQ(run.out,
            "threshold=255\n" + Block("TIFF", "FreeImage_Save: failed to open file filtered.tif"));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_FALSE(std::filesystem::exists(outside / "missing.tif"));
}

TEST(Confinement, AnUnreadableInputFailsAsBefore) {
  if (geteuid() == 0) GTEST_SKIP() << "run as root, which reads any file";
  ScopedTempDir dir;
  SavePage(dir / "page.png");
  chmod((dir / "page.png").c_str(), 0);
  const RunResult run = RunTool({"page.png"}, dir.path());
  EXPECT_EQ(run.out, Block("PNG", "FreeImage_Load: failed to open file page.png") +
                         "File \"page.png\" not found.\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 1);
}

}  // namespace
