// Generated test data shared by the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qv::testing {

// Text that zlib shrinks to about a third, different for every seed.
inline std::string Text(size_t size, uint32_t seed) {
  std::string out;
  uint32_t x = seed;
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    out += "item " + std::to_string(x % 100000) + (x & 0x400 ? " north\n" : " south;");
  }
  out.resize(size);
  return out;
}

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

// Flips bytes at `hits` places of `data` picked by the generator `*state`
// (each with a non-zero mask), so that a table of trials damages a stream
// differently each time and the same way every run.
inline void DamageBytes(std::string& data, int hits, uint32_t* state) {
  for (int hit = 0; hit < hits; ++hit) {
    *state = *state * 1103515245u + 12345u;
    const size_t at = (*state >> 8) % data.size();
    data[at] = static_cast<char>(data[at] ^ (1 + (*state >> 24) % 255));
  }
}

}  // namespace qv::testing
