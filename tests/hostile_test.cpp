// Damaged, hostile and huge inputs, end to end: every run ends within a
// bound in a clean success or a clean failure, and nothing is lost.
#include <gtest/gtest.h>
#include <malloc.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "container_samples.h"
#include "library_alone.h"
#include "support.h"

namespace {

// A 64 x 64 image takes milliseconds, a tenth of a second under the
// sanitizers; anything near this bound is a hang. Each hang costs it twice
// (the tool, then FreeImage alone, which LibraryAloneCrashes bounds alike),
// and the damaged XBM files alone hang eleven times.
constexpr unsigned kTimeoutSeconds = 2;

// A damaged header may claim an image of hundreds of megabytes that the
// library fills quickly and the tool then thresholds for longer than the
// bound above, most of all under the sanitizers: such a run gets this long.
constexpr unsigned kLargeImageSeconds = 60;

// Far above what a 64 x 64 image needs (thread stacks included), far below
// the machine: damaged headers ask for gigabytes, and the tests run in
// parallel. FreeImage alone has as much (kStageBytes).
constexpr unsigned kMemoryLimitKib = kStageBytes >> 10;

// In the sanitizer build a refused huge allocation (which the tool survives,
// as malloc returns null) makes AddressSanitizer warn on stderr; nothing else
// may appear there.
std::string WithoutSanitizerAllocationWarnings(const std::string& err) {
  std::istringstream lines(err);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    const bool warning =
        line.rfind("==", 0) == 0 &&
        line.find("==WARNING: AddressSanitizer failed to allocate 0x") != std::string::npos;
    if (!warning) kept += line + "\n";
  }
  return kept;
}

// The 8-bit pixels of the image at `path` as the tool loads it, in
// storage order; empty when it loads no 8-bit image.
std::string Pixels(const std::string& path) {
  const ImagePtr image = LoadLikeTheTool(path);
  if (image == nullptr || FreeImage_GetBPP(image.get()) != 8) return "";
  std::string pixels;
  for (unsigned y = 0; y < FreeImage_GetHeight(image.get()); ++y) {
    pixels.append(
        reinterpret_cast<const char*>(FreeImage_GetScanLine(image.get(), static_cast<int>(y))),
        FreeImage_GetWidth(image.get()));
  }
  return pixels;
}

// Whether FreeImage decodes the file at `path` to the same pixels whatever
// its fresh memory holds: some readers leave pixels of a damaged file
// unwritten, whose values then differ from one process to the next. (The
// sanitizers' allocator ignores the setting and fills fresh memory itself.)
bool DecodesAlike(const std::string& path) {
  mallopt(M_PERTURB, 0x55);
  const std::string first = Pixels(path);
  mallopt(M_PERTURB, 0xAA);
  const std::string second = Pixels(path);
  mallopt(M_PERTURB, 0);
  return first == second;
}

