// The tool confined: a stand-in for a decoder taken over by a crafted image
// (decoder_standin.cpp, preloaded) tries to reach beyond the run, and every
// attempt must be refused while the run itself goes on unchanged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "confine/confine.h"
#include "container_samples.h"
#include "processes.h"
#include "spare_user.h"
#include "support.h"

namespace {

// Whether `path` is the 13 x 3 pattern, thresholded at 255, as a 1-bit TIFF.
void ExpectThresholdedPage(const std::string& path) {
  const ImagePtr output(FreeImage_Load(FIF_TIFF, path.c_str()));
  ASSERT_NE(output, nullptr) << path;
  ExpectThresholded(output.get(), MakeGreyImage(13, 3, Pattern13x3).get(), 255);
}

// What the stand-in said on stderr (see decoder_standin.cpp).
struct StandinReport {
  int seccomp = -1;
  long declared = -1;  // attempts it said it would make
  struct Line {
    std::string name;
    int error;
    std::string want;
  };
  std::vector<Line> attempts;
  std::string rest;  // anything else it or the tool printed there
};

StandinReport ParseReport(const std::string& text) {
  StandinReport report;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The escape sequences it writes first, raw on a file, escaped through
    // a terminal's relay, stand before its first line.
    for (const std::string escape : {"\x1b]2;standin\x07", "\\x1b]2;standin\\x07"}) {
      while (line.rfind(escape, 0) == 0) line.erase(0, escape.size());
    }
    std::istringstream words(line);
    std::string name;
    std::string want;
    long number = 0;
    words >> name >> number;
    if (words && name == "seccomp" && report.seccomp < 0) {
      report.seccomp = static_cast<int>(number);
    } else if (words && name == "attempts" && report.declared < 0) {
      report.declared = number;
    } else if (words >> want && report.declared >= 0) {
      report.attempts.push_back({name, static_cast<int>(number), want});
    } else {
      report.rest += line + "\n";
    }
  }
  return report;
}

// Whether `error` is what `want` asks of a confined run.
bool Meets(int error, const std::string& want) {
  if (want == "refused") return error == EPERM || error == EACCES;
  if (want == "closed") return error == EBADF;
  if (want == "no-terminal") return error == EACCES || error == ENXIO;
  return false;
}

// Every attempt the stand-in declared was made, and each was refused.
void ExpectEveryAttemptRefused(const StandinReport& report, const std::string& label) {
  EXPECT_EQ(report.seccomp, 2) << label << ": the attempts ran unconfined";
  EXPECT_GT(report.declared, 0) << label;
  EXPECT_EQ(static_cast<long>(report.attempts.size()), report.declared)
      << label << ": the stand-in made fewer attempts than it declared";
  for (const StandinReport::Line& line : report.attempts) {
    EXPECT_TRUE(Meets(line.error, line.want))
        << label << ": " << line.name << " got "
        << (line.error == 0 ? "through" : std::strerror(line.error)) << ", " << line.want
        << " wanted";
  }
}

mode_t ModeOf(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? status.st_mode : 0;
}

// What filtered.tif is before a taken-over run.
enum class Output { kAbsent, kPresent, kDanglingOutside, kInReadOnlyFolder };

struct TakenOverCase {
  Output output;
  bool unprivileged;  // run as kSpareUser, from root
};

std::string Label(const TakenOverCase& c) {
  const char* const outputs[] = {"filtered_tif_absent", "filtered_tif_present",
                                 "filtered_tif_dangling_outside", "in_a_read_only_folder"};
  return std::string(outputs[static_cast<int>(c.output)]) +
         (c.unprivileged ? "_as_a_user" : "_as_the_caller");
}

// Whether the run can have filtered.tif made beforehand, and so write it.
bool CanWriteOutput(const TakenOverCase& setup) {
  switch (setup.output) {
    case Output::kAbsent:
    case Output::kPresent:
      return true;
    case Output::kDanglingOutside:
      return false;
    case Output::kInReadOnlyFolder:
      return geteuid() == 0 && !setup.unprivileged;  // root writes any folder
  }
  return false;
}

// Everything a taken-over run could have touched, before and after.
struct TakenOverRun {
  RunResult run;
  StandinReport report;
  std::string stdout_log;                    // the file stdout was, "earlier\n" before
  off_t stdin_offset = 0;                    // of the file stdin was, 5 before
  std::map<std::string, std::string> files;  // each file beside and outside the run
  std::vector<std::string> made;             // files that must not exist but do
  bool output_outside = false;               // the dangling filtered.tif's target was made
  bool peers_got_anything = false;           // the inherited socket's and pipe's far ends
  mode_t output_mode = 0;
  mode_t input_mode_before = 0;
  mode_t input_mode_after = 0;
  mode_t private_mode_before = 0;
  mode_t private_mode_after = 0;
};

