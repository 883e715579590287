#include "archive/entry_data.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "base/fatal_error.h"
#include "archive/deflate_check.h"
#include "archive/entry_way.h"
#include "archive/exact_inflate.h"
#include "archive/split_inflate.h"
#include "archive/isal_engine.h"
#include "archive/inflate_helper.h"
#include "archive/work_ahead.h"
#include "platform/processor.h"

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

// What the options and the build say of an entry of these sizes; the
// rest of its facts are the caller's.
EntryFacts EntryFactsOf(uint32_t unpacked_size, uint32_t packed_size,
                        const InflateOptions& options) {
  EntryFacts facts;
  facts.stored = unpacked_size == packed_size;
  facts.packed_size = packed_size;
  facts.unpacked_size = unpacked_size;
  facts.fast_built = IsalEngine::Available();
  facts.fast_wanted = options.engine == InflateEngine::kFastWhereExact;
  facts.fast_path_minimum = options.fast_path_minimum;
  facts.flush_point_split_minimum = options.flush_point_split_minimum;
  facts.engine_with_check_minimum = options.engine_with_check_minimum;
  facts.processors = options.processors != 0 ? options.processors : ProcessorsAvailable();
  return facts;
}

// The one-pass inflater with the output room it writes into: the last
// 32 KiB written (the history its distances reach) and room after them.
struct OnePassRoom {
  static constexpr size_t kRoom = 2 * kInflateBufferSize;
  static constexpr size_t kSize = ExactInflater::kHistory + kRoom;
  ExactInflater inflater;
  std::unique_ptr<uint8_t[]> window{new uint8_t[kSize]};
};

// What the last zlib pass of the calling thread found.
struct ZlibPass {
  bool ran = false;
  int status = Z_OK;
  const char* words = nullptr;
  uint64_t produced = 0;
  uint64_t trailing = 0;
};

}  // namespace

struct EntryWorkspace::Decoders {
  ZlibStream zlib;
  ZlibPass zlib_pass;
  IsalEngine fast;
  std::unique_ptr<OnePassRoom> exact;  // taken on first use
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
  const uint64_t total_left = left;
  z_stream* stream = workspace.decoders->zlib.Begin(workspace.options);
  ZlibPass& pass = workspace.decoders->zlib_pass;
  pass = {};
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
      const size_t produced = kInflateBufferSize - stream->avail_out;
      WriteExactly(output, workspace.output.get(), produced);
      pass.produced += produced;
      if (status == Z_MEM_ERROR) RaiseFatal(FatalKind::EOutOfMemory, "Out of memory");
    } while (stream->avail_in > 0 && status == Z_OK);
    if (left == 0) {
      // After its end the stream takes no more bytes: those it did not take
      // follow it.
      pass = {true, status, stream->msg, pass.produced,
              status == Z_STREAM_END ? uint64_t{first_chunk} + total_left - stream->total_in : 0};
      return status;
    }
    chunk = std::min<uint32_t>(left, kInflateBufferSize);
    // Nothing unread may reach zlib: a chunk past the end of the archive is
    // a read failure, as for a stored entry.
    ReadExactly(archive, workspace.input.get(), chunk);
    left -= chunk;
  }
}


// --- The ways that read the stream themselves ---------------------------------
//
// Three ways (entry_way.h), all standing only for a stream that zlib takes
// exactly as they did; anything else is redone with zlib:
//   - kOnePass (InflateOnePass): the one-pass inflater decodes under zlib's
//     rules and writes the bytes; the Adler-32 after the last block is
//     compared here (RunExact, which the work ahead's inflation shares).
//   - kSplitAtFlushPoints (SplitAtFlushPoints): the one-pass inflater on
//     both threads, a piece each (split_inflate.h), for a long entry with
//     flush points while the helper has nothing else to do.
//   - kEngineWithCheck (EngineWithCheck): the ISA-L engine inflates on the
//     calling thread while the helper reads the chunks ahead, checks the
//     structure from the archive itself, writes the output handed to it and
//     verifies the Adler-32 (InflateLoop over HelperSource and HelperSink).
// InflateReadingWays runs the one chosen, and chooses again when a way
// cannot be had (kNotTaken).

