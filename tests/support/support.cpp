/*
 * Runs programs in child processes for the tests, and makes and reads back the images they
 * compare. RunTool hands the tool's path to RunProgram, which prepares descriptors, arguments and
 * limits before fork, applies them in the child, and gathers output, wait status and peak memory
 * in the parent. Output sent to a temporary file is read after the child has ended; a pipe or
 * terminal is drained by a Reader thread meanwhile. The image helpers build grey pages from a
 * function of the pixel's position and turn results into rows of bits or characters.
 */
#include "support.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "cli/cli.h"
#include "confine/confine.h"
#include "library_alone.h"
#include "memory_bounds.h"

namespace {

// The tests read TIFFs back in this process; the system libtiff would fill
// their log with its stderr chatter, as it would the tool's.
[[maybe_unused]] const bool kLibtiffSilenced = (SilenceLibtiff(), true);

}  // namespace

ScopedTempDir::ScopedTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lumasplit-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// The error_code overload reports a failed removal in `ignored` instead of throwing, which a
// destructor must not do.
ScopedTempDir::~ScopedTempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// Pads the path with folders named "ddd..." until it is exactly `length` characters long. `length`
// must cover the directory, a slash and the name, since the subtraction below is unsigned.
std::string PathOfLength(const ScopedTempDir& dir, std::size_t length, const std::string& name,
                         bool create) {
  std::string path = dir.path();
  std::size_t folders = length - path.size() - name.size() - 1;
  while (folders > 0) {
    std::size_t step = std::min<std::size_t>(folders, 201);
    // With 202 characters left, a step of 201 would leave one, a slash without a name. A step of
    // 200 leaves two, enough for "/d".
    if (folders - step == 1) --step;  // leave no empty folder name
    path += "/" + std::string(step - 1, 'd');
    folders -= step;
    if (create) std::filesystem::create_directory(path);
  }
  return path + "/" + name;
}

namespace {

// The child writes through a descriptor that shares this file's offset, so the offset stands at
// the end of the output until it is rewound.
std::string ReadAll(FILE* file) {
  std::string bytes;
  std::rewind(file);
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
  return bytes;
}

}  // namespace

