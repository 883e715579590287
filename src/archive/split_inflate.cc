#include "archive/split_inflate.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "archive/isal_engine.h"

namespace qv {

bool FindFlushPointIn(const uint8_t* data, size_t size, uint64_t from, uint64_t* point) {
  // The pattern's last byte first: FF is rare in compressed data.
  for (size_t i = 3; i + 1 < size; ++i) {
    const void* found = std::memchr(data + i, 0xFF, size - 1 - i);
    if (found == nullptr) return false;
    i = static_cast<size_t>(static_cast<const uint8_t*>(found) - data);
    if (data[i - 1] == 0xFF && data[i - 2] == 0 && data[i - 3] == 0 &&
        ((data[i + 1] >> 1) & 3) != 3) {
      *point = from + i + 1;
      return true;
    }
  }
  return false;
}

namespace {

constexpr uint64_t kNoStop = ~uint64_t{0};

// A piece of the stream the helper inflates, in a store of its own.
struct Piece {
  enum class State {
    kFree,       // the calling thread is done with it; the helper may take it
    kSearching,  // the helper looks for its flush point from `from` on
    kDecoding,   // `start` is known; the helper inflates from there
    kReady,      // inflated: `end`, `size`, `last`, `adler`, `next_from`
    kNone,       // nothing here, nor after: the helper has stopped
  };
  State state = State::kFree;
  uint64_t from = 0;       // bytes: where the search starts
  uint64_t start = 0;      // bits: the flush point
  uint64_t end = 0;        // bits: the block header after its last whole block
  size_t size = 0;         // its output's bytes, at the store's start
  bool last = false;       // it holds the stream's last block
  uint32_t adler = 0;      // then: the check value stored after that block
  uint64_t next_from = 0;  // bytes: where the next piece's search starts
};

// What the two threads share; `mutex` guards the pieces and the counts.
struct Shared {
  const SplitJob* job = nullptr;
  SplitMemory* memory = nullptr;
  std::mutex mutex;
  std::condition_variable changed;
  Piece pieces[2];
  std::atomic<bool> stop{false};  // the calling thread wants no more pieces
  uint64_t gap = 0;               // the calling thread's stretch between pieces
  bool caller_waited = false;     // since the last piece was ready
  bool helper_waited = false;

