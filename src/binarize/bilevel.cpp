#include "binarize/bilevel.h"

#include <cstddef>
#include <cstdio>

#include "binarize/packing.h"
#include "binarize/threshold.h"

namespace {

// Prints why there is no output image, releases it (null is fine) and
// returns null for the caller to pass on.
FIBITMAP* DiscardOutput(FIBITMAP* output, const char* reason) {
  std::printf("%s\n", reason);
  FreeImage_Unload(output);
  return nullptr;
}

}  // namespace

FIBITMAP* BinarizeMaxEntropy(FIBITMAP* input) {
  // Also what this FreeImage gives for a zero width or height: it refuses to
  // allocate such an image.
  constexpr const char* kCannotCreate = "Cannot create the output image.";
  const unsigned width = FreeImage_GetWidth(input);
  const unsigned height = FreeImage_GetHeight(input);
  const unsigned input_pitch = FreeImage_GetPitch(input);

  FIBITMAP* output =
      FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 1, 0, 0, 0);
  RGBQUAD* palette = output != nullptr ? FreeImage_GetPalette(output) : nullptr;
  if (palette == nullptr) return DiscardOutput(output, kCannotCreate);
  palette[0].rgbBlue = palette[0].rgbGreen = palette[0].rgbRed = 0;
  palette[1].rgbBlue = palette[1].rgbGreen = palette[1].rgbRed = 255;

  const unsigned output_pitch = FreeImage_GetPitch(output);
  const std::uint8_t* input_bits = FreeImage_GetBits(input);
  std::uint8_t* output_bits = FreeImage_GetBits(output);
  if (output_bits == nullptr) return DiscardOutput(output, kCannotCreate);

  const std::optional<int> threshold =
      ComputeMaxEntropyThreshold(BuildHistogram(input_bits, width, height, input_pitch));
  if (!threshold) return DiscardOutput(output, "Empty histogram: sum of all bins is zero.");
  std::printf("threshold=%d\n", *threshold);

  for (unsigned y = 0; y < height; ++y) {
    PackBilevelRow(input_bits + static_cast<std::size_t>(y) * input_pitch, width, *threshold,
                   output_bits + static_cast<std::size_t>(y) * output_pitch);
  }

  FreeImage_SetDotsPerMeterX(output, FreeImage_GetDotsPerMeterX(input));
  FreeImage_SetDotsPerMeterY(output, FreeImage_GetDotsPerMeterY(input));
  return output;
}