// kNotTaken: the way could not be had; nothing was read or written.
enum class FastResult { kFinished, kRedo, kNotTaken };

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
  auto full = [&] {
    adler = IsalEngine::Adler32(adler, taken, static_cast<size_t>(inflater.output() - taken));
    if (!flush(taken, inflater.output())) return false;
    inflater.Slide(begin, end);
    taken = inflater.output();
    return true;
  };
  uint32_t stored = 0;
  if (RunOnePass(inflater, [&] { return *left == 0; }, read_next, full) !=
          ExactInflater::Result::kDone ||
      !ReadStoredAdler(inflater, *left > 0, read_next, &stored)) {
    return false;
  }
  adler = IsalEngine::Adler32(adler, taken, static_cast<size_t>(inflater.output() - taken));
  *tail = taken;
  return stored == adler;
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
OnePassRoom* Exact(EntryWorkspace& workspace) {
  return TakenOnFirstUse(&workspace.decoders->exact);
}

// kOnePass: the one-pass inflater on the calling thread, over the entry
// whose first chunk (`first_chunk` bytes) is in the input buffer, `*left`
// bytes after it, read here in order. The output goes to the file as the room fills; what
// leaves before the stream is verified must be revocable.
FastResult InflateOnePass(InputFile& archive, OutputFile& output, uint32_t first_chunk,
                          uint32_t* left, EntryWorkspace& workspace, bool* wrote) {
  OnePassRoom* exact = Exact(workspace);
  if (exact == nullptr) return FastResult::kRedo;
  OnePassRoom& room = *exact;
  uint8_t* const begin = room.window.get();
  auto read = [&](uint8_t* to, uint32_t size) { return archive.Read(to, size) == size; };
  auto flush = [&](const uint8_t* from, const uint8_t* to) {
    if (!*wrote && !output.CanTruncate()) return false;
    *wrote = true;
    const size_t size = static_cast<size_t>(to - from);
    return output.Write(from, size) == size;
  };
  uint8_t* tail = nullptr;
  if (!RunExact(room.inflater, begin, begin + OnePassRoom::kSize, workspace.input.get(),
                first_chunk, left, read, flush, &tail)) {
    return FastResult::kRedo;
  }
  // The stream is verified and all before this written, so zlib would write
  // these same bytes before it reads on: a short write here is its write
  // error too.
  WriteExactly(output, tail, static_cast<size_t>(room.inflater.output() - tail));
  return FastResult::kFinished;
}

