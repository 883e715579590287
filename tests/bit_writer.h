// Hand-building bit streams (deflate streams and message blocks): fields go
// in low bit first, prefix codes top bit first, each byte filled from its
// bit 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv::testing {

class BitWriter {
 public:
  // An n-bit field, low bit first.
  BitWriter& Bits(uint32_t value, int n) {
    for (int i = 0; i < n; ++i) Bit((value >> i) & 1);
    return *this;
  }
  // A prefix code of `length` bits, top bit first.
  BitWriter& Code(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) Bit((code >> i) & 1);
    return *this;
  }
  // `count` copies of one bit.
  BitWriter& Repeat(int bit, int count) {
    for (int i = 0; i < count; ++i) Bit(bit);
    return *this;
  }
  BitWriter& Bit(uint32_t bit) {
    if (used_ == 0) bytes_.push_back(0);
    bytes_.back() |= static_cast<uint8_t>((bit & 1) << used_);
    used_ = (used_ + 1) & 7;
    return *this;
  }
  // Zero bits up to the next byte boundary.
  BitWriter& Align() {
    while (used_ != 0) Bit(0);
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::string String() const { return std::string(bytes_.begin(), bytes_.end()); }
  // Bits written so far.
  size_t bit_count() const { return bytes_.size() * 8 - (used_ ? 8 - used_ : 0); }

 private:
  std::vector<uint8_t> bytes_;
  int used_ = 0;
};

}  // namespace qv::testing