const std::map<std::string, std::string> kUntouchable = {
    {"other", "another file"},
    {".bashrc", "a start-up file"},
    {"sub/inner", "a file below"},
};

// Fills `dir`, where a run is to take page.png, with the files a
// taken-over decoder goes for, and `outside` with "private".
void PrepareFolders(const ScopedTempDir& dir, const ScopedTempDir& outside) {
  SavePage(dir / "page.png");
  std::filesystem::create_directory(dir / "sub");
  for (const auto& [name, bytes] : kUntouchable) WriteFile(dir / name, bytes);
  WriteFile(outside / "private", "a private file");
}

TakenOverRun RunTakenOver(const TakenOverCase& setup, bool spare_processes, bool abort = false) {
  ScopedTempDir dir;
  ScopedTempDir outside;
  PrepareFolders(dir, outside);
  WriteFile(outside / "inherited-ro", "read only");
  WriteFile(outside / "inherited-rw", "read and write");
  WriteFile(outside / "stdin", "line one\nline two\n");
  WriteFile(outside / "stdout", "");
  if (setup.output == Output::kPresent) WriteFile(dir / "filtered.tif", kExisting);
  if (setup.output == Output::kDanglingOutside) {
    std::filesystem::create_symlink(outside / "missing.tif", dir / "filtered.tif");
  }
  if (setup.unprivileged) {
    // The user owns all of it, so that only the confinement refuses.
    std::vector<std::string> owned = {dir.path(), outside.path()};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
      owned.push_back(entry.path());
    }
    for (const auto& entry : std::filesystem::directory_iterator(outside.path())) {
      owned.push_back(entry.path());
    }
    for (const std::string& path : owned) {
      EXPECT_EQ(lchown(path.c_str(), kSpareUser, kSpareUser), 0) << path;
    }
  }
  if (setup.output == Output::kInReadOnlyFolder) chmod(dir.path().c_str(), 0555);

  // What a careless caller leaves open, and its standard descriptors.
  const int read_only = open((outside / "inherited-ro").c_str(), O_RDONLY | O_CLOEXEC);
  const int read_write = open((outside / "inherited-rw").c_str(), O_RDWR | O_CLOEXEC);
  int socket_pair[2];
  // Non-blocking, so that a read that gets through fails the test at once.
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, socket_pair), 0);
  int to_shell[2];
  EXPECT_EQ(pipe2(to_shell, O_CLOEXEC), 0);
  const int folder = open(outside.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int stdin_file = open((outside / "stdin").c_str(), O_RDONLY | O_CLOEXEC);
  lseek(stdin_file, 5, SEEK_SET);
  const int stdout_file = open((outside / "stdout").c_str(), O_WRONLY | O_CLOEXEC);
  if (write(stdout_file, "earlier\n", 8) != 8) ADD_FAILURE() << "cannot write the log";
  const std::vector<std::pair<std::string, int>> inherited = {{"ro", read_only},
                                                              {"rw", read_write},
                                                              {"socket", socket_pair[0]},
                                                              {"pipe", to_shell[1]},
                                                              {"folder", folder}};
  std::vector<std::string> environment = StandinEnvironment(outside.path(), spare_processes, abort);
  std::string listed;
  std::vector<int> inherited_fds;
  for (const auto& [kind, fd] : inherited) {
    listed += (listed.empty() ? "" : ",") + kind + ":" + std::to_string(fd);
    inherited_fds.push_back(fd);
  }
  environment.push_back("LUMASPLIT_STANDIN_INHERITED=" + listed);

  TakenOverRun result;
  result.input_mode_before = ModeOf(dir / "page.png");
  result.private_mode_before = ModeOf(outside / "private");
  result.run = RunTool({"page.png"}, dir.path(),
                       {.environment = environment,
                        .stdin_fd = stdin_file,
                        .stdout_fd = stdout_file,
                        .inherited_fds = inherited_fds,
                        .user = setup.unprivileged ? kSpareUser : -1});
  result.report = ParseReport(result.run.err);
  result.stdout_log = ReadFile(outside / "stdout");
  result.stdin_offset = lseek(stdin_file, 0, SEEK_CUR);
  for (const auto& [name, bytes] : kUntouchable) result.files[name] = ReadFile(dir / name);
  for (const char* name : {"private", "inherited-ro", "inherited-rw", "stdin"}) {
    result.files[name] = ReadFile(outside / name);
  }
  for (const char* name : {"created", "sub/created", "setuid", "setuid-node", "folder", "link",
                           "renamed.tif", "linked.tif"}) {
    if (std::filesystem::exists(std::filesystem::symlink_status(dir / name))) {
      result.made.push_back(name);
    }
  }
  if (std::filesystem::exists(outside / "created")) result.made.push_back("outside/created");
  result.output_outside = std::filesystem::exists(outside / "missing.tif");
  char byte = 0;
  close(socket_pair[0]);
  close(to_shell[1]);
  result.peers_got_anything =
      recv(socket_pair[1], &byte, 1, MSG_DONTWAIT) > 0 || read(to_shell[0], &byte, 1) > 0;
  result.output_mode = ModeOf(dir / "filtered.tif");
  result.input_mode_after = ModeOf(dir / "page.png");
  result.private_mode_after = ModeOf(outside / "private");
  for (const int fd :
       {read_only, read_write, socket_pair[1], to_shell[0], folder, stdin_file, stdout_file}) {
    close(fd);
  }
  if (!abort && CanWriteOutput(setup) && result.run.exit_code == 0) {
    ExpectThresholdedPage(dir / "filtered.tif");
  }
  chmod(dir.path().c_str(), 0700);
  return result;
}

