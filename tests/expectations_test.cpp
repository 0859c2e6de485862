// What a user meets beyond the plain case, end to end: the results that look
// wrong at first sight but are what the tool promises, each on a small
// fixture made here.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "container_samples.h"
#include "support.h"

namespace {

// A light page (levels 200 to 239) with a dark box (40 to 69) on an eighth
// of it, as displayed, counted from the top row.
constexpr unsigned kPageWidth = 24;
constexpr unsigned kPageHeight = 16;
std::uint8_t PageWithDarkBox(unsigned x, unsigned y) {
  const bool box = x >= 4 && x < 12 && y >= 3 && y < 9;
  return static_cast<std::uint8_t>(box ? 40 + (x * 5 + y * 11) % 30 : 200 + (x * 7 + y * 3) % 40);
}

// An 8-bit image whose pixel (x, y), counted from the top row as files count,
// is value(x, y): FreeImage keeps the bottom row first.
ImagePtr FromTopRow(unsigned width, unsigned height,
                    const std::function<std::uint8_t(unsigned, unsigned)>& value) {
  return MakeGreyImage(width, height,
                       [&](unsigned x, unsigned y) { return value(x, height - 1 - y); });
}

std::string SavedJpeg(unsigned width, unsigned height,
                      const std::function<std::uint8_t(unsigned, unsigned)>& value) {
  ImagePtr image = FromTopRow(width, height, value);
  FIMEMORY* memory = FreeImage_OpenMemory();
  std::string bytes;
  BYTE* data = nullptr;
  DWORD length = 0;
  if (FreeImage_SaveToMemory(FIF_JPEG, image.get(), memory, 0) != FALSE &&
      FreeImage_AcquireMemory(memory, &data, &length) != FALSE) {
    bytes.assign(reinterpret_cast<const char*>(data), length);
  }
  FreeImage_CloseMemory(memory);
  return bytes;
}

// `jpeg` with an APP1 Exif segment after its JFIF segment whose one field
// is the orientation: 6 tells a viewer to turn the stored image a quarter
// turn clockwise.
std::string WithExifOrientation(const std::string& jpeg, unsigned orientation) {
  std::string exif("Exif\0\0MM\0\x2A\0\0\0\x08", 14);
  AppendBig16(exif, 1);       // fields in the first directory
  AppendBig16(exif, 0x0112);  // Orientation, one SHORT
  AppendBig16(exif, 3);
  exif += std::string("\0\0\0\x01", 4);
  AppendBig16(exif, orientation);
  exif += std::string(6, '\0');  // padding of the value, no next directory
  std::string segment = "\xFF\xE1";
  AppendBig16(segment, static_cast<unsigned>(exif.size()) + 2);
  const std::size_t after_jfif =
      4 + (static_cast<std::size_t>(static_cast<unsigned char>(jpeg[4])) << 8 |
           static_cast<unsigned char>(jpeg[5]));
  return jpeg.substr(0, after_jfif) + segment + exif + jpeg.substr(after_jfif);
}

// An uncompressed BMP with an info header of `header_size` bytes (12 is
// OS/2's, 40 Windows 3's, 52 and 56 the undocumented V2 and V3, 108 V4 and
// 124 V5) and `bits` per pixel: grey levels through a palette at 1, 4 and
// 8 bits, grey as colour at 24.
std::string BmpFile(unsigned header_size, unsigned bits, unsigned width, unsigned height,
                    const std::function<std::uint8_t(unsigned, unsigned)>& value) {
  const unsigned stride = (width * bits + 31) / 32 * 4;
  std::string pixels;
  for (unsigned y = height; y-- > 0;) {  // bottom row first
    std::string row(stride, '\0');
    for (unsigned x = 0; x < width; ++x) {
      const std::uint8_t level = value(x, y);
      if (bits == 24) row.replace(std::size_t{3} * x, 3, 3, static_cast<char>(level));
      if (bits == 8) row[x] = static_cast<char>(level);
      if (bits == 4)
        row[x / 2] = static_cast<char>(row[x / 2] | (level >> 4) << (x % 2 == 0 ? 4 : 0));
      if (bits == 1 && level >= 128) row[x / 8] = static_cast<char>(row[x / 8] | 0x80 >> x % 8);
    }
    pixels += row;
  }
  const unsigned colours = bits <= 8 ? 1u << bits : 0;
  const unsigned entry_size = header_size == 12 ? 3 : 4;
  const unsigned offset = 14 + header_size + colours * entry_size;
  std::string bytes = "BM";
  AppendLittle32(bytes, offset + static_cast<unsigned>(pixels.size()));
  AppendLittle32(bytes, 0);
  AppendLittle32(bytes, offset);
  AppendLittle32(bytes, header_size);
  if (header_size == 12) {
    AppendLittle16(bytes, width);
    AppendLittle16(bytes, height);
    AppendLittle16(bytes, 1);  // planes
    AppendLittle16(bytes, bits);
  } else {
    AppendLittle32(bytes, width);
    AppendLittle32(bytes, height);
    AppendLittle16(bytes, 1);  // planes
    AppendLittle16(bytes, bits);
    for (const unsigned field : {0u, static_cast<unsigned>(pixels.size()), 2835u, 2835u, colours}) {
      AppendLittle32(bytes, field);
    }
    bytes.resize(14 + header_size, '\0');  // no masks, no colour space: all zero
  }
  for (unsigned index = 0; index < colours; ++index) {
    bytes.append(3, static_cast<char>(index * 255 / (colours - 1)));
    if (entry_size == 4) bytes += '\0';
  }
  return bytes + pixels;
}

// Pixel (x, y) of `image`, counted from the top row.
std::uint8_t TopRowPixel(FIBITMAP* image, unsigned x, unsigned y) {
  return FreeImage_GetScanLine(image, static_cast<int>(FreeImage_GetHeight(image) - 1 - y))[x];
}

struct Surprise {
  const char* behaviour;
  const char* file;
  std::function<void(const std::string& path)> make;
  std::string out;
  // Whether pixel (x, y) of filtered.tif, counted from the top, is white,
  // given the input as FreeImage decodes it; null when the run must fail
  // and leave filtered.tif alone.
  std::function<bool(FIBITMAP* input, unsigned x, unsigned y)> white;
};
// A 16 x 16 PNG of the one `level`.
std::function<void(const std::string&)> UniformPng(std::uint8_t level) {
  return [level](const std::string& path) {
    const ImagePtr image = FromTopRow(16, 16, [level](unsigned, unsigned) { return level; });
    FreeImage_Save(FIF_PNG, image.get(), path.c_str(), 0);
  };
}

bool AllWhite(FIBITMAP*, unsigned, unsigned) { return true; }

const Surprise kSurprises[] = {
    // Every split between two levels scores 0, as does putting both on
    // one side; the lowest candidate wins, and every level is >= 0.
    {"two levels, neither black, give 0 and an all-white file", "two.png",
     [](const std::string& path) {
       const ImagePtr image = FromTopRow(16, 8, [](unsigned x, unsigned y) -> std::uint8_t {
         return (x + y) % 3 != 0 ? 64 : 192;
       });
       FreeImage_Save(FIF_PNG, image.get(), path.c_str(), 0);
     },
     "threshold=0\n", AllWhite},
    // A single level: every candidate scores 0, the lowest wins, and every
    // pixel is >= 0, so all go white, a black image too.
    {"one level, black, gives 0 and an all-white file", "black-only.png", UniformPng(0),
     "threshold=0\n", AllWhite},
    {"one level, grey, gives 0 and an all-white file", "grey-only.png", UniformPng(100),
     "threshold=0\n", AllWhite},
    {"one level, white, gives 0 and an all-white file", "white-only.png", UniformPng(255),
     "threshold=0\n", AllWhite},
    // With black one of them, the split at the other level wins.
    {"two levels, one black, are split between them", "black.png",
     [](const std::string& path) {
       const ImagePtr image = FromTopRow(16, 8, [](unsigned x, unsigned y) -> std::uint8_t {
         return (x + y) % 3 != 0 ? 0 : 192;
       });
       FreeImage_Save(FIF_PNG, image.get(), path.c_str(), 0);
     },
     "threshold=192\n", [](FIBITMAP*, unsigned x, unsigned y) { return (x + y) % 3 == 0; }},
    {"a min-is-black TIFF is split as displayed", "min-is-black.tif",
     [](const std::string& path) {
       WriteGreyTiff(path, kPageWidth, kPageHeight, PageWithDarkBox, PHOTOMETRIC_MINISBLACK);
     },
     "threshold=69\n",
     [](FIBITMAP*, unsigned x, unsigned y) { return PageWithDarkBox(x, y) >= 69; }},
    // The library hands over the stored values, the output is min-is-black:
    // the box comes out white. Pixels of the threshold's own level are
    // white, so the box's lightest level (69) is white in the twin and the
    // page's darkest (200, stored as 55) white here.
    {"a min-is-white TIFF of the same page comes out as its negative", "min-is-white.tif",
     [](const std::string& path) {
       WriteGreyTiff(
           path, kPageWidth, kPageHeight,
           [](unsigned x, unsigned y) {
             return static_cast<std::uint8_t>(255 - PageWithDarkBox(x, y));
           },
           PHOTOMETRIC_MINISWHITE);
     },
     "threshold=55\n",
     [](FIBITMAP*, unsigned x, unsigned y) { return PageWithDarkBox(x, y) <= 200; }},
    // The load asks for no rotation: rows stay as stored.
    {"a JPEG tagged to be shown turned keeps its stored orientation", "turned.jpg",
     [](const std::string& path) {
       WriteFile(path, WithExifOrientation(SavedJpeg(kPageWidth, kPageHeight, PageWithDarkBox), 6));
       const ImagePtr shown(FreeImage_Load(FIF_JPEG, path.c_str(), JPEG_EXIFROTATE));
       ASSERT_NE(shown, nullptr);
       ASSERT_EQ(FreeImage_GetWidth(shown.get()), kPageHeight) << "no orientation read";
     },
     "threshold=204\n",
     [](FIBITMAP* input, unsigned x, unsigned y) { return TopRowPixel(input, x, y) >= 204; }},
    {"a V4 BMP is refused by the library", "v4.bmp",
     [](const std::string& path) {
       WriteFile(path, BmpFile(108, 8, kPageWidth, kPageHeight, PageWithDarkBox));
     },
     Block("BMP", "Invalid file format") + "File \"v4.bmp\" not found.\n", nullptr},
    // libjpeg reports the cut and decodes the rows it never read as grey.
    {"a truncated JPEG is thresholded after the library's warning", "cut.jpg",
     [](const std::string& path) {
       // Of many levels, large enough that its first half holds the
       // start of the scan.
       const std::string jpeg = SavedJpeg(64, 64, SampleLevel);
       WriteFile(path, jpeg.substr(0, jpeg.size() / 2));
     },
     Block("JPEG", "Premature end of JPEG file") + "threshold=89\n",
     [](FIBITMAP* input, unsigned x, unsigned y) { return TopRowPixel(input, x, y) >= 89; }},
};

class ResultsThatSurpriseAreThePromisedOnes : public testing::TestWithParam<Surprise> {};

TEST_P(ResultsThatSurpriseAreThePromisedOnes, Case) {
  const Surprise& c = GetParam();
  ScopedTempDir dir;
  const std::string input_path = dir / c.file;
  c.make(input_path);
  WriteFile(dir / "filtered.tif", kExisting);
  const RunResult run = RunTool({c.file}, dir.path());
  EXPECT_EQ(run.out, c.out) << c.behaviour;
  EXPECT_EQ(run.err, "") << c.behaviour;
  if (c.white == nullptr) {
    EXPECT_EQ(run.exit_code, 1) << c.behaviour;
    EXPECT_EQ(ReadFile(dir / "filtered.tif"), kExisting) << c.behaviour;
    return;
  }
  EXPECT_EQ(run.exit_code, 0) << c.behaviour;
  const ImagePtr input = LoadLikeTheTool(input_path);
  ASSERT_NE(input, nullptr) << c.behaviour;
  const unsigned width = FreeImage_GetWidth(input.get());
  const unsigned height = FreeImage_GetHeight(input.get());
  std::vector<std::string> expected(height);
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) expected[y] += c.white(input.get(), x, y) ? '#' : '.';
  }
  EXPECT_EQ(ReadBilevelTiffRows(dir / "filtered.tif"), expected) << c.behaviour;
}

