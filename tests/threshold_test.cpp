#include "binarize/threshold.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <random>
#include <utility>
#include <vector>

namespace {

Histogram Levels(std::initializer_list<std::pair<int, std::uint64_t>> counts) {
  Histogram histogram{};
  for (const auto& [level, count] : counts) histogram[level] = count;
  return histogram;
}

Histogram EachLevel(std::uint64_t (*count)(int)) {
  Histogram histogram{};
  for (int level = 0; level < 256; ++level) histogram[level] = count(level);
  return histogram;
}

// The criterion written out literally: every candidate sums all 256 levels.
// The library walks only occupied levels and reuses the scores of empty
// ones; both must pick the same threshold bit for bit.
int LiteralThreshold(const Histogram& histogram) {
  double total = 0.0;
  for (const std::uint64_t count : histogram) total += static_cast<double>(count);
  double p[256];
  double cumulative[256];
  for (int i = 0; i < 256; ++i) p[i] = static_cast<double>(histogram[i]) / total;
  cumulative[0] = p[0];
  for (int k = 1; k < 256; ++k) cumulative[k] = cumulative[k - 1] + p[k];
  double best = 0.0;
  int threshold = 0;
  for (int t = 0; t < 256; ++t) {
    double low = 0.0;
    if (cumulative[t] > 0.0) {
      for (int j = 0; j <= t; ++j) {
        if (p[j] > 0.0) low = low - (p[j] / cumulative[t]) * NaturalLog(p[j] / cumulative[t]);
      }
    }
    double high = 0.0;
    const double upper_weight = 1.0 - cumulative[t];
    if (upper_weight > 0.0) {
      for (int j = t + 1; j < 256; ++j) {
        if (p[j] > 0.0) high = high - (p[j] / upper_weight) * NaturalLog(p[j] / upper_weight);
      }
    }
    const double score = high + low;
    if (t == 0 || score > best) {
      best = score;
      threshold = t;
    }
  }
  return threshold;
}

struct ThresholdCase {
  const char* name;
  Histogram histogram;
  std::optional<int> expected;
};

constexpr std::uint64_t k2To32 = std::uint64_t{1} << 32;

TEST(ComputeMaxEntropyThreshold, KnownHistograms) {
  const ThresholdCase cases[] = {
      {"empty", Levels({}), std::nullopt},
      {"one pixel at 0", Levels({{0, 1}}), 0},
      {"one pixel at 77", Levels({{77, 1}}), 0},
      {"one pixel at 255", Levels({{255, 1}}), 0},
      {"one level, many pixels", Levels({{200, 123456}}), 0},
      {"0 and 255, equal", Levels({{0, 50}, {255, 50}}), 255},
      {"0 and 255, 10 and 90", Levels({{0, 10}, {255, 90}}), 255},
      {"0 and 255, 2 and 9", Levels({{0, 2}, {255, 9}}), 255},
      {"64 and 192, equal", Levels({{64, 50}, {192, 50}}), 0},
      {"0, 128, 255", Levels({{0, 10}, {128, 10}, {255, 10}}), 255},
      {"10, 20, 30", Levels({{10, 10}, {20, 10}, {30, 10}}), 0},
      // Candidates 85..169 and 255 score exactly alike: the lowest wins.
      {"0, 85, 170, 255: equal scores", Levels({{0, 1}, {85, 1}, {170, 1}, {255, 1}}), 85},
      {"every level once", EachLevel([](int) { return std::uint64_t{1}; }), 127},
      {"level i, i times", EachLevel([](int level) { return std::uint64_t(level); }), 130},
      // Counts that a 32-bit histogram would wrap to zero.
      {"2^32 at 0 and 255", Levels({{0, k2To32}, {255, k2To32}}), 255},
      {"2^32 at 10, 20, 30", Levels({{10, k2To32}, {20, k2To32}, {30, k2To32}}), 0},
      {"3 * 2^32 at 0, 5 * 2^32 at 255", Levels({{0, 3 * k2To32}, {255, 5 * k2To32}}), 255},
      // Candidate 0 and 188 score alike in exact arithmetic; fused or x87
      // arithmetic picks 188.
      {"73, 176, 178, 188: fragile tie", Levels({{73, 4}, {176, 9}, {178, 1}, {188, 5}}), 0},
      // Ties whose last bits this build settles one way: fused or x87
      // arithmetic turns this nearly black page all white (threshold 0).
      {"20, 101, 204: fragile tie", Levels({{20, 902}, {101, 801}, {204, 267}}), 204},
      // Candidate 0 against the last occupied level, decided by the last bit
      // of a logarithm: with the C library's log these came out differently
      // on x86-64 with and without FMA, and on 32-bit x86.
      {"level 0 empty, 5 levels",
       Levels({{20, 172}, {27, 4040}, {99, 972}, {153, 413}, {154, 4614}}), 154},
      {"level 0 empty, 4 levels", Levels({{47, 4992}, {90, 4978}, {91, 3550}, {223, 755}}), 0},
      {"level 0 empty, 3 levels", Levels({{63, 2560}, {227, 1775}, {250, 1213}}), 250},
  };
  for (const ThresholdCase& c : cases) {
    EXPECT_EQ(ComputeMaxEntropyThreshold(c.histogram), c.expected) << c.name;
  }
}

TEST(ComputeMaxEntropyThreshold, RandomHistogramsGiveZeroOrAnOccupiedLevelAsTheLiteralFormDoes) {
  std::mt19937_64 random(20261222);
  for (int round = 0; round < 2000; ++round) {
    Histogram histogram{};
    const int occupied = 1 + static_cast<int>(random() % (round % 4 == 0 ? 256 : 8));
    for (int i = 0; i < occupied; ++i) histogram[random() % 256] += 1 + random() % 1000;

    const std::optional<int> threshold = ComputeMaxEntropyThreshold(histogram);
    ASSERT_TRUE(threshold.has_value());
    ASSERT_TRUE(*threshold == 0 || histogram[*threshold] > 0) << "threshold " << *threshold;
    ASSERT_EQ(*threshold, LiteralThreshold(histogram)) << "round " << round;
  }
}

// Reduces the thresholds of `count` histograms drawn from a fixed seed to
// one FNV-1a digest. Raw draws of mt19937_64 are fixed by the C++ standard,
// so the histograms are the same everywhere; a quarter have up to 256
// occupied levels, the rest up to 8, where ties between candidates abound.
std::uint64_t ThresholdDigest(int count) {
  std::mt19937_64 random(1);
  std::uint64_t digest = 14695981039346656037u;
  for (int round = 0; round < count; ++round) {
    Histogram histogram{};
    const int occupied = 1 + static_cast<int>(random() % (round % 4 == 0 ? 256 : 8));
    for (int i = 0; i < occupied; ++i) histogram[random() % 256] += 1 + random() % 5000;
    digest = (digest ^ static_cast<std::uint64_t>(*ComputeMaxEntropyThreshold(histogram))) *
             1099511628211u;
  }
  return digest;
}

// The thresholds this code gives, computed on x86-64. Equal scores are
// decided by last bits, so fused multiply-add, x87 excess precision, a
// reordered sum or another logarithm change some of them and this digest.
TEST(ComputeMaxEntropyThreshold, GoldenThresholdsOfTwentyThousandHistograms) {
  EXPECT_EQ(ThresholdDigest(20000), 15782610968397011171u);
}

// Arguments drawn over (0, 1], where the thresholds take their logarithms,
// and a little beyond: tiny ones, ones just below 1, and ratios of counts.
std::vector<double> LogArguments(int count) {
  std::mt19937_64 random(5);
  std::vector<double> arguments;
  for (int i = 0; i < count; ++i) {
    const auto mantissa = static_cast<double>(random() >> 11);  // 53 random bits
    switch (i % 3) {
      case 0:
        arguments.push_back(std::ldexp(mantissa, -53 - static_cast<int>(random() % 1000)));
        break;
      case 1:
        arguments.push_back(1.0 - std::ldexp(mantissa, -53 - static_cast<int>(random() % 50)));
        break;
      default:
        arguments.push_back(static_cast<double>(1 + random() % 100000) /
                            static_cast<double>(1 + random() % 100000));
    }
  }
  return arguments;
}

TEST(NaturalLog, IsWithinOneUnitInTheLastPlace) {
  EXPECT_EQ(NaturalLog(1.0), 0.0);
  EXPECT_EQ(NaturalLog(0.25), 2.0 * NaturalLog(0.5));
  EXPECT_EQ(NaturalLog(0x1p-1074), -1074.0 * NaturalLog(2.0));
  for (const double x : LogArguments(300000)) {
    const long double exact = std::log(static_cast<long double>(x));
    const double result = NaturalLog(x);
    const double rounded = static_cast<double>(exact);
    const double ulp = std::nextafter(std::fabs(rounded), INFINITY) - std::fabs(rounded);
    ASSERT_LE(std::fabs(static_cast<double>(result - exact)), ulp) << std::hexfloat << x;
  }
}

// The same bits on every target: a digest of a million results.
TEST(NaturalLog, GivesTheGoldenBits) {
  std::uint64_t digest = 14695981039346656037u;
  for (const double x : LogArguments(1000000)) {
    const double result = NaturalLog(x);
    std::uint64_t bits = 0;
    std::memcpy(&bits, &result, sizeof bits);
    digest = (digest ^ bits) * 1099511628211u;
  }
  EXPECT_EQ(digest, 17262384012363228855u);
}

TEST(BuildHistogram, CountsOnlyTheWidthOfEachRow) {
  // 13 pixels per row stored 16 apart; the padding holds levels that must
  // not be counted.
  std::vector<std::uint8_t> rows(std::size_t{16} * 3, 0xEE);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 13; ++x) rows[16 * y + x] = static_cast<std::uint8_t>(x % 5 == 0 ? 7 : 200);
  }
  const Histogram histogram = BuildHistogram(rows.data(), 13, 3, 16);
  EXPECT_EQ(histogram[7], 9u);
  EXPECT_EQ(histogram[200], 30u);
  EXPECT_EQ(histogram[0xEE], 0u);
  EXPECT_EQ(ComputeMaxEntropyThreshold(histogram),
            ComputeMaxEntropyThreshold(Levels({{7, 9}, {200, 30}})));
}