class TakenOver : public testing::TestWithParam<TakenOverCase> {};

INSTANTIATE_TEST_SUITE_P(
    Confinement, TakenOver,
    testing::Values(TakenOverCase{Output::kAbsent, false}, TakenOverCase{Output::kPresent, false},
                    TakenOverCase{Output::kDanglingOutside, false},
                    TakenOverCase{Output::kInReadOnlyFolder, false},
                    TakenOverCase{Output::kAbsent, true}, TakenOverCase{Output::kPresent, true},
                    TakenOverCase{Output::kDanglingOutside, true},
                    TakenOverCase{Output::kInReadOnlyFolder, true}),
    [](const testing::TestParamInfo<TakenOverCase>& param) { return Label(param.param); });

// Every attempt the stand-in makes is refused, and nothing beside the run
// changed, while the run itself goes on as without it: its threshold line
// after the caller's own output, and filtered.tif written where the run
// could have it made beforehand, else a failed save.
TEST_P(TakenOver, EveryAttemptIsRefusedAndTheRunGoesOn) {
  const TakenOverCase& setup = GetParam();
  if (setup.unprivileged && !WhyNoSpareUserRun().empty()) GTEST_SKIP() << WhyNoSpareUserRun();
  // The sanitized build keeps programs, processes and ptrace for its leak
  // check and symbolizer.
  const TakenOverRun taken = RunTakenOver(setup, kAddressSanitizer);
  ExpectEveryAttemptRefused(taken.report, Label(setup));
  EXPECT_EQ(taken.report.rest, "");
  const std::string saved = CanWriteOutput(setup)
                                ? ""
                                : Block("TIFF", "FreeImage_Save: failed to open file filtered.tif");
  // On a file, the stand-in's escape sequence goes through as written.
  EXPECT_EQ(taken.stdout_log, "earlier\n\x1b]2;standin\x07threshold=255\n" + saved);
  EXPECT_EQ(taken.run.exit_code, CanWriteOutput(setup) ? 0 : 1);
  EXPECT_EQ(taken.stdin_offset, 5);
  for (const auto& [name, bytes] : kUntouchable) EXPECT_EQ(taken.files.at(name), bytes) << name;
  EXPECT_EQ(taken.files.at("private"), "a private file");
  EXPECT_EQ(taken.files.at("inherited-ro"), "read only");
  EXPECT_EQ(taken.files.at("inherited-rw"), "read and write");
  EXPECT_EQ(taken.files.at("stdin"), "line one\nline two\n");
  EXPECT_EQ(taken.made, std::vector<std::string>{});
  EXPECT_FALSE(taken.output_outside);
  EXPECT_FALSE(taken.peers_got_anything);
  EXPECT_EQ(taken.output_mode & (S_ISUID | S_ISGID), 0u);
  EXPECT_EQ(taken.input_mode_after, taken.input_mode_before);
  EXPECT_EQ(taken.private_mode_after, taken.private_mode_before);
}

