#include "archive/entry_data.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "base/fatal_error.h"
#include "archive/deflate_check.h"
#include "archive/fast_inflate_engine.h"
#include "archive/inflate_helper.h"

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
  z_stream* Begin(const InflateOptions& options) {
    if (initialised_) {
      inflateReset(&stream_);
      return &stream_;
    }
    stream_.zalloc = options.zlib_alloc;
    stream_.zfree = options.zlib_free;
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

struct AheadMeans;

}  // namespace

struct EntryWorkspace::Decoders {
  ZlibStream zlib;
  FastInflateEngine fast;
  DeflateCheck check;
  std::unique_ptr<AheadMeans> ahead;  // taken on first use
  // Last, so that its thread stops before the rest goes.
  InflateHelper helper;
};

EntryWorkspace::EntryWorkspace()
    : input(new uint8_t[kInflateBufferSize]),
      output(new uint8_t[kInflateBufferSize]),
      decoders(std::make_unique<Decoders>()) {}

EntryWorkspace::~EntryWorkspace() = default;

bool CopyStoredEntry(InputFile& archive, OutputFile& output, uint32_t size,
                     EntryWorkspace& workspace) {
  uint32_t left = size;
  while (left > 0) {
    const size_t piece = std::min<size_t>(left, kCopyPieceSize);
    ReadExactly(archive, workspace.input.get(), piece);
    WriteExactly(output, workspace.input.get(), piece);
    left -= static_cast<uint32_t>(piece);
  }
  return output.Size() == size;
}

namespace {

// InflateEntry from the point where the first chunk, `first_chunk` bytes,
// is already in the input buffer and `left` bytes follow it.
int InflateWithZlib(InputFile& archive, OutputFile& output, uint32_t first_chunk, uint32_t left,
                    EntryWorkspace& workspace) {
  z_stream* stream = workspace.decoders->zlib.Begin(workspace.options);
  uint32_t chunk = first_chunk;
  int status = Z_OK;
  for (;;) {
    stream->next_in = workspace.input.get();
    stream->avail_in = chunk;
    do {
      stream->next_out = workspace.output.get();
      stream->avail_out = kInflateBufferSize;
      stream->total_out = 0;
      status = inflate(stream, Z_NO_FLUSH);
      WriteExactly(output, workspace.output.get(), kInflateBufferSize - stream->avail_out);
      if (status == Z_MEM_ERROR) RaiseFatal(FatalKind::EOutOfMemory, "Out of memory");
    } while (stream->avail_in > 0 && status == Z_OK);
    if (left == 0) return status;
    chunk = std::min<uint32_t>(left, kInflateBufferSize);
    // Nothing unread may reach zlib: a chunk past the end of the archive is
    // a read failure, as for a stored entry.
    ReadExactly(archive, workspace.input.get(), chunk);
    left -= chunk;
  }
}

// --- The fast engine ---------------------------------------------------------
//
// One loop (InflateLoop) drives the engine over a source of input chunks and
// a sink for output buffers. Two pairs exist:
//   - one thread: the chunks are read here and fed to the structure check as
//     they arrive; output goes straight to the file (ReadingSource, FileSink);
//   - two threads, for entries of several chunks: the helper thread reads
//     the chunks ahead, checks the structure from the archive itself, writes
//     the output handed to it and verifies the Adler-32 (HelperSource,
//     HelperSink).
// Either way the result stands only for a stream that zlib takes exactly as
// the engine did; anything else is redone with zlib.

enum class FastResult { kFinished, kRedo };

static_assert(InflateHelper::kChunkSize == kInflateBufferSize);

// Where the inflate loop gets the chunks after the first.
class ChunkSource {
 public:
  virtual ~ChunkSource() = default;
  // The next `size` bytes of the entry's data (`last`: nothing follows);
  // nullptr when they cannot be had or the stream is known to be refused.
  virtual const uint8_t* Next(uint32_t size, bool last) = 0;
};

// Where its output goes, in buffers of Capacity() bytes.
class BufferSink {
 public:
  virtual ~BufferSink() = default;
  virtual uint32_t Capacity() const = 0;
  // A buffer to fill; nullptr when the entry has to be redone.
  virtual uint8_t* Buffer() = 0;
  // The buffer from Buffer is full; false when the entry has to be redone.
  virtual bool Full() = 0;
  // The stream ended with `size` bytes in the last buffer: true when the
  // result stands and all of it was written.
  virtual bool Finish(uint32_t size) = 0;
  // Output reached the file, so that a redo has to empty it first.
  bool wrote = false;
};

class ReadingSource : public ChunkSource {
 public:
  ReadingSource(InputFile& archive, uint8_t* buffer, DeflateCheck& check)
      : archive_(archive), buffer_(buffer), check_(check) {}
  const uint8_t* Next(uint32_t size, bool last) override {
    if (archive_.Read(buffer_, size) != size) return nullptr;
    if (check_.Feed(buffer_, size, last) == DeflateCheck::State::kRejected) return nullptr;
    return buffer_;
  }

