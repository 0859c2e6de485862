// The Landlock rights a run asks for, on every kernel ABI from none to
// newer than known: what older kernels get is tested on this one too.
#include "confine/landlock_rights.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// Found by argument-dependent lookup, so beside LandlockRule, outside any
// namespace.
bool operator==(const LandlockRule& a, const LandlockRule& b) {
  return a.path == b.path && a.file_access == b.file_access && a.folder_access == b.folder_access;
}

void PrintTo(const LandlockRule& rule, std::ostream* out) {
  *out << "{" << rule.path << ", file 0x" << std::hex << rule.file_access << ", folder 0x"
       << rule.folder_access << std::dec << "}";
}

namespace {

using namespace landlock;

constexpr std::uint64_t kAbi2FileSystem = kAbi1FileSystem | kRefer;
constexpr std::uint64_t kAbi3FileSystem = kAbi2FileSystem | kTruncate;
constexpr std::uint64_t kAbi5FileSystem = kAbi3FileSystem | kIoctlDev;
constexpr std::uint64_t kTcp = kBindTcp | kConnectTcp;
constexpr std::uint64_t kScopes = kScopeAbstractUnixSocket | kScopeSignal;

TEST(LandlockRights, EachAbiHandlesWhatItKnows) {
  struct Case {
    int abi;
    std::uint64_t file_system;
    std::uint64_t network;
    std::uint64_t scoped;
  };
  const Case cases[] = {
      {0, 0, 0, 0},
      {1, kAbi1FileSystem, 0, 0},
      {2, kAbi2FileSystem, 0, 0},
      {3, kAbi3FileSystem, 0, 0},
      {4, kAbi3FileSystem, kTcp, 0},
      {5, kAbi5FileSystem, kTcp, 0},
      {6, kAbi5FileSystem, kTcp, kScopes},
      {7, kAbi5FileSystem, kTcp, kScopes},
      {8, kAbi5FileSystem, kTcp, kScopes},  // newer than known: what 7 has
  };
  for (const Case& c : cases) {
    for (const bool output_exists : {false, true}) {
      const LandlockRights rights =
          ChooseLandlockRights(c.abi, "in.png", "filtered.tif", output_exists, false);
      EXPECT_EQ(rights.handled_file_system, c.file_system) << "ABI " << c.abi;
      EXPECT_EQ(rights.handled_network, c.network) << "ABI " << c.abi;
      EXPECT_EQ(rights.scoped, c.scoped) << "ABI " << c.abi;
      EXPECT_EQ(rights.rules.empty(), c.abi == 0) << "ABI " << c.abi;
    }
  }
}

TEST(LandlockRights, GrantsTheInputAndTheOutputAlone) {
  // A folder given as the input may be listed, never read from; a folder
  // named filtered.tif gets nothing.
  const LandlockRule input{"in.png", kReadFile, kReadDir};
  // Truncating goes with writing from ABI 3, the first that handles it.
  const std::uint64_t write = kWriteFile | kTruncate;
  struct Case {
    int abi;
    const char* output;
    bool exists;
    std::vector<LandlockRule> expected;
  };
  // An absent output, which could not be made beforehand, gets nothing:
  // never its folder.
  const Case cases[] = {
      {1, "filtered.tif", true, {input, {"filtered.tif", kReadFile | kWriteFile, 0}}},
      {2, "filtered.tif", false, {input}},
      {3, "filtered.tif", true, {input, {"filtered.tif", kReadFile | write, 0}}},
      {7, "filtered.tif", true, {input, {"filtered.tif", kReadFile | write, 0}}},
      {7, "filtered.tif", false, {input}},
      {7, "out/x.tif", false, {input}},
      {7, "/x.tif", false, {input}},
  };
  for (const Case& c : cases) {
    const LandlockRights rights = ChooseLandlockRights(c.abi, "in.png", c.output, c.exists, false);
    EXPECT_EQ(rights.rules, c.expected)
        << "ABI " << c.abi << ", " << c.output << (c.exists ? " present" : " absent");
  }
}

TEST(LandlockRights, TheSanitizerRuntimeAlsoReadsProcUsrAndTheProgram) {
  const LandlockRights rights = ChooseLandlockRights(7, "in.png", "filtered.tif", true, true);
  const std::vector<LandlockRule> expected = {
      {"in.png", kReadFile, kReadDir},    {"filtered.tif", kReadFile | kWriteFile | kTruncate, 0},
      {"/proc", 0, kReadFile | kReadDir}, {"/usr", 0, kReadFile | kReadDir | kExecute},
      {"/proc/self/exe", kReadFile, 0},
  };
  EXPECT_EQ(rights.rules, expected);
  EXPECT_TRUE(ChooseLandlockRights(0, "in.png", "filtered.tif", true, true).rules.empty());
}

}  // namespace
