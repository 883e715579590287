// Decodes a whole in-memory stream through the program's DecodeStream, for
// round-trip checks of the encoder. Header-only: its users already build
// DecodeStream in, and the encoder library must not depend on it (the
// program's core is built from the block that the encoder makes).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "messages/decode_stream.h"

namespace qv {

// True when `stream` decodes with kDecodeOk to exactly `expected`.
inline bool DecodesBackTo(std::span<const uint8_t> stream, std::span<const uint8_t> expected) {
  // DecodeStream takes plain function pointers, so the state is static.
  static std::span<const uint8_t> input;
  static size_t read;
  static std::vector<uint8_t> output;
  input = stream;
  read = 0;
  output.clear();
  const auto feed = [](uint8_t* buffer, uint32_t size) -> int32_t {
    const size_t n = std::min<size_t>(size, input.size() - read);
    std::memcpy(buffer, input.data() + read, n);
    read += n;
    return static_cast<int32_t>(n);
  };
  const auto take = [](const uint8_t* buffer, uint32_t count) -> int32_t {
    output.insert(output.end(), buffer, buffer + count);
    return 0;
  };
  return DecodeStream(take, feed) == kDecodeOk &&
         std::equal(output.begin(), output.end(), expected.begin(), expected.end());
}

}  // namespace qv
