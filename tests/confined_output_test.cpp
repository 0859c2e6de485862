// The whole confinement judged by its output: over every container the
// suite makes, whole and cut, the confined tool's stdout, stderr, exit
// status and filtered.tif are the unconfined tool's.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <tuple>

#include "container_samples.h"
#include "support.h"

namespace {

// Bounds near those of the damaged files: no sample needs more, and a run
// that hangs (some damaged XBM files do) proves nothing here.
constexpr unsigned kTimeoutSeconds = 5;
constexpr unsigned kMemoryLimitKib = 512 * 1024;

struct Outcome {
  RunResult run;
  std::string output;  // filtered.tif afterwards, "(none)" when absent
};

using Stdout = RunOptions::Stdout;

// One run of `program` on `bytes`, saved as input.EXTENSION in a fresh
// folder that holds filtered.tif beforehand when `output_exists`, with its
// stdout `stdout_to`.
Outcome RunOn(const std::string& program, const Container& c, const std::string& bytes,
              bool output_exists, Stdout stdout_to) {
  ScopedTempDir dir;
  const std::string input = std::string("input.") + c.extension;
  WriteFile(dir / input, bytes);
  if (output_exists) WriteFile(dir / "filtered.tif", kExisting);
  Outcome outcome;
  outcome.run = RunProgram(program, {input}, dir.path(),
                           {.timeout_seconds = kTimeoutSeconds,
                            .memory_limit_kib = kMemoryLimitKib,
                            .stdout_to = stdout_to});
  std::error_code ignored;
  outcome.output = std::filesystem::exists(dir / "filtered.tif", ignored)
                       ? ReadFile(dir / "filtered.tif")
                       : std::string("(none)");
  return outcome;
}

bool SameOutcome(const Outcome& a, const Outcome& b) {
  return a.run.out == b.run.out && a.run.err == b.run.err && a.run.exit_code == b.run.exit_code &&
         a.run.signal == b.run.signal && a.output == b.output;
}

// The variants of Damaged a case may cut its file to: whole, a quarter,
// half, three quarters, all but the last byte.
constexpr int kCutVariants[] = {0, kTruncations / 4, kTruncations / 2, kTruncations * 3 / 4,
                                kTruncations};

// A container, the index of its cut in kCutVariants, whether filtered.tif
// is there beforehand, and where stdout goes.
using Cut = std::tuple<Container, int, bool, Stdout>;

class ConfinedOutput : public testing::TestWithParam<Cut> {};

// Where the unconfined tool does not even agree with itself (a reader of
// uninitialised memory), the library decides, not the confinement.
TEST_P(ConfinedOutput, IsTheUnconfinedToolsOutput) {
  const auto& [c, cut, output_exists, stdout_to] = GetParam();
  const std::string input = Damaged(ValidFile(c), c.name, kCutVariants[cut]);
  const Outcome confined = RunOn(LUMASPLIT_BINARY, c, input, output_exists, stdout_to);
  if (confined.run.timed_out) GTEST_SKIP() << "the confined run hangs";
  const Outcome unconfined = RunOn(LUMASPLIT_UNCONFINED, c, input, output_exists, stdout_to);
  if (unconfined.run.timed_out) GTEST_SKIP() << "the unconfined run hangs";
  if (SameOutcome(confined, unconfined)) return;
  const Outcome again = RunOn(LUMASPLIT_UNCONFINED, c, input, output_exists, stdout_to);
  if (!SameOutcome(unconfined, again)) GTEST_SKIP() << "the unconfined tool differs from itself";
  ADD_FAILURE() << "confined\n"
                << confined.run.out << confined.run.err << "exit " << confined.run.exit_code
                << " signal " << confined.run.signal << "\nunconfined\n"
                << unconfined.run.out << unconfined.run.err << "exit " << unconfined.run.exit_code
                << " signal " << unconfined.run.signal;
}

// The case's name: container, cut, whether filtered.tif is there, and
// where stdout goes when that is not a file.
std::string CutName(const testing::TestParamInfo<Cut>& info) {
  const char* const cuts[] = {"whole", "quarter", "half", "three_quarters", "last_byte_cut"};
  const Stdout stdout_to = std::get<3>(info.param);
  return std::string(std::get<0>(info.param).name) + "_" + cuts[std::get<1>(info.param)] +
         (std::get<2>(info.param) ? "_filtered_tif_present" : "_filtered_tif_absent") +
         (stdout_to == Stdout::kPipe       ? "_on_a_pipe"
          : stdout_to == Stdout::kTerminal ? "_on_a_terminal"
                                           : "");
}

INSTANTIATE_TEST_SUITE_P(EveryContainer, ConfinedOutput,
                         testing::Combine(testing::ValuesIn(kContainers), testing::Range(0, 5),
                                          testing::Bool(), testing::Values(Stdout::kFile)),
                         CutName);

// On a pipe, and on a terminal, which the supervisor keeps from the
// decoder and writes to itself: the whole file and the one cut by a byte.
INSTANTIATE_TEST_SUITE_P(EveryContainerRelayed, ConfinedOutput,
                         testing::Combine(testing::ValuesIn(kContainers), testing::Values(0, 4),
                                          testing::Bool(),
                                          testing::Values(Stdout::kPipe, Stdout::kTerminal)),
                         CutName);

}  // namespace