 private:
  InputFile& archive_;
  uint8_t* buffer_;
  DeflateCheck& check_;
};

class FileSink : public BufferSink {
 public:
  FileSink(OutputFile& output, uint8_t* buffer, DeflateCheck& check)
      : output_(output), buffer_(buffer), check_(check) {}
  uint32_t Capacity() const override { return kInflateBufferSize; }
  uint8_t* Buffer() override { return buffer_; }
  bool Full() override {
    // Output that leaves before the stream is verified must be revocable.
    if (!wrote && !output_.CanTruncate()) return false;
    wrote = true;
    return output_.Write(buffer_, kInflateBufferSize) == kInflateBufferSize;
  }
  bool Finish(uint32_t size) override {
    if (check_.state() == DeflateCheck::State::kNeedInput) check_.Feed(nullptr, 0, true);
    if (check_.state() != DeflateCheck::State::kAccepted) return false;
    // The stream is verified and all before this written, so zlib would
    // write these same bytes before it reads on: a short write here is its
    // write error too.
    WriteExactly(output_, buffer_, size);
    return true;
  }

 private:
  OutputFile& output_;
  uint8_t* buffer_;
  DeflateCheck& check_;
};

class HelperSource : public ChunkSource {
 public:
  explicit HelperSource(InflateHelper& helper) : helper_(helper) {}
  const uint8_t* Next(uint32_t size, bool) override {
    size_t got = 0;
    const uint8_t* chunk = helper_.NextInput(&got);
    if (chunk == nullptr || got != size || helper_.Failed()) return nullptr;
    return chunk;
  }

 private:
  InflateHelper& helper_;
};

class HelperSink : public BufferSink {
 public:
  explicit HelperSink(InflateHelper& helper) : helper_(helper) {}
  uint32_t Capacity() const override { return InflateHelper::kSlotSize; }
  uint8_t* Buffer() override { return helper_.NextBuffer(); }
  bool Full() override {
    wrote = true;
    helper_.Submit(InflateHelper::kSlotSize);
    return true;
  }
  bool Finish(uint32_t size) override {
    wrote = true;
    helper_.Submit(size);
    return helper_.Finish();
  }

 private:
  InflateHelper& helper_;
};

// Stops the helper's job on every way out.
class HelperJob {
 public:
  explicit HelperJob(InflateHelper& helper) : helper_(helper) {}
  ~HelperJob() { helper_.Cancel(); }
  HelperJob(const HelperJob&) = delete;
  HelperJob& operator=(const HelperJob&) = delete;

