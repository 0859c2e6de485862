// Writes samples/cells.png: a made-up 8-bit micrograph of bright cells on a
// dark field, lit unevenly and with sensor noise, for `make run` and the
// README. Deterministic: the same seed always gives the same file.
//
// Usage: make_sample OUTPUT.png

#include <FreeImage.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

struct Cell {
  double x, y, radius;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("Usage : make_sample <output.png>\n");
    return 1;
  }
  constexpr int kWidth = 512;
  constexpr int kHeight = 384;
  std::mt19937 random(1987);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, 5.0);

  std::vector<Cell> cells;
  while (cells.size() < 70) {
    const Cell cell{unit(random) * kWidth, unit(random) * kHeight, 7.0 + unit(random) * 14.0};
    const bool overlaps = std::any_of(cells.begin(), cells.end(), [&](const Cell& other) {
      return std::hypot(cell.x - other.x, cell.y - other.y) < cell.radius + other.radius + 2.0;
    });
    if (!overlaps) cells.push_back(cell);
  }

  FIBITMAP* image = FreeImage_Allocate(kWidth, kHeight, 8);
  for (int y = 0; y < kHeight; ++y) {
    // Scanline 0 is the top row on screen.
    BYTE* row = FreeImage_GetScanLine(image, kHeight - 1 - y);
    for (int x = 0; x < kWidth; ++x) {
      const double light =
          0.65 + 0.35 * std::cos((x - 120.0) / 420.0) * std::cos((y - 90.0) / 330.0);
      double value = 70.0;
      for (const Cell& cell : cells) {
        const double d = std::hypot(x - cell.x, y - cell.y) / cell.radius;
        if (d < 1.25) {
          const double body = 1.0 / (1.0 + std::exp((d - 1.0) * 12.0));
          const double nucleus = d < 0.35 ? 0.35 : 0.0;
          value += 120.0 * body - 60.0 * nucleus;
        }
      }
      row[x] = static_cast<BYTE>(std::clamp(value * light + noise(random), 0.0, 255.0));
    }
  }
  FreeImage_SetDotsPerMeterX(image, 11811);  // 300 dpi
  FreeImage_SetDotsPerMeterY(image, 11811);
  const bool saved = FreeImage_Save(FIF_PNG, image, argv[1], PNG_Z_BEST_COMPRESSION) != FALSE;
  FreeImage_Unload(image);
  return saved ? 0 : 1;
}