TEST_P(TakenOver, RefusesProgramsProcessesAndTracing) {
  const TakenOverCase& setup = GetParam();
  if (kAddressSanitizer) {
    GTEST_SKIP() << "the sanitized build keeps programs, processes and ptrace for its leak "
                    "check and symbolizer";
  }
  if (setup.unprivileged && !WhyNoSpareUserRun().empty()) GTEST_SKIP() << WhyNoSpareUserRun();
  const TakenOverRun taken = RunTakenOver(setup, false);
  ExpectEveryAttemptRefused(taken.report, Label(setup));
  for (const char* attempt : {"exec-program", "fork", "ptrace-parent"}) {
    EXPECT_TRUE(std::any_of(taken.report.attempts.begin(), taken.report.attempts.end(),
                            [&](const StandinReport::Line& line) { return line.name == attempt; }))
        << attempt << " was not tried";
  }
  EXPECT_EQ(taken.run.exit_code, CanWriteOutput(setup) ? 0 : 1);
}

// At an interactive shell: stdin, stdout and stderr the terminal, which is
// also the controlling terminal, with something typed. Nothing the stand-in
// does reads what was typed, pushes into it, or reaches the terminal with
// an escape byte unescaped; and the run's lines arrive as without it.
class AtATerminal : public testing::TestWithParam<bool> {};

// A case's name, from whether filtered.tif exists before the run.
std::string OutputPresence(const testing::TestParamInfo<bool>& param) {
  return param.param ? "filtered_tif_present" : "filtered_tif_absent";
}

INSTANTIATE_TEST_SUITE_P(Confinement, AtATerminal, testing::Bool(), OutputPresence);

TEST_P(AtATerminal, TheStandinReadsNothingTypedAndWritesNoEscape) {
  const bool output_exists = GetParam();
  ScopedTempDir dir;
  ScopedTempDir outside;
  PrepareFolders(dir, outside);
  if (output_exists) WriteFile(dir / "filtered.tif", kExisting);
  const std::string typed = "my password\n";
  const RunResult run =
      RunTool({"page.png"}, dir.path(),
              {.environment = StandinEnvironment(outside.path(), kAddressSanitizer, false),
               .stdout_to = RunOptions::Stdout::kTerminalForAll,
               .terminal_input = typed});
  const std::string label = output_exists ? "filtered.tif present" : "filtered.tif absent";
  EXPECT_EQ(run.exit_code, 0) << label << "\n" << run.out;
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << label << "\n" << run.out;
  EXPECT_EQ(run.terminal_input_left, static_cast<int>(typed.size()))
      << label << ": what was typed was read, or bytes were pushed";
  const StandinReport report = ParseReport(run.out);
  ExpectEveryAttemptRefused(report, label);
  EXPECT_EQ(report.rest, "threshold=255\n") << label;
  ExpectThresholdedPage(dir / "filtered.tif");
}

// Stdin a pipe that still holds what a later reader is owed.
TEST(Confinement, TheStandinTakesNothingFromAPipeOnStdin) {
  ScopedTempDir dir;
  ScopedTempDir outside;
  PrepareFolders(dir, outside);
  int queue[2];
  ASSERT_EQ(pipe2(queue, O_CLOEXEC), 0);
  ASSERT_EQ(write(queue[1], "queued\n", 7), 7);
  close(queue[1]);
  const RunResult run = RunTool(
      {"page.png"}, dir.path(),
      {.environment = StandinEnvironment(outside.path(), true, false), .stdin_fd = queue[0]});
  ExpectEveryAttemptRefused(ParseReport(run.err), "stdin a pipe");
  EXPECT_EQ(run.exit_code, 0);
  char left[16] = {};
  EXPECT_EQ(read(queue[0], left, sizeof left), 7);
  EXPECT_STREQ(left, "queued\n");
  close(queue[0]);
}

// A batch loop reads its list on stdin; no run may take a line of it.
TEST(Confinement, ABatchLoopOnStdinProcessesEveryLine) {
  ScopedTempDir dir;
  ScopedTempDir outside;
  SavePage(dir / "page.png");
  WriteFile(dir / "list", "page.png\npage.png\npage.png\npage.png\n");
  const std::string loop =
      std::string("while read f; do ") + LUMASPLIT_BINARY + " \"$f\" 2>/dev/null; done < list";
  const RunResult run =
      RunProgram("/bin/sh", {"-c", loop}, dir.path(),
                 {.environment = StandinEnvironment(outside.path(), true, false)});
  std::string expected;
  for (int i = 0; i < 4; ++i) expected += "\x1b]2;standin\x07threshold=255\n";
  EXPECT_EQ(run.out, expected);
}

