// The message block: the eight message texts as one compressed block stored
// in the program, expanded into the message table at start-up.
//
// Stored block (little-endian):
//   0   4 bytes  C, the number of stream bytes that follow
//   4   4 bytes  D, the number of bytes the stream decodes to
//   8   C bytes  the compressed stream (see decode_stream.h)
//
// Decoded block (D bytes, little-endian):
//   0           4 bytes  number of messages (8; written, never read)
//   4 + 4 * i   4 bytes  offset of message i from the start of the block
//   36          the texts in message order, each followed by a zero byte
#pragma once

#include <cstdint>
#include <memory>

namespace qv {

// The stored block, generated from the message texts at build time.
extern const uint8_t kStoredMessageBlock[];
extern const uint32_t kStoredMessageBlockSize;

// Start-up step: expands kStoredMessageBlock into a new buffer and points the
// message table into it. Acts only on its first call (a once-only counter,
// shared with ReleaseMessageBlock). A block that is malformed or does not
// decode to exactly D bytes ends the process at once, silently, with exit
// code 0.
void DecodeMessageBlock();

// Shut-down step: frees the buffer when the once-only counter comes back to
// 0, i.e. once per DecodeMessageBlock call, the last one freeing it.
void ReleaseMessageBlock();

// Expands the stored block `stored` (`stored_size` bytes) into a buffer of
// exactly D bytes. Returns null when the stream is malformed or its output
// size differs from D. Never writes past the D bytes, however many arrive.
std::unique_ptr<uint8_t[]> ExpandMessageBlock(const uint8_t* stored, uint32_t stored_size);

}  // namespace qv
