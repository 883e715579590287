// The work ahead: compressed entries the run comes to soon are inflated
// into memory, the one-pass way, while the calling thread works on the
// entries before them: by the helper thread, in a loop of its own, and by
// the calling thread itself when it comes to an entry the helper is still
// at. Why nothing observable changes:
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
//      leaves the archive (End): the archive is open and the memory the
//      helper's for as long as it runs.
//   4. Each result keeps its piece of memory until its entry is written.
//
// Either thread takes the first entry to come that may go ahead and that
// nobody has taken, so the work is shared as it comes: the helper inflates
// while the calling thread creates, writes and inflates what it reaches
// first, and neither waits while there is an entry to inflate and room for
// it.
//
// Threads: every public method is the calling thread's (the one that runs
// the archive's entries) and is called with the lock not held; the helper
// thread only runs the loop (RunLoop) that Plan, Written and Resume start.
// The helper never allocates: everything it uses is taken when the class is
// made, on the calling thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "archive/entry_data.h"
#include "archive/exact_inflate.h"
#include "archive/inflate_helper.h"
#include "base/thread_annotations.h"
#include "platform/platform.h"

namespace qv {

// The output of the work ahead is kept in one ring of memory, each entry's
// in a piece of its own, as long as its UnpackedSize says (a stream that
// makes more is not taken ahead). Pieces are taken in the order of the
// entries and given back in the same order, as they are written. With
// 64 KiB chunks: entries of up to 4.5 MiB, a ring of 9 MiB.
inline constexpr size_t kAheadCapacity = 72 * kInflateBufferSize;  // output of one entry ahead, at most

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

class WorkAhead {
 public:
  static constexpr size_t kRingSize = 2 * kAheadCapacity;
  static constexpr size_t kSlots = kLookahead + 8;  // entries the ring holds at most
  // The helper's loop is started once this many entries, or a chunk's worth
  // of output, wait to be taken.
  static constexpr size_t kKickEntries = 8;
  static_assert(kSlots > kLookahead + 1);

  // What the entry-data code lends the work ahead: how an entry goes.
  struct Ways {
    // The one-pass way over the whole entry `job` names, into its store,
    // with `input` (kInflateBufferSize bytes) for the chunks it reads at
    // their places; sets the job's `good` and `size`. Runs on either
    // thread, with the lock not held; must not allocate.
    void (*inflate)(AheadJob& job, ExactInflater& inflater, uint8_t* input) = nullptr;
    // Whether `entry` may be inflated ahead, where the run allows work ahead
    // at all (`possible`).
    bool (*goes_ahead)(const UpcomingEntry& entry, bool possible,
                       const EntryWorkspace& workspace) = nullptr;
    // The calling thread's own one-pass inflater (its input is the
    // workspace's); nullptr without the memory.
    ExactInflater* (*own_inflater)(EntryWorkspace& workspace) = nullptr;
  };

  // Takes the ring and the helper's input (std::bad_alloc without them).
  // `helper` runs the loop; the workspace gives the options (how a thread
  // starts, the test gate) and the calling thread's input buffer.
  WorkAhead(EntryWorkspace& workspace, InflateHelper& helper, const Ways& ways);
  WorkAhead(const WorkAhead&) = delete;
  WorkAhead& operator=(const WorkAhead&) = delete;

  // At each entry: tells the work ahead which entries come after `self`
  // (`possible`: the run allows work ahead in this archive), drops finished
  // work for entries that are neither (their calls never came: refused
  // before their data were read) and, unless `hold` (the helper is wanted
  // for this entry's own chunks), sets the helper to work.
  void Plan(InputFile& archive, const UpcomingEntry& self, std::span<const UpcomingEntry> upcoming,
            bool possible, bool hold) QV_EXCLUDES(mutex_);

  // The result of the work ahead on this entry, if there is any: while the
  // helper is still at it, the calling thread inflates entries to come into
  // free slots rather than wait. The slot's result is then the calling
  // thread's to write (kWriting) until Written; true when it may stand (2).
  bool Take(const InputFile& archive, uint32_t packed_size, uint64_t data_offset,
            AheadJob* result) QV_EXCLUDES(mutex_);
  // The result from Take was written (or given up): its piece of the ring
  // is free again, and the helper goes on.
  void Written(const AheadJob& result) QV_EXCLUDES(mutex_);

  // Keeps the helper from work ahead while an entry too long to go ahead is
  // inflated by both threads: the helper ends the entry it is at (the
  // calling thread meanwhile takes entries to come itself) and is idle on
  // return. Resume lets the work ahead go on.
  void Pause() QV_EXCLUDES(mutex_);
  void Resume() QV_EXCLUDES(mutex_);

  // The helper's inflater and input chunk and the ring, cut in two, for the split of one long
  // entry over both threads.
  struct Lent {
    ExactInflater* inflater = nullptr;
    uint8_t* input = nullptr;  // kInflateBufferSize bytes
    uint8_t* stores[2] = {nullptr, nullptr};
    size_t store_size = 0;
  };
  // Lends them when the ring holds no work and the helper's loop is not
  // running; false otherwise. They stay the calling thread's until its next
  // Plan, Written or Resume: nothing else starts work ahead.
  bool Lend(Lent* lent) QV_EXCLUDES(mutex_);

