// The tool's own stages on an 8000 x 6000 image, each beside the reference
// it is judged against, with the ratios printed at the end of the run, each
// with its goal and whether this run met it:
// - histogram against a plain sum of the same bytes (the cost of reading);
// - packing against the per-pixel read-modify-write packing;
// - the threshold alone, on its worst case (all 256 levels occupied).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "binarize/packing.h"
#include "binarize/threshold.h"
#include "natural_image.h"
#include "per_pixel_packing.h"

namespace {

constexpr std::uint32_t kWidth = 8000;
constexpr std::uint32_t kHeight = 6000;
constexpr std::uint32_t kPitch = 8000;  // FreeImage's pitch for this width
constexpr std::uint32_t kBitsPitch = 1000;

// The width as the tool sees it: known only at run time, so that no loop
// here is specialised for a constant trip count.
std::uint32_t Width() {
  std::uint32_t width = kWidth;
  benchmark::DoNotOptimize(width);
  return width;
}

const std::vector<std::uint8_t>& Natural() {
  static const std::vector<std::uint8_t> pixels = [] {
    std::vector<std::uint8_t> p(std::size_t{kPitch} * kHeight);
    FillNaturalImage(p.data(), kWidth, kHeight, kPitch);
    return p;
  }();
  return pixels;
}

const std::vector<std::uint8_t>& SingleLevel() {
  static const std::vector<std::uint8_t> pixels(std::size_t{kPitch} * kHeight, 200);
  return pixels;
}

const std::vector<std::uint8_t>& Content(const benchmark::State& state) {
  return state.range(0) == 0 ? Natural() : SingleLevel();
}

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight);
}

void SumOfBytes(benchmark::State& state) {
  const std::vector<std::uint8_t>& pixels = Content(state);
  const std::uint32_t width = Width();
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      const std::uint8_t* row = pixels.data() + std::size_t{y} * kPitch;
      for (std::uint32_t x = 0; x < width; ++x) sum += row[x];
    }
    benchmark::DoNotOptimize(sum);
  }
  SetBytes(state);
}

void Histogram_(benchmark::State& state) {
  const std::vector<std::uint8_t>& pixels = Content(state);
  const std::uint32_t width = Width();
  for (auto _ : state) {
    Histogram histogram = BuildHistogram(pixels.data(), width, kHeight, kPitch);
    benchmark::DoNotOptimize(histogram);
  }
  SetBytes(state);
}

void ThresholdAllLevels(benchmark::State& state) {
  Histogram histogram{};
  for (int level = 0; level < 256; ++level) histogram[level] = 1000 + level * 37;
  for (auto _ : state) {
    benchmark::DoNotOptimize(histogram);
    benchmark::DoNotOptimize(ComputeMaxEntropyThreshold(histogram));
  }
}

template <void (*Pack)(const std::uint8_t*, std::uint32_t, int, std::uint8_t*)>
void Packing(benchmark::State& state) {
  const std::vector<std::uint8_t>& pixels = Content(state);
  const int threshold =
      *ComputeMaxEntropyThreshold(BuildHistogram(pixels.data(), kWidth, kHeight, kPitch));
  std::vector<std::uint8_t> bits(std::size_t{kBitsPitch} * kHeight);
  const std::uint32_t width = Width();
  for (auto _ : state) {
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      Pack(pixels.data() + std::size_t{y} * kPitch, width, threshold,
           bits.data() + std::size_t{y} * kBitsPitch);
    }
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}

// Arg 0 is the natural image, arg 1 the single-level one.
BENCHMARK(SumOfBytes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Histogram_)->Name("Histogram")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ThresholdAllLevels)->Unit(benchmark::kMicrosecond);
BENCHMARK(Packing<PackPerPixel>)
    ->Name("PackPerPixel")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Packing<PackBilevelRow>)
    ->Name("PackBilevelRow")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Packing<PackBilevelRowScalar>)
    ->Name("PackBilevelRowScalar")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

// Prints as usual and keeps each benchmark's time for the ratios: the
// median when repetitions are asked for, else the single run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Iteration || median) {
        times_[run.run_name.str()] = run.GetAdjustedRealTime();
      }
    }
  }

  // Prints the time of `numerator` over that of `denominator`, its goal and
  // whether the ratio meets it ("met" or "missed"; nothing for a ratio
  // without a goal, whose `met` is null). Missed goals are kept for
  // PrintSummary.
  void PrintRatio(const std::string& label, const std::string& numerator,
                  const std::string& denominator, const char* goal,
                  const std::function<bool(double)>& met = nullptr) {
    const auto n = times_.find(numerator);
    const auto d = times_.find(denominator);
    if (n == times_.end() || d == times_.end()) return;
    const double ratio = n->second / d->second;
    const bool missed = met != nullptr && !met(ratio);
    const char* verdict = met == nullptr ? "" : missed ? "missed" : "met";
    std::printf("%-50s %6.2f   %-8s %s\n", label.c_str(), ratio, goal, verdict);
    if (missed) missed_.push_back(label);
  }

  // "all goals met", or "goals missed: " and the labels of those missed.
  void PrintSummary() const {
    if (missed_.empty()) {
      std::printf("\nall goals met\n");
      return;
    }
    std::string labels;
    for (const std::string& label : missed_) labels += (labels.empty() ? "" : ", ") + label;
    std::printf("\ngoals missed: %s\n", labels.c_str());
  }

 private:
  std::map<std::string, double> times_;
  std::vector<std::string> missed_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-50s %6s   goal\n", "ratio", "value");
  for (const char* content : {"0", "1"}) {
    const std::string kind = content[0] == '0' ? "natural" : "single level";
    const std::string arg = std::string("/") + content;
    reporter.PrintRatio("histogram / sum of bytes, " + kind, "Histogram" + arg, "SumOfBytes" + arg,
                        "<= 1.6", [](double ratio) { return ratio <= 1.6; });
    reporter.PrintRatio("per-pixel packing / PackBilevelRow, " + kind, "PackPerPixel" + arg,
                        "PackBilevelRow" + arg, ">= 15", [](double ratio) { return ratio >= 15; });
    reporter.PrintRatio("per-pixel packing / scalar path, " + kind, "PackPerPixel" + arg,
                        "PackBilevelRowScalar" + arg, "fallback");
  }
  reporter.PrintSummary();
  benchmark::Shutdown();
  return 0;
}
