// Text converted from one encoding to another by the system: on POSIX the C
// library's iconv, which loads the tables of an encoding from the system's
// files when a conversion is opened. The Windows build offers none: its
// names are in the ANSI code page, and the packer takes them as they are.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qv {

// One direction of conversion, open for a run. One thread at a time.
class TextConverter {
 public:
  virtual ~TextConverter() = default;
  // `text` converted whole into `out` (replaced); false, with `out` empty,
  // when the system cannot convert part of it: bytes that are no character
  // of the source encoding, text that ends inside one, or a character the
  // target has no counterpart for. A character the system silently gives
  // a look-alike for is not noticed here.
  virtual bool Convert(std::string_view text, std::string& out) = 0;
};

struct OpenedConverter {
  std::unique_ptr<TextConverter> converter;  // null when it could not be opened
  // False when this system converts no text at all (Windows).
  bool offered = true;
  // The system does not know one of the encodings.
  bool unknown = false;
  // The system's words when it could not open the conversion.
  std::string error;
};

// A conversion from encoding `from` to encoding `to`, by the system's names
// for them ("UTF-8", "CP1252", "cp932", "WINDOWS-1252": iconv's, in any
// letter case).
OpenedConverter OpenTextConverter(const std::string& from, const std::string& to);

// The ANSI code page of the system's names (Windows), or 0 where names are
// UTF-8 (POSIX).
uint32_t NameCodePageNumber();

}  // namespace qv
