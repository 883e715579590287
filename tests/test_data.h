// Generated test data shared by the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qv::testing {

// Deterministic bytes that zlib cannot shrink.
inline std::string Noise(size_t size) {
  std::string s(size, '\0');
  uint32_t x = 2463534242u;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

}  // namespace qv::testing
