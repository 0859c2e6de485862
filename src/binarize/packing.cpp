#include "binarize/packing.h"

#include <array>
#include <cstddef>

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
