#include "support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "cli/cli.h"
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

ScopedTempDir::~ScopedTempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string PathOfLength(const ScopedTempDir& dir, std::size_t length, const std::string& name,
                         bool create) {
  std::string path = dir.path();
  std::size_t folders = length - path.size() - name.size() - 1;
  while (folders > 0) {
    std::size_t step = std::min<std::size_t>(folders, 201);
    if (folders - step == 1) --step;  // leave no empty folder name
    path += "/" + std::string(step - 1, 'd');
    folders -= step;
    if (create) std::filesystem::create_directory(path);
  }
  return path + "/" + name;
}

namespace {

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
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

}  // namespace

RunResult RunTool(const std::vector<std::string>& args, const std::string& working_dir,
                  unsigned timeout_seconds, unsigned memory_limit_kib,
                  const std::vector<std::string>& environment, int stdout_fd) {
  return RunProgram(LUMASPLIT_BINARY, args, working_dir, timeout_seconds, memory_limit_kib,
                    environment, stdout_fd);
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& working_dir, unsigned timeout_seconds,
                     unsigned memory_limit_kib, const std::vector<std::string>& environment,
                     int stdout_fd) {
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  std::vector<std::string> words = ToolWrapper();
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::uint64_t memory_limit = std::uint64_t{memory_limit_kib} << 10;
  std::string asan_options;
  if (memory_limit > 0 && kAddressSanitizer) {
    const char* options = std::getenv("ASAN_OPTIONS");
    asan_options = (options != nullptr ? std::string(options) + ":" : std::string()) +
                   "max_allocation_size_mb=" + std::to_string((memory_limit_kib + 1023) / 1024);
  }

  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(working_dir.c_str()) != 0) _exit(127);
    dup2(stdout_fd >= 0 ? stdout_fd : fileno(out), STDOUT_FILENO);
    dup2(fileno(err), STDERR_FILENO);
    alarm(timeout_seconds);  // survives exec: the kernel ends a hung run
    if (!asan_options.empty()) setenv("ASAN_OPTIONS", asan_options.c_str(), 1);
    for (const std::string& variable : environment) putenv(const_cast<char*>(variable.c_str()));
    if (memory_limit > 0 && !kAddressSanitizer) LimitAddressSpace(memory_limit);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);

  RunResult result;
  result.peak_memory_kib = usage.ru_maxrss;
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.timed_out = result.signal == SIGALRM;
  result.out = ReadAll(out);
  result.err = ReadAll(err);
  std::fclose(out);
  std::fclose(err);
  return result;
}

bool LibraryAloneCrashes(const std::string& path, unsigned timeout_seconds,
                         unsigned memory_limit_mib) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    alarm(timeout_seconds);
    if (memory_limit_mib > 0) BoundAddressSpace(std::uint64_t{memory_limit_mib} << 20);
    // With a handler set, as the tool sets one, FreeImage formats its
    // messages, and some formatting faults are in that step.
    FreeImage_SetOutputMessage([](FREE_IMAGE_FORMAT, const char*) {});
    LoadLikeTheTool(path);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return !WIFEXITED(status);
}

ImagePtr LoadLikeTheTool(const std::string& path) {
  FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
  if (format == FIF_UNKNOWN) format = FreeImage_GetFIFFromFilename(path.c_str());
  if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(format)) return nullptr;
  return ImagePtr(FreeImage_Load(format, path.c_str(), 0));
}

std::string CaptureStdout(const std::function<void()>& action) {
  std::fflush(stdout);
  FILE* capture = std::tmpfile();
  const int saved = dup(STDOUT_FILENO);
  dup2(fileno(capture), STDOUT_FILENO);
  action();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string bytes = ReadAll(capture);
  std::fclose(capture);
  return bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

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

std::vector<bool> BitRow(FIBITMAP* image, unsigned y) {
  const BYTE* row = FreeImage_GetScanLine(image, static_cast<int>(y));
  std::vector<bool> bits;
  for (unsigned x = 0; x < FreeImage_GetWidth(image); ++x) {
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
    for (unsigned x = 0; x < width; ++x) expected.push_back(row[x] >= threshold);
    ASSERT_EQ(BitRow(output, y), expected) << "stored row " << y;
  }
}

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
  if (resolution.unit != 0) {
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, resolution.x);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, resolution.y);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, resolution.unit);
  }
  std::vector<std::uint8_t> row(width);
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) row[x] = stored(x, y);
    if (TIFFWriteScanline(tiff, row.data(), y, 0) != 1) {
      TIFFClose(tiff);
      throw std::runtime_error("cannot write " + path);
    }
  }
  TIFFClose(tiff);
}

std::vector<std::string> ReadBilevelTiffRows(const std::string& path) {
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  if (tiff == nullptr) return {};
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t bits_per_sample = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits_per_sample);
  std::vector<std::string> rows;
  std::vector<std::uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize(tiff)));
  for (std::uint32_t y = 0; bits_per_sample == 1 && y < height; ++y) {
    if (TIFFReadScanline(tiff, line.data(), y, 0) != 1) {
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
