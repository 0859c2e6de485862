// Fuzz target: the histogram, the threshold and the packing on arbitrary
// geometry and pixel bytes.
//
// Input: byte 0-1 width (mod 600), byte 2 height (mod 40), byte 3 extra
// pitch (mod 40), byte 4 what the output bytes hold before packing; the
// rest are pixels, repeated to fill every row. Checks that the histogram
// counts each pixel once, that the threshold is 0 or an occupied level (none
// exactly when there is no pixel), and that both fast packings give the
// bits of the per-pixel one, padding bits kept.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "binarize/packing.h"
#include "binarize/threshold.h"
#include "per_pixel_packing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  const std::uint32_t width = (data[0] | (data[1] << 8)) % 600;
  const std::uint32_t height = data[2] % 40;
  const std::uint32_t pitch = width + data[3] % 40;
  const std::uint8_t fill = data[4];
  const std::uint8_t* pixels = data + 5;
  const std::size_t pixel_count = size - 5;

  std::vector<std::uint8_t> rows(static_cast<std::size_t>(pitch) * height);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = pixels[i % pixel_count];

  const Histogram histogram = BuildHistogram(rows.data(), width, height, pitch);
  Histogram expected{};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) ++expected[rows[std::size_t{y} * pitch + x]];
  }
  if (histogram != expected) std::abort();

  const std::optional<int> threshold = ComputeMaxEntropyThreshold(histogram);
  if (threshold.has_value() != (width > 0 && height > 0)) std::abort();
  if (!threshold) return 0;
  if (*threshold != 0 && histogram[*threshold] == 0) std::abort();

  const std::size_t bytes = (width + 7) / 8 + 1;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = rows.data() + std::size_t{y} * pitch;
    std::vector<std::uint8_t> reference(bytes, fill);
    std::vector<std::uint8_t> fast(bytes, fill);
    std::vector<std::uint8_t> scalar(bytes, fill);
    PackPerPixel(row, width, *threshold, reference.data());
    PackBilevelRow(row, width, *threshold, fast.data());
    PackBilevelRowScalar(row, width, *threshold, scalar.data());
    if (fast != reference || scalar != reference) std::abort();
  }
  return 0;
}
