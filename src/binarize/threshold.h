// Grey-level histogram and the Kapur-Sahoo-Wong maximum-entropy threshold.
//
// Pure computation on plain byte buffers: nothing here prints, allocates or
// knows about the image library, so it is tested without any file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

// Pixel counts indexed by grey level 0..255. Counts are 64-bit so that no
// image the library can hold (up to 2^32 - 1 pixels on a side) overflows one.
using Histogram = std::array<std::uint64_t, 256>;

// Counts the first `width` bytes of each of `height` rows; row y starts
// y * pitch bytes after `rows`. Bytes past `width` in a row (padding) are
// never read. `rows` may be null when width or height is 0.
Histogram BuildHistogram(const std::uint8_t* rows, std::uint32_t width, std::uint32_t height,
                         std::uint32_t pitch);

// Returns the candidate t in 0..255 that maximises the entropy of levels
// 0..t plus the entropy of levels t+1..255, each class normalised by its own
// weight; among equal scores the lowest t wins. The result is always 0 or an
// occupied level. Returns nullopt when the histogram counts no pixel.
//
// The arithmetic is IEEE double in one fixed order (class entropies summed
// afresh per candidate in increasing level order, upper weight as 1 - P[t]),
// with NaturalLog for every logarithm, because the last bits of that order
// decide between equal scores.
std::optional<int> ComputeMaxEntropyThreshold(const Histogram& histogram);

// Returns ln x, within one unit in the last place, for a finite x > 0
// (what else it returns is unspecified). Made of IEEE double operations
// alone, in a fixed order, so it gives the same bits on every target; the
// C library's log does not: its last bit differs between, say, x86-64 with
// and without FMA and 32-bit x86, and that bit can decide a threshold.
double NaturalLog(double x);
