// Turns one entry's data into its output file: a stored copy or one zlib
// stream, and decides the entry's outcome.
#pragma once

#include <cstdint>
#include <memory>

#include "messages/message_table.h"
#include "platform/platform.h"

namespace qv {

inline constexpr size_t kInflateBufferSize = 65536;
inline constexpr size_t kCopyPieceSize = 61440;

// Transfer buffers, taken once and kept for the whole run so that no entry
// or chunk allocates (freeing them per entry makes the heap shrink and
// regrow every time).
struct EntryBuffers {
  EntryBuffers();
  std::unique_ptr<uint8_t[]> input;   // kInflateBufferSize bytes
  std::unique_ptr<uint8_t[]> output;  // kInflateBufferSize bytes
};

// Copies `size` bytes in pieces of at most kCopyPieceSize. A short read is
// EReadError, a short write EWriteError. True when the output file then has
// exactly `size` bytes.
bool CopyStoredEntry(InputFile& archive, OutputFile& output, uint32_t size,
                     EntryBuffers& buffers);

// Feeds `packed_size` bytes through zlib in chunks of kInflateBufferSize and
// writes each call's output. Returns the status of the last inflate call.
// A chunk that cannot be read in full is EReadError before it is inflated;
// a short write is EWriteError.
int InflateEntry(InputFile& archive, OutputFile& output, uint32_t packed_size,
                 EntryBuffers& buffers);

// Equal sizes mean a stored entry, anything else one zlib stream. A
// compressed entry is good only when its stream reached its end.
MessageId WriteEntryData(InputFile& archive, OutputFile& output, uint32_t unpacked_size,
                         uint32_t packed_size, EntryBuffers& buffers);

}  // namespace qv