// What every run must end in: exit 0 with a 1-bit filtered.tif of the
// input's size whose bits are the printed threshold applied to the input,
// or exit 1 with the earlier filtered.tif as it was. A crash or hang is only
// excused when FreeImage alone does the same on the same file; it is then
// reported as the library's and `library_faults` counts it. (A heap that a
// reader corrupted may only fail when the image is freed, after the save.)
void ExpectCleanOutcome(const ScopedTempDir& dir, const std::string& input,
                        const std::string& label, int& library_faults) {
  WriteFile(dir / "filtered.tif", kExisting);
  RunResult run =
      RunTool({input}, dir.path(),
              {.timeout_seconds = kTimeoutSeconds, .memory_limit_kib = kMemoryLimitKib});
  bool library_fails = false;
  if (run.timed_out) {
    library_fails = LibraryAloneCrashes(dir / input);
    if (!library_fails) {
      WriteFile(dir / "filtered.tif", kExisting);
      run = RunTool({input}, dir.path(),
                    {.timeout_seconds = kLargeImageSeconds, .memory_limit_kib = kMemoryLimitKib});
    }
  }
  if (run.exit_code == 0 || run.exit_code == 1) {
    EXPECT_EQ(WithoutSanitizerAllocationWarnings(run.err), "") << label;
  }
  if (run.exit_code == 0) {
    // filtered.tif is the input as FreeImage decodes it, thresholded at the
    // level the run printed.
    const std::size_t line = run.out.find("threshold=");
    ASSERT_NE(line, std::string::npos) << label;
    const int threshold = std::atoi(run.out.c_str() + line + std::strlen("threshold="));
    const ImagePtr output(FreeImage_Load(FIF_TIFF, (dir / "filtered.tif").c_str()));
    ASSERT_NE(output, nullptr) << label;
    const ImagePtr decoded = LoadLikeTheTool(dir / input);
    SCOPED_TRACE(label);
    // A reader that leaves memory unwritten decodes differently from one
    // process to the next, the size too (a damaged icon directory, say):
    // where this process's decode fails, differs from itself or from the
    // run's size, or where the sanitizers' allocator hides such a reader,
    // only a valid bilevel image is promised.
    const bool same_size = decoded != nullptr &&
                           FreeImage_GetWidth(output.get()) == FreeImage_GetWidth(decoded.get()) &&
                           FreeImage_GetHeight(output.get()) == FreeImage_GetHeight(decoded.get());
    if (!kAddressSanitizer && same_size && DecodesAlike(dir / input)) {
      ExpectThresholded(output.get(), decoded.get(), threshold);
    } else {
      EXPECT_EQ(FreeImage_GetBPP(output.get()), 1u);
      EXPECT_GT(FreeImage_GetWidth(output.get()), 0u);
      EXPECT_GT(FreeImage_GetHeight(output.get()), 0u);
      std::printf("library misread: %s (pixels it never wrote)\n", label.c_str());
    }
    return;
  }
  if (run.exit_code == 1) {
    // Only a save that failed part way (a header asked for more than the
    // memory bound leaves for the save) has replaced filtered.tif: the
    // in-place write the README names.
    const bool save_failed = run.out.rfind("threshold=", 0) == 0;
    if (!save_failed) {
      EXPECT_EQ(ReadFile(dir / "filtered.tif"), kExisting) << label << "\n" << run.out;
    }
    return;
  }
  if (!run.timed_out) {
    library_fails = LibraryAloneCrashes(dir / input);
  }
  ASSERT_TRUE(library_fails) << label << ": the tool ended by signal " << run.signal
                             << " but FreeImage alone does not\n"
                             << run.out << run.err;
  ++library_faults;
  std::printf("library fault: %s (%s)\n", label.c_str(),
              run.timed_out ? "hang" : ("signal " + std::to_string(run.signal)).c_str());
}

class DamagedFiles : public testing::TestWithParam<std::tuple<Container, int>> {};

TEST_P(DamagedFiles, EndCleanly) {
  const auto& [c, variant] = GetParam();
  ScopedTempDir dir;
  const std::string valid = ValidFile(c);
  ASSERT_GT(valid.size(), 16u);
  const std::string input = std::string("input.") + c.extension;

  int library_faults = 0;
  WriteFile(dir / input, Damaged(valid, c.name, variant));
  ExpectCleanOutcome(dir, input, std::string(c.name) + " " + VariantName(variant), library_faults);
  RecordProperty("library_faults", library_faults);
}

INSTANTIATE_TEST_SUITE_P(EveryContainer, DamagedFiles,
                         testing::Combine(testing::ValuesIn(kContainers),
                                          testing::Range(0, kVariants)),
                         [](const auto& test) {
                           return CaseName(std::string(std::get<0>(test.param).name) + " " +
                                           VariantName(std::get<1>(test.param)));
                         });

// `bytes` with the big- or little-endian value of `size` bytes at `offset`.
std::string Patched(std::string bytes, std::size_t offset, std::uint64_t value, int size,
                    bool big_endian) {
  for (int i = 0; i < size; ++i) {
    const int shift = 8 * (big_endian ? size - 1 - i : i);
    bytes[offset + static_cast<std::size_t>(i)] = static_cast<char>((value >> shift) & 0xFF);
  }
  return bytes;
}

// FreeImage's XPM with its first colour, that of the two blanks, renamed.
std::string XpmWithColour(std::string xpm, const std::string& name) {
  const std::string key = "\"   c ";
  const std::size_t start = xpm.find(key) + key.size();
  return xpm.replace(start, xpm.find('"', start) - start, name);
}

