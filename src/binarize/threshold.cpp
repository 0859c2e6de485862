#include "binarize/threshold.h"

#include <array>
#include <cfloat>
#include <cstddef>
#include <cstring>

// Equal scores are decided by the last bits of double arithmetic done in one
// fixed order, so every operation must round to double: no excess precision
// (x87) and no fused multiply-add, which the build turns off with
// -ffp-contract=off on this code's target.
#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error "doubles must evaluate as doubles (FLT_EVAL_METHOD 0): on 32-bit x86 use -mfpmath=sse"
#endif

Histogram BuildHistogram(const std::uint8_t* rows, std::uint32_t width, std::uint32_t height,
                         std::uint32_t pitch) {
  Histogram histogram{};
  // Also keeps a null `rows` out of the row arithmetic below.
  if (width == 0 || height == 0) return histogram;

  // Four tables used in turn: a run of one level then increments four
  // different counters instead of waiting on the store to a single one.
  // Each table is padded by 64 bytes so that no two counters of one level
  // lie a multiple of 4 KiB apart, where loads falsely wait on stores.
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
    h = h - q * NaturalLog(q);
  }
  return h;
}

}  // namespace

double NaturalLog(double x) {
  // x = 2^k m with m in [sqrt(1/2), sqrt(2)), read off the bits; a
  // subnormal x is first scaled into the normal range.
  int k = 0;
  if (x < DBL_MIN) {
    x = x * 0x1p54;
    k = -54;
  }
  std::uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  k += static_cast<int>(bits >> 52) - 1023;
  bits = (bits & 0x000FFFFFFFFFFFFFu) | 0x3FF0000000000000u;
  double m = 0.0;
  std::memcpy(&m, &bits, sizeof m);
  if (m >= 0x1.6a09e667f3bcdp0) {
    m = 0.5 * m;
    k = k + 1;
  }
  // ln m = 2 atanh(s) = 2s + s R(z), with s = f / (2 + f), f = m - 1 (exact)
  // and R(z) = 2z/3 + 2z^2/5 + ... for z = s^2 <= 0.0295: eleven terms take
  // the series' remainder below 2^-60 of ln m. The polynomial is evaluated
  // in pairs (Estrin's scheme), which halves the chain of dependent steps.
  constexpr std::array<double, 11> kTerms = [] {
    std::array<double, 11> terms{};
    for (int n = 1; n <= 11; ++n) terms[n - 1] = 2.0 / (2 * n + 1);
    return terms;
  }();
  const double f = m - 1.0;
  const double s = f / (2.0 + f);
  const double z = s * s;
  const double z2 = z * z;
  const double z4 = z2 * z2;
  const double low = (kTerms[0] + kTerms[1] * z) + (kTerms[2] + kTerms[3] * z) * z2;
  const double middle = (kTerms[4] + kTerms[5] * z) + (kTerms[6] + kTerms[7] * z) * z2;
  const double high = (kTerms[8] + kTerms[9] * z) + kTerms[10] * z2;
  const double r = z * ((low + middle * z4) + high * (z4 * z4));
  // 2s = f - s f, so ln m = f - f^2/2 + s (f^2/2 + R): the large terms stay
  // exact as long as possible. ln 2 is split so that k ln2_hi is exact.
  constexpr double kLn2Hi = 0x1.62e42feep-1;
  constexpr double kLn2Lo = 0x1.a39ef35793c76p-33;
  const double half_square = 0.5 * f * f;
  const double dk = k;
  return dk * kLn2Hi - ((half_square - (s * (half_square + r) + dk * kLn2Lo)) - f);
}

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
