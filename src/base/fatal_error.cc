#include "base/fatal_error.h"

namespace qv {

const char* FatalKindName(FatalKind kind) {
  switch (kind) {
    case FatalKind::EFOpenError: return "EFOpenError";
    case FatalKind::EFCreateError: return "EFCreateError";
    case FatalKind::EReadError: return "EReadError";
    case FatalKind::EWriteError: return "EWriteError";
    case FatalKind::EOutOfMemory: return "EOutOfMemory";
    case FatalKind::EInOutError: return "EInOutError";
  }
  return "Exception";
}

// Kept out of line so that the return address names the raising call site.
[[noreturn]] __attribute__((noinline)) void RaiseFatal(FatalKind kind,
                                                       const std::string& message) {
  throw FatalError(kind, message, __builtin_extract_return_addr(__builtin_return_address(0)));
}

}  // namespace qv