INSTANTIATE_TEST_SUITE_P(Cli, ResultsThatSurpriseAreThePromisedOnes, testing::ValuesIn(kSurprises),
                         [](const auto& test) { return CaseName(test.param.behaviour); });

struct BmpHeader {
  unsigned header_size;
  unsigned bits;
  std::string out;  // with FILE standing for the file's name
};
const std::string kRefusedBmp = Block("BMP", "Invalid file format") + "File \"FILE\" not found.\n";
const BmpHeader kBmpHeaders[] = {
    {12, 8, "threshold=69\n"},
    {40, 8, "threshold=69\n"},
    {52, 8, kRefusedBmp},
    {56, 8, kRefusedBmp},
    {108, 8, kRefusedBmp},
    {124, 8, kRefusedBmp},
    {124, 24, kRefusedBmp},
    {12, 24, "Unsupported color mode.\n"},
    {40, 24, "Unsupported color mode.\n"},
    {40, 4, "Unsupported color mode.\n"},
    {40, 1, "Unsupported color mode.\n"},
};

std::string BmpFileName(const BmpHeader& c) {
  return "h" + std::to_string(c.header_size) + "-" + std::to_string(c.bits) + ".bmp";
}

class BmpFilesLoadWithOsTwoOrWindowsThreeHeadersOnly : public testing::TestWithParam<BmpHeader> {};

TEST_P(BmpFilesLoadWithOsTwoOrWindowsThreeHeadersOnly, Case) {
  const BmpHeader& c = GetParam();
  const std::string file = BmpFileName(c);
  ScopedTempDir dir;
  WriteFile(dir / file, BmpFile(c.header_size, c.bits, kPageWidth, kPageHeight, PageWithDarkBox));
  const RunResult run = RunTool({file}, dir.path());
  std::string out = c.out;
  if (const std::size_t name = out.find("FILE"); name != std::string::npos) {
    out.replace(name, 4, file);
  }
  EXPECT_EQ(run.out, out);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, c.out.rfind("threshold=", 0) == 0 ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Cli, BmpFilesLoadWithOsTwoOrWindowsThreeHeadersOnly,
                         testing::ValuesIn(kBmpHeaders),
                         [](const auto& test) { return CaseName(BmpFileName(test.param)); });

}  // namespace
