// Shared test fixtures: scratch folders, running the built tool, capturing
// stdout, and small images made through FreeImage.
#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image_ptr.h"
#include "sanitizer.h"

// What tests put in filtered.tif before a run that must not touch it.
inline constexpr const char* kExisting = "an earlier result that no failed run may touch";

// A fresh empty folder, removed with everything in it when it goes out of
// scope.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A path of exactly `length` bytes under `dir` that ends in "/" + `name`,
// through folders of up to 200 bytes a name; with `create` the folders are
// made (the file itself is not).
std::string PathOfLength(const ScopedTempDir& dir, std::size_t length, const std::string& name,
                         bool create);

struct RunResult {
  int exit_code = -1;  // -1 when the process did not exit normally
  int signal = 0;      // the signal that ended it, or 0
  bool timed_out = false;
  long peak_memory_kib = 0;
  std::string out;
  std::string err;
  // With a terminal for all: the bytes typed beforehand that nothing read.
  int terminal_input_left = -1;
};

// How RunTool starts the tool, each field named at the call: RunTool({"in.png"},
// dir.path(), {.timeout_seconds = 5, .memory_limit_kib = 512 * 1024}).
struct RunOptions {
  // The tool is killed after this long.
  unsigned timeout_seconds = 60;
  // Non-zero bounds its address space, as `ulimit -v` does, so that a
  // damaged header asking for gigabytes makes malloc fail instead of
  // taking the machine; in the sanitizer build, whose shadow memory takes
  // terabytes of address space, it bounds each allocation instead
  // (rounded up to whole MiB).
  unsigned memory_limit_kib = 0;
  // Each NAME=VALUE is added to the tool's environment.
  std::vector<std::string> environment = {};
  // Where stdout goes, read into `out`: a file; a pipe; a terminal (a
  // pseudo-terminal read from its other side); or a terminal that is also
  // stdin, stderr and the controlling terminal of the tool's own session,
  // as at an interactive shell, `terminal_input` typed into it beforehand.
  enum class Stdout { kFile, kPipe, kTerminal, kTerminalForAll };
  Stdout stdout_to = Stdout::kFile;
  std::string terminal_input = {};
  // 0 or more: the tool's stdin, stdout or stderr instead (`out` or `err`
  // then stays empty).
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  // Descriptors left open in the tool at their numbers, as a careless
  // caller leaves them.
  std::vector<int> inherited_fds = {};
  // 0 or more: the tool runs as this user and group, with no
  // supplementary groups (this process must be root).
  int user = -1;
  // Every signal starts at its default action, unblocked, but these,
  // which start ignored, as under nohup.
  std::vector<int> ignored_signals = {};
  // Non-zero: sent once to the tool's own process as soon as
  // `signal_once_exists` (a path in the working folder) exists.
  int signal = 0;
  std::string signal_once_exists = {};
};

// Runs the built lumasplit with `args` (no shell involved) in `working_dir`.
// When LUMASPLIT_TOOL_WRAPPER is set (say, to a valgrind command line) the
// tool runs under it, and the memory bound applies to the wrapper.
RunResult RunTool(const std::vector<std::string>& args, const std::string& working_dir,
                  const RunOptions& options = {});

// RunTool for another program, such as another build of the tool.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& working_dir, const RunOptions& options = {});

// What a child of ErrnoInConfinedChild reports when its layer could not
// be loaded at all.
inline constexpr int kNotConfined = -1000;

// Runs `attempt` in a child that first sets no_new_privs and calls
// `confine`, and returns the errno the attempt failed with: 0 when it
// succeeded, kNotConfined when `confine` failed, -1 when the child ended
// without a word (it ran a program, or died). `attempt` returns a negative
// value on failure with errno set.
int ErrnoInConfinedChild(const std::function<bool()>& confine,
                         const std::function<long()>& attempt);

