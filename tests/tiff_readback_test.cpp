// filtered.tif read with libtiff itself, not through FreeImage: each field
// the tool promises, as any TIFF reader finds it.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support.h"

namespace {

// The fields of a TIFF as libtiff reads them, its defaults filled in where
// the file leaves a field out.
struct TiffFields {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t bits_per_sample = 0;
  std::uint16_t samples_per_pixel = 0;
  std::uint16_t compression = 0;
  std::uint16_t photometric = 0;
  bool has_colour_map = false;
  float x_resolution = 0;
  float y_resolution = 0;
  std::uint16_t resolution_unit = 0;
  std::uint16_t orientation = 0;
  std::uint16_t fill_order = 0;
};

// The fields of the TIFF at `path`; all zero when libtiff cannot open it.
TiffFields ReadFields(const std::string& path) {
  TiffFields fields;
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  if (tiff == nullptr) return fields;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &fields.width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &fields.height);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &fields.bits_per_sample);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &fields.samples_per_pixel);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &fields.compression);
  TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &fields.photometric);
  std::uint16_t* red = nullptr;
  std::uint16_t* green = nullptr;
  std::uint16_t* blue = nullptr;
  fields.has_colour_map = TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) == 1;
  TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &fields.x_resolution);
  TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &fields.y_resolution);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &fields.resolution_unit);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &fields.orientation);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_FILLORDER, &fields.fill_order);
  TIFFClose(tiff);
  return fields;
}

struct Resolution {
  const char* input;
  std::function<void(const std::string& path)> write;
  float x_dpi;
  float y_dpi;
};

// The pattern top row first, asymmetric both ways: a flip, a mirror or a
// transposition of the rows shows at once. Across and down resolutions
// differ, so a swap of the two shows too. The library keeps dots per
// metre, and its TIFF writer rounds them to whole dots per inch.
std::function<void(const std::string& path)> TiffAt(TiffResolution resolution) {
  return [resolution](const std::string& path) {
    WriteGreyTiff(path, 13, 3, Pattern13x3, PHOTOMETRIC_MINISBLACK, resolution);
  };
}

const Resolution kResolutions[] = {
    {"a TIFF at 72 x 300 dpi", TiffAt({72, 300, RESUNIT_INCH}), 72, 300},
    {"a TIFF at 40 x 120 pixels per centimetre", TiffAt({40, 120, RESUNIT_CENTIMETER}), 102, 305},
    // FreeImage's TIFF reader takes 300 dpi when the file gives none.
    {"a TIFF without resolution", TiffAt({}), 300, 300},
    // Its PGM reader gives its default for a new image, 72 dpi.
    {"a PGM, which has no resolution",
     [](const std::string& path) {
       const ImagePtr image =
           MakeGreyImage(13, 3, [](unsigned x, unsigned y) { return Pattern13x3(x, 2 - y); });
       FreeImage_Save(FIF_PGMRAW, image.get(), path.c_str(), 0);
     },
     72, 72},
};

class FilteredTifHoldsWhatItPromisesToAnyTiffReader : public testing::TestWithParam<Resolution> {};

TEST_P(FilteredTifHoldsWhatItPromisesToAnyTiffReader, Case) {
  const Resolution& c = GetParam();
  ScopedTempDir dir;
  c.write(dir / "page");
  const RunResult run = RunTool({"page"}, dir.path());
  ASSERT_EQ(run.out, "threshold=255\n");
  ASSERT_EQ(run.exit_code, 0);

  const TiffFields fields = ReadFields(dir / "filtered.tif");
  EXPECT_EQ(fields.width, 13u);
  EXPECT_EQ(fields.height, 3u);
  EXPECT_EQ(fields.bits_per_sample, 1);
  EXPECT_EQ(fields.samples_per_pixel, 1);
  EXPECT_EQ(fields.compression, COMPRESSION_CCITTFAX4);
  EXPECT_EQ(fields.photometric, PHOTOMETRIC_MINISBLACK);
  EXPECT_FALSE(fields.has_colour_map);
  EXPECT_EQ(fields.x_resolution, c.x_dpi);
  EXPECT_EQ(fields.y_resolution, c.y_dpi);
  EXPECT_EQ(fields.resolution_unit, RESUNIT_INCH);
  EXPECT_EQ(fields.orientation, ORIENTATION_TOPLEFT);
  EXPECT_EQ(fields.fill_order, FILLORDER_MSB2LSB);
  EXPECT_EQ(ReadBilevelTiffRows(dir / "filtered.tif"), Pattern13x3Rows());
}

INSTANTIATE_TEST_SUITE_P(Cli, FilteredTifHoldsWhatItPromisesToAnyTiffReader,
                         testing::ValuesIn(kResolutions),
                         [](const auto& test) { return CaseName(test.param.input); });

}  // namespace
