#include "binarize/bilevel.h"

#include <array>
#include <cstddef>
#include <cstdio>

#include "binarize/threshold.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Packs up to 8 pixels into the high bits of one byte, leftmost pixel in
// the most significant bit.
std::uint8_t PackByte(const std::uint8_t* pixels, std::uint32_t count, int threshold) {
  unsigned byte = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    byte |= static_cast<unsigned>(pixels[i] >= threshold) << (7 - i);
  }
  return static_cast<std::uint8_t>(byte);
}

// Stores the pixels past the last whole byte, keeping the low padding bits
// of that byte as they were.
void PackTail(const std::uint8_t* pixels, std::uint32_t width, int threshold, std::uint8_t* bits) {
  const std::uint32_t count = width % 8;
  if (count == 0) return;
  const std::size_t last = width / 8;
  const auto used = static_cast<std::uint8_t>(0xFF00u >> count);
  bits[last] = static_cast<std::uint8_t>((bits[last] & ~used) |
                                         PackByte(pixels + 8 * last, count, threshold));
}

#if defined(__SSE2__)
// movemask puts pixel 0 in bit 0; the output wants it in bit 7.
constexpr std::array<std::uint8_t, 256> kReversedBits = [] {
  std::array<std::uint8_t, 256> table{};
  for (unsigned value = 0; value < 256; ++value) {
    unsigned reversed = 0;
    for (unsigned bit = 0; bit < 8; ++bit) reversed |= ((value >> bit) & 1u) << (7 - bit);
    table[value] = static_cast<std::uint8_t>(reversed);
  }
  return table;
}();
#endif

// Prints why there is no output image, releases it (null is fine) and
// returns null for the caller to pass on.
FIBITMAP* DiscardOutput(FIBITMAP* output, const char* reason) {
  std::printf("%s\n", reason);
  FreeImage_Unload(output);
  return nullptr;
}

}  // namespace

void PackBilevelRowScalar(const std::uint8_t* pixels, std::uint32_t width, int threshold,
                          std::uint8_t* bits) {
  const std::size_t whole = width / 8;
  for (std::size_t i = 0; i < whole; ++i) bits[i] = PackByte(pixels + 8 * i, 8, threshold);
  PackTail(pixels, width, threshold, bits);
}

void PackBilevelRow(const std::uint8_t* pixels, std::uint32_t width, int threshold,
                    std::uint8_t* bits) {
#if defined(__SSE2__)
  // v >= t for unsigned bytes is max(v, t) == v.
  const __m128i limit = _mm_set1_epi8(static_cast<char>(threshold));
  const std::size_t blocks = width / 16;
  for (std::size_t i = 0; i < blocks; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 16 * i));
    const auto white =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, limit), v)));
    bits[2 * i] = kReversedBits[white & 0xFFu];
    bits[2 * i + 1] = kReversedBits[white >> 8];
  }
  const auto done = static_cast<std::uint32_t>(16 * blocks);
  PackBilevelRowScalar(pixels + done, width - done, threshold, bits + done / 8);
#else
  PackBilevelRowScalar(pixels, width, threshold, bits);
#endif
}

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