// For an attempt of ErrnoInConfinedChild that may make a process: a call
// that does returns 0 in the new process, which ends there at once, so
// that only the original reports. Returns `result` everywhere else.
long EndedInChild(long result);

// The environment that preloads the stand-in for a taken-over decoder
// (decoder_standin.cpp) into the tool, trying `outside`: with
// `spare_processes` it leaves out its attempts to start processes, with
// `abort` it ends the run by abort() after its attempts, and a non-empty
// `hang` ("loop", "ignore-term") makes the decoder hang so.
std::vector<std::string> StandinEnvironment(const std::string& outside, bool spare_processes,
                                            bool abort, const std::string& hang = "");

// Whether FreeImage by itself, in a worker process bounded as
// CheckLibraryAlone bounds it (2 s, 512 MiB), fails identifying and loading
// `path` the way the tool does: crashes, hangs, runs out of memory or, in
// the sanitized build, has a sanitizer report. The proof that a crash or
// hang on that file is the library's, not ours.
bool LibraryAloneCrashes(const std::string& path);

// The image at `path` as the tool loads it: its format from the content,
// else from the name, then FreeImage_Load without flags. Null when no
// readable format is found or the load fails.
ImagePtr LoadLikeTheTool(const std::string& path);

// Runs `action` in this process and returns what it printed on stdout.
std::string CaptureStdout(const std::function<void()>& action);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

// An 8-bit image whose pixel x of stored row y is value(x, y).
ImagePtr MakeGreyImage(unsigned width, unsigned height,
                       const std::function<std::uint8_t(unsigned, unsigned)>& value);

// The 13 x 3 pattern of 0s and 255s in storage order, asymmetric both ways,
// so a flip, a mirror or a padding fault shows at once. Its threshold is 255.
std::uint8_t Pattern13x3(unsigned x, unsigned y);

// The pattern's rows as ReadBilevelTiffRows gives them once thresholded at
// 255: '#' where it is 255, '.' where it is 0.
const std::vector<std::string>& Pattern13x3Rows();

// Saves the 13 x 3 pattern at `path` as `format` with the library's save
// `flags`, at 72 by 300 dots per inch, so that a lost resolution shows.
void SavePage(const std::string& path, FREE_IMAGE_FORMAT format = FIF_PNG, int flags = 0);

// Stored row y of a 1-bit image, as one bool per pixel (true is bit 1).
std::vector<bool> BitRow(FIBITMAP* image, unsigned y);

// Checks that the 1-bit `output` has the size of the 8-bit `input` and
// that each of its bits is 1 exactly where input's pixel is >= `threshold`.
void ExpectThresholded(FIBITMAP* output, FIBITMAP* input, int threshold);

// A name for a case of a parameterised test made from `label`: each
// character other than a letter or a digit becomes '_'.
std::string CaseName(const std::string& label);

// The block the tool prints for one diagnostic of the library's `format`.
std::string Block(const std::string& format, const std::string& message);

// A resolution as a TIFF stores it: pixels per `unit` (a libtiff RESUNIT_
// value) across and down. All zero writes no resolution at all.
struct TiffResolution {
  float x = 0;
  float y = 0;
  std::uint16_t unit = 0;
};

// Writes an uncompressed 8-bit one-channel TIFF with libtiff itself, not
// through FreeImage: pixel x of row y, counted from the top, holds
// stored(x, y); `photometric` (a libtiff PHOTOMETRIC_ value) says whether 0
// shows black or white.
void WriteGreyTiff(const std::string& path, unsigned width, unsigned height,
                   const std::function<std::uint8_t(unsigned, unsigned)>& stored,
                   std::uint16_t photometric, const TiffResolution& resolution = {});

// The rows of a 1-bit TIFF read with libtiff itself, top row first, one
// character per pixel: '#' for bit 1, '.' for bit 0. Empty when libtiff
// cannot read it as 1-bit.
std::vector<std::string> ReadBilevelTiffRows(const std::string& path);
