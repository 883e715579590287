// A fatal failure: raised where it is met, reported once at the top of the run.
#pragma once

#include <stdexcept>
#include <string>

namespace qv {

enum class FatalKind {
  EFOpenError,
  EFCreateError,
  EReadError,
  EWriteError,
  EOutOfMemory,
  EInOutError,
};

const char* FatalKindName(FatalKind kind);

class FatalError : public std::runtime_error {
 public:
  FatalError(FatalKind kind, const std::string& message, const void* where)
      : std::runtime_error(message), kind_(kind), where_(where) {}
  FatalKind kind() const { return kind_; }
  // The code address the failure was raised from.
  const void* where() const { return where_; }

 private:
  FatalKind kind_;
  const void* where_;
};

// Raises a fatal failure that records its caller's code address.
[[noreturn]] void RaiseFatal(FatalKind kind, const std::string& message);

}  // namespace qv