  // Waits for the helper's loop to end and drops every result: before the
  // archive closes (3).
  void End() QV_EXCLUDES(mutex_);

 private:
  // A piece of the ring and the work in it. Who may touch what:
  //   kFree:    no piece, no work; every field is the lock holder's.
  //   kWorking: the piece [offset, offset + job.capacity) is in use; state,
  //             order, offset and the job's request are the lock holder's
  //             (read by anyone with the lock, changed by nobody), while
  //             job.good, job.size and the piece's bytes are the thread
  //             that took the slot, which works on them without the lock
  //             and hands them over by setting kDone with it.
  //   kDone:    the result is complete; every field is the lock holder's,
  //             the piece's bytes read only.
  //   kWriting: the calling thread copied the job and writes the piece's
  //             bytes without the lock; the piece stays in use (Place counts
  //             it) until the calling thread frees it with the lock.
  struct Slot {
    enum class State { kFree, kWorking, kDone, kWriting };
    State state = State::kFree;
    uint64_t order = 0;  // when it was taken: pieces go back in this order
    size_t offset = 0;   // of the piece in the ring
    AheadJob job;
  };

  // An entry to come, as the work ahead sees it.
  struct Entry {
    InputFile* archive = nullptr;
    uint64_t data_offset = 0;
    uint32_t packed_size = 0;
    uint32_t unpacked_size = 0;
    bool eligible = false;  // it may go ahead
    // The slot taken for it, kept so that finding an entry's work does not
    // mean searching every slot; it counts only while the slot is in use for
    // this entry (IsTaken, with the lock).
    Slot* slot = nullptr;
    bool Is(const InputFile& file, const UpcomingEntry& entry) const {
      return archive == &file && data_offset == entry.data_offset &&
             packed_size == entry.packed_size && unpacked_size == entry.unpacked_size;
    }
    bool IsTaken() const {
      return slot != nullptr && slot->state != Slot::State::kFree &&
             slot->job.For(*archive, data_offset, packed_size);
    }
  };

  // The slot in use for this entry's data, or nullptr.
  Slot* SlotFor(const InputFile& archive, uint64_t offset, uint32_t packed) QV_REQUIRES(mutex_);
  // `entry` as it comes into view: whether it may go ahead, and the slot
  // of work already held for its data (it shares them with an entry before
  // it), if any.
  Entry NewEntry(InputFile& archive, const UpcomingEntry& entry, bool possible)
      QV_REQUIRES(mutex_);
  // Where a piece of `size` bytes can go, or false. The pieces in use lie
  // from the oldest one's offset (the tail) up to the head, maybe wrapping
  // around the ring's end.
  bool Place(size_t size, size_t* at) const QV_REQUIRES(mutex_);
  // Takes a slot and a piece of the ring for the first entry to come that
  // may go ahead and has none (kWorking, the taker's); nullptr when there is
  // no such entry or no room for it.
  Slot* TakeWork() QV_REQUIRES(mutex_);
  // Starts the helper's loop when it is not at work and there is work
  // enough for it.
  void Kick() QV_REQUIRES(mutex_);
  // The helper's loop: entries to come, one after another, while there are
  // any it can take. Run is the task handed to the helper.
  static void Run(void* context);
  void RunLoop() QV_EXCLUDES(mutex_);
  // The calling thread inflates one entry to come that it can take (the
  // lock released meanwhile) and returns true; false, with nothing done,
  // when there is none or no inflater (`own`) for it.
  bool WorkOne(ExactInflater* own) QV_REQUIRES(mutex_);

  EntryWorkspace& workspace_;
  InflateHelper& helper_;
  const Ways ways_;

  // The helper's own, used only by the thread running its loop, or lent
  // (Lend) while the loop does not run.
  ExactInflater inflater_;
  std::unique_ptr<uint8_t[]> input_;  // kInflateBufferSize bytes
  // The pieces: a piece's bytes are owned as its slot's state says.
  std::unique_ptr<uint8_t[]> ring_;

  Mutex mutex_;
  std::condition_variable finished_;  // a slot became kDone, or the loop ended
  Slot slots_[kSlots] QV_GUARDED_BY(mutex_);
  uint64_t taken_ QV_GUARDED_BY(mutex_) = 0;  // slots taken so far
  size_t head_ QV_GUARDED_BY(mutex_) = 0;     // where the next piece goes
  Entry entries_[kLookahead] QV_GUARDED_BY(mutex_);
  size_t entry_count_ QV_GUARDED_BY(mutex_) = 0;
  bool running_ QV_GUARDED_BY(mutex_) = false;  // the helper's loop is at work, or about to end
  bool paused_ QV_GUARDED_BY(mutex_) = false;   // the helper takes no more work ahead
};

}  // namespace qv
