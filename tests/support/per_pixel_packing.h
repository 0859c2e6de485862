// The packing written the plain way, one read-modify-write per pixel: the
// reference the fast paths must match bit for bit (and beat, in bench/).
#pragma once

#include <cstdint>

inline void PackPerPixel(const std::uint8_t* pixels, std::uint32_t width, int threshold,
                         std::uint8_t* bits) {
  for (std::uint32_t x = 0; x < width; ++x) {
    const auto mask = static_cast<std::uint8_t>(0x80u >> (x % 8));
    if (pixels[x] >= threshold) {
      bits[x / 8] |= mask;
    } else {
      bits[x / 8] &= static_cast<std::uint8_t>(~mask);
    }
  }
}
