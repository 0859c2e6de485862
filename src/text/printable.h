// Text from outside the tool (a library's message, a path, a decoder's
// output), made safe to show on a terminal: no byte of it can move the
// cursor, set a title, ring the bell or forge a line of the tool's own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Whether newline and tab pass through: a one-line message escapes them,
// a stream of the tool's own lines keeps them.
enum class LineBreaks { kEscaped, kKept };

// Appends `text` to `out` with each byte that is not printable text
// written as \xhh (two lower-case hex digits): C0 controls (newline and tab
// too, unless `breaks` keeps them), DEL, the C1 controls U+0080-U+009F and
// every byte that is not part of valid UTF-8 (overlong forms, surrogates
// and code points past U+10FFFF included). Printable ASCII and every other
// valid UTF-8 sequence are copied unchanged. With `complete` false, a valid
// but unfinished UTF-8 sequence at the very end is left unconsumed, for a
// caller that feeds a stream in pieces. Returns how many bytes of `text`
// were consumed: all of them when `complete`.
std::size_t AppendPrintable(std::string_view text, LineBreaks breaks, bool complete,
                            std::string& out);

// `text` whole, as AppendPrintable writes it, newline and tab escaped.
std::string Printable(std::string_view text);
