#include "text/printable.h"

#include <cstdint>

namespace {

// The length of the UTF-8 sequence that starts at `text[at]` when it is a
// valid one, its bounds as Unicode gives them; 0 when it is not; -1 when
// it is valid as far as it goes but `text` ends before it does.
int Utf8SequenceLength(std::string_view text, std::size_t at) {
  const auto lead = static_cast<std::uint8_t>(text[at]);
  int length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;   // no overlong form
    if (lead == 0xed) high = 0x9f;  // no surrogate
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;   // no overlong form
    if (lead == 0xf4) high = 0x8f;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  for (int i = 1; i < length; ++i) {
    if (at + i >= text.size()) return -1;
    const auto next = static_cast<std::uint8_t>(text[at + i]);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xbf)) return 0;
  }
  return length;
}

void AppendEscaped(std::uint8_t byte, std::string& out) {
  constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0xf];
}

}  // namespace

std::size_t AppendPrintable(std::string_view text, LineBreaks breaks, bool complete,
                            std::string& out) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<std::uint8_t>(text[at]);
    if (byte < 0x80) {
      const bool kept = breaks == LineBreaks::kKept && (byte == '\n' || byte == '\t');
      if ((byte >= 0x20 && byte != 0x7f) || kept) {
        out += static_cast<char>(byte);
      } else {
        AppendEscaped(byte, out);
      }
      ++at;
      continue;
    }
    const int length = Utf8SequenceLength(text, at);
    if (length < 0 && !complete) return at;
    // U+0080-U+009F, the C1 controls, are the sequences C2 80 to C2 9F.
    const bool c1 = length == 2 && byte == 0xc2 && static_cast<std::uint8_t>(text[at + 1]) < 0xa0;
    if (length <= 0 || c1) {
      for (int i = 0; i < (c1 ? 2 : 1); ++i)
        AppendEscaped(static_cast<std::uint8_t>(text[at + i]), out);
      at += c1 ? 2 : 1;
      continue;
    }
    out.append(text, at, static_cast<std::size_t>(length));
    at += static_cast<std::size_t>(length);
  }
  return at;
}

std::string Printable(std::string_view text) {
  std::string out;
  AppendPrintable(text, LineBreaks::kEscaped, true, out);
  return out;
}
