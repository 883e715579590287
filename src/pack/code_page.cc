#include "pack/code_page.h"

#include <cstdint>

#include "pack/pack_error.h"
#include "platform/utf8_text.h"

namespace qv {
namespace {

constexpr char kUtf8[] = "UTF-8";

bool IsUtf8(std::string_view text) {
  uint32_t code_point = 0;
  while (!text.empty()) {
    const size_t length = DecodeUtf8(text, code_point);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

std::string Option(const std::string& name) { return "-O " + Quoted(name) + ": "; }

std::unique_ptr<TextConverter> Open(const std::string& name, const std::string& from,
                                    const std::string& to) {
  OpenedConverter opened = OpenTextConverter(from, to);
  if (!opened.offered) {
    throw UsageError(
        "-O is for systems whose names are UTF-8: here names are read and written in the ANSI "
        "code page (" +
        std::to_string(NameCodePageNumber()) + "), as Windows itself takes them");
  }
  if (opened.unknown) {
    throw UsageError(Option(name) +
                     "unknown code page; the names are iconv's, such as cp1252 or cp932 "
                     "(\"iconv -l\" lists them)");
  }
  if (!opened.converter) throw UsageError(Option(name) + "cannot open it: " + opened.error);
  return std::move(opened.converter);
}

}  // namespace

NameCodePage::NameCodePage(const std::string& name) : name_(name) {
  if (name.empty()) throw UsageError("-O: no code page named (such as cp1252 or cp932)");
  // iconv reads "//TRANSLIT" and the like after a name as a request to
  // replace what the code page lacks: a name never holds a "/".
  if (name.find('/') != std::string::npos) {
    throw UsageError(Option(name) + "a code page's name, without \"/\"");
  }
  to_utf8_ = Open(name, name, kUtf8);
  from_utf8_ = Open(name, kUtf8, name);
  // Every ASCII character but the zero byte, both ways.
  std::string ascii;
  for (int c = 1; c < 0x80; ++c) ascii += static_cast<char>(c);
  std::string there;
  std::string back;
  if (!from_utf8_->Convert(ascii, there) || there != ascii || !to_utf8_->Convert(ascii, back) ||
      back != ascii) {
    throw UsageError(Option(name) +
                     "it does not keep ASCII as it is (\"\\\" and \"/\" are separators in names), "
                     "as the ANSI code pages of Windows do (for Japanese names, cp932)");
  }
}

NameCodePage::~NameCodePage() = default;
NameCodePage::NameCodePage(NameCodePage&&) noexcept = default;
NameCodePage& NameCodePage::operator=(NameCodePage&&) noexcept = default;

NameConversion NameCodePage::ToUtf8(std::string_view stored, std::string& text) const {
  if (!to_utf8_->Convert(stored, text) || text.find('\0') != std::string::npos) {
    text.clear();
    return NameConversion::kNotText;
  }
  return NameConversion::kOk;
}

NameConversion NameCodePage::FromUtf8(std::string_view text, std::string& stored) const {
  stored.clear();
  if (!IsUtf8(text)) return NameConversion::kNotText;
  std::string back;
  // The way back catches the characters a C library turns into look-alikes
  // without a word (glibc's cp932 gives the byte of "\" for the yen sign,
  // U+00A5).
  if (!from_utf8_->Convert(text, stored) || stored.find('\0') != std::string::npos ||
      !to_utf8_->Convert(stored, back) || back != text) {
    stored.clear();
    return NameConversion::kNotInCodePage;
  }
  return NameConversion::kOk;
}

bool IsAsciiName(std::string_view name) {
  for (const char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool IsUtf8Name(std::string_view name) { return IsUtf8(name); }

std::string ReadAsCp1252(std::string_view name) {
  // 0x80 to 0x9F; 0 where cp1252 defines no character.
  static constexpr uint16_t kHigh[32] = {
      0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};
  std::string text;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    uint32_t code_point = byte;
    if (byte >= 0x80 && byte < 0xA0 && kHigh[byte - 0x80] != 0) code_point = kHigh[byte - 0x80];
    if (code_point < 0x80) {
      text += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
      text += static_cast<char>(0xC0 | (code_point >> 6));
      text += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
      text += static_cast<char>(0xE0 | (code_point >> 12));
      text += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (code_point & 0x3F));
    }
  }
  return text;
}

namespace {

bool IsAsciiLetter(uint8_t byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

// Shift-JIS (cp932): a lead byte and a trail byte, or one byte of
// half-width katakana.
bool IsSjisLead(uint8_t byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}
bool IsSjisTrail(uint8_t byte) { return byte >= 0x40 && byte <= 0xFC && byte != 0x7F; }
bool IsSjisSingle(uint8_t byte) { return byte >= 0xA1 && byte <= 0xDF; }
// The double-byte code pages of Chinese and Korean (cp936, cp949, cp950),
// by the ranges they share.
bool IsDbcsLead(uint8_t byte) { return byte >= 0x81 && byte <= 0xFE; }
bool IsDbcsTrail(uint8_t byte) { return byte >= 0x40 && byte <= 0xFE && byte != 0x7F; }

// The letters above ASCII of cp1252 (accented Latin letters, and Š, Œ, Ž,
// š, œ, ž, Ÿ) and of cp1251 (the Russian alphabet with Ё, and the letters
// of Ukrainian and Belarusian).
bool IsCp1252Letter(uint8_t byte) {
  if (byte >= 0xC0) return byte != 0xD7 && byte != 0xF7;
  return byte == 0x8A || byte == 0x8C || byte == 0x8E || byte == 0x9A || byte == 0x9C ||
         byte == 0x9E || byte == 0x9F;
}
bool IsCp1251Letter(uint8_t byte) {
  return byte >= 0xC0 || byte == 0xA8 || byte == 0xB8 || byte == 0xAA || byte == 0xBA ||
         byte == 0xAF || byte == 0xBF || byte == 0xB2 || byte == 0xB3 || byte == 0xA1 ||
         byte == 0xA2;
}

// Whether the name reads as a sequence of characters of a double-byte code
// page; counts its double-byte characters and those whose lead byte is one
// of kana (hiragana 0x829F to 0x82F1, katakana 0x8340 to 0x8396).
bool ReadsAsDoubleByte(std::string_view name, bool shift_jis, size_t& pairs, size_t& kana) {
  for (size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<uint8_t>(name[i]);
    if (byte < 0x80) continue;
    if (shift_jis && IsSjisSingle(byte)) continue;
    if (!(shift_jis ? IsSjisLead(byte) : IsDbcsLead(byte)) || i + 1 == name.size()) return false;
    const auto trail = static_cast<uint8_t>(name[++i]);
    if (!(shift_jis ? IsSjisTrail(trail) : IsDbcsTrail(trail))) return false;
    ++pairs;
    if ((byte == 0x82 && trail >= 0x9F && trail <= 0xF1) || (byte == 0x83 && trail <= 0x96)) {
      ++kana;
    }
  }
  return true;
}

CodePageGuess Guess(std::string looks_like, std::vector<std::string> code_pages) {
  return {std::move(looks_like), std::move(code_pages)};
}

}  // namespace

CodePageGuess GuessCodePage(const std::vector<std::string_view>& names) {
  size_t high = 0;
  size_t cp1252_letters = 0;
  size_t cp1251_letters = 0;
  // Words: runs of ASCII letters and bytes above ASCII. Latin words mix the
  // two ("R\xE9sum\xE9"); Cyrillic ones are above ASCII throughout.
  size_t mixed_words = 0;
  size_t high_words = 0;
  bool shift_jis = true;
  bool double_byte = true;
  size_t sjis_pairs = 0;
  size_t kana = 0;
  size_t dbcs_pairs = 0;
  size_t unused_kana = 0;
  for (const std::string_view name : names) {
    bool has_letter = false;
    bool has_high = false;
    for (size_t i = 0; i <= name.size(); ++i) {
      const uint8_t byte = i < name.size() ? static_cast<uint8_t>(name[i]) : 0;
      if (byte >= 0x80) {
        ++high;
        if (IsCp1252Letter(byte)) ++cp1252_letters;
        if (IsCp1251Letter(byte)) ++cp1251_letters;
        has_high = true;
      } else if (IsAsciiLetter(byte)) {
        has_letter = true;
      } else {
        if (has_high) ++(has_letter ? mixed_words : high_words);
        has_letter = has_high = false;
      }
    }
    shift_jis = shift_jis && ReadsAsDoubleByte(name, true, sjis_pairs, kana);
    double_byte = double_byte && ReadsAsDoubleByte(name, false, dbcs_pairs, unused_kana);
  }
  if (high == 0) return {};
  if (shift_jis && kana > 0) return Guess("cp932 (Japanese)", {"cp932"});
  // Nine in ten bytes above ASCII letters of the code page.
  if (mixed_words >= high_words && cp1252_letters * 10 >= high * 9) {
    return Guess("cp1252 (Western European)", {"cp1252"});
  }
  if (high_words > mixed_words && cp1251_letters * 10 >= high * 9) {
    return Guess("cp1251 (Cyrillic)", {"cp1251"});
  }
  if (shift_jis && sjis_pairs > 0) {
    return Guess("a Windows code page such as cp932 (Japanese) or cp936 (Chinese)",
                 {"cp932", "cp936"});
  }
  if (double_byte && dbcs_pairs > 0) {
    return Guess("a Windows code page such as cp936 (Chinese) or cp949 (Korean)",
                 {"cp936", "cp949"});
  }
  return {};
}

std::string NotUtf8NamesText(const std::vector<std::string_view>& all_names) {
  std::vector<std::string_view> names;
  for (const std::string_view name : all_names) {
    if (!IsUtf8(name)) names.push_back(name);
  }
  if (names.empty()) return "";
  const CodePageGuess guess = GuessCodePage(names);
  const size_t count = names.size();
  const bool one = count == 1;
  std::string text = one ? "1 entry name is not UTF-8; "
                         : std::to_string(count) + " entry names are not UTF-8; ";
  const char* them = one ? "it" : "them";
  if (guess.code_pages.empty()) {
    return text + (one ? "it is" : "they are") +
           " bytes in the code page of the Windows machine that made the archive: -O CODEPAGE "
           "(such as cp1252 or cp932) shows " +
           them + " as text";
  }
  text += std::string(one ? "it looks" : "they look") + " like " + guess.looks_like + ": ";
  for (size_t i = 0; i < guess.code_pages.size(); ++i) {
    if (i > 0) text += " or ";
    text += "-O " + guess.code_pages[i];
  }
  return text + " shows " + them + " as text";
}

}  // namespace qv
