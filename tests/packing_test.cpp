#include "binarize/packing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "per_pixel_packing.h"

namespace {

using Pack = void (*)(const std::uint8_t*, std::uint32_t, int, std::uint8_t*);

TEST(PackBilevelRow, EveryPathGivesThePerPixelBitsAndKeepsPadding) {
  std::mt19937 random(7);
  const Pack paths[] = {PackBilevelRow, PackBilevelRowScalar};
  for (const Pack pack : paths) {
    for (std::uint32_t width = 0; width <= 260; ++width) {
      // Exactly `width` bytes, so a sanitizer sees any read past the row.
      std::vector<std::uint8_t> pixels(width);
      for (auto& v : pixels) v = static_cast<std::uint8_t>(random());
      for (const int threshold : {0, 1, 85, 128, 254, 255}) {
        for (const std::uint8_t padding : {0x00, 0xFF, 0xA5}) {
          std::vector<std::uint8_t> expected(40, padding);
          std::vector<std::uint8_t> actual(40, padding);
          PackPerPixel(pixels.data(), width, threshold, expected.data());
          pack(pixels.data(), width, threshold, actual.data());
          ASSERT_EQ(actual, expected) << "width " << width << " threshold " << threshold;
        }
      }
    }
  }
}

// A digest of the packed bits of many rows: the same on every target and
// for both paths, so an endianness or vector-lane fault anywhere shows.
TEST(PackBilevelRow, RandomRowsGiveTheGoldenBits) {
  const Pack paths[] = {PackBilevelRow, PackBilevelRowScalar};
  for (const Pack pack : paths) {
    std::mt19937_64 random(20261222);
    std::uint64_t digest = 14695981039346656037u;  // FNV-1a
    for (int round = 0; round < 2000; ++round) {
      const auto width = static_cast<std::uint32_t>(random() % 300);
      const int threshold = static_cast<int>(random() % 256);
      std::vector<std::uint8_t> pixels(width);
      for (auto& v : pixels) v = static_cast<std::uint8_t>(random());
      std::vector<std::uint8_t> bits((width + 7) / 8, 0x5A);
      pack(pixels.data(), width, threshold, bits.data());
      for (const std::uint8_t byte : bits) digest = (digest ^ byte) * 1099511628211u;
    }
    EXPECT_EQ(digest, 17750744410997293733u);
  }
}

}  // namespace
