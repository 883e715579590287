#include "archive/entry_data.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "app/fatal_error.h"
#include "archive/deflate_check.h"
#include "archive/fast_inflate_engine.h"
#include "archive/parallel_check.h"

namespace qv {
namespace {

void ReadExactly(InputFile& archive, uint8_t* buffer, size_t count) {
  if (archive.Read(buffer, count) != count) RaiseFatal(FatalKind::EReadError, "Stream read error");
}

void WriteExactly(OutputFile& output, const uint8_t* buffer, size_t count) {
  if (count == 0) return;
  if (output.Write(buffer, count) != count) {
    RaiseFatal(FatalKind::EWriteError, "Stream write error");
  }
}

// zlib's state for the whole run: initialised for the first compressed
// entry, reset for every further one (a reset stream behaves exactly as a
// fresh one), ended with the run.
class ZlibStream {
 public:
  ZlibStream() { std::memset(&stream_, 0, sizeof(stream_)); }
  ~ZlibStream() {
    if (initialised_) inflateEnd(&stream_);
  }
  ZlibStream(const ZlibStream&) = delete;
  ZlibStream& operator=(const ZlibStream&) = delete;

  // The stream, ready for a new entry.
  z_stream* Begin(const EntryBuffers& buffers) {
    if (initialised_) {
      inflateReset(&stream_);
      return &stream_;
    }
    stream_.zalloc = buffers.zlib_alloc;
    stream_.zfree = buffers.zlib_free;
    // The version is the one the format was defined against; zlib accepts
    // any 1.x caller. Only exhausted memory can make this fail.
    if (inflateInit_(&stream_, "1.1.3", static_cast<int>(sizeof(z_stream))) == Z_MEM_ERROR) {
      RaiseFatal(FatalKind::EOutOfMemory, "Out of memory");
    }
    initialised_ = true;
    return &stream_;
  }

 private:
  z_stream stream_;
  bool initialised_ = false;
};

// True when zlib, set up for a 32 KiB window, takes these two bytes as a
// zlib header without a preset dictionary: deflate, a window of at most
// 32 KiB, a check that divides by 31 and no FDICT bit.
bool ZlibAcceptsHeader(uint8_t cmf, uint8_t flg) {
  return (cmf & 0x0F) == Z_DEFLATED && (cmf >> 4) <= 7 && ((cmf << 8) | flg) % 31 == 0 &&
         (flg & 0x20) == 0;
}

}  // namespace

struct EntryBuffers::Decoders {
  ZlibStream zlib;
  FastInflateEngine fast;
  DeflateCheck check;
  // Last, so that its thread stops before the rest goes.
  ParallelCheck parallel;
};

EntryBuffers::EntryBuffers()
    : input(new uint8_t[kInflateBufferSize]),
      output(new uint8_t[kInflateBufferSize]),
      decoders(std::make_unique<Decoders>()) {}

EntryBuffers::~EntryBuffers() = default;

bool CopyStoredEntry(InputFile& archive, OutputFile& output, uint32_t size,
                     EntryBuffers& buffers) {
  uint32_t left = size;
  while (left > 0) {
    const size_t piece = std::min<size_t>(left, kCopyPieceSize);
    ReadExactly(archive, buffers.input.get(), piece);
    WriteExactly(output, buffers.input.get(), piece);
    left -= static_cast<uint32_t>(piece);
  }
  return output.Size() == size;
}

namespace {

// InflateEntry from the point where the first chunk, `first_chunk` bytes,
// is already in the input buffer and `left` bytes follow it.
int InflateWithZlib(InputFile& archive, OutputFile& output, uint32_t first_chunk, uint32_t left,
                    EntryBuffers& buffers) {
  z_stream* stream = buffers.decoders->zlib.Begin(buffers);
  uint32_t chunk = first_chunk;
  int status = Z_OK;
  for (;;) {
    stream->next_in = buffers.input.get();
    stream->avail_in = chunk;
    do {
      stream->next_out = buffers.output.get();
      stream->avail_out = kInflateBufferSize;
      stream->total_out = 0;
      status = inflate(stream, Z_NO_FLUSH);
      WriteExactly(output, buffers.output.get(), kInflateBufferSize - stream->avail_out);
      if (status == Z_MEM_ERROR) RaiseFatal(FatalKind::EOutOfMemory, "Out of memory");
    } while (stream->avail_in > 0 && status == Z_OK);
    if (left == 0) return status;
    chunk = std::min<uint32_t>(left, kInflateBufferSize);
    // Nothing unread may reach zlib: a chunk past the end of the archive is
    // a read failure, as for a stored entry.
    ReadExactly(archive, buffers.input.get(), chunk);
    left -= chunk;
  }
}

enum class FastResult { kFinished, kRedo };

static_assert(ParallelCheck::kChunkSize == kInflateBufferSize);

// Stops a check running on the second thread on every way out.
class ParallelCheckGuard {
 public:
  explicit ParallelCheckGuard(ParallelCheck* check) : check_(check) {}
  ~ParallelCheckGuard() {
    if (check_ != nullptr) check_->Cancel();
  }
  ParallelCheckGuard(const ParallelCheckGuard&) = delete;
  ParallelCheckGuard& operator=(const ParallelCheckGuard&) = delete;

