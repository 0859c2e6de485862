#include "binarize/threshold.h"

#include <cfloat>
#include <cmath>
#include <cstddef>

// Equal scores are decided by the last bits of double arithmetic done in one
// fixed order, so every operation must round to double: no excess precision
// (x87) and no fused multiply-add, which the build turns off with
// -ffp-contract=off on this code's target.
#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error "doubles must evaluate as doubles (FLT_EVAL_METHOD 0): on 32-bit x86 use -mfpmath=sse"
#endif

Histogram BuildHistogram(const std::uint8_t* rows, std::uint32_t width, std::uint32_t height,
                         std::uint32_t pitch) {
  // Four tables used in turn: a run of one level then increments four
  // different counters instead of waiting on the store to a single one.
  // Each table is padded by 64 bytes so that no two counters of one level
  // lie a multiple of 4 KiB apart, where loads falsely wait on stores.
  Histogram histogram{};
  // Also keeps a null `rows` out of the row arithmetic below.
  if (width == 0 || height == 0) return histogram;
  constexpr int kTables = 4;
  std::uint64_t partial[kTables][256 + 8] = {};
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = rows + static_cast<std::size_t>(y) * pitch;
    std::uint32_t x = 0;
    for (; width - x >= kTables; x += kTables) {
      ++partial[0][row[x]];
      ++partial[1][row[x + 1]];
      ++partial[2][row[x + 2]];
      ++partial[3][row[x + 3]];
    }
    for (; x < width; ++x) ++partial[0][row[x]];
  }

  for (int level = 0; level < 256; ++level) {
    for (const auto& table : partial) histogram[level] += table[level];
  }
  return histogram;
}

namespace {

// Entropy of the class made of the levels in [first, last), each with
// probability p[level] > 0, normalised by the class weight: the sum, in
// increasing level order from 0.0, of -q ln q with q = p[level] / weight.
double ClassEntropy(const double* p, const int* first, const int* last, double weight) {
  double h = 0.0;
  for (const int* level = first; level != last; ++level) {
    const double q = p[*level] / weight;
    h = h - q * std::log(q);
  }
  return h;
}

}  // namespace

std::optional<int> ComputeMaxEntropyThreshold(const Histogram& histogram) {
  double total = 0.0;
  for (const std::uint64_t count : histogram) total += static_cast<double>(count);
  if (total == 0.0) return std::nullopt;

  double p[256];
  for (int i = 0; i < 256; ++i) p[i] = static_cast<double>(histogram[i]) / total;
  double cumulative[256];
  cumulative[0] = p[0];
  for (int k = 1; k < 256; ++k) cumulative[k] = cumulative[k - 1] + p[k];

  // Only occupied levels add a term, so the sums walk this list instead of
  // all 256 levels; the terms and their order are unchanged.
  int occupied[256];
  int occupied_count = 0;
  for (int i = 0; i < 256; ++i) {
    if (p[i] > 0.0) occupied[occupied_count++] = i;
  }

  double low[256];
  double high[256];
  int lower_count = 0;  // occupied levels at or below t
  for (int t = 0; t < 256; ++t) {
    // An empty level t changes neither P nor either class, so its scores are
    // bit for bit those of t - 1.
    if (t > 0 && !(p[t] > 0.0)) {
      low[t] = low[t - 1];
      high[t] = high[t - 1];
      continue;
    }
    if (p[t] > 0.0) ++lower_count;
    const int* split = occupied + lower_count;
    low[t] = cumulative[t] > 0.0 ? ClassEntropy(p, occupied, split, cumulative[t]) : 0.0;
    const double upper_weight = 1.0 - cumulative[t];
    high[t] =
        upper_weight > 0.0 ? ClassEntropy(p, split, occupied + occupied_count, upper_weight) : 0.0;
  }

  double best = high[0] + low[0];
  int threshold = 0;
  for (int k = 1; k < 256; ++k) {
    const double score = high[k] + low[k];
    if (score > best) {
      best = score;
      threshold = k;
    }
  }
  return threshold;
}
