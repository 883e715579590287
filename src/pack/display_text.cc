#include "pack/display_text.h"

#include <charconv>
#include <cstdint>

#include "platform/pack_platform.h"
#include "platform/utf8_text.h"

namespace qv {
namespace {

// Writes "\x" and two lower-case hex digits: byte 0x1B becomes "\x1b".
void AppendHex(std::string& out, unsigned char byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0x0F];
}

// The C1 controls and the bidirectional marks, embeddings, overrides and isolates, which change
// how a terminal shows the text around them.
bool IsHiddenControl(uint32_t code_point) {
  return (code_point >= 0x80 && code_point <= 0x9F) || code_point == 0x200E ||
         code_point == 0x200F || (code_point >= 0x202A && code_point <= 0x202E) ||
         (code_point >= 0x2066 && code_point <= 0x2069);
}

}  // namespace

std::string JsonString(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "\"";
  size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    uint32_t code_point = 0;
    // Decoding is tried only from a byte of 128 or above; for ASCII the length stays 0, so those
    // bytes take the branches above.
    const size_t length = byte >= 0x80 ? DecodeUtf8(text.substr(i), code_point) : 0;
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += static_cast<char>(byte);
    } else if (length > 0) {
      out.append(text.substr(i, length));
      i += length;
      continue;
    } else {
      out += "\\u00";
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0x0F];
    }
    ++i;
  }
  return out + "\"";
}

std::string ShownText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7F) {
      out += static_cast<char>(byte);
      ++i;
    } else if (byte == '\t' || byte == '\n' || byte == '\r') {
      out += byte == '\t' ? "\\t" : byte == '\n' ? "\\n" : "\\r";
      ++i;
    } else if (byte < 0x80) {
      AppendHex(out, byte);  // the other controls and DEL
      ++i;
    } else {
      uint32_t code_point = 0;
      // Length 0 when the bytes at i start no character of the names' encoding; then only that
      // first byte is escaped, and decoding is tried again at the next.
      const size_t length = DecodeNameCharacter(text.substr(i), code_point);
      if (length == 0) {
        AppendHex(out, byte);
        ++i;
      } else if (IsHiddenControl(code_point)) {
        // Every byte of the character is escaped, so U+202E (E2 80 AE in UTF-8) prints as
        // "\xe2\x80\xae".
        for (size_t k = 0; k < length; ++k) AppendHex(out, static_cast<unsigned char>(text[i + k]));
        i += length;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
    }
  }
  return out;
}

std::string OneDecimal(double value) {
  // Exact conversion of the binary value, like the C library's printf.
  char text[400];
  // The 400 bytes hold the longest fixed form of any finite double. Example: 0.05 is stored a
  // little above 0.05 and gives "0.1", while 0.25 is exact and its tie goes to "0.2".
  const std::to_chars_result result =
      std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed, 1);
  return std::string(text, result.ptr);
}

std::string PadLeft(std::string_view text, size_t width) {
  // Widths count bytes, not characters: PadLeft("42", 5) is "   42", and a two-byte UTF-8
  // character counts as two.
  std::string padded(width > text.size() ? width - text.size() : 0, ' ');
  padded += text;
  return padded;
}

std::string PadRight(std::string_view text, size_t width) {
  std::string padded(text);
  if (width > padded.size()) padded.append(width - padded.size(), ' ');
  return padded;
}

}  // namespace qv