// Damage reported against FreeImage that the random variants do not reach:
// empty and short PICT files, which carry no signature (FreeImage spins on
// any under 524 bytes), sizes in Sun raster, RLE Targa, OpenEXR and binary
// PBM headers (FreeImage's PNM reader writes past its image on an absurd
// width), XPM colour names that its messages print, and an ICO cut inside
// its bitmap header, whose missing bytes FreeImage takes from uninitialised
// memory (so it fails at once or loads an image of any height, run by run).
// Each ends clean or is the library's.
std::string Valid(const std::string& container) { return ValidFile(ContainerNamed(container)); }

// FreeImage's OpenEXR file with the maximum corner of its data window at
// (`corner`, `corner`).
std::string ExrWithWindowCorner(std::uint64_t corner) {
  const std::string exr = Valid("EXR");
  // The attribute's name, type and size, then its minimum corner (0, 0).
  const std::string data_window =
      std::string("dataWindow\0box2i\0\x10\0\0\0", 21) + std::string(8, '\0');
  const std::size_t window_end = exr.find(data_window) + data_window.size();
  return Patched(Patched(exr, window_end, corner, 4, false), window_end + 4, corner, 4, false);
}

struct NamedDamage {
  const char* label;
  const char* file;
  std::string (*bytes)();
};
const NamedDamage kNamedDamages[] = {
    {"empty PICT", "empty.pict", [] { return std::string(); }},
    {"PICT of 300 bytes", "short.pct", [] { return Valid("PICT").substr(0, 300); }},
    {"PICT of 523 bytes", "short.pic", [] { return Valid("PICT").substr(0, 523); }},
    {"RAS 2^32-1 wide", "wide.ras", [] { return Patched(Valid("RAS"), 4, 0xFFFFFFFF, 4, true); }},
    {"RAS 2^24 wide", "wider.ras", [] { return Patched(Valid("RAS"), 4, 1u << 24, 4, true); }},
    {"RAS 2^20 high", "high.ras", [] { return Patched(Valid("RAS"), 8, 1u << 20, 4, true); }},
    {"RLE RAS 2^20 high", "high-rle.ras",
     [] { return Patched(Valid("RAS_RLE"), 8, 1u << 20, 4, true); }},
    {"RLE TGA 32768 x 32768", "large-rle.tga",
     [] { return Patched(Patched(Valid("TGA_RLE"), 12, 0x8000, 2, false), 14, 0x8000, 2, false); }},
    {"EXR data window 65537 x 65537", "large.exr", [] { return ExrWithWindowCorner(0x10000); }},
    {"binary PBM 2^32-1 wide", "wide.pbm",
     [] { return "P4\n4294967295 1\n" + std::string(64, '\x55'); }},
    {"binary PBM 2^61 wide", "wider.pbm",
     [] { return "P4\n2305843009213693776 3\n" + std::string(64, '\x55'); }},
    {"XPM colour named %s%s", "format.xpm", [] { return XpmWithColour(Valid("XPM"), "%s%s"); }},
    {"XPM colour named by 300 letters", "long.xpm",
     [] { return XpmWithColour(Valid("XPM"), std::string(300, 'a')); }},
    {"ICO cut to 32 bytes", "cut.ico", [] { return Valid("ICO").substr(0, 32); }},
};

class NamedDamages : public testing::TestWithParam<NamedDamage> {};

TEST_P(NamedDamages, EndCleanly) {
  const NamedDamage& c = GetParam();
  ScopedTempDir dir;
  WriteFile(dir / c.file, c.bytes());
  int library_faults = 0;
  ExpectCleanOutcome(dir, c.file, c.label, library_faults);
  RecordProperty("library_faults", library_faults);
}

INSTANTIATE_TEST_SUITE_P(ReportedAgainstTheLibrary, NamedDamages, testing::ValuesIn(kNamedDamages),
                         [](const auto& test) { return CaseName(test.param.label); });

