#include "archive/entry_data.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>

#include "base/fatal_error.h"
#include "archive/deflate_check.h"
#include "archive/exact_inflate.h"
#include "archive/split_inflate.h"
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

// The one-pass inflater with the output room it writes into: the last
// 32 KiB written (the history its distances reach) and room after them.
struct ExactMeans {
  static constexpr size_t kRoom = 2 * kInflateBufferSize;
  static constexpr size_t kSize = ExactInflater::kHistory + kRoom;
  ExactInflater inflater;
  std::unique_ptr<uint8_t[]> window{new uint8_t[kSize]};
};

struct AheadMeans;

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
  FastInflateEngine fast;
  std::unique_ptr<ExactMeans> exact;  // taken on first use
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
template <typename T>
T* TakenOnFirstUse(std::unique_ptr<T>* held) {
  if (!*held) {
    try {
      *held = std::make_unique<T>();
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
// Compressed entries the run comes to soon are inflated into memory, the
// one-pass way, while the calling thread works on the entries before them:
// by the helper thread, in a loop of its own, and by the calling thread
// itself when it comes to an entry the helper is still at. Why nothing
// observable changes:
//   1. The work only reads the archive, at its places (ReadAt), and writes
//      into memory: until its entry's own call uses the result, nothing a
//      user can see has happened.
//   2. The result is used only by the call for the entry it was made for,
//      and only where the calling thread's one-pass way would have finished
//      the same stream: every chunk of the entry could be read, zlib takes
//      the header, the inflater ended the stream under zlib's rules and the
//      Adler-32 matched. The inflater is the same, so are the bytes; the call
//      writes them in pieces, with its answer to a short write or an output
//      that cannot be emptied. Anything else: the call does the entry the
//      usual way, from the archive.
//   3. The calling thread waits for the helper's loop to end before it
//      leaves the archive (EndArchive): the archive is open and the memory
//      the helper's for as long as it runs.
//   4. Each result keeps its piece of memory until its entry is written.
//
// Either thread takes the first entry to come that may go ahead and that
// nobody has taken, so the work is shared as it comes: the helper inflates
// while the calling thread creates, writes and inflates what it reaches
// first, and neither waits while there is an entry to inflate and room for
// it.

// The output of the work ahead is kept in one ring of memory, each entry's
// in a piece of its own, as long as its UnpackedSize says (a stream that
// makes more is not taken ahead). Pieces are taken in the order of the
// entries and given back in the same order, as they are written. With
// 64 KiB chunks: entries of up to 4.5 MiB, a ring of 9 MiB.
constexpr size_t kAheadCapacity = 72 * kInflateBufferSize;  // output of one entry ahead, at most
constexpr size_t kRingSize = 2 * kAheadCapacity;
constexpr size_t kSlots = kLookahead + 8;  // entries the ring holds at most
// The helper's loop is started once this many entries, or a chunk's worth
// of output, wait to be taken.
constexpr size_t kKickEntries = 8;
static_assert(kSlots > kLookahead + 1);

// One entry's work ahead: what it is asked (set before it starts) and what
// it found (read after it ended).
struct AheadJob {
  InputFile* archive = nullptr;
  uint64_t data_offset = 0;
  uint32_t packed_size = 0;
  uint8_t* store = nullptr;  // `capacity` bytes for the output
  size_t capacity = 0;
  bool good = false;         // (2) holds for the output in `store`
  size_t size = 0;           // the output's bytes
  bool For(const InputFile& file, uint64_t offset, uint32_t packed) const {
    return archive == &file && data_offset == offset && packed_size == packed;
  }
};

// A piece of the ring and the work in it.
struct AheadSlot {
  enum class State { kFree, kWorking, kDone, kWriting };
  State state = State::kFree;
  uint64_t order = 0;  // when it was taken: pieces go back in this order
  size_t offset = 0;   // of the piece in the ring
  AheadJob job;
};

// An entry to come, as the work ahead sees it.
struct AheadEntry {
  InputFile* archive = nullptr;
  uint64_t data_offset = 0;
  uint32_t packed_size = 0;
  uint32_t unpacked_size = 0;
  bool eligible = false;  // it may go ahead
  // The slot taken for it, kept so that finding an entry's work does not
  // mean searching every slot; it counts only while the slot is in use for
  // this entry (IsTaken).
  AheadSlot* slot = nullptr;
  bool Is(const InputFile& file, const UpcomingEntry& entry) const {
    return archive == &file && data_offset == entry.data_offset &&
           packed_size == entry.packed_size && unpacked_size == entry.unpacked_size;
  }
  bool IsTaken() const {
    return slot != nullptr && slot->state != AheadSlot::State::kFree &&
           slot->job.For(*archive, data_offset, packed_size);
  }
};

// What both threads share. The calling thread sets the entries to come at
// each entry; either thread takes the first of them that may go ahead and
// has no slot yet, with a piece of the ring for it. `mutex` guards the
// slots (a job's results only while it is kWorking, by the thread at it),
// the ring's head, `entries` and `running`.
struct AheadMeans {
  ExactInflater inflater;  // the helper's
  std::unique_ptr<uint8_t[]> input{new uint8_t[kInflateBufferSize]};
  std::unique_ptr<uint8_t[]> ring{new uint8_t[kRingSize]};
  std::mutex mutex;
  std::condition_variable finished;  // a slot became kDone
  AheadSlot slots[kSlots];
  uint64_t taken = 0;  // slots taken so far
  size_t head = 0;     // where the next piece goes
  AheadEntry entries[kLookahead];
  size_t entry_count = 0;
  bool running = false;  // the helper's task is at work, or about to end
  bool paused = false;   // the helper takes no more work ahead

  AheadSlot* SlotFor(const InputFile& archive, uint64_t offset, uint32_t packed) {
    for (AheadSlot& slot : slots) {
      if (slot.state != AheadSlot::State::kFree && slot.job.For(archive, offset, packed)) return &slot;
    }
    return nullptr;
  }
  // Where a piece of `size` bytes can go, or false. The pieces in use lie
  // from the oldest one's offset (the tail) up to the head, maybe wrapping
  // around the ring's end.
  bool Place(size_t size, size_t* at) const {
    const AheadSlot* oldest = nullptr;
    for (const AheadSlot& slot : slots) {
      if (slot.state != AheadSlot::State::kFree && (oldest == nullptr || slot.order < oldest->order)) {
        oldest = &slot;
      }
    }
    if (oldest == nullptr) {
      *at = 0;
      return size <= kRingSize;
    }
    const size_t tail = oldest->offset;
    if (head > tail) {  // in use: [tail, head)
      if (kRingSize - head >= size) {
        *at = head;
        return true;
      }
      *at = 0;
      return size <= tail;
    }
    // In use: [tail, end) and [0, head).
    *at = head;
    return tail - head >= size;
  }
  // Takes a slot and a piece of the ring for the first entry to come that
  // may go ahead and has none; nullptr when there is no such entry or no
  // room for it.
  AheadSlot* TakeWork() {
    for (size_t i = 0; i < entry_count; ++i) {
      AheadEntry& e = entries[i];
      if (!e.eligible || e.IsTaken()) continue;
      // The next entry to take: if it does not fit, nothing after it is
      // taken either, so that the pieces stay in the entries' order.
      AheadSlot* free = nullptr;
      for (AheadSlot& slot : slots) {
        if (slot.state == AheadSlot::State::kFree) free = &slot;
      }
      const size_t size = size_t{e.unpacked_size} + ExactInflater::kMatchRoom;
      size_t at = 0;
      if (free == nullptr || !Place(size, &at)) return nullptr;
      free->job = {e.archive, e.data_offset, e.packed_size, ring.get() + at, size, false, 0};
      free->offset = at;
      free->order = taken++;
      free->state = AheadSlot::State::kWorking;
      head = at + size;
      e.slot = free;
      return free;
    }
    return nullptr;
  }
};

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

// The helper's task: entries to come, one after another, while there are
// any it can take.
void RunAhead(void* context) {
  AheadMeans& means = *static_cast<AheadMeans*>(context);
  std::unique_lock<std::mutex> lock(means.mutex);
  for (;;) {
    AheadSlot* slot = means.paused ? nullptr : means.TakeWork();
    if (slot == nullptr) break;
    lock.unlock();
    InflateAhead(slot->job, means.inflater, means.input.get());
    lock.lock();
    slot->state = AheadSlot::State::kDone;
    means.finished.notify_all();
  }
  means.running = false;
  means.finished.notify_all();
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

// The means of the work ahead.
AheadMeans* Means(EntryWorkspace& workspace) {
  return TakenOnFirstUse(&workspace.decoders->ahead);
}

// Starts the helper's task when it is not at work and there is work for
// it. With `means.mutex` held.
void KickHelper(AheadMeans& means, EntryWorkspace& workspace) {
  InflateHelper& helper = workspace.decoders->helper;
  if (means.running || means.paused || !helper.Idle()) return;
  // A start costs the two threads a hand-off each: worth it for a batch of
  // entries or a chunk's worth of output, not for every short entry that
  // comes into view.
  size_t count = 0;
  uint64_t bytes = 0;
  for (size_t i = 0; i < means.entry_count; ++i) {
    const AheadEntry& e = means.entries[i];
    if (e.eligible && !e.IsTaken()) {
      ++count;
      bytes += e.unpacked_size;
    }
  }
  if (count < kKickEntries && bytes < kInflateBufferSize) return;
  means.running = helper.StartTask(&RunAhead, &means, workspace.options.start_thread);
}

// Tells the work ahead which entries come after `self`, drops finished
// work for entries that are neither (their calls never came: refused before
// their data were read) and, unless `hold` (the helper is wanted for this
// entry's own chunks), sets the helper to work.
void PlanAhead(InputFile& archive, const UpcomingEntry& self,
               std::span<const UpcomingEntry> upcoming, bool hold, EntryWorkspace& workspace) {
  const bool possible = AheadPossible(archive, workspace);
  if (workspace.decoders->ahead == nullptr && AheadOutput(archive, upcoming, workspace) == 0) {
    return;
  }
  AheadMeans* means = Means(workspace);
  if (means == nullptr) return;
  auto known_or_new = [&](const UpcomingEntry& entry, const AheadEntry* known) {
    AheadEntry e;
    if (known != nullptr) {
      e = *known;
    } else {
      e = {&archive, entry.data_offset, entry.packed_size, entry.unpacked_size,
           GoesAhead(entry, possible, workspace)};
      e.slot = means->SlotFor(archive, e.data_offset, e.packed_size);
    }
    if (!e.IsTaken()) e.slot = nullptr;
    return e;
  };
  std::lock_guard<std::mutex> lock(means->mutex);
  AheadEntry* const entries = means->entries;
  const size_t before = means->entry_count;
  // Mostly this entry was the first to come at the last call, the others
  // follow it as they did then, and one more may have come into view: they
  // move up a place, and nothing else changes.
  bool moved_up = before > 0 && upcoming.size() + 1 >= before && entries[0].Is(archive, self);
  for (size_t i = 0; moved_up && i + 1 < before; ++i) {
    moved_up = entries[i + 1].Is(archive, upcoming[i]);
  }
  if (moved_up) {
    std::copy(entries + 1, entries + before, entries);
    for (size_t i = before - 1; i < upcoming.size(); ++i) {
      entries[i] = known_or_new(upcoming[i], nullptr);
    }
    means->entry_count = upcoming.size();
  } else {
    // Otherwise what is known of an entry is carried over from a place on
    // or the same place, and the finished work of entries that left the
    // view without their call (refused before their data were read) is
    // dropped.
    AheadEntry fresh[kLookahead];
    for (size_t i = 0; i < upcoming.size(); ++i) {
      const AheadEntry* known = nullptr;
      if (i + 1 < before && entries[i + 1].Is(archive, upcoming[i])) {
        known = &entries[i + 1];
      } else if (i < before && entries[i].Is(archive, upcoming[i])) {
        known = &entries[i];
      }
      fresh[i] = known_or_new(upcoming[i], known);
    }
    std::copy(fresh, fresh + upcoming.size(), entries);
    means->entry_count = upcoming.size();
    bool wanted[kSlots] = {};
    for (size_t i = 0; i < upcoming.size(); ++i) {
      if (entries[i].slot != nullptr) wanted[entries[i].slot - means->slots] = true;
    }
    for (size_t i = 0; i < kSlots; ++i) {
      AheadSlot& slot = means->slots[i];
      if (slot.state == AheadSlot::State::kDone && !wanted[i] &&
          !slot.job.For(archive, self.data_offset, self.packed_size)) {
        slot.state = AheadSlot::State::kFree;
      }
    }
  }
  if (!hold) KickHelper(*means, workspace);
}

// Until `done()` holds (asked with `lock` held), the calling thread inflates
// entries to come into the ring itself, and sleeps when there is none it
// can take. The input buffer is free meanwhile: the entry at hand is either
// the helper's or not begun.
template <typename Done>
void WorkUntil(AheadMeans& means, std::unique_lock<std::mutex>& lock, EntryWorkspace& workspace,
               const Done& done) {
  ExactMeans* exact = Exact(workspace);
  while (!done()) {
    AheadSlot* own = exact != nullptr ? means.TakeWork() : nullptr;
    if (own == nullptr) {
      means.finished.wait(lock);
      continue;
    }
    lock.unlock();
    InflateAhead(own->job, exact->inflater, workspace.input.get());
    lock.lock();
    own->state = AheadSlot::State::kDone;
  }
}

// The result of the work ahead on this entry, if there is any: while the
// helper is still at it, the calling thread inflates entries to come into
// free slots rather than wait. The slot's result is then the calling
// thread's to write (kWriting) until FinishAhead; true when it may stand
// (2).
bool TakeAhead(InputFile& archive, uint32_t packed_size, uint64_t data_offset,
               EntryWorkspace& workspace, AheadJob* result) {
  AheadMeans* means = workspace.decoders->ahead.get();
  if (means == nullptr) return false;
  std::unique_lock<std::mutex> lock(means->mutex);
  AheadSlot* slot = means->SlotFor(archive, data_offset, packed_size);
  if (slot == nullptr) return false;
  WorkUntil(*means, lock, workspace, [&] { return slot->state != AheadSlot::State::kWorking; });
  slot->state = AheadSlot::State::kWriting;
  *result = slot->job;
  if (!result->good) slot->state = AheadSlot::State::kFree;
  return result->good;
}

// Frees the slot whose result was written, on every way out of the
// writing, and lets the helper go on.
class WritingAhead {
 public:
  WritingAhead(const AheadJob& job, EntryWorkspace& workspace) : job_(job), workspace_(workspace) {}
  ~WritingAhead() {
    AheadMeans& means = *workspace_.decoders->ahead;
    std::lock_guard<std::mutex> lock(means.mutex);
    for (AheadSlot& slot : means.slots) {
      if (slot.state == AheadSlot::State::kWriting && slot.job.store == job_.store) {
        slot.state = AheadSlot::State::kFree;
      }
    }
    KickHelper(means, workspace_);
  }
  WritingAhead(const WritingAhead&) = delete;
  WritingAhead& operator=(const WritingAhead&) = delete;

 private:
  const AheadJob& job_;
  EntryWorkspace& workspace_;
};

// Keeps the helper from work ahead while an entry too long to go ahead is
// inflated by both threads: the helper ends the entry it is at (the calling
// thread meanwhile takes entries to come itself) and is free for the
// entry's chunks. On every way out, the work ahead goes on.
class PausedAhead {
 public:
  explicit PausedAhead(EntryWorkspace& workspace) : workspace_(workspace) {
    AheadMeans* means = workspace.decoders->ahead.get();
    if (means == nullptr) return;
    std::unique_lock<std::mutex> lock(means->mutex);
    means->paused = true;
    WorkUntil(*means, lock, workspace, [&] { return !means->running; });
    lock.unlock();
    // The task has ended; the thread is about to be idle.
    workspace.decoders->helper.WaitTask();
  }
  ~PausedAhead() {
    AheadMeans* means = workspace_.decoders->ahead.get();
    if (means == nullptr) return;
    std::lock_guard<std::mutex> lock(means->mutex);
    means->paused = false;
    KickHelper(*means, workspace_);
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
  AheadMeans* ahead = exact != nullptr ? Means(workspace) : nullptr;
  if (ahead == nullptr) return SplitResult::kNotSplit;
  {
    std::lock_guard<std::mutex> lock(ahead->mutex);
    if (ahead->running) return SplitResult::kNotSplit;
    for (const AheadSlot& slot : ahead->slots) {
      if (slot.state != AheadSlot::State::kFree) return SplitResult::kNotSplit;
    }
  }
  SplitMeans means;
  means.inflater = &exact->inflater;
  means.window = exact->window.get();
  means.window_size = ExactMeans::kSize;
  means.input = workspace.input.get();
  means.helper_inflater = &ahead->inflater;
  means.helper_input = ahead->input.get();
  means.stores[0] = ahead->ring.get();
  means.stores[1] = ahead->ring.get() + kRingSize / 2;
  means.store_size = kRingSize / 2;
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
  EntryWorkspace::Decoders& decoders = *workspace.decoders;
  if (!decoders.ahead) return;
  AheadMeans& means = *decoders.ahead;
  {
    // No entries to come: the helper's task ends after the entry it is at.
    std::lock_guard<std::mutex> lock(means.mutex);
    means.entry_count = 0;
  }
  decoders.helper.WaitTask();
  std::lock_guard<std::mutex> lock(means.mutex);
  for (AheadSlot& slot : means.slots) slot.state = AheadSlot::State::kFree;
  means.running = false;
}


EntryResult WriteEntryData(InputFile& archive, OutputFile& output, uint32_t unpacked_size,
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
  EntryResult result;
  if (stored) {
    const bool copied = CopyStoredEntry(archive, output, unpacked_size, workspace);
    result.message = copied ? MsgEntryOk : MsgEntryFailed;
    result.fault = copied ? EntryFault::kNone : EntryFault::kStoredShort;
  } else {
    workspace.decoders->zlib_pass.ran = false;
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
  }
  return result;
}

}  // namespace qv
