// The packer's Win32 backend between the ANSI code page and UTF-16, and the
// system's words for an error code.
#include <algorithm>

#include "platform/utf8_text.h"
#include "platform/win32/win32_pack_platform.h"

namespace qv {

// Returns the text in UTF-16 by calling MultiByteToWideChar twice: the first call only measures,
// the second fills. Empty input returns early, since a zero-length conversion would fail.
std::wstring ToWide(std::string_view text) {
  if (text.empty()) return {};
  const int length =
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  // A failed measurement yields 0, so the result is an empty string rather than a negative size.
  std::wstring wide(static_cast<size_t>(std::max(length, 0)), L'\0');
  if (length > 0) {
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
  }
  return wide;
}

std::string ToAnsi(const std::wstring& wide, bool& exact) {
  exact = true;
  if (wide.empty()) return {};
  // The UTF-8 code page takes no flags, and needs none: it holds everything.
  const DWORD flags = GetACP() == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const int length = WideCharToMultiByte(CP_ACP, flags, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  if (length <= 0) {
    exact = false;
    // One '?' per UTF-16 unit, so the result keeps the input's length.
    return std::string(wide.size(), '?');
  }
  std::string text(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, flags, wide.data(), static_cast<int>(wide.size()), text.data(),
                      length, nullptr, nullptr);
  // With best-fit off, a character the code page lacks becomes the default character, which does
  // not convert back to the original; this round trip is what sets `exact`.
  exact = ToWide(text) == wide;
  return text;
}

std::string ToAnsiShown(const std::wstring& wide, bool& exact) {
  std::string text = ToAnsi(wide, exact);
  if (exact) return text;
  // Character by character (a surrogate pair is one): those that come back
  // whole are kept, the others shown by their code point.
  text.clear();
  for (size_t i = 0; i < wide.size();) {
    const auto unit = static_cast<uint16_t>(wide[i]);
    size_t length = 1;
    uint32_t code_point = unit;
    // A high surrogate without a following low one is taken alone, with its own unit as the code
    // point.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size()) {
      const auto low = static_cast<uint16_t>(wide[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        length = 2;
        // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        code_point = 0x10000 + ((uint32_t{unit} - 0xD800) << 10) + (low - 0xDC00u);
      }
    }
    bool held = false;
    const std::string bytes = ToAnsi(wide.substr(i, length), held);
    text += held ? bytes : UnheldCharacterText(code_point);
    i += length;
  }
  return text;
}

std::string SystemWords(DWORD error) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  // `length` counts the characters written, without the terminating null.
  std::string words = length > 0 && text != nullptr ? std::string(text, length) : std::string();
  if (text != nullptr) LocalFree(text);
  // Trailing line breaks, spaces and the final period are trimmed, so the words can sit inside a
  // longer message.
  while (!words.empty() && (words.back() == '\r' || words.back() == '\n' || words.back() == ' ' ||
                            words.back() == '.')) {
    words.pop_back();
  }
  return words.empty() ? "system error " + std::to_string(error) : words;
}

// Returns the bytes taken by one character, or 0 for empty, truncated or invalid input.
size_t DecodeNameCharacter(std::string_view text, uint32_t& code_point) {
  if (text.empty()) return 0;
  if (GetACP() == CP_UTF8) return DecodeUtf8(text, code_point);
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  }
  const size_t length = PackLeadBytes()[lead] ? 2 : 1;
  if (text.size() < length) return 0;
  wchar_t wide[2];
  const int count = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(),
                                        static_cast<int>(length), wide, 2);
  // MB_ERR_INVALID_CHARS makes an invalid sequence fail, so any count other than one unit is
  // refused.
  if (count != 1) return 0;
  code_point = static_cast<uint16_t>(wide[0]);
  return length;
}

bool IsNotFound(DWORD error) {
  // A missing directory on the way counts the same as a missing file.
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace qv