 private:
  ParallelCheck* check_;
};

// The fast engine over the entry whose first chunk (`first_chunk` bytes) is
// in the input buffer, `left` bytes after it. Output leaves in full buffers;
// `*wrote` tells whether anything reached the file before kRedo. kFinished
// only for a stream that ended with a matching check value and was written
// in full.
FastResult InflateWithEngine(InputFile& archive, OutputFile& output, uint32_t first_chunk,
                             uint32_t left, uint64_t data_offset, EntryBuffers& buffers,
                             bool* wrote) {
  FastInflateEngine& engine = buffers.decoders->fast;
  // The engine takes some streams that zlib refuses (incomplete codes among
  // them); its result stands only where the check finds zlib's rules kept.
  // The check reads the deflate data after the two header bytes: here, as
  // each chunk arrives, or for an entry of several chunks on the second
  // core, from the archive itself, while this thread inflates.
  DeflateCheck& check = buffers.decoders->check;
  ParallelCheck* parallel = nullptr;
  // Where the next chunk after those at hand begins.
  uint64_t next_chunk = data_offset + first_chunk;
  if (left > 0 && archive.CanReadAt() && output.CanTruncate()) {
    parallel = &buffers.decoders->parallel;
    parallel->Start(archive, data_offset + 2, uint64_t{first_chunk} + left - 2, next_chunk, left,
                    output, buffers.check_split_minimum);
  } else {
    check.Reset();
    if (check.Feed(buffers.input.get() + 2, first_chunk - 2, left == 0) ==
        DeflateCheck::State::kRejected) {
      return FastResult::kRedo;
    }
  }
  ParallelCheckGuard guard(parallel);
  // With the second thread, it reads the chunks ahead, full buffers go to
  // it to be written, and this one goes on inflating into the next free
  // one; it also verifies the check value, so the engine takes the deflate
  // data alone.
  uint8_t* out = parallel != nullptr ? parallel->NextBuffer() : buffers.output.get();
  if (out == nullptr) return FastResult::kRedo;
  engine.Reset(/*raw=*/parallel != nullptr);
  const uint32_t skip = parallel != nullptr ? 2 : 0;
  const uint8_t* next_in = buffers.input.get() + skip;
  uint32_t avail_in = first_chunk - skip;
  // Output goes out in buffers of `capacity` bytes.
  const uint32_t capacity = parallel != nullptr ? ParallelCheck::kSlotSize : kInflateBufferSize;
  uint32_t room = capacity;
  bool may_write = false;  // known that the file can be emptied again
  for (;;) {
    const FastInflateEngine::Step step =
        engine.Decode(&next_in, &avail_in, out + (capacity - room), &room);
    if (step == FastInflateEngine::Step::kFailed) return FastResult::kRedo;
    if (step == FastInflateEngine::Step::kFinished) break;
    if (room == 0) {
      // Output that leaves before the stream is verified must be revocable.
      if (!may_write && !output.CanTruncate()) return FastResult::kRedo;
      may_write = true;
      *wrote = true;
      if (parallel != nullptr) {
        parallel->Submit(capacity);
        out = parallel->NextBuffer();
        if (out == nullptr) return FastResult::kRedo;
      } else if (output.Write(out, kInflateBufferSize) != kInflateBufferSize) {
        return FastResult::kRedo;
      }
      room = capacity;
      continue;
    }
    if (avail_in > 0) return FastResult::kRedo;  // stopped for no reason it gives
    // The stream goes on past the data it was given: cut short.
    if (left == 0) return FastResult::kRedo;
    const uint32_t chunk = std::min<uint32_t>(left, kInflateBufferSize);
    if (parallel != nullptr) {
      size_t size = 0;
      next_in = parallel->NextInput(&size);
      if (next_in == nullptr || size != chunk || parallel->Failed()) return FastResult::kRedo;
    } else {
      if (archive.Read(buffers.input.get(), chunk) != chunk) return FastResult::kRedo;
      if (check.Feed(buffers.input.get(), chunk, left == chunk) ==
          DeflateCheck::State::kRejected) {
        return FastResult::kRedo;
      }
      next_in = buffers.input.get();
    }
    avail_in = chunk;
    left -= chunk;
    next_chunk += chunk;
  }
  if (parallel != nullptr) {
    *wrote = true;
    parallel->Submit(capacity - room);
    if (!parallel->Finish()) return FastResult::kRedo;
    // The chunks were read at their places; the file's own position is
    // still after the first.
    if (left > 0) archive.Seek(next_chunk);
  } else {
    if (check.state() == DeflateCheck::State::kNeedInput) check.Feed(nullptr, 0, true);
    if (check.state() != DeflateCheck::State::kAccepted) return FastResult::kRedo;
    // The stream is verified and all before this written, so zlib would
    // write these same bytes before it reads on: a short write here is its
    // write error too.
    WriteExactly(output, out, kInflateBufferSize - room);
  }
  // zlib answers every chunk after the stream's end without looking at it,
  // but each is still read, with the same failure when one comes up short.
  while (left > 0) {
    const uint32_t chunk = std::min<uint32_t>(left, kInflateBufferSize);
    ReadExactly(archive, buffers.input.get(), chunk);
    left -= chunk;
  }
  return FastResult::kFinished;
}

}  // namespace

int InflateEntry(InputFile& archive, OutputFile& output, uint32_t packed_size,
                 EntryBuffers& buffers) {
  // The first chunk is read even for a PackedSize of 0, so that an empty
  // entry still asks zlib (which answers Z_BUF_ERROR for no input).
  const uint32_t chunk = std::min<uint32_t>(packed_size, kInflateBufferSize);
  ReadExactly(archive, buffers.input.get(), chunk);
  return InflateWithZlib(archive, output, chunk, packed_size - chunk, buffers);
}

int InflateEntryFast(InputFile& archive, OutputFile& output, uint32_t packed_size,
                     uint64_t data_offset, EntryBuffers& buffers) {
  if (!FastInflateEngine::Available() || packed_size < 2 ||
      packed_size < buffers.fast_path_minimum) {
    return InflateEntry(archive, output, packed_size, buffers);
  }
  const uint32_t chunk = std::min<uint32_t>(packed_size, kInflateBufferSize);
  ReadExactly(archive, buffers.input.get(), chunk);
  const uint32_t left = packed_size - chunk;
  if (!ZlibAcceptsHeader(buffers.input[0], buffers.input[1])) {
    return InflateWithZlib(archive, output, chunk, left, buffers);
  }
  bool wrote = false;
  if (InflateWithEngine(archive, output, chunk, left, data_offset, buffers, &wrote) ==
      FastResult::kFinished) {
    return Z_STREAM_END;
  }
  if (wrote) output.Truncate();
  archive.Seek(data_offset);
  return InflateEntry(archive, output, packed_size, buffers);
}

MessageId WriteEntryData(InputFile& archive, OutputFile& output, uint32_t unpacked_size,
                         uint32_t packed_size, EntryBuffers& buffers,
                         std::optional<uint64_t> data_offset) {
  if (unpacked_size == packed_size) {
    return CopyStoredEntry(archive, output, unpacked_size, buffers) ? MsgEntryOk
                                                                    : MsgEntryFailed;
  }
  const int status = data_offset
                         ? InflateEntryFast(archive, output, packed_size, *data_offset, buffers)
                         : InflateEntry(archive, output, packed_size, buffers);
  // A stream cut short (Z_OK), one that wants a preset dictionary and every
  // error leave the entry failed: only a stream that reached its end is good.
  return status == Z_STREAM_END ? MsgEntryOk : MsgEntryFailed;
}

}  // namespace qv
