// libFuzzer harness: whatever the encoder is given must come back unchanged
// from DecodeStream, with one block or many.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "block_encoder.h"
#include "decode_whole.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the block size, the rest is the data.
  qv::EncoderOptions options;
  options.max_block_tokens = data[0] < 128 ? 1 + data[0] : 1 << 15;
  options.max_code_length = 9 + data[0] % 8;
  const std::span<const uint8_t> input(data + 1, size - 1);
  const std::vector<uint8_t> stream = qv::EncodeStream(input, options);
  if (!qv::DecodesBackTo(stream, input)) std::abort();
  return 0;
}
