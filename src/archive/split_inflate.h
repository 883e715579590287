// One long zlib stream inflated by two threads at once, at the places where
// it can be cut: flush points. A compressor that works in pieces (our own
// packer, or zlib with full flushes) ends each piece with an empty stored
// block, whose 00 00 FF FF leaves the next block starting on a byte; where
// no match reaches back across that point, the bytes after it decode alone.
//
// The calling thread inflates the stream from its start, the one-pass way,
// and writes. Meanwhile the helper looks for a flush point further on and
// inflates from there into a store of its own, with no history: a distance
// that reaches before the point (or any fault) ends its piece before the
// block it is in, as the store's end does. When the calling thread comes to
// a block header exactly at that point, the helper's bytes are the
// stream's own:
//   1. From a block header on, decoding depends on the bit position alone,
//      apart from the distances, which need the output before them.
//   2. The helper used no distance reaching before its start, so its bytes
//      need none of that output, and no distance was too far back for zlib.
//   3. Its piece ends at a block header too, from which the calling thread
//      reads on, with the last 32 KiB of the output before it as history.
// The calling thread writes the piece, skips its bits and goes on from its
// end, while the helper inflates the next piece. Anywhere else (the calling
// thread passes the point inside a block, the helper found nothing, or its
// piece ended before its first block did) the helper's work is dropped and
// the calling thread reads on alone: nothing observable depends on the
// second thread. The bytes, the order of the writes and the verdict
// are those of the one-pass inflater alone (exact_inflate.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/exact_inflate.h"
#include "archive/inflate_helper.h"
#include "platform/platform.h"

namespace qv {

// The first flush point of a raw deflate stream whose bytes [from, to) are
// read by `read(buffer, size, at)` (`at` counted from the stream's start),
// into `buffer` (kChunkBytes): the offset of the byte after the first
// 00 00 FF FF found there, whose block type is not the invalid one. False
// when there is none, or the bytes cannot be read.
template <typename Read>
bool FindFlushPoint(const Read& read, uint64_t from, uint64_t to, uint8_t* buffer, uint64_t* point);

// What the split takes: memory made on the calling thread (the helper never
// allocates) and the work's bounds.
struct SplitMemory {
  // The calling thread's inflater and its output window of `window_size`
  // bytes (its history and at least two chunks of room).
  ExactInflater* inflater = nullptr;
  uint8_t* window = nullptr;
  size_t window_size = 0;
  uint8_t* input = nullptr;  // kChunkBytes; holds the stream's first chunk
  // The helper's inflater and input chunk.
  ExactInflater* helper_inflater = nullptr;
  uint8_t* helper_input = nullptr;
  // Two stores for the helper's pieces of output, `store_size` bytes each.
  uint8_t* stores[2] = {nullptr, nullptr};
  size_t store_size = 0;
  // How far the helper looks for a flush point: twice the most a piece of
  // the packer's (1 MiB of input, stored at worst) takes. The calling thread
  // waits for the first search, so a stream without points costs this much
  // reading before it goes the other way.
  uint64_t search_limit = uint64_t{2} << 20;
};

struct SplitJob {
  InputFile* archive = nullptr;  // CanReadAt
  OutputFile* output = nullptr;  // CanTruncate
  uint64_t data_offset = 0;      // the zlib stream's first byte in the archive
  uint64_t packed_size = 0;      // the entry's bytes, its check value among them
  uint32_t first_chunk = 0;      // the entry's bytes in memory.input
  // Compressed bytes the calling thread inflates before the helper's first
  // piece, and between pieces at first; it then follows who waited.
  uint64_t gap = 0;
};

enum class SplitResult {
  kFinished,  // the stream ended under zlib's rules, its Adler-32 matched, all written
  kRedo,      // anything else: the entry is done again from its start
  kNotSplit,  // no flush point within reach: nothing was read or written
};

struct SplitReport {
  uint64_t read_to = 0;    // kFinished: the entry's bytes up to its check value's end
  size_t pieces_used = 0;  // the helper's pieces that were written
  bool wrote = false;      // output reached the file
};

// Inflates the entry as above. The helper must be idle; it is idle again
// when this returns.
SplitResult InflateSplit(const SplitJob& job, SplitMemory& memory, InflateHelper& helper,
                         const InflateHelper::ThreadFactory& start_thread, SplitReport* report);

// The flush-point search over a block of bytes in memory, for the template
// above and for tests: the first point in [from, from + size) of `data`
// (which starts at stream offset `from`), or false.
bool FindFlushPointIn(const uint8_t* data, size_t size, uint64_t from, uint64_t* point);

template <typename Read>
bool FindFlushPoint(const Read& read, uint64_t from, uint64_t to, uint8_t* buffer, uint64_t* point) {
  // Chunks overlap by the pattern's length, so that a pattern at a
  // chunk's end is seen with the byte after it in the next.
  constexpr size_t kOverlap = 4;
  while (from + kOverlap < to) {
    const size_t size = static_cast<size_t>(to - from < kChunkBytes ? to - from : kChunkBytes);
    if (!read(buffer, size, from)) return false;
    if (FindFlushPointIn(buffer, size, from, point)) return true;
    from += size - kOverlap;
  }
  return false;
}

}  // namespace qv