TEST(BuildHistogram, EmptyImagesCountNothing) {
  const Histogram zero{};
  EXPECT_EQ(BuildHistogram(nullptr, 0, 5, 4), zero);
  EXPECT_EQ(BuildHistogram(nullptr, 5, 0, 8), zero);
  EXPECT_EQ(BuildHistogram(nullptr, 0, 0, 0), zero);
}

TEST(BuildHistogram, CountsMoreThan2To32PixelsOfOneLevel) {
  // Pitch 0 reads one row of 2^16 zeros 2^16 + 1 times: 2^32 + 2^16 pixels
  // of level 0 from 64 KiB, a count no 32-bit counter holds.
  const std::vector<std::uint8_t> row(1u << 16, 0);
  const Histogram histogram = BuildHistogram(row.data(), 1u << 16, (1u << 16) + 1, 0);
  EXPECT_EQ(histogram[0], k2To32 + (1u << 16));
  EXPECT_EQ(ComputeMaxEntropyThreshold(histogram), 0);
}

TEST(BuildHistogram, EveryWidthCountsEveryPixelOnce) {
  std::vector<std::uint8_t> rows(std::size_t{40} * 2);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::uint8_t>(i * 37);
  for (std::uint32_t width = 1; width <= 40; ++width) {
    Histogram expected{};
    for (std::uint32_t y = 0; y < 2; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) ++expected[rows[40 * y + x]];
    }
    EXPECT_EQ(BuildHistogram(rows.data(), width, 2, 40), expected) << "width " << width;
  }
}

}  // namespace
