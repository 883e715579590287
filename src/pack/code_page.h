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

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// True when `name` is valid UTF-8 (ASCII is).
bool IsUtf8Name(std::string_view name);

// The bytes of `name` read as Windows' cp1252 reads them, in UTF-8: what a
// Western European Windows shows for a name stored in UTF-8 ("R\xC3\xA9"
// reads "R\xC3\x83\xC2\xA9", "RÃ©"). The five bytes cp1252 leaves
// undefined become the C1 controls of the same number, as Windows maps them.
std::string ReadAsCp1252(std::string_view name);

// Which code page names that are not UTF-8 seem to be in, from their bytes
// above ASCII: a small guess that says when it is unsure.
//  - Shift-JIS double-byte characters with the lead bytes of kana (0x81 to
//    0x83): cp932. Other valid double-byte sequences fit cp932, cp936,
//    cp949 and cp950 alike: one of several.
//  - Single bytes of Latin letters between ASCII ("R\xE9sum\xE9"): cp1252.
//  - Runs of bytes from 0xC0 to 0xFF, as Cyrillic words are: cp1251.
struct CodePageGuess {
  // For a message: "cp932 (Japanese)"; empty when no guess fits.
  std::string looks_like;
  // What -O could be given, the likeliest first; empty with `looks_like`.
  std::vector<std::string> code_pages;
};
CodePageGuess GuessCodePage(const std::vector<std::string_view>& names);

// The warning for the names of an archive that are not UTF-8, with what
// GuessCodePage says of them and the -O to try, without the program's or
// the archive's name: "3 entry names are not UTF-8; they look like cp932
// (Japanese): -O cp932 shows them as text". "" when every name is UTF-8.
std::string NotUtf8NamesText(const std::vector<std::string_view>& names);

}  // namespace qv