  uint64_t stream_size() const { return job->packed_size - 2; }
  bool ReadAt(uint8_t* to, size_t size, uint64_t at) const {
    return job->archive->ReadAt(to, size, job->data_offset + 2 + at) == size;
  }
  void Set(Piece& piece, Piece::State state) {
    std::lock_guard<std::mutex> lock(mutex);
    piece.state = state;
    changed.notify_all();
  }
};

// Feeds `inflater` the stream's next chunk from byte `*at` on.
bool Feed(const Shared& shared, ExactInflater& inflater, uint64_t* at) {
  const uint64_t left = shared.stream_size() - *at;
  const size_t size = static_cast<size_t>(std::min<uint64_t>(left, kChunkBytes));
  uint8_t* to = inflater.InputRoom(size);
  if (to == nullptr || size == 0 || !shared.ReadAt(to, size, *at)) return false;
  inflater.InputAdded(size);
  *at += size;
  return true;
}

// The helper's inflation of `piece` from its flush point, into `store`:
// true when it ended at a block header after at least one whole block, or
// with the stream's end and the four bytes after it.
bool InflatePiece(Shared& shared, Piece& piece, uint8_t* store) {
  ExactInflater& inflater = *shared.memory->helper_inflater;
  inflater.ResumeAt(piece.start);
  // No history: a distance before the point is refused.
  inflater.SetOutput(store, store, store + shared.memory->store_size);
  uint64_t at = piece.start >> 3;
  auto feed = [&] { return Feed(shared, inflater, &at); };
  // Between pieces of input, the helper gives up as soon as the calling
  // thread wants no more.
  auto feed_unless_stopped = [&] { return !shared.stop.load(std::memory_order_relaxed) && feed(); };
  if (!feed_unless_stopped()) return false;
  auto no_room = [] { return false; };
  switch (RunOnePass(inflater, [&] { return at == shared.stream_size(); }, feed_unless_stopped,
                     no_room)) {
    case ExactInflater::Result::kOutputFull:
    case ExactInflater::Result::kRefused:
      // The piece ends before the block the room ran out in, or the one
      // with something it could not take: a distance into the history it
      // does not have, or a fault, which the calling thread then meets
      // itself.
      if (inflater.header_bit() <= piece.start) return false;
      piece.end = inflater.header_bit();
      piece.size = static_cast<size_t>(inflater.header_output() - store);
      piece.last = false;
      return true;
    case ExactInflater::Result::kDone:
      if (!ReadStoredAdler(inflater, at < shared.stream_size(), feed, &piece.adler)) return false;
      piece.end = inflater.end_bit();
      piece.size = static_cast<size_t>(inflater.output() - store);
      piece.last = true;
      return true;
    case ExactInflater::Result::kNeedInput:  // the input could not be had, or a stop
    case ExactInflater::Result::kArrived:
      return false;
  }
  return false;
}

// The helper's task: pieces one after another, into the two stores in
// turn, until the stream's end, a piece it cannot make, or a stop.
void RunPieces(void* context) {
  Shared& shared = *static_cast<Shared*>(context);
  SplitMemory& memory = *shared.memory;
  uint64_t from = shared.pieces[0].from;
  for (size_t k = 0;; ++k) {
    Piece& piece = shared.pieces[k & 1];
    {
      std::unique_lock<std::mutex> lock(shared.mutex);
      if (piece.state != Piece::State::kFree && !shared.stop.load()) shared.helper_waited = true;
      shared.changed.wait(lock, [&] { return piece.state == Piece::State::kFree || shared.stop.load(); });
      if (shared.stop.load()) break;
      piece.from = from;
      piece.state = Piece::State::kSearching;
    }
    uint64_t point = 0;
    auto read = [&](uint8_t* to, size_t size, uint64_t at) { return shared.ReadAt(to, size, at); };
    const uint64_t limit = std::min(shared.stream_size(), from + memory.search_limit);
    if (!FindFlushPoint(read, from, limit, memory.helper_input, &point)) {
      shared.Set(piece, Piece::State::kNone);
      break;
    }
    piece.start = point * 8;
    shared.Set(piece, Piece::State::kDecoding);
    if (!InflatePiece(shared, piece, memory.stores[k & 1])) {
      shared.Set(piece, Piece::State::kNone);
      break;
    }
    {
      // The calling thread's next stretch grows when it waited for this
      // piece and shrinks when the helper waited for a store.
      std::lock_guard<std::mutex> lock(shared.mutex);
      if (shared.caller_waited && !shared.helper_waited) shared.gap += shared.gap / 8;
      if (shared.helper_waited && !shared.caller_waited) shared.gap -= shared.gap / 8;
      shared.gap = std::max<uint64_t>(shared.gap, kChunkBytes);
      shared.caller_waited = shared.helper_waited = false;
      from = (piece.end >> 3) + shared.gap;
      piece.next_from = from;
      piece.state = Piece::State::kReady;
      shared.changed.notify_all();
    }
    if (piece.last) break;
  }
}

// Stops the helper's task on every way out.
class PiecesTask {
 public:
  PiecesTask(Shared& shared, InflateHelper& helper) : shared_(shared), helper_(helper) {}
  ~PiecesTask() {
    {
      std::lock_guard<std::mutex> lock(shared_.mutex);
      shared_.stop.store(true);
      shared_.changed.notify_all();
    }
    helper_.WaitTask();
  }
  PiecesTask(const PiecesTask&) = delete;
  PiecesTask& operator=(const PiecesTask&) = delete;