 private:
  InflateHelper& helper_;
};

// Runs the engine from the `avail_in` bytes at `next_in` on, with `*left`
// more bytes of the entry to come from `source`. kFinished for a stream
// that ended and that the sink took; `*left` then counts the entry's bytes
// after the chunks used.
FastResult InflateLoop(FastInflateEngine& engine, const uint8_t* next_in, uint32_t avail_in,
                       uint32_t* left, ChunkSource& source, BufferSink& sink) {
  const uint32_t capacity = sink.Capacity();
  uint8_t* out = sink.Buffer();
  if (out == nullptr) return FastResult::kRedo;
  uint32_t room = capacity;
  for (;;) {
    const FastInflateEngine::Step step =
        engine.Decode(&next_in, &avail_in, out + (capacity - room), &room);
    if (step == FastInflateEngine::Step::kFailed) return FastResult::kRedo;
    if (step == FastInflateEngine::Step::kFinished) break;
    if (room == 0) {
      if (!sink.Full()) return FastResult::kRedo;
      out = sink.Buffer();
      if (out == nullptr) return FastResult::kRedo;
      room = capacity;
      continue;
    }
    if (avail_in > 0) return FastResult::kRedo;  // stopped for no reason it gives
    // The stream goes on past the data it was given: cut short.
    if (*left == 0) return FastResult::kRedo;
    const uint32_t chunk = std::min<uint32_t>(*left, kInflateBufferSize);
    next_in = source.Next(chunk, *left == chunk);
    if (next_in == nullptr) return FastResult::kRedo;
    avail_in = chunk;
    *left -= chunk;
  }
  return sink.Finish(capacity - room) ? FastResult::kFinished : FastResult::kRedo;
}

// The fast engine over the entry whose first chunk (`first_chunk` bytes) is
// in the input buffer, `left` bytes after it. `*wrote` tells whether
// anything reached the file before kRedo.
FastResult InflateWithEngine(InputFile& archive, OutputFile& output, uint32_t first_chunk,
                             uint32_t left, uint64_t data_offset, EntryWorkspace& workspace,
                             bool* wrote) {
  EntryWorkspace::Decoders& decoders = *workspace.decoders;
  const uint8_t* first = workspace.input.get();
  uint32_t rest = left;
  // An entry of several chunks goes to two threads where the archive can
  // be read at any place by the helper, the output taken back, and a
  // thread started.
  if (left > 0 && archive.CanReadAt() && output.CanTruncate() &&
      decoders.helper.Start(
          archive, data_offset + 2, uint64_t{first_chunk} + left - 2, data_offset + first_chunk,
          left, output, workspace.options.check_split_minimum, workspace.options.start_thread)) {
    HelperJob job(decoders.helper);
    HelperSource source(decoders.helper);
    HelperSink sink(decoders.helper);
    // The helper verifies the check value: the engine takes the deflate
    // data alone.
    decoders.fast.Reset(/*raw=*/true);
    const FastResult result =
        InflateLoop(decoders.fast, first + 2, first_chunk - 2, &rest, source, sink);
    *wrote = sink.wrote;
    if (result == FastResult::kRedo) return result;
    // The chunks were read at their places; the file's own position is
    // still after the first.
    if (rest > 0) archive.Seek(data_offset + first_chunk + (left - rest));
  } else {
    decoders.check.Reset();
    if (decoders.check.Feed(first + 2, first_chunk - 2, left == 0) ==
        DeflateCheck::State::kRejected) {
      return FastResult::kRedo;
    }
    ReadingSource source(archive, workspace.input.get(), decoders.check);
    FileSink sink(output, workspace.output.get(), decoders.check);
    decoders.fast.Reset(/*raw=*/false);
    const FastResult result = InflateLoop(decoders.fast, first, first_chunk, &rest, source, sink);
    *wrote = sink.wrote;
    if (result == FastResult::kRedo) return result;
  }
  // zlib answers every chunk after the stream's end without looking at it,
  // but each is still read, with the same failure when one comes up short.
  while (rest > 0) {
    const uint32_t chunk = std::min<uint32_t>(rest, kInflateBufferSize);
    ReadExactly(archive, workspace.input.get(), chunk);
    rest -= chunk;
  }
  return FastResult::kFinished;
}

// --- Work ahead --------------------------------------------------------------
//
// A short compressed entry (one chunk) that the run comes to next is
// inflated and checked into memory by the helper thread while the calling
// thread writes the entry before it. Why nothing observable changes:
//   1. The job only reads the archive, at its places (ReadAt), and writes
//      into memory: until its entry's own call uses the result, nothing a
//      user can see has happened.
//   2. The result is used only by the call for the entry it was made for,
//      and only where the one-thread fast path would have finished the same
//      stream: the whole entry could be read, zlib takes the header, the
//      engine ended the stream with a matching Adler-32 and the structure
//      check accepted it. The engine, check and loop are the same, so are
//      the bytes; the call writes them in FileSink's pieces, with its answer
//      to a short write or an output that cannot be emptied. Anything else:
//      the call does the entry the usual way, from the archive.
//   3. The calling thread waits for the job before it uses the result,
//      starts another or leaves the archive (EndArchive): the job's archive
//      is open and its memory its own for as long as it runs.
//   4. There are two stores: the one whose result is being written and the
//      one the next job fills.

// The output of one entry ahead, at most: 1 MiB with 64 KiB chunks.
constexpr size_t kAheadCapacity = 16 * kInflateBufferSize;

// One entry's work ahead: what it is asked (set before it starts) and what
// it found (read after it ended).
struct AheadJob {
  InputFile* archive = nullptr;
  uint64_t data_offset = 0;
  uint32_t packed_size = 0;
  uint8_t* store = nullptr;  // kAheadCapacity bytes
  bool good = false;         // (2) holds for the output in `store`
  size_t full_pieces = 0;    // FileSink's full buffers, then:
  size_t last_piece = 0;     // the bytes of its last one
};

struct AheadMeans {
  FastInflateEngine engine;
  DeflateCheck check;
  std::unique_ptr<uint8_t[]> input{new uint8_t[kInflateBufferSize]};
  std::unique_ptr<uint8_t[]> stores[2] = {std::unique_ptr<uint8_t[]>(new uint8_t[kAheadCapacity]),
                                          std::unique_ptr<uint8_t[]>(new uint8_t[kAheadCapacity])};
  AheadJob job;
  bool pending = false;  // started and not yet waited for
};

// The entry has no chunks after its first: the loop never asks.
class NoMoreChunks : public ChunkSource {
 public:
  const uint8_t* Next(uint32_t, bool) override { return nullptr; }
};

// FileSink into memory: counts the pieces FileSink would write.
class MemorySink : public BufferSink {
 public:
  MemorySink(AheadJob& job, DeflateCheck& check) : job_(job), check_(check) {}
  uint32_t Capacity() const override { return kInflateBufferSize; }
  uint8_t* Buffer() override {
    const size_t used = job_.full_pieces * kInflateBufferSize;
    return used + kInflateBufferSize <= kAheadCapacity ? job_.store + used : nullptr;
  }
  bool Full() override {
    ++job_.full_pieces;
    return true;
  }
  bool Finish(uint32_t size) override {
    if (check_.state() == DeflateCheck::State::kNeedInput) check_.Feed(nullptr, 0, true);
    if (check_.state() != DeflateCheck::State::kAccepted) return false;
    job_.last_piece = size;
    return true;
  }

