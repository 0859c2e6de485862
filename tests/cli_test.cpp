// End to end: the built binary, run in a fresh folder on files written here.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support.h"

namespace {

void Save(FIBITMAP* image, FREE_IMAGE_FORMAT format, const std::string& path, int flags = 0) {
  ASSERT_TRUE(FreeImage_Save(format, image, path.c_str(), flags)) << path;
}

void SavePattern(FREE_IMAGE_FORMAT format, const std::string& path, int flags = 0) {
  ImagePtr image = MakeGreyImage(13, 3, Pattern13x3);
  FreeImage_SetDotsPerMeterX(image.get(), 2835);
  FreeImage_SetDotsPerMeterY(image.get(), 11811);
  Save(image.get(), format, path, flags);
}

// Checks filtered.tif in `dir` against the input at `input_path`, both read
// back through the library: white exactly where the input is >= threshold.
void ExpectResult(const ScopedTempDir& dir, const std::string& input_path, int threshold) {
  ImagePtr input(FreeImage_Load(FreeImage_GetFileType(input_path.c_str()), input_path.c_str()));
  ImagePtr output(FreeImage_Load(FIF_TIFF, (dir / "filtered.tif").c_str()));
  ASSERT_NE(input, nullptr);
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(FreeImage_GetBPP(output.get()), 1u);
  const unsigned width = FreeImage_GetWidth(input.get());
  const unsigned height = FreeImage_GetHeight(input.get());
  EXPECT_EQ(FreeImage_GetWidth(output.get()), width);
  EXPECT_EQ(FreeImage_GetHeight(output.get()), height);
  EXPECT_EQ(FreeImage_GetDotsPerMeterX(output.get()), FreeImage_GetDotsPerMeterX(input.get()));
  EXPECT_EQ(FreeImage_GetDotsPerMeterY(output.get()), FreeImage_GetDotsPerMeterY(input.get()));
  const RGBQUAD* palette = FreeImage_GetPalette(output.get());
  EXPECT_EQ(palette[0].rgbRed | palette[0].rgbGreen | palette[0].rgbBlue, 0);
  EXPECT_EQ(palette[1].rgbRed & palette[1].rgbGreen & palette[1].rgbBlue, 255);
  for (unsigned y = 0; y < height; ++y) {
    const BYTE* row = FreeImage_GetScanLine(input.get(), static_cast<int>(y));
    std::vector<bool> expected;
    for (unsigned x = 0; x < width; ++x) expected.push_back(row[x] >= threshold);
    ASSERT_EQ(BitRow(output.get(), y), expected) << "stored row " << y;
  }
}

TEST(Cli, ConvertsEveryEightBitInput) {
  struct Case {
    const char* file;
    FREE_IMAGE_FORMAT format;
    int flags;
  };
  const Case cases[] = {
      {"page.png", FIF_PNG, 0},
      {"page.tif", FIF_TIFF, TIFF_NONE},
      {"lzw.tif", FIF_TIFF, TIFF_LZW},
      {"page.pgm", FIF_PGMRAW, 0},
      {"page.jpg", FIF_PNG, 0},  // content decides, not the name
      {"page", FIF_PNG, 0},
  };
  for (const Case& c : cases) {
    ScopedTempDir dir;
    SavePattern(c.format, dir / c.file, c.flags);
    const RunResult run = RunTool({c.file}, dir.path());
    EXPECT_EQ(run.out, "threshold=255\n") << c.file;
    EXPECT_EQ(run.err, "") << c.file;
    EXPECT_EQ(run.exit_code, 0) << c.file;
    ExpectResult(dir, dir / c.file, 255);
  }
}

TEST(Cli, NaturalImageIsSplitAtItsThreshold) {
  ScopedTempDir dir;
  ImagePtr image = MakeGreyImage(61, 47, [](unsigned x, unsigned y) {
    const unsigned light = x * 2 + y;
    const bool ink = (x / 5 + y / 4) % 3 == 0;
    return static_cast<std::uint8_t>(ink ? 30 + light / 3 : 150 + light / 2 + (x * y) % 7);
  });
  Save(image.get(), FIF_PNG, dir / "scan.png");
  const RunResult run = RunTool({dir / "scan.png"}, dir.path());
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(run.err, "");
  ASSERT_EQ(run.out.rfind("threshold=", 0), 0u) << run.out;
  const int threshold = std::stoi(run.out.substr(10));
  EXPECT_EQ(run.out, "threshold=" + std::to_string(threshold) + "\n");
  ExpectResult(dir, dir / "scan.png", threshold);
}

// The first half of a valid file of that format.
void SaveTruncated(FREE_IMAGE_FORMAT format, int flags, const std::string& path) {
  SavePattern(format, path, flags);
  const std::string bytes = ReadFile(path);
  WriteFile(path, bytes.substr(0, bytes.size() / 2));
}

// The block the library's message callback prints for one diagnostic.
std::string Block(const std::string& format, const std::string& message) {
  return "\n*** " + format + " Format\n" + message + " ***\n";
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

TEST(Cli, FailuresPrintTheirLineExitOneAndWriteNothing) {
  struct Case {
    std::vector<std::string> args;
    std::function<void(const ScopedTempDir&)> make_input;
    std::string out;
  };
  const auto none = [](const ScopedTempDir&) {};
  const std::string usage = "Usage : lumasplit <input_file>\n";
  const Case cases[] = {
      {{}, none, usage},
      {{"a.png", "b.png"}, none, usage},
      {{"missing"}, none, ""},
      {{"missing.nosuchformat"}, none, ""},
      {{"x.png"},
       none,
       Block("PNG", "FreeImage_Load: failed to open file x.png") + "File \"x.png\" not found.\n"},
      {{"100%s%d%%n.png"},
       none,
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
       Block("TIFF", "Error while opening TIFF: data is invalid") +
           "File \"bad.tif\" not found.\n"},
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
  for (const Case& c : cases) {
    const std::string label = c.args.empty() ? "(no argument)" : c.args[0];
    ScopedTempDir dir;
    c.make_input(dir);
    WriteFile(dir / "filtered.tif", kExisting);
    const RunResult run = RunTool(c.args, dir.path());
    EXPECT_EQ(run.out, c.out) << label;
    EXPECT_EQ(run.err, "") << label;
    EXPECT_EQ(run.exit_code, 1) << label;
    EXPECT_EQ(ReadFile(dir / "filtered.tif"), kExisting) << label;
  }
}

TEST(Cli, FailedSavesExitOne) {
  struct Case {
    const char* name;
    std::function<void(const ScopedTempDir&)> block_output;
    std::string diagnostic;
  };
  const Case cases[] = {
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
  for (const Case& c : cases) {
    ScopedTempDir dir;
    SavePattern(FIF_PNG, dir / "page.png");
    c.block_output(dir);
    const RunResult run = RunTool({"page.png"}, dir.path());
    EXPECT_EQ(run.out, "threshold=255\n" + c.diagnostic) << c.name;
    EXPECT_EQ(run.err, "") << c.name;
    EXPECT_EQ(run.exit_code, 1) << c.name;
  }
}

TEST(Cli, PathsReachTheLibraryAndTheMessageUnchanged) {
  const char* const names[] = {
      "with space.png",    "quote\"and'apostrophe.png", "new\nline.png",
      "-leading-dash.png", "not-utf8-\xff\xfe.png",     "$(touch pwned).png",
  };
  for (const std::string name : names) {
    ScopedTempDir dir;
    SavePattern(FIF_PNG, dir / name);
    const RunResult found = RunTool({name}, dir.path());
    EXPECT_EQ(found.out, "threshold=255\n") << name;
    EXPECT_EQ(found.exit_code, 0) << name;

    const std::string missing = "missing " + name;
    const RunResult lost = RunTool({missing}, dir.path());
    EXPECT_EQ(lost.out, Block("PNG", "FreeImage_Load: failed to open file " + missing) + "File \"" +
                            missing + "\" not found.\n")
        << name;
    EXPECT_EQ(lost.exit_code, 1) << name;
    EXPECT_FALSE(std::filesystem::exists(dir / "pwned")) << name;
  }
}

}  // namespace
