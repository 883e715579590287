// A system resource (a descriptor, a handle) released on every way out; it
// moves, it is never copied. `Traits` gives the value that holds nothing
// (`kEmpty`), which values hold something (`Valid`) and how to let one go
// (`Release`, whose result Close passes on; `kReleased` is its success).
#pragma once

#include <type_traits>
#include <utility>

namespace qv {

template <typename Traits>
class ScopedResource {
 public:
  using Value = std::remove_const_t<decltype(Traits::kEmpty)>;

  ScopedResource() = default;
  explicit ScopedResource(Value value) : value_(value) {}
  ~ScopedResource() { reset(); }
  ScopedResource(ScopedResource&& other) noexcept : value_(other.release()) {}
  ScopedResource& operator=(ScopedResource&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ScopedResource(const ScopedResource&) = delete;
  ScopedResource& operator=(const ScopedResource&) = delete;

  bool valid() const { return Traits::Valid(value_); }
  Value get() const { return value_; }
  Value release() { return std::exchange(value_, Traits::kEmpty); }
  void reset(Value value = Traits::kEmpty) {
    if (valid()) Traits::Release(value_);
    value_ = value;
  }
  // Lets the resource go now and gives what the system said, for a caller
  // that must know whether the last writes reached the file; `ok` when
  // nothing was held.
  auto Close() { return valid() ? Traits::Release(release()) : Traits::kReleased; }

 private:
  Value value_ = Traits::kEmpty;
};

}  // namespace qv
