// Path text in the system's code page: where a double-byte character's
// second byte is, and where a path's directory part ends. Pure text, no
// system call: the archive code and every backend share it.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/platform.h"

namespace qv {

// True when the byte at 0-based `index` is the second byte of a double-byte
// character: the run of lead bytes right in front of it has odd length.
inline bool IsTrailByte(std::string_view path, size_t index, const LeadByteTable& lead) {
  size_t run = 0;
  while (run < index && lead[static_cast<unsigned char>(path[index - run - 1])]) ++run;
  return run % 2 == 1;
}

// Length of the directory part: up to and including the last "\" or ":"
// that is not the second byte of a double-byte character; 0 when none.
inline size_t DirectoryPartLength(std::string_view path, const LeadByteTable& lead) {
  for (size_t i = path.size(); i > 0; --i) {
    const char c = path[i - 1];
    if ((c == '\\' || c == ':') && !IsTrailByte(path, i - 1, lead)) return i;
  }
  return 0;
}

}  // namespace qv
