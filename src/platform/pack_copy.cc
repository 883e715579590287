/*
 * Copies a byte range from an input file into the pending archive through a buffer of at most
 * kCopyBufferSize bytes, stopping at the first short read or failed write.
 */
#include <algorithm>
#include <vector>

#include "platform/pack_platform.h"
#include "platform/platform.h"

namespace qv {

CopyFailure CopyThroughBuffer(InputFile& source, uint64_t source_offset, uint64_t count,
                              PendingArchive& target, uint64_t offset) {
  source.Seek(source_offset);
  if (source.Failed()) return CopyFailure::kRead;
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min(count, kCopyBufferSize)));
  for (uint64_t done = 0; done < count;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(count - done, buffer.size()));
    // A short read, including the source ending early, counts as kRead.
    if (source.Read(buffer.data(), want) != want) return CopyFailure::kRead;
    if (!target.WriteAt(buffer.data(), want, offset + done)) return CopyFailure::kWrite;
    done += want;
  }
  return CopyFailure::kNone;
}

}  // namespace qv
