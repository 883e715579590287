#include "messages/message_block.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/byte_order.h"
#include "messages/decode_stream.h"
#include "messages/message_table.h"

namespace qv {
namespace {

constexpr uint32_t kStoredHeaderSize = 8;
constexpr uint32_t kOffsetTableStart = 4;

// Start-up state; zero when the process starts.
// Once-only counter: 0 before start-up, -1 while the block is expanded.
int32_t g_once_counter;
// Next stored stream byte not yet handed to the decoder.
const uint8_t* g_block_cursor;
// Stored stream bytes not yet handed to the decoder.
uint32_t g_bytes_left;
// Where the next decoded byte goes, and the end of the buffer it goes into.
uint8_t* g_output_cursor;
uint8_t* g_output_end;
// Decoded bytes received so far, including any that did not fit.
uint64_t g_bytes_written;
// The expanded block the message table points into.
uint8_t* g_message_buffer;

// ReadCallback: hands over min(size, bytes left) stored bytes, so every chunk
// is full except the last; 0 once the stream is used up.
int32_t ReadStoredBytes(uint8_t* buffer, uint32_t size) {
  const uint32_t n = std::min(size, g_bytes_left);
  if (n == 0) return 0;
  std::memcpy(buffer, g_block_cursor, n);
  g_block_cursor += n;
  g_bytes_left -= n;
  return static_cast<int32_t>(n);
}

// WriteCallback: counts every byte it is given but stores only what fits, so a
// surplus shows as a count other than D. Never asks the decoder to stop.
int32_t StoreDecodedBytes(const uint8_t* buffer, uint32_t count) {
  g_bytes_written += count;
  const size_t room = static_cast<size_t>(g_output_end - g_output_cursor);
  const size_t n = std::min<size_t>(count, room);
  std::memcpy(g_output_cursor, buffer, n);
  g_output_cursor += n;
  return 0;
}

}  // namespace

std::unique_ptr<uint8_t[]> ExpandMessageBlock(const uint8_t* stored, uint32_t stored_size) {
  if (stored_size < kStoredHeaderSize) return nullptr;
  const uint32_t compressed_size = LoadLittleEndian32(stored);
  const uint32_t decoded_size = LoadLittleEndian32(stored + 4);
  g_block_cursor = stored + kStoredHeaderSize;
  g_bytes_left = std::min(compressed_size, stored_size - kStoredHeaderSize);
  g_bytes_written = 0;
  auto buffer = std::make_unique<uint8_t[]>(decoded_size);
  g_output_cursor = buffer.get();
  g_output_end = buffer.get() + decoded_size;
  const int result = DecodeStream(StoreDecodedBytes, ReadStoredBytes);
  if (result != kDecodeOk || g_bytes_written != decoded_size) return nullptr;
  return buffer;
}

void DecodeMessageBlock() {
  if (g_once_counter-- != 0) return;
  std::unique_ptr<uint8_t[]> buffer =
      ExpandMessageBlock(kStoredMessageBlock, kStoredMessageBlockSize);
  // Nothing may be printed without the texts: end before the program body.
  if (!buffer) std::exit(0);
  g_message_buffer = buffer.release();
  // The offsets are trusted: the block is generated together with the program.
  for (int i = 0; i < kMessageCount; ++i) {
    const uint32_t offset = LoadLittleEndian32(g_message_buffer + kOffsetTableStart + 4 * i);
    SetMessage(static_cast<MessageId>(i), reinterpret_cast<const char*>(g_message_buffer + offset));
  }
}

void ReleaseMessageBlock() {
  if (++g_once_counter != 0) return;
  delete[] g_message_buffer;
  g_message_buffer = nullptr;
}

}  // namespace qv
