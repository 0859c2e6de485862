// Writes the whole-process benchmark's inputs into a folder: one generated
// natural-looking greyscale image as page.png, page.tif (uncompressed) and
// page.pgm, and page.bits, the expected 1-bit result for io_floor, packed by
// the plain per-pixel reference rather than by the tool's own code.
//
// Usage: make_bench_images FOLDER [WIDTH HEIGHT]

#include <FreeImage.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "binarize/threshold.h"
#include "natural_image.h"
#include "per_pixel_packing.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::printf("Usage : make_bench_images <folder> [width height]\n");
    return 1;
  }
  const std::string folder = argv[1];
  const unsigned width = argc == 4 ? static_cast<unsigned>(std::atoi(argv[2])) : 8000;
  const unsigned height = argc == 4 ? static_cast<unsigned>(std::atoi(argv[3])) : 6000;

  FIBITMAP* image = FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 8);
  const unsigned pitch = FreeImage_GetPitch(image);
  BYTE* pixels = FreeImage_GetBits(image);
  FillNaturalImage(pixels, width, height, pitch);

  const bool saved =
      FreeImage_Save(FIF_PNG, image, (folder + "/page.png").c_str(), 0) != FALSE &&
      FreeImage_Save(FIF_TIFF, image, (folder + "/page.tif").c_str(), TIFF_NONE) != FALSE &&
      FreeImage_Save(FIF_PGMRAW, image, (folder + "/page.pgm").c_str(), 0) != FALSE;

  const int threshold = *ComputeMaxEntropyThreshold(BuildHistogram(pixels, width, height, pitch));
  std::vector<std::uint8_t> row((width + 7) / 8);
  FILE* raw = std::fopen((folder + "/page.bits").c_str(), "wb");
  for (unsigned y = 0; raw != nullptr && y < height; ++y) {
    PackPerPixel(pixels + static_cast<std::size_t>(y) * pitch, width, threshold, row.data());
    std::fwrite(row.data(), 1, row.size(), raw);
  }
  const bool written = raw != nullptr && std::fclose(raw) == 0;
  FreeImage_Unload(image);
  std::printf("threshold=%d\n", threshold);
  return saved && written ? 0 : 1;
}
