#include <gtest/gtest.h>

#include "cli/cli.h"
#include "support.h"

namespace {

TEST(ReportLibraryMessage, FramesTheMessageVerbatim) {
  struct Case {
    FREE_IMAGE_FORMAT format;
    const char* message;
    const char* expected;
  };
  // Past the last format but inside the enumeration's range of values.
  const auto no_name = static_cast<FREE_IMAGE_FORMAT>(60);
  ASSERT_EQ(FreeImage_GetFormatFromFIF(no_name), nullptr);
  const Case cases[] = {
      {FIF_PNG, "plain text", "\n*** PNG Format\nplain text ***\n"},
      {no_name, "unnamed", "\n*** (null) Format\nunnamed ***\n"},
      {FIF_UNKNOWN, "unknown", "\n*** (null) Format\nunknown ***\n"},
      {FIF_TIFF, "%s %d %n %%", "\n*** TIFF Format\n%s %d %n %% ***\n"},
      {FIF_JPEG, "", "\n*** JPEG Format\n ***\n"},
      {FIF_PNG, "two lines\nend\n", "\n*** PNG Format\ntwo lines\nend\n ***\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CaptureStdout([&] { ReportLibraryMessage(c.format, c.message); }), c.expected)
        << c.message;
  }
}

}  // namespace
