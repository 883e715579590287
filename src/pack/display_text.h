// Text from archives and file systems made safe to print: names may hold
// any bytes, and some of them would move the cursor, erase a line or change
// the terminal's state if written out as they are.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// `text` with every byte that a terminal could act on written as an escape:
// "\t", "\n" and "\r" for those three, "\xNN" (lower-case hex) for the other
// bytes below 32, for 127, for each byte of a sequence that is not a
// character of the names' encoding (UTF-8; on Windows the ANSI code page,
// whose characters are shown as they are), and for each byte of the C1
// controls (U+0080 to U+009F) and of the
// characters that reorder text (U+200E, U+200F, U+202A to U+202E, U+2066 to
// U+2069). Everything else, "\" included, is kept.
std::string ShownText(std::string_view text);

// `text` as a JSON string, quotes included: '"', '\' and the bytes below
// 32 and 127 escaped; a valid UTF-8 sequence kept as it is, and any other
// byte of 128 or above written as "\u00NN" of the byte, so that the result
// is valid JSON in UTF-8 whatever the bytes are.
std::string JsonString(std::string_view text);

// Column layout for the tables and the progress line.
//
// `value` with one digit after the point, rounded to the nearest (a tie to
// the even digit), as printf's "%.1f" writes it: "-0.0" keeps its sign.
std::string OneDecimal(double value);
// `text` with spaces before it (PadLeft) or after it (PadRight) up to
// `width` bytes; longer text is kept whole.
std::string PadLeft(std::string_view text, size_t width);
std::string PadRight(std::string_view text, size_t width);

}  // namespace qv