 private:
  Shared& shared_;
  InflateHelper& helper_;
};

}  // namespace

SplitResult InflateSplit(const SplitJob& job, SplitMemory& memory, InflateHelper& helper,
                         const InflateHelper::ThreadFactory& start_thread, SplitReport* report) {
  Shared shared;
  shared.job = &job;
  shared.memory = &memory;
  shared.gap = std::max<uint64_t>(job.gap, kChunkBytes);
  if (job.packed_size < 2 || job.first_chunk < 2 || shared.gap >= shared.stream_size()) {
    return SplitResult::kNotSplit;
  }
  shared.pieces[0].from = shared.gap;
  shared.pieces[0].state = Piece::State::kFree;
  if (!helper.StartTask(&RunPieces, &shared, start_thread)) return SplitResult::kNotSplit;
  PiecesTask task(shared, helper);
  // Nothing starts before the helper's first search is in: without a
  // flush point the entry goes the usual way.
  {
    std::unique_lock<std::mutex> lock(shared.mutex);
    shared.changed.wait(lock, [&] {
      const Piece::State state = shared.pieces[0].state;
      return state != Piece::State::kFree && state != Piece::State::kSearching;
    });
    if (shared.pieces[0].state == Piece::State::kNone) return SplitResult::kNotSplit;
  }

  ExactInflater& inflater = *memory.inflater;
  uint8_t* const window = memory.window;
  uint8_t* const window_end = window + memory.window_size;
  OutputFile& output = *job.output;
  uint32_t adler = 1;
  auto write = [&](const uint8_t* from, const uint8_t* to) {
    while (from < to) {
      const size_t size = std::min<size_t>(static_cast<size_t>(to - from), kChunkBytes);
      adler = IsalEngine::Adler32(adler, from, size);
      report->wrote = true;
      if (output.Write(from, size) != size) return false;
      from += size;
    }
    return true;
  };

  inflater.Reset();
  inflater.SetOutput(window, window, window_end);
  std::memcpy(inflater.InputRoom(job.first_chunk - 2), memory.input + 2, job.first_chunk - 2);
  inflater.InputAdded(job.first_chunk - 2);
  uint64_t at = job.first_chunk - 2;  // the stream's bytes read
  uint8_t* taken = window;            // output before this is written
  uint32_t stored = 0;                // the check value after the last block
  size_t k = 0;                       // the piece to come
  auto feed = [&] { return Feed(shared, inflater, &at); };
  auto full = [&] {
    if (!write(taken, inflater.output())) return false;
    inflater.Slide(window, window_end);
    taken = inflater.output();
    return true;
  };
  inflater.StopAt(shared.pieces[0].from * 8);
  for (bool done = false; !done;) {
    switch (RunOnePass(inflater, [&] { return at == shared.stream_size(); }, feed, full)) {
      case ExactInflater::Result::kNeedInput:
      case ExactInflater::Result::kOutputFull:
      case ExactInflater::Result::kRefused:
        return SplitResult::kRedo;
      case ExactInflater::Result::kDone:
        if (!ReadStoredAdler(inflater, at < shared.stream_size(), feed, &stored) ||
            !write(taken, inflater.output())) {
          return SplitResult::kRedo;
        }
        report->read_to = 2 + ((inflater.end_bit() + 7) >> 3) + 4;
        done = true;
        break;
      case ExactInflater::Result::kArrived: {
        const uint64_t bit = inflater.end_bit();
        Piece& piece = shared.pieces[k & 1];
        std::unique_lock<std::mutex> lock(shared.mutex);
        shared.changed.wait(lock, [&] {
          return piece.state != Piece::State::kFree && piece.state != Piece::State::kSearching;
        });
        if (piece.state == Piece::State::kNone || bit > piece.start) {
          // The helper found nothing more, or its point lay inside a block.
          shared.stop.store(true);
          shared.changed.notify_all();
          inflater.StopAt(kNoStop);
          break;
        }
        if (bit < piece.start) {
          inflater.StopAt(piece.start);
          break;
        }
        if (piece.state == Piece::State::kDecoding) shared.caller_waited = true;
        shared.changed.wait(lock, [&] { return piece.state != Piece::State::kDecoding; });
        if (piece.state == Piece::State::kNone) {
          inflater.StopAt(kNoStop);
          break;
        }
        lock.unlock();
        // The piece is the stream's own from here: write what came before
        // it, then it.
        const uint8_t* store = memory.stores[k & 1];
        if (!write(taken, inflater.output()) || !write(store, store + piece.size)) {
          return SplitResult::kRedo;
        }
        ++report->pieces_used;
        if (piece.last) {
          stored = piece.adler;
          report->read_to = 2 + ((piece.end + 7) >> 3) + 4;
          done = true;
          break;
        }
        // The history for what follows: the last 32 KiB of the output, the
        // piece's and, for a short piece, what came before it.
        const size_t from_piece = std::min(piece.size, ExactInflater::kHistory);
        const size_t from_before = std::min(ExactInflater::kHistory - from_piece,
                                            static_cast<size_t>(inflater.output() - window));
        std::memmove(window, inflater.output() - from_before, from_before);
        std::memcpy(window + from_before, store + piece.size - from_piece, from_piece);
        inflater.ResumeAt(piece.end);
        inflater.SetOutput(window, window + from_before + from_piece, window_end);
        taken = inflater.output();
        at = piece.end >> 3;
        if (!feed()) return SplitResult::kRedo;
        inflater.StopAt(piece.next_from * 8);
        shared.Set(piece, Piece::State::kFree);
        ++k;
        break;
      }
    }
  }
  return stored == adler ? SplitResult::kFinished : SplitResult::kRedo;
}

}  // namespace qv
