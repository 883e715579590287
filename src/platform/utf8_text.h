// UTF-8 text, decoded one character at a time. Pure text, no system call:
// the names of POSIX systems are in it, and so are Windows's where the ANSI
// code page is UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

// Length of the valid UTF-8 sequence at the start of `text`, and its code
// point; 0 when the bytes there are not one (overlong forms, surrogates and
// values past U+10FFFF included).
inline size_t DecodeUtf8(std::string_view text, uint32_t& code_point) {
  if (text.empty()) return 0;
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  }
  size_t length = 0;
  uint32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
    minimum = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return 0;
    code_point = code_point << 6 | (next & 0x3F);
  }
  if (code_point < minimum || code_point > 0x10FFFF) return 0;
  if (code_point >= 0xD800 && code_point <= 0xDFFF) return 0;
  return length;
}

// How a name shows a character that the code page it is given in cannot
// hold: "<U+XXXX>", four to six upper-case hex digits. Neither "<" nor ">"
// is in any Windows file name, so a name shown so names no other file.
inline std::string UnheldCharacterText(uint32_t code_point) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string digits;
  for (; code_point > 0 || digits.size() < 4; code_point >>= 4) {
    digits.insert(digits.begin(), kDigits[code_point & 0xF]);
  }
  return "<U+" + digits + ">";
}

}  // namespace qv
