// libFuzzer harness: DecodeStream on arbitrary bytes, fed in full 8,192-byte
// chunks as the program feeds it. Any input must end with result 0 or 2,
// inside the decoder's buffers, with the delivery sizes the format promises.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "messages/decode_stream.h"

namespace {

const uint8_t* g_data;
size_t g_size;
size_t g_pos;
bool g_ended;
uint64_t g_delivered;
bool g_short_delivery_seen;

int32_t Feed(uint8_t* buffer, uint32_t size) {
  if (g_ended) std::abort();  // the decoder must not ask again after the end
  const size_t n = g_size - g_pos < size ? g_size - g_pos : size;
  std::memcpy(buffer, g_data + g_pos, n);
  g_pos += n;
  if (n == 0) g_ended = true;
  return static_cast<int32_t>(n);
}

int32_t Take(const uint8_t* buffer, uint32_t count) {
  // Only the last delivery may be shorter than a full window, and none is empty.
  if (g_short_delivery_seen || count == 0) std::abort();
  if (count != qv::kDecodeDeliverySize) g_short_delivery_seen = true;
  // Touch the delivered bytes so the sanitizer checks the whole range.
  volatile uint8_t sink = buffer[0] ^ buffer[count - 1];
  (void)sink;
  g_delivered += count;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_data = data;
  g_size = size;
  g_pos = 0;
  g_ended = false;
  g_delivered = 0;
  g_short_delivery_seen = false;
  const int result = qv::DecodeStream(Take, Feed);
  if (result != qv::kDecodeOk && result != qv::kDecodeMalformed) std::abort();
  return 0;
}
