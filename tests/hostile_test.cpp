// Damaged, hostile and huge inputs, end to end: every run ends within a
// bound in a clean success or a clean failure, and nothing is lost.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "support.h"

namespace {

constexpr const char* kExisting = "an earlier result that no failed run may touch";
// A 64 x 64 image takes milliseconds; anything near this bound is a hang.
constexpr unsigned kTimeoutSeconds = 5;

// What every run must end in: exit 0 with a valid 1-bit filtered.tif, or
// exit 1 with the earlier filtered.tif as it was. A crash or hang is only
// excused when FreeImage alone does the same on the same file; it is then
// reported as the library's and `library_faults` counts it.
void ExpectCleanOutcome(const ScopedTempDir& dir, const std::string& input,
                        const std::string& label, int& library_faults) {
  WriteFile(dir / "filtered.tif", kExisting);
  const RunResult run = RunTool({input}, dir.path(), kTimeoutSeconds);
  if (run.exit_code == 0) {
    EXPECT_NE(run.out.find("threshold="), std::string::npos) << label;
    ImagePtr output(FreeImage_Load(FIF_TIFF, (dir / "filtered.tif").c_str()));
    ASSERT_NE(output, nullptr) << label;
    EXPECT_EQ(FreeImage_GetBPP(output.get()), 1u) << label;
    EXPECT_GT(FreeImage_GetWidth(output.get()), 0u) << label;
    EXPECT_GT(FreeImage_GetHeight(output.get()), 0u) << label;
    return;
  }
  EXPECT_EQ(ReadFile(dir / "filtered.tif"), kExisting) << label;
  if (run.exit_code == 1) return;
  ASSERT_TRUE(LibraryAloneCrashes(dir / input, kTimeoutSeconds))
      << label << ": the tool ended by signal " << run.signal << " but FreeImage alone does not\n"
      << run.out << run.err;
  ++library_faults;
  std::printf("library fault: %s (signal %d)\n", label.c_str(), run.signal);
}

void AppendLittle16(std::string& bytes, unsigned value) {
  bytes += static_cast<char>(value & 0xFF);
  bytes += static_cast<char>(value >> 8);
}

void AppendBig16(std::string& bytes, unsigned value) {
  bytes += static_cast<char>(value >> 8);
  bytes += static_cast<char>(value & 0xFF);
}

void AppendBig32(std::string& bytes, unsigned value) {
  AppendBig16(bytes, value >> 16);
  AppendBig16(bytes, value & 0xFFFF);
}

std::uint8_t Level(unsigned x, unsigned y) {
  return static_cast<std::uint8_t>((x * 7 + y * 13) ^ (x * y));
}

// FreeImage reads PCX but cannot write it: an 8-bit PCX, each byte as a
// run of one, then the 256-entry palette.
std::string PcxFile(unsigned size) {
  std::string bytes;
  bytes += "\x0A\x05\x01\x08";
  for (const unsigned value : {0u, 0u, size - 1, size - 1, 72u, 72u}) AppendLittle16(bytes, value);
  bytes.append(48 + 1, '\0');
  bytes += '\x01';              // planes
  AppendLittle16(bytes, size);  // bytes per line
  AppendLittle16(bytes, 2);     // greyscale palette
  bytes.resize(128, '\0');
  for (unsigned y = 0; y < size; ++y) {
    for (unsigned x = 0; x < size; ++x) {
      bytes += '\xC1';
      bytes += static_cast<char>(Level(x, y));
    }
  }
  bytes += '\x0C';
  for (unsigned level = 0; level < 256; ++level) bytes.append(3, static_cast<char>(level));
  return bytes;
}

// Nor SGI: an uncompressed one-channel SGI image, rows bottom to top.
std::string SgiFile(unsigned size) {
  std::string bytes;
  AppendBig16(bytes, 474);
  bytes += '\x00';  // verbatim
  bytes += '\x01';  // one byte per channel
  for (const unsigned value : {2u, size, size, 1u}) AppendBig16(bytes, value);
  AppendBig32(bytes, 0);
  AppendBig32(bytes, 255);
  bytes.resize(512, '\0');
  for (unsigned y = size; y-- > 0;) {
    for (unsigned x = 0; x < size; ++x) bytes += static_cast<char>(Level(x, y));
  }
  return bytes;
}

struct Container {
  const char* name;
  const char* extension;
  FREE_IMAGE_FORMAT format;  // FIF_UNKNOWN: written here by hand
  unsigned bpp;              // what FreeImage is given to save
  int flags;
};

// A small valid file of the container, 64 x 64 (a size every format takes:
// ICO wants a square, JPEG 2000 enough pixels for its resolution levels).
std::string ValidFile(const Container& c, const ScopedTempDir& dir) {
  constexpr unsigned kSize = 64;
  if (std::string(c.extension) == "pcx") return PcxFile(kSize);
  if (std::string(c.extension) == "sgi") return SgiFile(kSize);
  ImagePtr grey = MakeGreyImage(kSize, kSize, Level);
  ImagePtr image(c.bpp == 24 ? FreeImage_ConvertTo24Bits(grey.get()) : FreeImage_Clone(grey.get()));
  const std::string path = dir / (std::string("valid.") + c.extension);
  EXPECT_TRUE(FreeImage_Save(c.format, image.get(), path.c_str(), c.flags)) << c.name;
  return ReadFile(path);
}

void PrintTo(const Container& c, std::ostream* out) { *out << c.name; }

class DamagedFiles : public testing::TestWithParam<Container> {};

TEST_P(DamagedFiles, EndCleanly) {
  const Container& c = GetParam();
  ScopedTempDir dir;
  const std::string valid = ValidFile(c, dir);
  ASSERT_GT(valid.size(), 16u);
  const std::string input = std::string("input.") + c.extension;

  int library_faults = 0;
  WriteFile(dir / input, valid);
  ExpectCleanOutcome(dir, input, std::string(c.name) + " intact", library_faults);

  std::vector<std::pair<std::string, std::string>> variants;
  for (int part = 1; part < 20; ++part) {
    const std::size_t size = valid.size() * part / 20;
    variants.emplace_back("truncated to " + std::to_string(size), valid.substr(0, size));
  }
  variants.emplace_back("last byte cut", valid.substr(0, valid.size() - 1));
  std::mt19937 random(std::hash<std::string>{}(c.name) & 0xFFFFFFFFu);
  for (int round = 0; round < 30; ++round) {
    std::string damaged = valid;
    // Half the rounds aim at the header, where the sizes and offsets are.
    const std::size_t span =
        round % 2 == 0 ? std::min<std::size_t>(valid.size(), 64) : valid.size();
    const int count = 1 + round % 4;
    for (int i = 0; i < count; ++i) damaged[random() % span] = static_cast<char>(random());
    variants.emplace_back("overwrite round " + std::to_string(round), damaged);
  }

  for (const auto& [what, bytes] : variants) {
    WriteFile(dir / input, bytes);
    ExpectCleanOutcome(dir, input, std::string(c.name) + " " + what, library_faults);
  }
  RecordProperty("library_faults", library_faults);
}

INSTANTIATE_TEST_SUITE_P(
    EveryContainer, DamagedFiles,
    testing::Values(
        Container{"PNG", "png", FIF_PNG, 8, 0}, Container{"JPEG", "jpg", FIF_JPEG, 8, 0},
        Container{"TIFF", "tif", FIF_TIFF, 8, TIFF_NONE},
        Container{"TIFF_LZW", "tif", FIF_TIFF, 8, TIFF_LZW}, Container{"BMP", "bmp", FIF_BMP, 8, 0},
        Container{"GIF", "gif", FIF_GIF, 8, 0}, Container{"PGM", "pgm", FIF_PGMRAW, 8, 0},
        Container{"TGA", "tga", FIF_TARGA, 8, 0},
        // FreeImage writes WebP and PSD in colour only.
        Container{"WebP", "webp", FIF_WEBP, 24, 0}, Container{"J2K", "j2k", FIF_J2K, 8, 0},
        Container{"JP2", "jp2", FIF_JP2, 8, 0}, Container{"PSD", "psd", FIF_PSD, 24, 0},
        Container{"ICO", "ico", FIF_ICO, 8, 0}, Container{"PCX", "pcx", FIF_UNKNOWN, 8, 0},
        Container{"SGI", "sgi", FIF_UNKNOWN, 8, 0}),
    [](const testing::TestParamInfo<Container>& param) { return std::string(param.param.name); });

// A PNG whose header claims `width` x `height` grey pixels, followed by
// `rows` rows of zeros; with fewer rows than the height the file ends early.
void WritePng(const std::string& path, png_uint_32 width, png_uint_32 height, png_uint_32 rows) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  ASSERT_EQ(setjmp(png_jmpbuf(png)), 0);
  png_init_io(png, file);
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(width, 0);
  for (png_uint_32 y = 0; y < rows; ++y) png_write_row(png, row.data());
  if (rows == height) {
    png_write_end(png, nullptr);
  } else {
    png_write_flush(png);
  }
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

TEST(HostileFiles, FailQuicklyWithoutLargeAllocations) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
  };
  const Case cases[] = {
      {"huge.png", [](const std::string& p) { WritePng(p, 1000000, 1000000, 1); }},
      {"huge.pgm",
       [](const std::string& p) { WriteFile(p, "P5\n2000000000 2000000000\n255\n\x01\x02\x03"); }},
      {"zero.pgm", [](const std::string& p) { WriteFile(p, "P5\n0 0\n255\n"); }},
      {"empty", [](const std::string& p) { WriteFile(p, ""); }},
      {"empty.png", [](const std::string& p) { WriteFile(p, ""); }},
      {"folder", [](const std::string& p) { std::filesystem::create_directory(p); }},
      {"folder.png", [](const std::string& p) { std::filesystem::create_directory(p); }},
      {"/dev/null", [](const std::string&) {}},
  };
  for (const Case& c : cases) {
    ScopedTempDir dir;
    const std::string input = c.name[0] == '/' ? c.name : dir / c.name;
    c.make(input);
    WriteFile(dir / "filtered.tif", kExisting);
    const RunResult run = RunTool({input}, dir.path(), kTimeoutSeconds);
    EXPECT_EQ(run.exit_code, 1) << c.name << "\n" << run.out;
    EXPECT_EQ(ReadFile(dir / "filtered.tif"), kExisting) << c.name;
    EXPECT_LT(run.seconds, 5.0) << c.name;
    EXPECT_LT(run.peak_memory_kib, 200 * 1024) << c.name;
  }
}

