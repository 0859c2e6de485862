#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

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
      // A message is one line of its frame: its own line breaks, and every
      // control byte a file's text can carry into it, are shown escaped.
      {FIF_PNG, "two lines\nend\n", "\n*** PNG Format\ntwo lines\\x0aend\\x0a ***\n"},
      {FIF_XPM, "Unknown color name 'a c \x1b]2;PWN\x07 zz'",
       "\n*** XPM Format\nUnknown color name 'a c \\x1b]2;PWN\\x07 zz' ***\n"},
      {FIF_PNG, "caf\xc3\xa9 \xff", "\n*** PNG Format\ncaf\xc3\xa9 \\xff ***\n"},
      // As printf's %s prints it, which the console's own handler uses.
      {FIF_PNG, nullptr, "\n*** PNG Format\n(null) ***\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CaptureStdout([&] { ReportLibraryMessage(c.format, c.message); }), c.expected)
        << c.message;
  }
}

// Calls ReportTiffError as libtiff calls its error handler.
void RaiseTiffError(const char* module, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  ReportTiffError(module, format, arguments);
  va_end(arguments);
}

TEST(ReportTiffError, WordsTheErrorAsLibtiffAndCutsOverlongParts) {
  const std::size_t keep = kTiffErrorTextCapacity - 1;
  const std::string long_module(5000, 'm');
  const std::string long_text(5000, 't');
  struct Case {
    const char* module;
    std::string text;
    std::string expected_message;
  };
  const Case cases[] = {
      {"TIFFWriteScanline", "No space", "TIFFWriteScanline: No space."},
      {nullptr, "No space", "No space."},
      {"TIFFAppendToStrip", "100%s%n%%", "TIFFAppendToStrip: 100%s%n%%."},
      {long_module.c_str(), long_text,
       std::string(keep, 'm') + ": " + std::string(keep, 't') + "."},
      {nullptr, long_text, std::string(keep, 't') + "."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CaptureStdout([&] { RaiseTiffError(c.module, "%s", c.text.c_str()); }),
              "\n*** TIFF Format\n" + c.expected_message + " ***\n")
        << c.text.substr(0, 40);
  }
}

}  // namespace
