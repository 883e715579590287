// Turns one entry's data into its output file: a stored copy or one zlib
// stream, and decides the entry's outcome.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "archive/deflate_check.h"
#include "messages/message_table.h"
#include "platform/platform.h"

namespace qv {

inline constexpr size_t kInflateBufferSize = 65536;
inline constexpr size_t kCopyPieceSize = 61440;

// Transfer buffers and decoder state, taken once and kept for the whole run
// so that no entry or chunk allocates (freeing them per entry makes the heap
// shrink and regrow every time). Each entry resets the decoders it uses.
struct EntryBuffers {
  EntryBuffers();
  ~EntryBuffers();
  std::unique_ptr<uint8_t[]> input;   // kInflateBufferSize bytes
  std::unique_ptr<uint8_t[]> output;  // kInflateBufferSize bytes
  // Compressed entries of fewer packed bytes go straight to zlib: below a
  // few KiB the fast engine's set-up and check cost more than zlib's whole
  // decode. Tests and fuzzers lower it to put short streams through the
  // fast engine too.
  uint32_t fast_path_minimum = 8192;
  // The structure check of a long entry reads it from two places at once
  // from this many bytes on; tests and fuzzers lower it too.
  uint64_t check_split_minimum = DeflateCheck::kDefaultSplitMinimum;
  // zlib's memory functions; null (the process heap) but in tests that
  // make zlib run out of memory. Read when the first compressed entry
  // starts zlib.
  void* (*zlib_alloc)(void* opaque, unsigned items, unsigned size) = nullptr;
  void (*zlib_free)(void* opaque, void* address) = nullptr;
  struct Decoders;
  std::unique_ptr<Decoders> decoders;
};

// Copies `size` bytes in pieces of at most kCopyPieceSize. A short read is
// EReadError, a short write EWriteError. True when the output file then has
// exactly `size` bytes.
bool CopyStoredEntry(InputFile& archive, OutputFile& output, uint32_t size, EntryBuffers& buffers);

// Feeds `packed_size` bytes through zlib in chunks of kInflateBufferSize and
// writes each call's output. Returns the status of the last inflate call.
// A chunk that cannot be read in full is EReadError before it is inflated;
// a short write is EWriteError; zlib running out of memory (it takes its
// window on the first call) is EOutOfMemory.
int InflateEntry(InputFile& archive, OutputFile& output, uint32_t packed_size,
                 EntryBuffers& buffers);

// InflateEntry's result, output file and reads, reached faster: a stream
// whose header zlib accepts (32 KiB window, no preset dictionary) goes
// through the fast engine, and its result stands only when the stream ended
// with a matching Adler-32. In every other case (damaged data, a stream cut
// short, a chunk that cannot be read, a short write) the output file is
// emptied, the archive moved back to `data_offset`, where the entry's data
// begin, and the entry redone by InflateEntry. Output files that cannot be
// emptied get the fast engine only while its output fits in one buffer.
int InflateEntryFast(InputFile& archive, OutputFile& output, uint32_t packed_size,
                     uint64_t data_offset, EntryBuffers& buffers);

// Equal sizes mean a stored entry, anything else one zlib stream. A
// compressed entry is good only when its stream reached its end. With
// `data_offset` (where the archive is positioned) the fast engine may be
// used; without it, zlib alone.
MessageId WriteEntryData(InputFile& archive, OutputFile& output, uint32_t unpacked_size,
                         uint32_t packed_size, EntryBuffers& buffers,
                         std::optional<uint64_t> data_offset = std::nullopt);

}  // namespace qv