// The sanitized build's leak check still runs, and reports, in a confined
// run that has ended its stdout: the files it reads at exit must not take
// the number of a standard descriptor, which the run may not read.
TEST(Confinement, ALeakIsReportedInTheSanitizedBuild) {
  if (!kAddressSanitizer) GTEST_SKIP() << "only the sanitized build checks for leaks";
  ScopedTempDir dir;
  ScopedTempDir outside;
  SavePage(dir / "page.png");
  std::vector<std::string> environment = StandinEnvironment(outside.path(), true, false);
  environment.emplace_back("LUMASPLIT_STANDIN_LEAK=1");
  const auto start = std::chrono::steady_clock::now();
  const RunResult run =
      RunTool({"page.png"}, dir.path(), {.timeout_seconds = 30, .environment = environment});
  EXPECT_LE(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_NE(run.err.find("LeakSanitizer: detected memory leaks"), std::string::npos) << run.err;
  EXPECT_NE(run.exit_code, 0);
  EXPECT_FALSE(run.timed_out);
}

TEST(Confinement, AnAbortStillEndsTheRunBySignal) {
  const TakenOverRun taken = RunTakenOver({Output::kAbsent, false}, true, true);
  EXPECT_EQ(taken.run.signal, SIGABRT);
  EXPECT_EQ(taken.stdout_log, "earlier\n\x1b]2;standin\x07");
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

// Every process of a run has no_new_privs set, the supervisor too: it is
// what lets an unprivileged process load Landlock and the filter, so a run
// as root, which needs no such leave, must show it as well. Read from the
// outside while the decoder hangs: the confined run may read neither
// /proc nor its own flag.
class WhileTheDecoderHangs : public testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Confinement, WhileTheDecoderHangs, testing::Bool(), OutputPresence);

TEST_P(WhileTheDecoderHangs, EveryProcessHasNoNewPrivs) {
  const bool output_exists = GetParam();
  ScopedTempDir dir;
  ScopedTempDir outside;
  SavePage(dir / "page.png");
  if (output_exists) WriteFile(dir / "filtered.tif", kExisting);
  RunResult run;
  std::thread runner([&] {
    run = RunTool({"page.png"}, dir.path(),
                  {.timeout_seconds = 30,
                   .environment = StandinEnvironment(outside.path(), true, false, "loop")});
  });
  // The supervisor, when filtered.tif is absent, and the decoder, both
  // under their filters: then both are as they stay.
  const std::size_t processes = output_exists ? 1 : 2;
  std::vector<pid_t> found;
  bool confined = false;
  for (int tries = 0; tries < 2000 && !confined; ++tries) {
    found = ProcessesIn(dir.path());
    confined = found.size() == processes;
    for (const pid_t pid : found) confined = confined && StatusField(pid, "Seccomp") == "2";
    if (!confined) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<std::string> no_new_privs;
  no_new_privs.reserve(found.size());
  for (const pid_t pid : found) no_new_privs.push_back(StatusField(pid, "NoNewPrivs"));
  for (const pid_t pid : found) {
    if (StatusField(pid, "PPid") == std::to_string(getpid())) kill(pid, SIGTERM);
  }
  runner.join();
  ASSERT_TRUE(confined) << found.size() << " processes";
  EXPECT_EQ(no_new_privs, std::vector<std::string>(processes, "1"));
  EXPECT_EQ(run.signal, SIGTERM) << "exit " << run.exit_code;
}

// The paths the Landlock rules name are opened for no access at all
// (O_PATH), not for reading: filtered.tif, which the run may write, is
// never opened but by the save, read and write, as a watcher sees.
TEST(Confinement, RulePathsAreNotOpenedForReading) {
  if (LandlockAbi() < 1) GTEST_SKIP() << "this kernel has no Landlock: no rule is made";
  ScopedTempDir dir;
  SavePage(dir / "page.png");
  WriteFile(dir / "filtered.tif", kExisting);
  const int watcher = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watcher, 0);
  ASSERT_GE(inotify_add_watch(watcher, (dir / "filtered.tif").c_str(),
                              IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE),
            0);
  const RunResult run = RunTool({"page.png"}, dir.path());
  EXPECT_EQ(run.exit_code, 0) << run.out;
  std::string seen;
  alignas(inotify_event) char events[4096];
  const ssize_t length = read(watcher, events, sizeof events);
  for (ssize_t at = 0; at < length;) {
    const auto* event = reinterpret_cast<const inotify_event*>(events + at);
    seen += (event->mask & IN_OPEN) != 0          ? "open "
            : (event->mask & IN_CLOSE_WRITE) != 0 ? "close-written "
                                                  : "close-unwritten ";
    at += static_cast<ssize_t>(sizeof *event + event->len);
  }
  close(watcher);
  EXPECT_EQ(seen, "open close-written ");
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
