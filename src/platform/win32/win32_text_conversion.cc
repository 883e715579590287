// Text conversion on Windows: none is offered. Names are bytes in the ANSI
// code page, read and written as Windows itself takes them.
#include <windows.h>

#include "platform/text_conversion.h"

namespace qv {

OpenedConverter OpenTextConverter(const std::string&, const std::string&) {
  OpenedConverter opened;
  opened.offered = false;
  return opened;
}

uint32_t NameCodePageNumber() { return GetACP(); }

}  // namespace qv
