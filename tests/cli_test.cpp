// End to end: the built binary, run in a fresh folder on files written here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support.h"

namespace {

void Save(FIBITMAP* image, FREE_IMAGE_FORMAT format, const std::string& path, int flags = 0) {
  ASSERT_TRUE(FreeImage_Save(format, image, path.c_str(), flags)) << path;
}

// Checks filtered.tif in `dir` against the input at `input_path`, both read
// back through the library: white exactly where the input is >= threshold.
void ExpectResult(const ScopedTempDir& dir, const std::string& input_path, int threshold) {
  const ImagePtr input = LoadLikeTheTool(input_path);
  ImagePtr output(FreeImage_Load(FIF_TIFF, (dir / "filtered.tif").c_str()));
  ASSERT_NE(input, nullptr);
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(FreeImage_GetDotsPerMeterX(output.get()), FreeImage_GetDotsPerMeterX(input.get()));
  EXPECT_EQ(FreeImage_GetDotsPerMeterY(output.get()), FreeImage_GetDotsPerMeterY(input.get()));
  const RGBQUAD* palette = FreeImage_GetPalette(output.get());
  EXPECT_EQ(palette[0].rgbRed | palette[0].rgbGreen | palette[0].rgbBlue, 0);
  EXPECT_EQ(palette[1].rgbRed & palette[1].rgbGreen & palette[1].rgbBlue, 255);
  ExpectThresholded(output.get(), input.get(), threshold);
}

struct EightBitInput {
  const char* file;
  FREE_IMAGE_FORMAT format;
  int flags;
};
const EightBitInput kEightBitInputs[] = {
    {"page.png", FIF_PNG, 0},    {"page.tif", FIF_TIFF, TIFF_NONE}, {"lzw.tif", FIF_TIFF, TIFF_LZW},
    {"page.pgm", FIF_PGMRAW, 0}, {"page.jpg", FIF_PNG, 0},  // content decides, not the name
    {"page", FIF_PNG, 0},
};

class ConvertsEveryEightBitInput : public testing::TestWithParam<EightBitInput> {};

TEST_P(ConvertsEveryEightBitInput, Case) {
  const EightBitInput& c = GetParam();
  ScopedTempDir dir;
  SavePage(dir / c.file, c.format, c.flags);
  const RunResult run = RunTool({c.file}, dir.path());
  EXPECT_EQ(run.out, "threshold=255\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 0);
  ExpectResult(dir, dir / c.file, 255);
}

INSTANTIATE_TEST_SUITE_P(Cli, ConvertsEveryEightBitInput, testing::ValuesIn(kEightBitInputs),
                         [](const auto& test) { return CaseName(test.param.file); });

TEST(Cli, TheBundledSampleIsSplitAtEightyEight) {
  ScopedTempDir dir;
  const std::string sample = std::string(LUMASPLIT_SOURCE_DIR) + "/samples/cells.png";
  const RunResult run = RunTool({sample}, dir.path());
  EXPECT_EQ(run.out, "threshold=88\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 0);
  ExpectResult(dir, sample, 88);
}

// The first half of a valid file of that format.
void SaveTruncated(FREE_IMAGE_FORMAT format, int flags, const std::string& path) {
  SavePage(path, format, flags);
  const std::string bytes = ReadFile(path);
  WriteFile(path, bytes.substr(0, bytes.size() / 2));
}

void SaveRgbPng(const std::string& path) {
  ImagePtr image(FreeImage_Allocate(5, 4, 24));
  Save(image.get(), FIF_PNG, path);
}

void SaveGrey16Png(const std::string& path) {
  ImagePtr image(FreeImage_AllocateT(FIT_UINT16, 5, 4, 16));
  Save(image.get(), FIF_PNG, path);
}

void SaveOneBitPng(const std::string& path) {
  ImagePtr image(FreeImage_Allocate(5, 4, 1));
  Save(image.get(), FIF_PNG, path);
}

// Inputs that make nothing: no run may touch filtered.tif.
struct Failure {
  std::vector<std::string> args;
  std::function<void(const ScopedTempDir&)> make_input;
  std::string out;
};
const char* const kUsage = "Usage : lumasplit <input_file>\n";
void NoInput(const ScopedTempDir&) {}
const Failure kFailures[] = {
    {{}, NoInput, kUsage},
    {{"a.png", "b.png"}, NoInput, kUsage},
    {{"missing"}, NoInput, ""},
    {{"missing.nosuchformat"}, NoInput, ""},
    // A format the library names but cannot read: nothing to try.
    {{"missing.g3"}, NoInput, ""},
    {{"fax.g3"}, [](const ScopedTempDir& d) { WriteFile(d / "fax.g3", "no known signature"); }, ""},
    {{"x.png"},
     NoInput,
     Block("PNG", "FreeImage_Load: failed to open file x.png") + "File \"x.png\" not found.\n"},
    {{"100%s%d%%n.png"},
     NoInput,
     Block("PNG", "FreeImage_Load: failed to open file 100%s%d%%n.png") +
         "File \"100%s%d%%n.png\" not found.\n"},
    {{"bad.png"},
     [](const ScopedTempDir& d) { SaveTruncated(FIF_PNG, 0, d / "bad.png"); },
     Block("PNG", "Read error: invalid or corrupted PNG file") + "File \"bad.png\" not found.\n"},
    {{"bad.jpg"},
     [](const ScopedTempDir& d) { SaveTruncated(FIF_JPEG, 0, d / "bad.jpg"); },
     Block("JPEG", "Premature end of JPEG file") +
         Block("JPEG", "Invalid JPEG file structure: missing SOS marker") +
         "File \"bad.jpg\" not found.\n"},
    {{"bad.tif"},
     [](const ScopedTempDir& d) { SaveTruncated(FIF_TIFF, TIFF_NONE, d / "bad.tif"); },
     Block("TIFF", "Error while opening TIFF: data is invalid") + "File \"bad.tif\" not found.\n"},
    {{"bad-lzw.tif"},
     [](const ScopedTempDir& d) { SaveTruncated(FIF_TIFF, TIFF_LZW, d / "bad-lzw.tif"); },
     Block("TIFF", "Error while opening TIFF: data is invalid") +
         "File \"bad-lzw.tif\" not found.\n"},
    {{"rgb.png"},
     [](const ScopedTempDir& d) { SaveRgbPng(d / "rgb.png"); },
     "Unsupported color mode.\n"},
    {{"grey16.png"},
     [](const ScopedTempDir& d) { SaveGrey16Png(d / "grey16.png"); },
     "Unsupported color mode.\n"},
    {{"mono.png"},
     [](const ScopedTempDir& d) { SaveOneBitPng(d / "mono.png"); },
     "Unsupported color mode.\n"},
};

class FailuresPrintTheirLineExitOneAndWriteNothing : public testing::TestWithParam<Failure> {};

TEST_P(FailuresPrintTheirLineExitOneAndWriteNothing, Case) {
  const Failure& c = GetParam();
  ScopedTempDir dir;
  c.make_input(dir);
  WriteFile(dir / "filtered.tif", kExisting);
  const RunResult run = RunTool(c.args, dir.path());
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(ReadFile(dir / "filtered.tif"), kExisting);
}

INSTANTIATE_TEST_SUITE_P(Cli, FailuresPrintTheirLineExitOneAndWriteNothing,
                         testing::ValuesIn(kFailures), [](const auto& test) {
                           const std::vector<std::string>& args = test.param.args;
                           std::string label = args.empty() ? "no argument" : args[0];
                           for (std::size_t i = 1; i < args.size(); ++i) label += " " + args[i];
                           return CaseName(label);
                         });

struct FailedSave {
  const char* name;
  std::function<void(const ScopedTempDir&)> block_output;
  std::string diagnostic;
};
const FailedSave kFailedSaves[] = {
    {"a folder named filtered.tif",
     [](const ScopedTempDir& d) { std::filesystem::create_directory(d / "filtered.tif"); },
     Block("TIFF", "FreeImage_Save: failed to open file filtered.tif")},
    // FreeImage reports this save as a success; libtiff's error says otherwise.
    {"a full disk",
     [](const ScopedTempDir& d) {
       std::filesystem::create_symlink("/dev/full", d / "filtered.tif");
     },
     Block("TIFF", "TIFFWriteDirectoryTagData: IO error writing tag data.")},
};

class FailedSavesExitOne : public testing::TestWithParam<FailedSave> {};

TEST_P(FailedSavesExitOne, Case) {
  const FailedSave& c = GetParam();
  ScopedTempDir dir;
  SavePage(dir / "page.png");
  c.block_output(dir);
  const RunResult run = RunTool({"page.png"}, dir.path());
  EXPECT_EQ(run.out, "threshold=255\n" + c.diagnostic);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 1);
}

INSTANTIATE_TEST_SUITE_P(Cli, FailedSavesExitOne, testing::ValuesIn(kFailedSaves),
                         [](const auto& test) { return CaseName(test.param.name); });

// Output that cannot be written fails the run, said in one line on stderr
// as standard tools say it, even when the image was converted and saved; a
// run that printed nothing has lost nothing.
struct LostOutput {
  const char* name;
  std::vector<std::string> args;
  const char* err;
};
const char* const kNoSpace = "lumasplit: standard output: No space left on device\n";
const LostOutput kLostOutputs[] = {
    {"a converted image", {"page.png"}, kNoSpace},
    {"an unsupported image", {"rgb.png"}, kNoSpace},
    {"no argument", {}, kNoSpace},
    {"a file in no known format, which prints nothing", {"missing"}, ""},
};

class LostStandardOutputFailsTheRun : public testing::TestWithParam<LostOutput> {};

TEST_P(LostStandardOutputFailsTheRun, Case) {
  const LostOutput& c = GetParam();
  ScopedTempDir dir;
  SavePage(dir / "page.png");
  SaveRgbPng(dir / "rgb.png");
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  const RunResult run = RunTool(c.args, dir.path(), {.stdout_fd = full});
  close(full);
  EXPECT_EQ(run.err, c.err);
  EXPECT_EQ(run.exit_code, 1);
  if (c.args == std::vector<std::string>{"page.png"}) ExpectResult(dir, dir / "page.png", 255);
}

INSTANTIATE_TEST_SUITE_P(Cli, LostStandardOutputFailsTheRun, testing::ValuesIn(kLostOutputs),
                         [](const auto& test) { return CaseName(test.param.name); });

// A pipe whose reader is gone ends the run by SIGPIPE, as it ends any
// program.
TEST(Cli, AClosedPipeEndsTheRunBySigpipe) {
  ScopedTempDir dir;
  SavePage(dir / "page.png");
  int pipe_ends[2];
  ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
  close(pipe_ends[0]);
  const RunResult run = RunTool({"page.png"}, dir.path(), {.stdout_fd = pipe_ends[1]});
  close(pipe_ends[1]);
  EXPECT_EQ(run.signal, SIGPIPE);
  EXPECT_EQ(run.err, "");
  ExpectResult(dir, dir / "page.png", 255);
}

// An unusual name, and how the tool shows it: as typed, but for control
// bytes and bytes that are not UTF-8, each shown as \xhh.
struct UnusualName {
  const char* name;
  const char* shown;
};

void PrintTo(const UnusualName& c, std::ostream* out) { *out << c.shown; }

const UnusualName kUnusualNames[] = {
    {"with space.png", "with space.png"},
    {"quote\"and'apostrophe.png", "quote\"and'apostrophe.png"},
    {"new\nline.png", "new\\x0aline.png"},
    {"-leading-dash.png", "-leading-dash.png"},
    {"not-utf8-\xff\xfe.png", "not-utf8-\\xff\\xfe.png"},
    {"$(touch pwned).png", "$(touch pwned).png"},
    {"title-\x1b]2;pwned\x07.png", "title-\\x1b]2;pwned\\x07.png"},
    {"caf\xc3\xa9-\xc3\xbc.png", "caf\xc3\xa9-\xc3\xbc.png"},
};

class PathsReachTheLibraryUnchanged : public testing::TestWithParam<UnusualName> {};

TEST_P(PathsReachTheLibraryUnchanged, Case) {
  const UnusualName& c = GetParam();
  ScopedTempDir dir;
  SavePage(dir / c.name);
  const RunResult found = RunTool({c.name}, dir.path());
  EXPECT_EQ(found.out, "threshold=255\n");
  EXPECT_EQ(found.exit_code, 0);

  const RunResult lost = RunTool({std::string("missing ") + c.name}, dir.path());
  const std::string shown = std::string("missing ") + c.shown;
  EXPECT_EQ(lost.out, Block("PNG", "FreeImage_Load: failed to open file " + shown) + "File \"" +
                          shown + "\" not found.\n");
  EXPECT_EQ(lost.exit_code, 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
}

INSTANTIATE_TEST_SUITE_P(Cli, PathsReachTheLibraryUnchanged, testing::ValuesIn(kUnusualNames),
                         [](const auto& test) { return CaseName(test.param.name); });

// The input named by a descriptor the caller opened for it: the tool keeps
// that one open, so the name still leads to the file.
TEST(Cli, AnInputNamedByItsDescriptorIsRead) {
  ScopedTempDir dir;
  SavePage(dir / "page.png");
  const int page = open((dir / "page.png").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(page, 0);
  const RunResult by_number =
      RunTool({"/dev/fd/" + std::to_string(page)}, dir.path(), {.inherited_fds = {page}});
  EXPECT_EQ(by_number.out, "threshold=255\n");
  EXPECT_EQ(by_number.exit_code, 0);
  const RunResult on_stdin = RunTool({"/dev/stdin"}, dir.path(), {.stdin_fd = page});
  EXPECT_EQ(on_stdin.out, "threshold=255\n");
  EXPECT_EQ(on_stdin.exit_code, 0);
  close(page);
  ExpectResult(dir, dir / "page.png", 255);
}

// FreeImage's messages can carry a file's own bytes: an XPM colour name, an
// OpenEXR attribute name. None of them reaches the terminal raw, nor
// breaks the message's line.
TEST(Cli, ControlBytesFromAFileAreShownEscaped) {
  struct Case {
    const char* file;
    std::string bytes;
    std::string out;
  };
  const std::string hostile = "\x1b]2;PWN\x07\nX";
  const std::string shown = "\\x1b]2;PWN\\x07\\x0aX";
  // An attribute twice, with two types: OpenEXR names it in its refusal.
  const auto attribute = [&](const char* type) {
    return hostile + '\0' + type + '\0' + std::string("\x04\0\0\0\0\0\0\0", 8);
  };
  const Case cases[] = {
      {"colour.xpm", "/* XPM */{\"1 1 1 1\",\"a c " + hostile + "\"}",
       Block("XPM", "Unknown color name 'a c " + shown + "'") + "File \"colour.xpm\" not found.\n"},
      {"attribute.exr",
       std::string("\x76\x2f\x31\x01\x02\0\0\0", 8) + attribute("int") + attribute("float"),
       Block("EXR", "Cannot read image file \"\". Unexpected type for image attribute \"" + shown +
                        "\".") +
           "File \"attribute.exr\" not found.\n"},
  };
  for (const Case& c : cases) {
    ScopedTempDir dir;
    WriteFile(dir / c.file, c.bytes);
    const RunResult run = RunTool({c.file}, dir.path());
    EXPECT_EQ(run.out, c.out) << c.file;
    EXPECT_EQ(run.exit_code, 1) << c.file;
  }
}

// FreeImage's "failed to open file PATH" fits its message buffer up to a
// path of 475 bytes; longer ones are left out, every other line stays.
constexpr std::size_t kLongestReported = 475;
// The TIFF reader seeks through the file, the PNG reader only reads on.
enum class Input { kImage, kTiff, kTruncatedPng, kMissing };
struct LongPath {
  std::size_t length;
  const char* name;
  Input input;
};
const LongPath kLongPaths[] = {
    {400, "page.png", Input::kImage},        {476, "page.png", Input::kImage},
    {4000, "page.png", Input::kImage},       {476, "page", Input::kImage},
    {3000, "page", Input::kImage},           {400, "page.tif", Input::kTiff},
    {535, "page.tif", Input::kTiff},         {4000, "page", Input::kTiff},
    {1000, "bad.png", Input::kTruncatedPng}, {400, "gone.png", Input::kMissing},
    {475, "gone.png", Input::kMissing},      {476, "gone.png", Input::kMissing},
    {1000, "gone.png", Input::kMissing},     {5000, "gone.png", Input::kMissing},
    {476, "gone", Input::kMissing},          {5000, "gone", Input::kMissing},
};

class PathsOfAnyLengthLoadOrFailCleanly : public testing::TestWithParam<LongPath> {};

TEST_P(PathsOfAnyLengthLoadOrFailCleanly, Case) {
  const LongPath& c = GetParam();
  ScopedTempDir dir;
  const bool exists = c.input != Input::kMissing;
  const std::string path = PathOfLength(dir, c.length, c.name, exists);
  ASSERT_EQ(path.size(), c.length);
  if (c.input == Input::kImage) SavePage(path);
  if (c.input == Input::kTiff) SavePage(path, FIF_TIFF, TIFF_NONE);
  if (c.input == Input::kTruncatedPng) SaveTruncated(FIF_PNG, 0, path);
  const RunResult run = RunTool({path}, dir.path());

  const std::string not_found = "File \"" + path + "\" not found.\n";
  std::string expected = not_found;
  if (c.input == Input::kImage || c.input == Input::kTiff) expected = "threshold=255\n";
  if (c.input == Input::kTruncatedPng) {
    expected = Block("PNG", "Read error: invalid or corrupted PNG file") + not_found;
  }
  if (c.input == Input::kMissing && c.length <= kLongestReported) {
    expected = Block("PNG", "FreeImage_Load: failed to open file " + path) + not_found;
  }
  if (c.input == Input::kMissing && std::string(c.name).find('.') == std::string::npos) {
    expected = "";  // no format from the content or the name
  }
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, "");
  const bool loads = c.input == Input::kImage || c.input == Input::kTiff;
  EXPECT_EQ(run.exit_code, loads ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Cli, PathsOfAnyLengthLoadOrFailCleanly, testing::ValuesIn(kLongPaths),
                         [](const auto& test) {
                           return CaseName(std::to_string(test.param.length) + " bytes " +
                                           test.param.name);
                         });

TEST(Cli, ASaveThatRunsOutOfMemoryShowsOneDiagnostic) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer cannot run in a small address space";
  if (std::getenv("LUMASPLIT_TOOL_WRAPPER") != nullptr) GTEST_SKIP() << "runs under a wrapper";
  // Every one of the 4,000 rows fails alike once libtiff's buffer cannot be
  // allocated; the output must not repeat it.
  ScopedTempDir dir;
  ImagePtr image = MakeGreyImage(
      4000, 4000, [](unsigned x, unsigned y) { return static_cast<std::uint8_t>(x * 7 + y); });
  Save(image.get(), FIF_PNG, dir / "big.png");
  image.reset();

  // The smallest cap under which the image loads and converts (found by
  // bisection), then upwards in steps until the save succeeds: the caps in
  // between make the save itself fail.
  unsigned low = 8 * 1024;
  unsigned high = 1024 * 1024;
  while (high - low > 64) {
    const unsigned middle = (low + high) / 2;
    const bool converts =
        RunTool({"big.png"}, dir.path(), {.memory_limit_kib = middle}).out.rfind("threshold=", 0) ==
        0;
    (converts ? high : low) = middle;
  }
  int failed_saves = 0;
  for (unsigned kib = high; kib < high + 16 * 1024; kib += 256) {
    const RunResult run = RunTool({"big.png"}, dir.path(), {.memory_limit_kib = kib});
    if (run.exit_code == 0) break;
    if (run.out.rfind("threshold=", 0) != 0) continue;
    ++failed_saves;
    const std::size_t block = run.out.find("\n*** TIFF Format\n");
    EXPECT_NE(block, std::string::npos) << kib << " KiB: " << run.out.substr(0, 300);
    EXPECT_EQ(run.out.find("\n*** ", block + 1), std::string::npos)
        << kib << " KiB: more than one diagnostic: " << run.out.substr(0, 300);
    EXPECT_EQ(run.exit_code, 1) << kib << " KiB";
    EXPECT_EQ(run.err, "") << kib << " KiB";
  }
  EXPECT_GT(failed_saves, 0) << "no cap between " << high << " KiB and the first save";
}

}  // namespace
