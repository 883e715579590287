// libFuzzer harness: whatever the encoder is given must come back unchanged
// from DecodeStream, with one block or many.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "block_encoder.h"
#include "messages/decode_stream.h"

namespace {

const std::vector<uint8_t>* g_stream;
size_t g_pos;
std::vector<uint8_t> g_output;

int32_t Feed(uint8_t* buffer, uint32_t size) {
  const size_t n = std::min<size_t>(size, g_stream->size() - g_pos);
  std::memcpy(buffer, g_stream->data() + g_pos, n);
  g_pos += n;
  return static_cast<int32_t>(n);
}

int32_t Take(const uint8_t* buffer, uint32_t count) {
  g_output.insert(g_output.end(), buffer, buffer + count);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the block size, the rest is the data.
  qv::EncoderOptions options;
  options.max_block_tokens = data[0] < 128 ? 1 + data[0] : 1 << 15;
  options.max_code_length = 9 + data[0] % 8;
  const std::span<const uint8_t> input(data + 1, size - 1);
  const std::vector<uint8_t> stream = qv::EncodeStream(input, options);
  g_stream = &stream;
  g_pos = 0;
  g_output.clear();
  if (qv::DecodeStream(Take, Feed) != qv::kDecodeOk) std::abort();
  if (g_output.size() != input.size() ||
      !std::equal(g_output.begin(), g_output.end(), input.begin())) {
    std::abort();
  }
  return 0;
}