// Where kEngineWithCheck's loop gets the chunks after the first: read ahead by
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
FastResult InflateLoop(IsalEngine& engine, const uint8_t* next_in, uint32_t avail_in,
                       uint32_t* left, HelperSource& source, HelperSink& sink) {
  const uint32_t capacity = sink.Capacity();
  uint8_t* out = sink.Buffer();
  if (out == nullptr) return FastResult::kRedo;
  uint32_t room = capacity;
  for (;;) {
    const IsalEngine::Step step =
        engine.Decode(&next_in, &avail_in, out + (capacity - room), &room);
    if (step == IsalEngine::Step::kFailed) return FastResult::kRedo;
    if (step == IsalEngine::Step::kFinished) break;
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

// What the work ahead lends the split at flush points for the helper's
// pieces: its inflater, its input chunk and its ring cut in two. Defined
// with the work ahead.
bool LendIdleRing(EntryWorkspace& workspace, WorkAhead::Lent* lent);

// kSplitAtFlushPoints (split_inflate.h), with the calling thread's one-pass
// inflater and, for the helper's pieces, the work ahead's inflater and its
// ring cut in two: only while the ring holds no work, so that the helper is
// idle and nobody takes entries ahead during this entry's call. The first
// chunk (`first_chunk` bytes) is in the input buffer, `left` bytes after
// it; when finished, `*rest` counts the chunks after the one with the check
// value, and the archive stands at the first of them.
FastResult SplitAtFlushPoints(InputFile& archive, OutputFile& output, uint32_t first_chunk,
                              uint32_t left, uint32_t unpacked_size, uint64_t data_offset,
                              EntryWorkspace& workspace, bool* wrote, uint32_t* rest) {
  EntryWorkspace::Decoders& decoders = *workspace.decoders;
  if (!decoders.helper.Idle()) return FastResult::kNotTaken;
  OnePassRoom* exact = Exact(workspace);
  WorkAhead::Lent lent;
  if (exact == nullptr || !LendIdleRing(workspace, &lent)) return FastResult::kNotTaken;
  SplitMemory memory;
  memory.inflater = &exact->inflater;
  memory.window = exact->window.get();
  memory.window_size = OnePassRoom::kSize;
  memory.input = workspace.input.get();
  memory.helper_inflater = lent.inflater;
  memory.helper_input = lent.input;
  memory.stores[0] = lent.stores[0];
  memory.stores[1] = lent.stores[1];
  memory.store_size = lent.store_size;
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
  job.gap = memory.store_size * 3 / 5 * packed_size / ratio_unpacked;
  SplitReport report;
  const SplitResult result =
      InflateSplit(job, memory, decoders.helper, workspace.options.start_thread, &report);
  *wrote = report.wrote;
  workspace.split_pieces += report.pieces_used;
  if (result == SplitResult::kNotSplit) return FastResult::kNotTaken;
  if (result == SplitResult::kRedo) return FastResult::kRedo;
  // zlib reads the entry in chunks: up to the one that holds the check
  // value's last byte, which must be there in full.
  const uint64_t chunk_end =
      std::min(packed_size, (report.read_to + kInflateBufferSize - 1) / kInflateBufferSize *
                                kInflateBufferSize);
  const uint64_t chunk_start = (chunk_end - 1) / kInflateBufferSize * kInflateBufferSize;
  const size_t size = static_cast<size_t>(chunk_end - chunk_start);
  if (archive.ReadAt(workspace.input.get(), size, data_offset + chunk_start) != size) {
    return FastResult::kRedo;
  }
  *rest = static_cast<uint32_t>(packed_size - chunk_end);
  archive.Seek(data_offset + chunk_end);
  return FastResult::kFinished;
}

// kEngineWithCheck over the entry whose first chunk (`first_chunk` bytes)
// is in the input buffer, `*rest` bytes after it, which the helper reads
// at their places. kNotTaken when the helper cannot be started (std::thread
// throws). When finished, `*rest` counts the entry's bytes after the chunks
// used, and the archive stands at the first of them.
FastResult EngineWithCheck(InputFile& archive, OutputFile& output, uint32_t first_chunk,
                           uint32_t* rest, uint64_t data_offset, EntryWorkspace& workspace,
                           bool* wrote) {
  EntryWorkspace::Decoders& decoders = *workspace.decoders;
  const uint32_t left = *rest;
  if (!decoders.helper.Start(archive, data_offset + 2, uint64_t{first_chunk} + left - 2,
                             data_offset + first_chunk, left, output,
                             workspace.options.check_two_readers_minimum,
                             workspace.options.start_thread)) {
    return FastResult::kNotTaken;
  }
  HelperJob job(decoders.helper);
  HelperSource source(decoders.helper);
  HelperSink sink(decoders.helper);
  // The helper verifies the check value: the engine takes the deflate
  // data alone.
  decoders.fast.Reset(/*raw=*/true);
  const FastResult result =
      InflateLoop(decoders.fast, workspace.input.get() + 2, first_chunk - 2, rest, source, sink);
  *wrote = sink.wrote;
  if (result == FastResult::kRedo) return result;
  // The chunks were read at their places; the file's own position is
  // still after the first.
  if (*rest > 0) archive.Seek(data_offset + first_chunk + (left - *rest));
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

// Whether `entry` goes one of the ways that read the stream themselves.
bool TakesFastPath(const UpcomingEntry& entry, const EntryWorkspace& workspace) {
  return ReadsTheStream(ChooseEntryWay(
      EntryFactsOf(entry.unpacked_size, entry.packed_size, workspace.options)));
}

// Whether `entry` may be inflated ahead, where the run allows work ahead at
// all (`possible`: the fast path is there and the archive can be read at
// any place).
bool GoesAhead(const UpcomingEntry& entry, bool possible, const EntryWorkspace& workspace) {
  return possible && TakesFastPath(entry, workspace) && entry.unpacked_size <= kAheadCapacity;
}
bool AheadPossible(InputFile& archive, const EntryWorkspace& workspace) {
  return workspace.options.engine == InflateEngine::kFastWhereExact &&
         IsalEngine::Available() && archive.CanReadAt();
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
  OnePassRoom* exact = Exact(workspace);
  return exact != nullptr ? &exact->inflater : nullptr;
}

constexpr WorkAhead::Ways kAheadWays{&InflateAhead, &GoesAhead, &OwnInflater};

// The work ahead, taken on first use.
WorkAhead* TheWorkAhead(EntryWorkspace& workspace) {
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
  WorkAhead* ahead = TheWorkAhead(workspace);
  if (ahead == nullptr) return;
  ahead->Plan(archive, self, upcoming, possible, hold);
}

// The result of the work ahead on this entry, if there is any and it may
// stand (WorkAhead::Take); it is then the calling thread's to write.
bool TakeAhead(InputFile& archive, uint32_t packed_size, uint64_t data_offset,
               EntryWorkspace& workspace, AheadJob* result) {
  WorkAhead* ahead = workspace.decoders->ahead.get();
  return ahead != nullptr && ahead->Take(archive, packed_size, data_offset, result);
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
    if (WorkAhead* ahead = workspace.decoders->ahead.get()) ahead->Pause();
  }
  ~PausedAhead() {
    if (WorkAhead* ahead = workspace_.decoders->ahead.get()) ahead->Resume();
  }
  PausedAhead(const PausedAhead&) = delete;
  PausedAhead& operator=(const PausedAhead&) = delete;

 private:
  EntryWorkspace& workspace_;
};

// Lends the split at flush points the helper's inflater, input chunk and
// ring, cut in two, only while the ring holds no work (WorkAhead::Lend).
bool LendIdleRing(EntryWorkspace& workspace, WorkAhead::Lent* lent) {
  WorkAhead* ahead = TheWorkAhead(workspace);
  return ahead != nullptr && ahead->Lend(lent);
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

// The ways that read the stream themselves, from the entry's start, with
// `facts` as known before its first chunk: reads that chunk, runs the way
// the facts then choose (and the next one where a way cannot be had), and
// redoes the entry with zlib where the way does not finish.
int InflateReadingWays(InputFile& archive, OutputFile& output, EntryFacts facts,
                       uint64_t data_offset, EntryWorkspace& workspace) {
  const uint32_t packed_size = facts.packed_size;
  const uint32_t chunk = std::min<uint32_t>(packed_size, kInflateBufferSize);
  ReadExactly(archive, workspace.input.get(), chunk);
  const uint32_t left = packed_size - chunk;
  facts.header = ZlibAcceptsHeader(workspace.input[0], workspace.input[1])
                     ? EntryFacts::Header::kAccepted
                     : EntryFacts::Header::kRefused;
  uint32_t rest = left;
  bool wrote = false;
  FastResult result = FastResult::kNotTaken;
  while (result == FastResult::kNotTaken) {
    EntryWay way = ChooseEntryWay(facts);
    if (UsesHelper(way) && !facts.files_known) {
      facts.files_known = true;
      facts.read_at_any_place = archive.CanReadAt();
      facts.output_can_be_emptied = facts.read_at_any_place && output.CanTruncate();
      way = ChooseEntryWay(facts);
    }
    switch (way) {
      case EntryWay::kSplitAtFlushPoints:
        result = SplitAtFlushPoints(archive, output, chunk, left, facts.unpacked_size, data_offset,
                                    workspace, &wrote, &rest);
        facts.no_flush_point = true;
        break;
      case EntryWay::kEngineWithCheck:
        result = EngineWithCheck(archive, output, chunk, &rest, data_offset, workspace, &wrote);
        facts.no_second_thread = true;
        break;
      case EntryWay::kOnePass:
        result = InflateOnePass(archive, output, chunk, &rest, workspace, &wrote);
        break;
      case EntryWay::kZlib:  // a header zlib refuses
      case EntryWay::kStoredCopy:
      case EntryWay::kTakeAhead:
        return InflateWithZlib(archive, output, chunk, left, workspace);
    }
  }
  if (result == FastResult::kRedo) {
    if (wrote) output.Truncate();
    archive.Seek(data_offset);
    return InflateEntry(archive, output, packed_size, workspace);
  }
  // zlib answers every chunk after the stream's end without looking at it,
  // but each is still read, with the same failure when one comes up short.
  while (rest > 0) {
    const uint32_t size = std::min<uint32_t>(rest, kInflateBufferSize);
    ReadExactly(archive, workspace.input.get(), size);
    rest -= size;
  }
  return Z_STREAM_END;
}

}  // namespace

int InflateEntryFast(InputFile& archive, OutputFile& output, uint32_t packed_size,
                     uint64_t data_offset, EntryWorkspace& workspace) {
  // A stream whatever its sizes, through the fast path whatever the engine
  // option, with both threads for a long one as the options say.
  EntryFacts facts = EntryFactsOf(0, packed_size, workspace.options);
  facts.stored = false;
  facts.fast_wanted = true;
  facts.by_work_ahead = false;
  facts.both_threads_allowed = workspace.options.long_entries_on_both_threads;
  if (!ReadsTheStream(ChooseEntryWay(facts))) {
    return InflateEntry(archive, output, packed_size, workspace);
  }
  return InflateReadingWays(archive, output, facts, data_offset, workspace);
}

void EndArchive(EntryWorkspace& workspace) {
  if (WorkAhead* ahead = workspace.decoders->ahead.get()) ahead->End();
}


EntryResult WriteEntryData(InputFile& archive, OutputFile& output, uint32_t unpacked_size,
                           uint32_t packed_size, uint64_t data_offset, EntryWorkspace& workspace,
                           std::span<const UpcomingEntry> upcoming) {
  upcoming = upcoming.first(std::min(upcoming.size(), kLookahead));
  const UpcomingEntry self{data_offset, unpacked_size, packed_size};
  EntryFacts facts = EntryFactsOf(unpacked_size, packed_size, workspace.options);
  facts.ahead_capacity = kAheadCapacity;
  // Only an entry too long to go ahead asks how much work ahead is behind
  // it.
  if (!facts.stored && unpacked_size > kAheadCapacity) {
    facts.ahead_output_behind = AheadOutput(archive, upcoming, workspace);
  }
  EntryWay way = ChooseEntryWay(facts);
  // A way that wants the helper for this entry keeps it from work ahead
  // meanwhile.
  const bool hold = UsesHelper(way);
  PlanAhead(archive, self, upcoming, hold, workspace);
  std::optional<PausedAhead> paused;
  if (hold) paused.emplace(workspace);
  AheadJob taken;
  if (ReadsTheStream(way) && TakeAhead(archive, packed_size, data_offset, workspace, &taken)) {
    facts.ahead_result = true;
    way = ChooseEntryWay(facts);
  }
  EntryResult result;
  if (way == EntryWay::kStoredCopy) {
    const bool copied = CopyStoredEntry(archive, output, unpacked_size, workspace);
    result.message = copied ? MsgEntryOk : MsgEntryFailed;
    result.fault = copied ? EntryFault::kNone : EntryFault::kStoredShort;
    return result;
  }
  workspace.decoders->zlib_pass.ran = false;
  int status = Z_STREAM_END;
  switch (way) {
    case EntryWay::kStoredCopy:  // copied above
    case EntryWay::kZlib:
      status = InflateEntry(archive, output, packed_size, workspace);
      break;
    case EntryWay::kTakeAhead: {
      WritingAhead writing(taken, workspace);
      status = WriteAhead(taken, archive, output, packed_size, data_offset, workspace);
      break;
    }
    case EntryWay::kOnePass:
    case EntryWay::kSplitAtFlushPoints:
    case EntryWay::kEngineWithCheck:
      status = InflateReadingWays(archive, output, facts, data_offset, workspace);
      break;
  }
  // A stream cut short (Z_OK), one that wants a preset dictionary and every
  // error leave the entry failed: only a stream that reached its end is good.
  result.message = status == Z_STREAM_END ? MsgEntryOk : MsgEntryFailed;
  switch (status) {
    case Z_STREAM_END:
      break;
    case Z_OK:
    case Z_BUF_ERROR:  // no input at all
      result.fault = EntryFault::kCutShort;
      break;
    case Z_NEED_DICT:
      result.fault = EntryFault::kPresetDictionary;
      break;
    case Z_DATA_ERROR:
      result.fault = EntryFault::kDamaged;
      break;
    default:
      result.fault = EntryFault::kZlibStatus;
      break;
  }
  // A failed entry always ends in zlib's pass (the fast ways redo it
  // there): its status is the one above.
  if (const ZlibPass& pass = workspace.decoders->zlib_pass; pass.ran) {
    result.zlib_pass = true;
    result.zlib_status = pass.status;
    result.zlib_words = pass.words;
    result.produced = pass.produced;
    result.trailing = pass.trailing;
  }
  return result;
}

}  // namespace qv
