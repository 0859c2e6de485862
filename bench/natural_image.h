// Deterministic benchmark content that behaves like a real scan: smooth
// shapes under uneven light, with noise, so thresholds, histograms and
// CCITT G4 runs look like those of natural images.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

// Fills `height` rows of `width` pixels, row y at y * pitch in `pixels`.
inline void FillNaturalImage(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                             std::uint32_t pitch) {
  std::vector<double> column_wave(width);
  for (std::uint32_t x = 0; x < width; ++x)
    column_wave[x] = std::sin(x * 0.013) + 0.5 * std::sin(x * 0.071);
  std::uint32_t state = 2463534242u;
  for (std::uint32_t y = 0; y < height; ++y) {
    const double row_wave = std::sin(y * 0.017) + 0.5 * std::cos(y * 0.053);
    const double light = 0.7 + 0.3 * y / (height + 1.0);
    std::uint8_t* row = pixels + static_cast<std::size_t>(y) * pitch;
    for (std::uint32_t x = 0; x < width; ++x) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      const double shape = column_wave[x] * row_wave > 0.2 ? 185.0 : 70.0;
      const double value = shape * light * (0.85 + 0.3 * x / (width + 1.0)) + (state % 25) - 12.0;
      row[x] = static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
    }
  }
}
