// Entry names in the code page of the Windows machine that made an archive
// or is to unpack it (-O CODEPAGE), on a system whose own names are UTF-8.
// An archive's names are bytes in the ANSI code page of the machine that
// wrote them: cp1252 reads "R\xE9sum\xE9.pal" as the UTF-8
// "R\xC3\xA9sum\xC3\xA9.pal" (accented e), cp932 "\x95\x5C.txt" as
// "\xE8\xA1\xA8.txt" (U+8868, a kanji). A command opens the code page once
// for the run and converts each name it shows, selects, writes with or
// stores.
//
// What a conversion keeps:
// - ASCII, both ways, byte for byte (a code page that changes it, such as
//   iconv's SHIFT_JIS with its yen sign for "\", is refused when opened):
//   "\", "/", ":" and "." of a name stay the same characters.
// - But in the double-byte code pages (cp932, cp936, cp949, cp950) the
//   second byte of a character may be 0x5C, the byte of "\". A stored name
//   is split into its components only after ToUtf8; a caller that writes a
//   file with the result checks that result by the unpacker's rules
//   (IsSafeEntryName, the refusal of unsafe output paths), as it would a
//   stored name, and a caller that stores a FromUtf8 result checks the bytes
//   it stores.
// - No result holds a zero byte, and FromUtf8 is exact: its result gives the
//   text back through ToUtf8, so two names never become one.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/text_conversion.h"

namespace qv {

enum class NameConversion {
  kOk,
  // The bytes are no text of the encoding they come from: the code page
  // (ToUtf8), or UTF-8 (FromUtf8).
  kNotText,
  // FromUtf8: a character the code page has no character of its own for.
  kNotInCodePage,
};

// Converting keeps state between the steps of one conversion: one thread
// at a time.
class NameCodePage {
 public:
  // Opens the code page `name`, by iconv's names ("cp1252", "CP932",
  // "windows-1251", ...). Throws UsageError, in the words of the -O option,
  // when the system converts no names (Windows: its names are in the ANSI
  // code page already), does not know the name, or the code page does not
  // keep ASCII as it is.
  explicit NameCodePage(const std::string& name);
  ~NameCodePage();
  NameCodePage(NameCodePage&&) noexcept;
  NameCodePage& operator=(NameCodePage&&) noexcept;

  // The name as given, for messages ("read as cp932").
  const std::string& name() const { return name_; }

  // A name as stored in an archive, converted to UTF-8 into `text`; on
  // failure `text` is empty.
  NameConversion ToUtf8(std::string_view stored, std::string& text) const;

  // A UTF-8 name converted to the bytes of the code page into `stored`; on
  // failure `stored` is empty.
  NameConversion FromUtf8(std::string_view text, std::string& stored) const;

 private:
  std::string name_;
  std::unique_ptr<TextConverter> to_utf8_;
  std::unique_ptr<TextConverter> from_utf8_;
};

// True when every byte of `name` is ASCII, so that it reads the same in
// every code page the packer takes.
bool IsAsciiName(std::string_view name);

}  // namespace qv