// 46,341^2 is just past 2^31 pixels, all of one level: a count a 32-bit
// histogram would overflow. Needs about 3 GiB of memory.
TEST(Large, MoreThan2To31PixelsOfOneLevel) {
  constexpr png_uint_32 kSide = 46341;
  ScopedTempDir dir;
  WritePng(dir / "big.png", kSide, kSide, kSide);
  const RunResult run = RunTool({"big.png"}, dir.path(), 300);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "threshold=0\n");

  ImagePtr output(FreeImage_Load(FIF_TIFF, (dir / "filtered.tif").c_str()));
  ASSERT_NE(output, nullptr);
  ASSERT_EQ(FreeImage_GetBPP(output.get()), 1u);
  ASSERT_EQ(FreeImage_GetWidth(output.get()), kSide);
  ASSERT_EQ(FreeImage_GetHeight(output.get()), kSide);
  const RGBQUAD* palette = FreeImage_GetPalette(output.get());
  const bool white_is_one = palette[1].rgbRed == 255;
  const BYTE white = white_is_one ? 0xFF : 0x00;
  const BYTE last_mask = static_cast<BYTE>(0xFF00u >> (kSide % 8));
  for (unsigned y = 0; y < kSide; ++y) {
    const BYTE* row = FreeImage_GetScanLine(output.get(), static_cast<int>(y));
    for (unsigned i = 0; i < kSide / 8; ++i) ASSERT_EQ(row[i], white) << "row " << y;
    ASSERT_EQ(row[kSide / 8] & last_mask, white & last_mask) << "row " << y;
  }
}

}  // namespace
