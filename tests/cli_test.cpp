// End to end: the built binary, run in a fresh folder on files written here.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support.h"

namespace {

constexpr const char* kExisting = "an earlier result that no failed run may touch";

void Save(FIBITMAP* image, FREE_IMAGE_FORMAT format, const std::string& path) {
  ASSERT_TRUE(FreeImage_Save(format, image, path.c_str(), 0)) << path;
}

void SavePattern(FREE_IMAGE_FORMAT format, const std::string& path) {
  ImagePtr image = MakeGreyImage(13, 3, Pattern13x3);
  FreeImage_SetDotsPerMeterX(image.get(), 2835);
  FreeImage_SetDotsPerMeterY(image.get(), 11811);
  Save(image.get(), format, path);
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
  };
  const Case cases[] = {
      {"page.png", FIF_PNG},
      {"page.tif", FIF_TIFF},
      {"page.pgm", FIF_PGMRAW},
      {"page.jpg", FIF_PNG},  // content decides, not the name
      {"page", FIF_PNG},
  };
  for (const Case& c : cases) {
    ScopedTempDir dir;
    SavePattern(c.format, dir / c.file);
    const RunResult run = RunTool({c.file}, dir.path());
    EXPECT_EQ(run.out, "threshold=255\n") << c.file;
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
  ASSERT_EQ(run.out.rfind("threshold=", 0), 0u) << run.out;
  const int threshold = std::stoi(run.out.substr(10));
  EXPECT_EQ(run.out, "threshold=" + std::to_string(threshold) + "\n");
  ExpectResult(dir, dir / "scan.png", threshold);
}

void SaveTruncatedPng(const std::string& path) {
  SavePattern(FIF_PNG, path);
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
      {{"x.png"}, none, "File \"x.png\" not found.\n"},
      {{"100%s%d%%n.png"}, none, "File \"100%s%d%%n.png\" not found.\n"},
      {{"bad.png"}, [](const ScopedTempDir& d) { SaveTruncatedPng(d / "bad.png"); },
       "File \"bad.png\" not found.\n"},
      {{"rgb.png"}, [](const ScopedTempDir& d) { SaveRgbPng(d / "rgb.png"); },
       "Unsupported color mode.\n"},
      {{"grey16.png"}, [](const ScopedTempDir& d) { SaveGrey16Png(d / "grey16.png"); },
       "Unsupported color mode.\n"},
      {{"mono.png"}, [](const ScopedTempDir& d) { SaveOneBitPng(d / "mono.png"); },
       "Unsupported color mode.\n"},
  };
  for (const Case& c : cases) {
    const std::string label = c.args.empty() ? "(no argument)" : c.args[0];
    ScopedTempDir dir;
    c.make_input(dir);
    WriteFile(dir / "filtered.tif", kExisting);
    const RunResult run = RunTool(c.args, dir.path());
    EXPECT_EQ(run.out, c.out) << label;
    EXPECT_EQ(run.exit_code, 1) << label;
    EXPECT_EQ(ReadFile(dir / "filtered.tif"), kExisting) << label;
  }
}

TEST(Cli, SaveThatCannotHappenExitsOne) {
  ScopedTempDir dir;
  SavePattern(FIF_PNG, dir / "page.png");
  std::filesystem::create_directory(dir / "filtered.tif");
  const RunResult run = RunTool({"page.png"}, dir.path());
  EXPECT_EQ(run.out.rfind("threshold=255\n", 0), 0u) << run.out;
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "filtered.tif"));
}

}  // namespace