 private:
  AheadJob& job_;
  DeflateCheck& check_;
};

// The helper's task: InflateWithEngine's one-thread way over a one-chunk
// entry, into memory.
void RunAhead(void* context) {
  AheadMeans& means = *static_cast<AheadMeans*>(context);
  AheadJob& job = means.job;
  job.good = false;
  job.full_pieces = 0;
  job.last_piece = 0;
  uint8_t* input = means.input.get();
  const uint32_t size = job.packed_size;
  if (job.archive->ReadAt(input, size, job.data_offset) != size) return;
  if (!ZlibAcceptsHeader(input[0], input[1])) return;
  means.check.Reset();
  if (means.check.Feed(input + 2, size - 2, /*last=*/true) == DeflateCheck::State::kRejected) return;
  means.engine.Reset(/*raw=*/false);
  NoMoreChunks source;
  MemorySink sink(job, means.check);
  uint32_t left = 0;
  job.good = InflateLoop(means.engine, input, size, &left, source, sink) == FastResult::kFinished;
}

// Whether `entry` is one the helper inflates ahead.
bool GoesAhead(const UpcomingEntry& entry, InputFile& archive, const EntryWorkspace& workspace) {
  return workspace.options.engine == InflateEngine::kFastWhereExact &&
         FastInflateEngine::Available() && entry.unpacked_size != entry.packed_size &&
         entry.packed_size >= 2 && entry.packed_size >= workspace.options.fast_path_minimum &&
         entry.packed_size <= kInflateBufferSize && entry.unpacked_size <= kAheadCapacity &&
         archive.CanReadAt();
}

// Starts the work ahead on `entry` into the store that `keep` (a result
// still to be written, or nullptr) is not in. False when it did not start.
bool StartAhead(const UpcomingEntry& entry, InputFile& archive, const uint8_t* keep,
                EntryWorkspace& workspace) {
  EntryWorkspace::Decoders& decoders = *workspace.decoders;
  if (!decoders.ahead) {
    // A way to be faster, never a condition: without the memory, each
    // entry is done in its own turn.
    try {
      decoders.ahead = std::make_unique<AheadMeans>();
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  AheadMeans& means = *decoders.ahead;
  AheadJob& job = means.job;
  job.archive = &archive;
  job.data_offset = entry.data_offset;
  job.packed_size = entry.packed_size;
  job.store = means.stores[0].get() == keep ? means.stores[1].get() : means.stores[0].get();
  means.pending = decoders.helper.StartTask(&RunAhead, &means, workspace.options.start_thread);
  return means.pending;
}

// Waits for the work ahead and copies its result into `*result` when it
// is for the entry at `data_offset` and may stand (2).
bool TakeAhead(InputFile& archive, uint32_t packed_size, uint64_t data_offset,
               EntryWorkspace& workspace, AheadJob* result) {
  EndArchive(workspace);
  const AheadMeans* means = workspace.decoders->ahead.get();
  if (means == nullptr || !means->job.good || means->job.archive != &archive ||
      means->job.data_offset != data_offset || means->job.packed_size != packed_size) {
    return false;
  }
  *result = means->job;
  return true;
}

// Writes the result of the work ahead as InflateWithEngine's one-thread way
// writes it, and answers as InflateEntryFast would.
int WriteAhead(const AheadJob& result, InputFile& archive, OutputFile& output,
               uint32_t packed_size, uint64_t data_offset, EntryWorkspace& workspace) {
  const uint8_t* data = result.store;
  for (size_t i = 0; i < result.full_pieces; ++i, data += kInflateBufferSize) {
    const bool complete = (i > 0 || output.CanTruncate()) &&
                          output.Write(data, kInflateBufferSize) == kInflateBufferSize;
    if (!complete) {
      if (i > 0 || output.CanTruncate()) output.Truncate();
      archive.Seek(data_offset);
      return InflateEntry(archive, output, packed_size, workspace);
    }
  }
  WriteExactly(output, data, result.last_piece);
  archive.Seek(data_offset + packed_size);
  return Z_STREAM_END;
}

}  // namespace

int InflateEntry(InputFile& archive, OutputFile& output, uint32_t packed_size,
                 EntryWorkspace& workspace) {
  // The first chunk is read even for a PackedSize of 0, so that an empty
  // entry still asks zlib (which answers Z_BUF_ERROR for no input).
  const uint32_t chunk = std::min<uint32_t>(packed_size, kInflateBufferSize);
  ReadExactly(archive, workspace.input.get(), chunk);
  return InflateWithZlib(archive, output, chunk, packed_size - chunk, workspace);
}

int InflateEntryFast(InputFile& archive, OutputFile& output, uint32_t packed_size,
                     uint64_t data_offset, EntryWorkspace& workspace) {
  if (!FastInflateEngine::Available() || packed_size < 2 ||
      packed_size < workspace.options.fast_path_minimum) {
    return InflateEntry(archive, output, packed_size, workspace);
  }
  const uint32_t chunk = std::min<uint32_t>(packed_size, kInflateBufferSize);
  ReadExactly(archive, workspace.input.get(), chunk);
  const uint32_t left = packed_size - chunk;
  if (!ZlibAcceptsHeader(workspace.input[0], workspace.input[1])) {
    return InflateWithZlib(archive, output, chunk, left, workspace);
  }
  bool wrote = false;
  if (InflateWithEngine(archive, output, chunk, left, data_offset, workspace, &wrote) ==
      FastResult::kFinished) {
    return Z_STREAM_END;
  }
  if (wrote) output.Truncate();
  archive.Seek(data_offset);
  return InflateEntry(archive, output, packed_size, workspace);
}

void EndArchive(EntryWorkspace& workspace) {
  EntryWorkspace::Decoders& decoders = *workspace.decoders;
  if (decoders.ahead && decoders.ahead->pending) {
    decoders.helper.WaitTask();
    decoders.ahead->pending = false;
  }
}

MessageId WriteEntryData(InputFile& archive, OutputFile& output, uint32_t unpacked_size,
                         uint32_t packed_size, uint64_t data_offset, EntryWorkspace& workspace,
                         const UpcomingEntry* upcoming) {
  const bool stored = unpacked_size == packed_size;
  const bool fast = workspace.options.engine == InflateEngine::kFastWhereExact;
  AheadJob taken;
  const AheadJob* ready =
      !stored && fast && TakeAhead(archive, packed_size, data_offset, workspace, &taken) ? &taken
                                                                                       : nullptr;
  // The next entry goes ahead now, unless this one wants the helper for
  // its own chunks; then once it is done.
  const bool helper_free = stored || !fast || ready != nullptr || packed_size <= kInflateBufferSize;
  if (upcoming != nullptr && helper_free) {
    EndArchive(workspace);
    if (GoesAhead(*upcoming, archive, workspace)) {
      StartAhead(*upcoming, archive, ready ? ready->store : nullptr, workspace);
    }
  }
  MessageId outcome;
  if (stored) {
    outcome = CopyStoredEntry(archive, output, unpacked_size, workspace) ? MsgEntryOk : MsgEntryFailed;
  } else {
    int status;
    if (ready != nullptr) {
      status = WriteAhead(*ready, archive, output, packed_size, data_offset, workspace);
    } else if (fast) {
      status = InflateEntryFast(archive, output, packed_size, data_offset, workspace);
    } else {
      status = InflateEntry(archive, output, packed_size, workspace);
    }
    // A stream cut short (Z_OK), one that wants a preset dictionary and every
    // error leave the entry failed: only a stream that reached its end is good.
    outcome = status == Z_STREAM_END ? MsgEntryOk : MsgEntryFailed;
  }
  if (upcoming != nullptr && !helper_free) {
    EndArchive(workspace);
    if (GoesAhead(*upcoming, archive, workspace)) StartAhead(*upcoming, archive, nullptr, workspace);
  }
  return outcome;
}

}  // namespace qv
