/*
 * Checks that printable text, valid UTF-8 included, passes unchanged while each byte of anything
 * else becomes a \xNN escape. The streaming form appends to the caller's string and returns how
 * many input bytes it used; the caller must offer the rest again at the front of the next piece.
 */
#include "text/printable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Printable, EscapesEveryByteThatIsNotPrintableText) {
  struct Case {
    const char* name;
    // A std::string, since a C string would end at the NUL in "a\0b" and lose the b.
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"printable ASCII", "a-z 0-9 %s \\ \"~", "a-z 0-9 %s \\ \"~"},
      {"a title and a bell", "\x1b]2;x\x07", "\\x1b]2;x\\x07"},
      {"line breaks and tabs", "a\nb\r\tc", "a\\x0ab\\x0d\\x09c"},
      {"NUL inside", std::string("a\0b", 3), "a\\x00b"},
      {"DEL", "\x7f", "\\x7f"},
      {"two- to four-byte UTF-8", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
       "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"the C1 controls as UTF-8", "\xc2\x80\xc2\x9b\xc2\x9f\xc2\xa0",
       "\\xc2\\x80\\xc2\\x9b\\xc2\\x9f\xc2\xa0"},
      {"a lone C1 byte", "\x9b[31m", "\\x9b[31m"},
      {"overlong forms", "\xc0\x80\xe0\x80\xaf", "\\xc0\\x80\\xe0\\x80\\xaf"},
      {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80\xf5", "\\xf4\\x90\\x80\\x80\\xf5"},
      {"a sequence cut by the end", "ok\xe2\x82", "ok\\xe2\\x82"},
      {"a sequence cut by ASCII", "\xe2\x82z", "\\xe2\\x82z"},
  };
  for (const Case& c : cases) EXPECT_EQ(Printable(c.text), c.shown) << c.name;
}

TEST(Printable, KeptLineBreaksAreNewlineAndTabAlone) {
  std::string out;
  // The 7 counts input bytes used, not the 13 bytes appended: CR and ESC grow to four each.
  EXPECT_EQ(AppendPrintable("a\tb\nc\r\x1b", LineBreaks::kKept, true, out), 7u);
  EXPECT_EQ(out, "a\tb\nc\\x0d\\x1b");
}

// A stream fed in pieces: a UTF-8 sequence split between two pieces waits
// for the second, so that it is shown whole.
TEST(Printable, AnUnfinishedSequenceWaitsForTheNextPiece) {
  std::string out;
  const std::string first = "caf\xc3";
  // The final \xc3 may yet begin a valid sequence, so only 3 of the 4 bytes are used.
  EXPECT_EQ(AppendPrintable(first, LineBreaks::kKept, false, out), 3u);
  EXPECT_EQ(out, "caf");
  EXPECT_EQ(AppendPrintable("\xc3\xa9!", LineBreaks::kKept, false, out), 3u);
  EXPECT_EQ(out, "caf\xc3\xa9!");
  // What cannot become valid is shown at once.
  EXPECT_EQ(AppendPrintable("\xc3z", LineBreaks::kKept, false, out), 2u);
  EXPECT_EQ(out, "caf\xc3\xa9!\\xc3z");
}

}  // namespace
