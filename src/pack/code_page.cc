#include "pack/code_page.h"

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

}  // namespace qv
