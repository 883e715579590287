// Decoder for the tool's own compression format: LZ77 matches over a 32 KiB
// window, with literals, match distances and match lengths coded by canonical
// prefix codes that every block sends ahead of its tokens.
#pragma once

#include <cstdint>

namespace qv {

// Fills `buffer` with up to `size` stream bytes and returns how many it wrote
// (0 to size). 0 means the stream has ended; the decoder then never calls it
// again during that DecodeStream call. Every chunk but the last must be full.
using ReadCallback = int32_t (*)(uint8_t* buffer, uint32_t size);

// Takes `count` decoded bytes during the call (the decoder reuses the memory
// afterwards). Returning kStopDecoding makes DecodeStream stop at once with
// kDecodeOk and deliver nothing more; any other status lets it go on.
using WriteCallback = int32_t (*)(const uint8_t* buffer, uint32_t count);

inline constexpr int kDecodeOk = 0;
inline constexpr int kDecodeMalformed = 2;
inline constexpr int32_t kStopDecoding = 1;

// Size of every chunk requested from the ReadCallback.
inline constexpr uint32_t kDecodeInputChunk = 8192;
// Size of every delivery but the last one.
inline constexpr uint32_t kDecodeDeliverySize = 32768;

// Decodes one whole stream pulled through `read` and hands the output, in
// order and each byte once, to `write`. Returns kDecodeOk when the last block
// ended normally or `write` asked to stop; kDecodeMalformed for a malformed or
// truncated stream, after delivering the output decoded up to the fault.
// Works in one static workspace and allocates nothing; not reentrant, and
// neither callback may call it.
int DecodeStream(WriteCallback write, ReadCallback read);

}  // namespace qv