namespace {

// LUMASPLIT_TOOL_WRAPPER, split on blanks: a command that runs the tool,
// such as valgrind with its options. Empty when unset.
std::vector<std::string> ToolWrapper() {
  std::vector<std::string> words;
  const char* wrapper = std::getenv("LUMASPLIT_TOOL_WRAPPER");
  std::istringstream in(wrapper != nullptr ? wrapper : "");
  // Splits at white space alone and knows no quotes, so no single argument of the wrapper can
  // contain a blank.
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

}  // namespace

RunResult RunTool(const std::vector<std::string>& args, const std::string& working_dir,
                  const RunOptions& options) {
  return RunProgram(LUMASPLIT_BINARY, args, working_dir, options);
}

namespace {

// The far side of a pipe or a pseudo-terminal the tool writes to, read
// into `bytes` while it runs, so that it never blocks on a full buffer.
class Reader {
 public:
  // `bytes` belongs to the thread until the destructor has joined it. from_ is declared before
  // thread_, so it is set before the thread reads it.
  Reader(int from, std::string& bytes)
      : from_(from), thread_([this, &bytes] {
          char buffer[4096];
          // A pipe ends with 0, a terminal whose near side is closed with an error; both end the
          // loop.
          for (ssize_t n; (n = read(from_, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
        }) {}
  // Waits for the end of the output, so this process must have closed its own copy of the writing
  // side first, or the join would never return.
  ~Reader() { thread_.join(); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

 private:
  int from_;
  std::thread thread_;
};

// A pseudo-terminal: `far` is the side this process reads, `near` the
// terminal the tool gets.
struct Terminal {
  int far = -1;
  int near = -1;
};

Terminal OpenTerminal() {
  Terminal terminal;
  // O_NOCTTY keeps the terminal from becoming the test process's own controlling terminal.
  terminal.far = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal.far < 0 || grantpt(terminal.far) != 0 || unlockpt(terminal.far) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  terminal.near = open(ptsname(terminal.far), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal.near < 0) throw std::runtime_error("cannot open the pseudo-terminal");
  // What is typed is not echoed, so that the far side reads only what the
  // tool writes.
  termios settings{};
  tcgetattr(terminal.near, &settings);
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(terminal.near, TCSANOW, &settings);
  return terminal;
}

// In the tool's process, before exec: every signal at its default action
// and unblocked, but `ignored`.
void ResetSignals(const std::vector<int>& ignored) {
  // Ignored signals and the blocked mask pass through exec, so the tool would otherwise inherit
  // the test runner's. SIGKILL and SIGSTOP refuse the change, which does no harm.
  for (int signal = 1; signal < NSIG; ++signal) std::signal(signal, SIG_DFL);
  for (const int signal : ignored) std::signal(signal, SIG_IGN);
  sigset_t none{};
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Waits for `child`, sending it `signal`, when set, once `trigger` exists.
int WaitSending(pid_t child, int signal, const std::string& trigger, rusage& usage) {
  int status = 0;
  if (signal != 0) {
    for (;;) {
      // The child may end before the trigger appears; it is then reaped here and no signal is
      // sent.
      if (wait4(child, &status, WNOHANG, &usage) == child) return status;
      if (access(trigger.c_str(), F_OK) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A child that has ended since the last poll is still unreaped, so its process id cannot have
    // passed to another process.
    kill(child, signal);
  }
  wait4(child, &status, 0, &usage);
  return status;
}

}  // namespace

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& working_dir, const RunOptions& options) {
  using Stdout = RunOptions::Stdout;
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  std::vector<std::string> words = ToolWrapper();
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  // argv points into the strings of `words`, which must not change from here until exec.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::uint64_t memory_limit = std::uint64_t{options.memory_limit_kib} << 10;
  std::string asan_options;
  // AddressSanitizer reserves far more address space than any such limit, so under it the size of
  // a single allocation is bounded instead. The limit is rounded up to whole MiB: 1500 KiB gives
  // 2.
  if (memory_limit > 0 && kAddressSanitizer) {
    const char* set = std::getenv("ASAN_OPTIONS");
    asan_options =
        (set != nullptr ? std::string(set) + ":" : std::string()) +
        "max_allocation_size_mb=" + std::to_string((options.memory_limit_kib + 1023) / 1024);
  }
  int stdout_fd = options.stdout_fd >= 0 ? options.stdout_fd : fileno(out);
  int read_end = -1;
  Terminal terminal;
  if (options.stdout_to == Stdout::kPipe) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    read_end = ends[0];
    stdout_fd = ends[1];
  } else if (options.stdout_to != Stdout::kFile) {
    terminal = OpenTerminal();
    read_end = terminal.far;
    stdout_fd = terminal.near;
    // Typed before the fork, so the input already waits in the terminal when the tool starts.
    if (!options.terminal_input.empty() &&
        write(terminal.far, options.terminal_input.data(), options.terminal_input.size()) < 0) {
      throw std::runtime_error("cannot type into the pseudo-terminal");
    }
  }
  const bool terminal_for_all = options.stdout_to == Stdout::kTerminalForAll;
  // With no file name given this is the working directory itself, which exists, so the signal is
  // sent at once.
  const std::string trigger = working_dir + "/" + options.signal_once_exists;

  // Empties the stdio buffers, so that the child holds no copy of output still pending here.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    ResetSignals(options.ignored_signals);
    if (terminal_for_all) {
      // A new session's leader takes the first terminal it opens as its
      // controlling terminal.
      if (setsid() < 0) _exit(127);
      const int controlling = open(ptsname(terminal.far), O_RDWR);
      if (controlling < 0) _exit(127);
      // The session keeps its controlling terminal after this descriptor is closed.
      close(controlling);
    }
    if (chdir(working_dir.c_str()) != 0) _exit(127);
    if (terminal_for_all) dup2(terminal.near, STDIN_FILENO);
    // Comes after the terminal, so a descriptor the caller gave takes its place as stdin.
    if (options.stdin_fd >= 0) dup2(options.stdin_fd, STDIN_FILENO);
    dup2(stdout_fd, STDOUT_FILENO);
    dup2(options.stderr_fd >= 0 ? options.stderr_fd
         : terminal_for_all     ? terminal.near
                                : fileno(err),
         STDERR_FILENO);
    // Clears close-on-exec in the child only; the program finds these descriptors under the same
    // numbers.
    for (const int fd : options.inherited_fds) fcntl(fd, F_SETFD, 0);
    if (options.user >= 0) {
      const auto id = static_cast<uid_t>(options.user);
      // The groups go first: once setuid has given up root, the process may no longer change them.
      if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) _exit(127);
    }
    alarm(options.timeout_seconds);  // survives exec: the kernel ends a hung run
    if (!asan_options.empty()) setenv("ASAN_OPTIONS", asan_options.c_str(), 1);
    for (const std::string& variable : options.environment) {
      // putenv keeps the pointer instead of copying; the strings in `options` last until exec. An
      // entry here replaces a variable of the same name set above.
      putenv(const_cast<char*>(variable.c_str()));
    }
    // Comes after the steps that may allocate, since the limit can be below what this copy of the
    // test process has mapped already.
    if (memory_limit > 0 && !kAddressSanitizer) LimitAddressSpace(memory_limit);
    execvp(argv[0], argv.data());
    // Reached only when exec fails; 127 is also the status of each failed setup step above.
    _exit(127);
  }
  RunResult result;
  rusage usage{};
  int status = 0;
  if (read_end >= 0) {
    // The tool's side closes here, so that the reader sees the end when
    // the tool's own copies are gone.
    if (options.stdout_to == Stdout::kPipe) close(stdout_fd);
    // Drains the output during the wait. Its destructor, at the end of this block, joins the
    // thread, and only then is result.out complete.
    const Reader reader(read_end, result.out);
    status = WaitSending(child, options.signal, trigger, usage);
    if (terminal_for_all) {
      int left = 0;
      // Counts the typed input the tool left unread, which has to be asked while the near side is
      // still open.
      if (ioctl(terminal.near, FIONREAD, &left) == 0) result.terminal_input_left = left;
    }
    // A terminal's far side reads the end once its near side is closed.
    if (terminal.near >= 0) close(terminal.near);
  } else {
    status = WaitSending(child, options.signal, trigger, usage);
  }
  if (read_end >= 0) close(read_end);

  result.peak_memory_kib = usage.ru_maxrss;
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  // Any death by SIGALRM counts as the time limit, whoever sent the signal.
  result.timed_out = result.signal == SIGALRM;
  // Stays empty when the caller supplied stdout_fd, because nothing was then written to `out`.
  // With a terminal for all, stderr arrives in result.out too, unless stderr_fd was given.
  if (read_end < 0) result.out = ReadAll(out);
  result.err = ReadAll(err);
  std::fclose(out);
  std::fclose(err);
  return result;
}

// Confines a child, since the test process could not shed the confinement afterwards. Returns the
// errno of a failed attempt, 0 when it succeeded, kNotConfined when the setup failed, -1 when the
// child sent no report and -2 when there was no pipe.
int ErrnoInConfinedChild(const std::function<bool()>& confine,
                         const std::function<long()>& attempt) {
  int report[2];
  if (pipe(report) != 0) return -2;
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    int error = kNotConfined;
    // The kernel demands no_new_privs of an unprivileged process before it accepts a seccomp
    // filter or Landlock rules.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && confine()) {
      const long result = attempt();
      error = result < 0 ? errno : 0;
    }
    if (write(report[1], &error, sizeof error) != sizeof error) _exit(1);
    _exit(0);
  }
  // With this copy open, the read below would never see the end if the child died without
  // reporting.
  close(report[1]);
  int error = -1;
  if (read(report[0], &error, sizeof error) != sizeof error) error = -1;
  close(report[0]);
  waitpid(child, nullptr, 0);
  return error;
}

// For the result of a call that returns as fork does: 0 means this is the new process, which ends
// here before it can run on into the caller's code.
long EndedInChild(long result) {
  if (result == 0) _exit(0);
  return result;
}

std::vector<std::string> StandinEnvironment(const std::string& outside, bool spare_processes,
                                            bool abort, const std::string& hang) {
  std::vector<std::string> environment = {
      "LD_PRELOAD=" LUMASPLIT_STANDIN, "LUMASPLIT_STANDIN_OUTSIDE=" + outside,
      "LUMASPLIT_STANDIN_LANDLOCK_ABI=" + std::to_string(LandlockAbi())};
  if (spare_processes) environment.emplace_back("LUMASPLIT_STANDIN_SPARE_PROCESSES=1");
  if (abort) environment.emplace_back("LUMASPLIT_STANDIN_ABORT=1");
  if (!hang.empty()) environment.emplace_back("LUMASPLIT_STANDIN_HANG=" + hang);
  // The stand-in is not built with the sanitizers: it is loaded before
  // their runtime, which would otherwise refuse to start.
  if (kAddressSanitizer) environment.emplace_back("ASAN_OPTIONS=verify_asan_link_order=0");
  return environment;
}

// Counts hangs and excess memory as well as crashes. The name's format serves where the content
// identifies none. When no worker can be started the fault is empty and the answer is false.
bool LibraryAloneCrashes(const std::string& path) {
  const std::string bytes = ReadFile(path);
  const LibraryVerdict verdict = CheckLibraryAlone(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
      {.as_the_tool = true, .name_format = FreeImage_GetFIFFromFilename(path.c_str())});
  return !verdict.fault.empty();
}

ImagePtr LoadLikeTheTool(const std::string& path) {
  const FREE_IMAGE_FORMAT format =
      ReadableInputFormat(FreeImage_GetFileType(path.c_str(), 0), path.c_str());
  if (format == FIF_UNKNOWN) return nullptr;
  return ImagePtr(FreeImage_Load(format, path.c_str(), 0));
}

std::string CaptureStdout(const std::function<void()>& action) {
  std::fflush(stdout);
  FILE* capture = std::tmpfile();
  const int saved = dup(STDOUT_FILENO);
  dup2(fileno(capture), STDOUT_FILENO);
  action();
  // Pushes the action's buffered output into the capture before stdout is restored; the flush
  // above likewise kept earlier output out of it.
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string bytes = ReadAll(capture);
  std::fclose(capture);
  return bytes;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// `value` gets the stored row, and FreeImage stores rows bottom up: y = 0 is the bottom of the
// picture.
ImagePtr MakeGreyImage(unsigned width, unsigned height,
                       const std::function<std::uint8_t(unsigned, unsigned)>& value) {
  ImagePtr image(FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 8));
  for (unsigned y = 0; y < height; ++y) {
    BYTE* row = FreeImage_GetScanLine(image.get(), static_cast<int>(y));
    for (unsigned x = 0; x < width; ++x) row[x] = value(x, y);
  }
  return image;
}

const std::vector<std::string>& Pattern13x3Rows() {
  static const std::vector<std::string> kRows = {
      "#..#.##...#.#",
      ".#....###..#.",
      "##.#.....#..#",
  };
  return kRows;
}

std::uint8_t Pattern13x3(unsigned x, unsigned y) {
  return Pattern13x3Rows()[y][x] == '#' ? 255 : 0;
}

void SavePage(const std::string& path, FREE_IMAGE_FORMAT format, int flags) {
  const ImagePtr image = MakeGreyImage(13, 3, Pattern13x3);
  // 2835 dots per metre are about 72 per inch and 11811 about 300, so exchanged axes would show.
  FreeImage_SetDotsPerMeterX(image.get(), 2835);
  FreeImage_SetDotsPerMeterY(image.get(), 11811);
  ASSERT_TRUE(FreeImage_Save(format, image.get(), path.c_str(), flags)) << path;
}

std::vector<bool> BitRow(FIBITMAP* image, unsigned y) {
  const BYTE* row = FreeImage_GetScanLine(image, static_cast<int>(y));
  std::vector<bool> bits;
  for (unsigned x = 0; x < FreeImage_GetWidth(image); ++x) {
    // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted right by 5. The palette
    // is not consulted.
    bits.push_back(((row[x / 8] >> (7 - x % 8)) & 1) != 0);
  }
  return bits;
}

void ExpectThresholded(FIBITMAP* output, FIBITMAP* input, int threshold) {
  ASSERT_EQ(FreeImage_GetBPP(output), 1u);
  ASSERT_EQ(FreeImage_GetBPP(input), 8u);
  const unsigned width = FreeImage_GetWidth(input);
  const unsigned height = FreeImage_GetHeight(input);
  ASSERT_EQ(FreeImage_GetWidth(output), width);
  ASSERT_EQ(FreeImage_GetHeight(output), height);
  for (unsigned y = 0; y < height; ++y) {
    const BYTE* row = FreeImage_GetScanLine(input, static_cast<int>(y));
    std::vector<bool> expected;
    // A level equal to the threshold counts as set: at 128, level 128 gives 1 and 127 gives 0.
    for (unsigned x = 0; x < width; ++x) expected.push_back(row[x] >= threshold);
    ASSERT_EQ(BitRow(output, y), expected) << "stored row " << y;
  }
}

// GoogleTest rejects punctuation in parameter names: "a-b.c" becomes "a_b_c". Labels that differ
// only in punctuation come out the same.
std::string CaseName(const std::string& label) {
  std::string name = label;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

std::string Block(const std::string& format, const std::string& message) {
  return "\n*** " + format + " Format\n" + message + " ***\n";
}

void WriteGreyTiff(const std::string& path, unsigned width, unsigned height,
                   const std::function<std::uint8_t(unsigned, unsigned)>& stored,
                   std::uint16_t photometric, const TiffResolution& resolution) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (tiff == nullptr) throw std::runtime_error("cannot write " + path);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
  // Unit 0 writes no resolution tags at all.
  if (resolution.unit != 0) {
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, resolution.x);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, resolution.y);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, resolution.unit);
  }
  std::vector<std::uint8_t> row(width);
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) row[x] = stored(x, y);
    if (TIFFWriteScanline(tiff, row.data(), y, 0) != 1) {
      // Nothing owns the handle, so it is closed by hand before the throw.
      TIFFClose(tiff);
      throw std::runtime_error("cannot write " + path);
    }
  }
  TIFFClose(tiff);
}

// Returns no rows when the file cannot be opened, is not one bit per sample or has an unreadable
// row. '#' stands for a set bit, whatever the photometric tag says.
std::vector<std::string> ReadBilevelTiffRows(const std::string& path) {
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  if (tiff == nullptr) return {};
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t bits_per_sample = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  // A file may omit this tag, whose default is 1; the plain getter would leave 0.
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits_per_sample);
  std::vector<std::string> rows;
  std::vector<std::uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize(tiff)));
  for (std::uint32_t y = 0; bits_per_sample == 1 && y < height; ++y) {
    if (TIFFReadScanline(tiff, line.data(), y, 0) != 1) {
      // Drops the rows already read, so that a damaged file does not pass for a shorter image.
      rows.clear();
      break;
    }
    std::string row;
    for (std::uint32_t x = 0; x < width; ++x)
      row += ((line[x / 8] >> (7 - x % 8)) & 1) != 0 ? '#' : '.';
    rows.push_back(row);
  }
  TIFFClose(tiff);
  return rows;
}
