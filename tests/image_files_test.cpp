// LoadInputImage and SaveOutputImage in this process, where what a run
// leaves behind (descriptors, libtiff's handler, the save's error flag)
// can be seen.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdarg>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "support.h"

namespace {

// How many descriptors this process has open.
std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// The content decides; the name only when the content says nothing, and
// no name means no guess. The fuzzer's worker, which has bytes and no
// name, and the tests' own loads go through the same choice.
TEST(ReadableInputFormat, TheContentFirstThenTheName) {
  struct Case {
    const char* name;
    FREE_IMAGE_FORMAT content;
    const char* file_name;
    FREE_IMAGE_FORMAT expected;
  };
  const Case cases[] = {
      {"content over name", FIF_PNG, "page.tif", FIF_PNG},
      {"name when the content is unknown", FIF_UNKNOWN, "page.tif", FIF_TIFF},
      {"no name and unknown content", FIF_UNKNOWN, nullptr, FIF_UNKNOWN},
      {"an unknown name", FIF_UNKNOWN, "page.unknown", FIF_UNKNOWN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadableInputFormat(c.content, c.file_name), c.expected) << c.name;
  }
}

// Paths past what FreeImage's open-failure message holds take the tool's
// own stdio route, for an image that loads and for one that fails.
TEST(LoadInputImage, TheLongPathRouteLeavesNoDescriptorOpen) {
  ScopedTempDir dir;
  const std::string page = PathOfLength(dir, 600, "page.png", true);
  const ImagePtr pattern = MakeGreyImage(13, 3, Pattern13x3);
  ASSERT_TRUE(FreeImage_Save(FIF_PNG, pattern.get(), page.c_str(), 0));
  const std::string damaged = PathOfLength(dir, 600, "bad.png", false);
  WriteFile(damaged, ReadFile(page).substr(0, 60));

  const std::size_t before = OpenDescriptors();
  const ImagePtr loaded(LoadInputImage(page.c_str(), 0));
  EXPECT_NE(loaded, nullptr);
  EXPECT_EQ(OpenDescriptors(), before) << "after a load";
  const std::string out =
      CaptureStdout([&] { EXPECT_EQ(LoadInputImage(damaged.c_str(), 0), nullptr); });
  EXPECT_EQ(out, "File \"" + damaged + "\" not found.\n");
  EXPECT_EQ(OpenDescriptors(), before) << "after a failed load";
}

void EarlierHandler(const char*, const char*, va_list) {}

// A failed save changes nothing for the next one in the same process: its
// error is not carried over, and libtiff's handler is the one set before.
TEST(SaveOutputImage, ASaveAfterAFailedOneSucceedsAndLibtiffsHandlerIsRestored) {
  ScopedTempDir dir;
  const std::string previous_folder = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const ImagePtr grey = MakeGreyImage(13, 3, Pattern13x3);
  const ImagePtr bilevel(FreeImage_Threshold(grey.get(), 128));
  const TIFFErrorHandler before = TIFFSetErrorHandler(EarlierHandler);

  std::filesystem::create_symlink("/dev/full", dir / "filtered.tif");
  bool saved = true;
  EXPECT_EQ(CaptureStdout([&] { saved = SaveOutputImage(bilevel.get()); }),
            Block("TIFF", "TIFFWriteDirectoryTagData: IO error writing tag data."));
  EXPECT_FALSE(saved) << "onto a full disk";
  EXPECT_EQ(TIFFSetErrorHandler(EarlierHandler), EarlierHandler) << "after the failed save";

  std::filesystem::remove(dir / "filtered.tif");
  EXPECT_EQ(CaptureStdout([&] { saved = SaveOutputImage(bilevel.get()); }), "");
  EXPECT_TRUE(saved) << "the second save";
  // The pattern's rows are in storage order, a TIFF's top row first.
  const std::vector<std::string>& rows = Pattern13x3Rows();
  EXPECT_EQ(ReadBilevelTiffRows(dir / "filtered.tif"),
            std::vector<std::string>(rows.rbegin(), rows.rend()));
  EXPECT_EQ(TIFFSetErrorHandler(before), EarlierHandler) << "after the second save";
  std::filesystem::current_path(previous_folder);
}

}  // namespace