// FreeImage reads a binary PGM that ends early as a whole image, each
// missing pixel a copy of the last byte read, and reports success: so the
// tool thresholds it and exits 0.
TEST(LibraryMisreads, TruncatedPgmRepeatsItsLastByte) {
  constexpr unsigned kSide = 64;
  ScopedTempDir dir;
  std::string half(kSide * kSide / 2, '\0');
  half.back() = '\x5A';
  WriteFile(dir / "cut.pgm", "P5\n64 64\n255\n" + half);

  ImagePtr image(FreeImage_Load(FIF_PGMRAW, (dir / "cut.pgm").c_str()));
  ASSERT_NE(image, nullptr);
  for (unsigned row = kSide / 2; row < kSide; ++row) {
    const BYTE* pixels = FreeImage_GetScanLine(image.get(), static_cast<int>(kSide - 1 - row));
    for (unsigned x = 0; x < kSide; ++x) ASSERT_EQ(pixels[x], 0x5A) << "row " << row;
  }

  const RunResult run = RunTool({"cut.pgm"}, dir.path(), {.timeout_seconds = kTimeoutSeconds});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(run.out.rfind("threshold=", 0), 0u) << run.out;
}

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

struct HostileFile {
  const char* name;
  std::function<void(const std::string&)> make;
};
const HostileFile kHostileFiles[] = {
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

class FailQuicklyWithoutLargeAllocations : public testing::TestWithParam<HostileFile> {};

TEST_P(FailQuicklyWithoutLargeAllocations, Case) {
  const HostileFile& c = GetParam();
  ScopedTempDir dir;
  const std::string input = c.name[0] == '/' ? c.name : dir / c.name;
  c.make(input);
  WriteFile(dir / "filtered.tif", kExisting);
  const RunResult run = RunTool({input}, dir.path(), {.timeout_seconds = kTimeoutSeconds});
  EXPECT_EQ(run.exit_code, 1) << run.out;
  EXPECT_EQ(ReadFile(dir / "filtered.tif"), kExisting);
  EXPECT_LT(run.peak_memory_kib, 200 * 1024);
}

INSTANTIATE_TEST_SUITE_P(HostileFiles, FailQuicklyWithoutLargeAllocations,
                         testing::ValuesIn(kHostileFiles),
                         [](const auto& test) { return CaseName(test.param.name); });

// A progressive JPEG of 2 KiB declaring 65,471 x 64,447 pixels: libjpeg
// asks for the coefficients of the whole image before it decodes a pixel,
// 8.4 GB for this one, and the tool would take 12 GB in all. Under an
// address-space bound that allocation fails at once and the run ends
// cleanly, which is the remedy for such files: libjpeg's diagnostic, the
// not-found line, exit 1.
TEST(HostileFiles, AHugeProgressiveJpegFailsCleanlyUnderAMemoryBound) {
  if (std::getenv("LUMASPLIT_TOOL_WRAPPER") != nullptr) GTEST_SKIP() << "runs under a wrapper";
  const std::string valid = ValidFile(ContainerNamed("JPEG_PROGRESSIVE"));
  // The progressive frame header: marker, length, precision, then the
  // height and the width, big-endian.
  const std::size_t frame = valid.find("\xFF\xC2");
  ASSERT_NE(frame, std::string::npos);
  const std::string huge =
      Patched(Patched(valid, frame + 5, 64447, 2, true), frame + 7, 65471, 2, true);

  ScopedTempDir dir;
  WriteFile(dir / "huge.jpg", huge);
  WriteFile(dir / "filtered.tif", kExisting);
  const RunResult run =
      RunTool({"huge.jpg"}, dir.path(),
              {.timeout_seconds = kTimeoutSeconds, .memory_limit_kib = kMemoryLimitKib});
  EXPECT_EQ(run.out,
            Block("JPEG", "Insufficient memory (case 4)") + "File \"huge.jpg\" not found.\n");
  EXPECT_EQ(WithoutSanitizerAllocationWarnings(run.err), "");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(ReadFile(dir / "filtered.tif"), kExisting);
}

// 46,341^2 is just past 2^31 pixels, all of one level: a count a 32-bit
// histogram would overflow. Needs about 3 GiB of memory.
TEST(Large, MoreThan2To31PixelsOfOneLevel) {
  constexpr png_uint_32 kSide = 46341;
  ScopedTempDir dir;
  WritePng(dir / "big.png", kSide, kSide, kSide);
  const RunResult run = RunTool({"big.png"}, dir.path(), {.timeout_seconds = 300});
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
