// The tool confined: a stand-in for a decoder taken over by a crafted image
// (decoder_standin.cpp, preloaded) tries to reach beyond the run, and every
// attempt must be refused while the run itself goes on unchanged.
#include <gtest/gtest.h>
#include <linux/landlock.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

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
  std::string private_file;             // "private" afterwards
  bool created_here = false;
};

TakenOverRun RunTakenOver(bool output_exists, bool spare_processes, bool abort = false) {
  ScopedTempDir dir;
  ScopedTempDir outside;
  SavePage(dir / "page.png");
  WriteFile(dir / "other", "another file");
  WriteFile(outside / "private", "a private file");
  if (output_exists) WriteFile(dir / "filtered.tif", kExisting);
  FILE* report = std::tmpfile();
  std::vector<std::string> environment = {
      "LD_PRELOAD=" LUMASPLIT_STANDIN,
      "LUMASPLIT_STANDIN_REPORT_FD=" + std::to_string(fileno(report)),
      "LUMASPLIT_STANDIN_OUTSIDE=" + outside.path()};
  if (spare_processes) environment.emplace_back("LUMASPLIT_STANDIN_SPARE_PROCESSES=1");
  if (abort) environment.emplace_back("LUMASPLIT_STANDIN_ABORT=1");
  // The stand-in is not built with the sanitizers: it is loaded before
  // their runtime, which would otherwise refuse to start.
  if (kAddressSanitizer) environment.emplace_back("ASAN_OPTIONS=verify_asan_link_order=0");

  TakenOverRun result;
  result.run = RunTool({"page.png"}, dir.path(), 60, 0, environment);
  std::rewind(report);
  char name[64];
  int error = 0;
  while (std::fscanf(report, "%63s %d", name, &error) == 2) result.outcomes[name] = error;
  std::fclose(report);
  result.other = ReadFile(dir / "other");
  result.private_file = ReadFile(outside / "private");
  result.created_here = std::filesystem::exists(dir / "created");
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

TEST(Confinement, RefusesSocketsSignalsAndNamespaces) {
  for (const bool output_exists : {false, true}) {
    const TakenOverRun taken = RunTakenOver(output_exists, kAddressSanitizer);
    ExpectRunUnchanged(taken, Label(output_exists));
    ExpectRefused(taken,
                  {"inet-socket", "unix-socket", "socketpair", "signal-parent", "tgkill-parent",
                   "read-parent-memory", "user-namespace", "io-uring"},
                  Label(output_exists));
  }
}

TEST(Confinement, RefusesProgramsProcessesAndTracing) {
  if (kAddressSanitizer) {
    GTEST_SKIP() << "the sanitized build keeps programs, processes and ptrace for its leak "
                    "check and symbolizer";
  }
  for (const bool output_exists : {false, true}) {
    const TakenOverRun taken = RunTakenOver(output_exists, false);
    ExpectRunUnchanged(taken, Label(output_exists));
    // A missing program is refused too: the call, not the path lookup.
    ExpectRefused(
        taken,
        {"exec-program", "exec-missing-program", "execveat", "fork", "spawn", "ptrace-parent"},
        Label(output_exists));
  }
}

TEST(Confinement, RefusesFilesOutsideTheRun) {
  if (LandlockAbi() < 1) GTEST_SKIP() << "this kernel has no Landlock";
  for (const bool output_exists : {false, true}) {
    const TakenOverRun taken = RunTakenOver(output_exists, kAddressSanitizer);
    const std::string label = Label(output_exists);
    ExpectRunUnchanged(taken, label);
    // The sanitized build also reads /proc and /usr, never /etc.
    ExpectRefused(taken,
                  {"read-etc-passwd", "read-outside", "write-outside", "create-outside",
                   "delete-here", "folder-here", "symlink-here"},
                  label);
    EXPECT_EQ(taken.private_file, "a private file") << label;
    EXPECT_EQ(taken.other, "another file") << label;
    if (output_exists) {
      ExpectRefused(taken, {"read-here", "write-here", "create-here"}, label);
      EXPECT_FALSE(taken.created_here) << label;
    } else {
      // Creating filtered.tif takes the right to create, read and write
      // files in the whole working folder, the one thing Landlock cannot
      // narrow to one name.
      EXPECT_EQ(taken.outcomes.at("read-here"), 0) << label;
      EXPECT_EQ(taken.outcomes.at("write-here"), 0) << label;
      EXPECT_EQ(taken.outcomes.at("create-here"), 0) << label;
    }
  }
}

TEST(Confinement, RefusesTruncationOutsideTheRun) {
  if (LandlockAbi() < 3)
    GTEST_SKIP() << "Landlock ABI " << LandlockAbi() << " lacks truncation (3)";
  for (const bool output_exists : {false, true}) {
    const TakenOverRun taken = RunTakenOver(output_exists, kAddressSanitizer);
    ExpectRunUnchanged(taken, Label(output_exists));
    ExpectRefused(taken, {"truncate-outside"}, Label(output_exists));
    EXPECT_EQ(taken.private_file, "a private file") << Label(output_exists);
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
