#include "archive/entry_data.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "base/fatal_error.h"
#include "archive/deflate_check.h"
#include "archive/exact_inflate.h"
#include "archive/split_inflate.h"
#include "archive/fast_inflate_engine.h"
#include "archive/inflate_helper.h"
#include "archive/work_ahead.h"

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

// The one-pass inflater with the output room it writes into: the last
// 32 KiB written (the history its distances reach) and room after them.
struct ExactMeans {
  static constexpr size_t kRoom = 2 * kInflateBufferSize;
  static constexpr size_t kSize = ExactInflater::kHistory + kRoom;
  ExactInflater inflater;
  std::unique_ptr<uint8_t[]> window{new uint8_t[kSize]};
};

}  // namespace

struct EntryWorkspace::Decoders {
  ZlibStream zlib;
  FastInflateEngine fast;
  std::unique_ptr<ExactMeans> exact;  // taken on first use
  std::unique_ptr<WorkAhead> ahead;  // taken on first use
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


// --- The fast path -----------------------------------------------------------
//
// Three ways, all standing only for a stream that zlib takes exactly as
// they did; anything else is redone with zlib:
//   - one pass (RunExact): the one-pass inflater decodes under zlib's rules
//     and writes the bytes; the Adler-32 after the last block is compared
//     here. One thread does the whole entry: the calling thread, or the
//     helper for an entry it inflates ahead into memory.
//   - a piece each, for a long entry with flush points while the helper has
//     nothing else to do: the one-pass inflater on both threads
//     (split_inflate.h, TrySplit).
//   - two threads, for such an entry without flush points:
//     the fast engine inflates on the calling thread while the helper reads
//     the chunks ahead, checks the structure from the archive itself, writes
//     the output handed to it and verifies the Adler-32 (InflateLoop over
//     HelperSource and HelperSink).

enum class FastResult { kFinished, kRedo };

static_assert(InflateHelper::kChunkSize == kInflateBufferSize);

// Runs the one-pass inflater over a zlib stream whose first chunk,
// `first_size` bytes at `first`, is at hand, with `*left` bytes of the entry
// after it: `read(to, size)` reads the next ones in order (false when they
// cannot be had). Output goes into [`begin`, `end`); when that is full,
// `flush(from, to)` takes what was written (false: give up) and the last
// 32 KiB stay for the distances that follow. True when the stream ended,
// zlib's rules all held and the Adler-32 stored after it matches; the
// output not yet flushed is then [`*tail`, inflater.output()) and `*left`
// counts the entry's bytes still unread.
template <typename Read, typename Flush>
bool RunExact(ExactInflater& inflater, uint8_t* begin, uint8_t* end, const uint8_t* first,
              uint32_t first_size, uint32_t* left, const Read& read, const Flush& flush,
              uint8_t** tail) {
  inflater.Reset();
  inflater.SetOutput(begin, begin, end);
  std::memcpy(inflater.InputRoom(first_size - 2), first + 2, first_size - 2);
  inflater.InputAdded(first_size - 2);
  auto read_next = [&] {
    const uint32_t size = std::min<uint32_t>(*left, kInflateBufferSize);
    uint8_t* to = inflater.InputRoom(size);
    if (to == nullptr || !read(to, size)) return false;
    inflater.InputAdded(size);
    *left -= size;
    return true;
  };
  uint8_t* taken = begin;
  uint32_t adler = 1;
  for (bool done = false; !done;) {
    switch (inflater.Run(*left == 0)) {
      case ExactInflater::Result::kNeedInput:
        if (!read_next()) return false;
        break;
      case ExactInflater::Result::kOutputFull:
        adler = FastInflateEngine::Adler32(adler, taken, static_cast<size_t>(inflater.output() - taken));
        if (!flush(taken, inflater.output())) return false;
        inflater.Slide(begin, end);
        taken = inflater.output();
        break;
      case ExactInflater::Result::kRefused:
      case ExactInflater::Result::kArrived:  // no stop is set
        return false;
      case ExactInflater::Result::kDone:
        done = true;
        break;
    }
  }
  // zlib reads the check value from the first whole byte after the last
  // block, as far into the entry's data as it needs.
  size_t held = 0;
  const uint8_t* stored = inflater.After(&held);
  if (held < 4 && *left > 0) {
    if (!read_next()) return false;
    stored = inflater.After(&held);
  }
  if (held < 4) return false;
  adler = FastInflateEngine::Adler32(adler, taken, static_cast<size_t>(inflater.output() - taken));
  *tail = taken;
  return (uint32_t{stored[0]} << 24 | uint32_t{stored[1]} << 16 | uint32_t{stored[2]} << 8 |
          uint32_t{stored[3]}) == adler;
}

// Makes `*held` on first use and gives it; nullptr without the memory: the
// fast path and its work ahead are ways to be faster, never a condition.
template <typename T, typename... Args>
T* TakenOnFirstUse(std::unique_ptr<T>* held, Args&&... args) {
  if (!*held) {
    try {
      *held = std::make_unique<T>(std::forward<Args>(args)...);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  return held->get();
}

// The calling thread's one-pass inflater (without it, zlib does the entry).
ExactMeans* Exact(EntryWorkspace& workspace) {
  return TakenOnFirstUse(&workspace.decoders->exact);
}

// The one-pass way on the calling thread, over the entry whose first chunk
// (`first_chunk` bytes) is in the input buffer, `*left` bytes after it,
// read here in order. The output goes to the file as the room fills; what
// leaves before the stream is verified must be revocable.
FastResult InflateExact(InputFile& archive, OutputFile& output, uint32_t first_chunk,
                        uint32_t* left, EntryWorkspace& workspace, bool* wrote) {
  ExactMeans* exact = Exact(workspace);
  if (exact == nullptr) return FastResult::kRedo;
  ExactMeans& means = *exact;
  uint8_t* const begin = means.window.get();
  auto read = [&](uint8_t* to, uint32_t size) { return archive.Read(to, size) == size; };
  auto flush = [&](const uint8_t* from, const uint8_t* to) {
    if (!*wrote && !output.CanTruncate()) return false;
    *wrote = true;
    const size_t size = static_cast<size_t>(to - from);
    return output.Write(from, size) == size;
  };
  uint8_t* tail = nullptr;
  if (!RunExact(means.inflater, begin, begin + ExactMeans::kSize, workspace.input.get(), first_chunk,
                left, read, flush, &tail)) {
    return FastResult::kRedo;
  }
  // The stream is verified and all before this written, so zlib would write
  // these same bytes before it reads on: a short write here is its write
  // error too.
  WriteExactly(output, tail, static_cast<size_t>(means.inflater.output() - tail));
  return FastResult::kFinished;
}

// Where the two-thread loop gets the chunks after the first: read ahead by
// the helper.
class HelperSource {
 public:
  explicit HelperSource(InflateHelper& helper) : helper_(helper) {}
  // The next `size` bytes of the entry's data; nullptr when they cannot be
  // had or the stream is known to be refused.
  const uint8_t* Next(uint32_t size) {
    size_t got = 0;
    const uint8_t* chunk = helper_.NextInput(&got);
    if (chunk == nullptr || got != size || helper_.Failed()) return nullptr;
    return chunk;
  }

 private:
  InflateHelper& helper_;
};

// Where its output goes: buffers of kSlotSize bytes, written by the helper.
class HelperSink {
 public:
  explicit HelperSink(InflateHelper& helper) : helper_(helper) {}
  static constexpr uint32_t Capacity() { return InflateHelper::kSlotSize; }
  // A buffer to fill; nullptr when the entry has to be redone.
  uint8_t* Buffer() { return helper_.NextBuffer(); }
  // The buffer from Buffer is full.
  void Full() {
    wrote = true;
    helper_.Submit(InflateHelper::kSlotSize);
  }
  // The stream ended with `size` bytes in the last buffer: true when the
  // result stands and all of it was written.
  bool Finish(uint32_t size) {
    wrote = true;
    helper_.Submit(size);
    return helper_.Finish();
  }
  // Output reached the file, so that a redo has to empty it first.
  bool wrote = false;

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
                       uint32_t* left, HelperSource& source, HelperSink& sink) {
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
      sink.Full();
      out = sink.Buffer();
      if (out == nullptr) return FastResult::kRedo;
      room = capacity;
      continue;
    }
    if (avail_in > 0) return FastResult::kRedo;  // stopped for no reason it gives
    // The stream goes on past the data it was given: cut short.
    if (*left == 0) return FastResult::kRedo;
    const uint32_t chunk = std::min<uint32_t>(*left, kInflateBufferSize);
    next_in = source.Next(chunk);
    if (next_in == nullptr) return FastResult::kRedo;
    avail_in = chunk;
    *left -= chunk;
  }
  return sink.Finish(capacity - room) ? FastResult::kFinished : FastResult::kRedo;
}

// Defined with the work ahead, whose memory it borrows.
SplitResult TrySplit(InputFile& archive, OutputFile& output, uint32_t first_chunk, uint32_t left,
                     uint32_t unpacked_size, uint64_t data_offset, EntryWorkspace& workspace,
                     bool* wrote, uint32_t* rest);

// The fast path over the entry whose first chunk (`first_chunk` bytes) is
// in the input buffer, `left` bytes after it. `may_pair`: the helper is
// free for this entry's chunks. `*wrote` tells whether anything reached the
// file before kRedo.
FastResult InflateWithEngine(InputFile& archive, OutputFile& output, uint32_t first_chunk,
                             uint32_t left, uint32_t unpacked_size, uint64_t data_offset,
                             EntryWorkspace& workspace, bool may_pair, bool* wrote) {
  EntryWorkspace::Decoders& decoders = *workspace.decoders;
  const uint8_t* first = workspace.input.get();
  uint32_t rest = left;
  // A long entry with flush points goes to both threads a piece each
  // (split_inflate.h); one without, to the engine and the check.
  SplitResult split = SplitResult::kNotSplit;
  if (may_pair && left > 0 && archive.CanReadAt() && output.CanTruncate() &&
      uint64_t{first_chunk} + left >= workspace.options.split_minimum) {
    split = TrySplit(archive, output, first_chunk, left, unpacked_size, data_offset, workspace,
                     wrote, &rest);
  }
  if (split == SplitResult::kRedo) return FastResult::kRedo;
  if (split == SplitResult::kFinished) {
    // Inflated; `rest` counts the chunks after the one with the check value.
  } else
  // An entry of several chunks goes to two threads where the helper is
  // free, the archive can be read at any place by it, the output taken
  // back, and a thread started.
  if (may_pair && left > 0 && archive.CanReadAt() && output.CanTruncate() &&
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
  } else if (InflateExact(archive, output, first_chunk, &rest, workspace, wrote) ==
             FastResult::kRedo) {
    return FastResult::kRedo;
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
// Compressed entries the run comes to soon are inflated into memory by the
// work ahead (work_ahead.h, where the argument that nothing observable
// changes is written); here is how an entry goes ahead, and the calls an
// entry's WriteEntryData makes on it.

// The one-pass way over the whole entry `job` names, into its store, with
// `input` (kInflateBufferSize bytes) for the chunks it reads itself.
void InflateAhead(AheadJob& job, ExactInflater& inflater, uint8_t* input) {
  job.good = false;
  job.size = 0;
  InputFile& archive = *job.archive;
  uint64_t at = job.data_offset;
  auto read = [&](uint8_t* to, uint32_t size) {
    if (archive.ReadAt(to, size, at) != size) return false;
    at += size;
    return true;
  };
  const uint32_t first = std::min<uint32_t>(job.packed_size, kInflateBufferSize);
  if (!read(input, first)) return;
  if (!ZlibAcceptsHeader(input[0], input[1])) return;
  uint32_t left = job.packed_size - first;
  auto no_room = [](const uint8_t*, const uint8_t*) { return false; };
  uint8_t* tail = nullptr;
  if (!RunExact(inflater, job.store, job.store + job.capacity, input, first, &left, read, no_room,
                &tail)) {
    return;
  }
  // zlib still reads every chunk after the stream's end: they must be there.
  while (left > 0) {
    const uint32_t size = std::min<uint32_t>(left, kInflateBufferSize);
    if (!read(input, size)) return;
    left -= size;
  }
  job.size = static_cast<size_t>(inflater.output() - job.store);
  job.good = true;
}

// Whether `entry` is one the fast path inflates.
bool TakesFastPath(const UpcomingEntry& entry, const EntryWorkspace& workspace) {
  return workspace.options.engine == InflateEngine::kFastWhereExact &&
         FastInflateEngine::Available() && entry.unpacked_size != entry.packed_size &&
         entry.packed_size >= 2 && entry.packed_size >= workspace.options.fast_path_minimum;
}

// Whether `entry` may be inflated ahead, where the run allows work ahead at
// all (`possible`: the fast path is there and the archive can be read at
// any place).
bool GoesAhead(const UpcomingEntry& entry, bool possible, const EntryWorkspace& workspace) {
  return possible && TakesFastPath(entry, workspace) && entry.unpacked_size <= kAheadCapacity;
}
bool AheadPossible(InputFile& archive, const EntryWorkspace& workspace) {
  return workspace.options.engine == InflateEngine::kFastWhereExact &&
         FastInflateEngine::Available() && archive.CanReadAt();
}
// The output of the entries to come that may go ahead.
uint64_t AheadOutput(InputFile& archive, std::span<const UpcomingEntry> upcoming,
                     const EntryWorkspace& workspace) {
  const bool possible = AheadPossible(archive, workspace);
  uint64_t output = 0;
  for (const UpcomingEntry& entry : upcoming) {
    if (GoesAhead(entry, possible, workspace)) output += entry.unpacked_size;
  }
  return output;
}

ExactInflater* OwnInflater(EntryWorkspace& workspace) {
  ExactMeans* exact = Exact(workspace);
  return exact != nullptr ? &exact->inflater : nullptr;
}

constexpr WorkAhead::Ways kAheadWays{&InflateAhead, &GoesAhead, &OwnInflater};

// The work ahead, taken on first use.
WorkAhead* Means(EntryWorkspace& workspace) {
  return TakenOnFirstUse(&workspace.decoders->ahead, workspace, workspace.decoders->helper,
                         kAheadWays);
}

// Tells the work ahead which entries come after `self` and, unless `hold`
// (the helper is wanted for this entry's own chunks), sets the helper to
// work (WorkAhead::Plan). Nothing is taken for a run with no entry to go
// ahead.
void PlanAhead(InputFile& archive, const UpcomingEntry& self,
               std::span<const UpcomingEntry> upcoming, bool hold, EntryWorkspace& workspace) {
  const bool possible = AheadPossible(archive, workspace);
  if (workspace.decoders->ahead == nullptr && AheadOutput(archive, upcoming, workspace) == 0) {
    return;
  }
  WorkAhead* means = Means(workspace);
  if (means == nullptr) return;
  means->Plan(archive, self, upcoming, possible, hold);
}

// The result of the work ahead on this entry, if there is any and it may
// stand (WorkAhead::Take); it is then the calling thread's to write.
bool TakeAhead(InputFile& archive, uint32_t packed_size, uint64_t data_offset,
               EntryWorkspace& workspace, AheadJob* result) {
  WorkAhead* means = workspace.decoders->ahead.get();
  return means != nullptr && means->Take(archive, packed_size, data_offset, result);
}

// Gives the result's piece of memory back on every way out of the writing,
// and lets the helper go on.
class WritingAhead {
 public:
  WritingAhead(const AheadJob& job, EntryWorkspace& workspace) : job_(job), workspace_(workspace) {}
  ~WritingAhead() { workspace_.decoders->ahead->Written(job_); }
  WritingAhead(const WritingAhead&) = delete;
  WritingAhead& operator=(const WritingAhead&) = delete;

 private:
  const AheadJob& job_;
  EntryWorkspace& workspace_;
};

// Keeps the helper from work ahead while an entry too long to go ahead is
// inflated by both threads (WorkAhead::Pause); on every way out, the work
// ahead goes on.
class PausedAhead {
 public:
  explicit PausedAhead(EntryWorkspace& workspace) : workspace_(workspace) {
    if (WorkAhead* means = workspace.decoders->ahead.get()) means->Pause();
  }
  ~PausedAhead() {
    if (WorkAhead* means = workspace_.decoders->ahead.get()) means->Resume();
  }
  PausedAhead(const PausedAhead&) = delete;
  PausedAhead& operator=(const PausedAhead&) = delete;

 private:
  EntryWorkspace& workspace_;
};

// The split over two threads (split_inflate.h), with the calling thread's
// one-pass means and, for the helper's pieces, the work ahead's inflater and
// its ring, cut in two. Only while the ring holds no work: the helper is
// idle and nobody takes entries ahead during this entry's call.
SplitResult TrySplit(InputFile& archive, OutputFile& output, uint32_t first_chunk, uint32_t left,
                     uint32_t unpacked_size, uint64_t data_offset, EntryWorkspace& workspace,
                     bool* wrote, uint32_t* rest) {
  EntryWorkspace::Decoders& decoders = *workspace.decoders;
  if (!decoders.helper.Idle()) return SplitResult::kNotSplit;
  ExactMeans* exact = Exact(workspace);
  WorkAhead* ahead = exact != nullptr ? Means(workspace) : nullptr;
  WorkAhead::Lent lent;
  if (ahead == nullptr || !ahead->Lend(&lent)) return SplitResult::kNotSplit;
  SplitMeans means;
  means.inflater = &exact->inflater;
  means.window = exact->window.get();
  means.window_size = ExactMeans::kSize;
  means.input = workspace.input.get();
  means.helper_inflater = lent.inflater;
  means.helper_input = lent.input;
  means.stores[0] = lent.stores[0];
  means.stores[1] = lent.stores[1];
  means.store_size = lent.store_size;
  const uint64_t packed_size = uint64_t{first_chunk} + left;
  SplitJob job;
  job.archive = &archive;
  job.output = &output;
  job.data_offset = data_offset;
  job.packed_size = packed_size;
  job.first_chunk = first_chunk;
  // The calling thread also writes everything: it inflates about 3 bytes
  // for every 5 the helper does; the split corrects this as it goes.
  const uint64_t ratio_unpacked = unpacked_size > packed_size ? unpacked_size : 3 * packed_size;
  job.gap = means.store_size * 3 / 5 * packed_size / ratio_unpacked;
  SplitReport report;
  const SplitResult result =
      InflateSplit(job, means, decoders.helper, workspace.options.start_thread, &report);
  *wrote = report.wrote;
  workspace.split_pieces += report.pieces_used;
  if (result != SplitResult::kFinished) return result;
  // zlib reads the entry in chunks: up to the one that holds the check
  // value's last byte, which must be there in full.
  const uint64_t chunk_end =
      std::min(packed_size, (report.read_to + kInflateBufferSize - 1) / kInflateBufferSize *
                                kInflateBufferSize);
  const uint64_t chunk_start = (chunk_end - 1) / kInflateBufferSize * kInflateBufferSize;
  const size_t size = static_cast<size_t>(chunk_end - chunk_start);
  if (archive.ReadAt(workspace.input.get(), size, data_offset + chunk_start) != size) {
    return SplitResult::kRedo;
  }
  *rest = static_cast<uint32_t>(packed_size - chunk_end);
  archive.Seek(data_offset + chunk_end);
  return SplitResult::kFinished;
}

// Writes the result of the work ahead in the pieces the one-thread way
// writes, and answers as InflateEntryFast would.
int WriteAhead(const AheadJob& result, InputFile& archive, OutputFile& output,
               uint32_t packed_size, uint64_t data_offset, EntryWorkspace& workspace) {
  const uint8_t* data = result.store;
  size_t left = result.size;
  for (bool first = true; left > kInflateBufferSize; first = false) {
    const bool complete = (!first || output.CanTruncate()) &&
                          output.Write(data, kInflateBufferSize) == kInflateBufferSize;
    if (!complete) {
      if (!first || output.CanTruncate()) output.Truncate();
      archive.Seek(data_offset);
      return InflateEntry(archive, output, packed_size, workspace);
    }
    data += kInflateBufferSize;
    left -= kInflateBufferSize;
  }
  WriteExactly(output, data, left);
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

namespace {

// `unpacked_size`: the entry's, or 0 where it is not known.
int InflateEntryFastAs(InputFile& archive, OutputFile& output, uint32_t packed_size,
                       uint32_t unpacked_size, uint64_t data_offset, EntryWorkspace& workspace,
                       bool may_pair) {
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
  if (InflateWithEngine(archive, output, chunk, left, unpacked_size, data_offset, workspace,
                        may_pair, &wrote) == FastResult::kFinished) {
    return Z_STREAM_END;
  }
  if (wrote) output.Truncate();
  archive.Seek(data_offset);
  return InflateEntry(archive, output, packed_size, workspace);
}

}  // namespace

int InflateEntryFast(InputFile& archive, OutputFile& output, uint32_t packed_size,
                     uint64_t data_offset, EntryWorkspace& workspace) {
  return InflateEntryFastAs(archive, output, packed_size, 0, data_offset, workspace,
                            workspace.options.pair_long_entries);
}

void EndArchive(EntryWorkspace& workspace) {
  if (WorkAhead* means = workspace.decoders->ahead.get()) means->End();
}


MessageId WriteEntryData(InputFile& archive, OutputFile& output, uint32_t unpacked_size,
                         uint32_t packed_size, uint64_t data_offset, EntryWorkspace& workspace,
                         std::span<const UpcomingEntry> upcoming) {
  const bool stored = unpacked_size == packed_size;
  const bool fast = workspace.options.engine == InflateEngine::kFastWhereExact;
  upcoming = upcoming.first(std::min(upcoming.size(), kLookahead));
  const UpcomingEntry self{data_offset, unpacked_size, packed_size};
  // An entry too long to go ahead is inflated by both threads together,
  // unless the entries to come hold work enough to keep the helper busy
  // meanwhile (half the entry's output, or a full piece of the ring): then
  // the calling thread inflates it the one-pass way while the helper works
  // ahead, which costs less in all.
  const bool pairs = fast && TakesFastPath(self, workspace) && unpacked_size > kAheadCapacity &&
                     packed_size > kInflateBufferSize &&
                     AheadOutput(archive, upcoming, workspace) <
                         std::min<uint64_t>(unpacked_size / 2, kAheadCapacity);
  PlanAhead(archive, self, upcoming, pairs, workspace);
  std::optional<PausedAhead> paused;
  if (pairs) paused.emplace(workspace);
  AheadJob taken;
  const AheadJob* ready =
      !stored && fast && TakeAhead(archive, packed_size, data_offset, workspace, &taken) ? &taken
                                                                                       : nullptr;
  MessageId outcome;
  if (stored) {
    outcome = CopyStoredEntry(archive, output, unpacked_size, workspace) ? MsgEntryOk : MsgEntryFailed;
  } else {
    int status;
    if (ready != nullptr) {
      WritingAhead writing(*ready, workspace);
      status = WriteAhead(*ready, archive, output, packed_size, data_offset, workspace);
    } else if (fast) {
      status = InflateEntryFastAs(archive, output, packed_size, unpacked_size, data_offset,
                                  workspace, pairs);
    } else {
      status = InflateEntry(archive, output, packed_size, workspace);
    }
    // A stream cut short (Z_OK), one that wants a preset dictionary and every
    // error leave the entry failed: only a stream that reached its end is good.
    outcome = status == Z_STREAM_END ? MsgEntryOk : MsgEntryFailed;
  }
  return outcome;
}

}  // namespace qv
