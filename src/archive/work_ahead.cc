#include "archive/work_ahead.h"

#include <algorithm>

namespace qv {

WorkAhead::WorkAhead(EntryWorkspace& workspace, InflateHelper& helper, const Ways& ways)
    : workspace_(workspace),
      helper_(helper),
      ways_(ways),
      input_(new uint8_t[kInflateBufferSize]),
      ring_(new uint8_t[kRingSize]) {}

WorkAhead::Slot* WorkAhead::SlotFor(const InputFile& archive, uint64_t offset, uint32_t packed) {
  for (Slot& slot : slots_) {
    if (slot.state != Slot::State::kFree && slot.job.For(archive, offset, packed)) return &slot;
  }
  return nullptr;
}

bool WorkAhead::Place(size_t size, size_t* at) const {
  const Slot* oldest = nullptr;
  for (const Slot& slot : slots_) {
    if (slot.state != Slot::State::kFree && (oldest == nullptr || slot.order < oldest->order)) {
      oldest = &slot;
    }
  }
  if (oldest == nullptr) {
    *at = 0;
    return size <= kRingSize;
  }
  const size_t tail = oldest->offset;
  if (head_ > tail) {  // in use: [tail, head)
    if (kRingSize - head_ >= size) {
      *at = head_;
      return true;
    }
    *at = 0;
    return size <= tail;
  }
  // In use: [tail, end) and [0, head).
  *at = head_;
  return tail - head_ >= size;
}

WorkAhead::Slot* WorkAhead::TakeWork() {
  for (size_t i = 0; i < entry_count_; ++i) {
    Entry& e = entries_[i];
    if (!e.eligible || e.IsTaken()) continue;
    // The next entry to take: if it does not fit, nothing after it is
    // taken either, so that the pieces stay in the entries' order.
    Slot* free = nullptr;
    for (Slot& slot : slots_) {
      if (slot.state == Slot::State::kFree) free = &slot;
    }
    const size_t size = size_t{e.unpacked_size} + ExactInflater::kMatchRoom;
    size_t at = 0;
    if (free == nullptr || !Place(size, &at)) return nullptr;
    free->job = {e.archive, e.data_offset, e.packed_size, ring_.get() + at, size, false, 0};
    free->offset = at;
    free->order = taken_++;
    free->state = Slot::State::kWorking;
    head_ = at + size;
    e.slot = free;
    return free;
  }
  return nullptr;
}

void WorkAhead::Run(void* context) { static_cast<WorkAhead*>(context)->RunLoop(); }

void WorkAhead::RunLoop() {
  MutexLock lock(mutex_);
  for (;;) {
    Slot* slot = paused_ ? nullptr : TakeWork();
    if (slot == nullptr) break;
    lock.Unlock();
    // The slot is kWorking and ours: its result and piece are written
    // without the lock.
    ways_.inflate(slot->job, inflater_, input_.get());
    if (workspace_.options.ahead_gate) workspace_.options.ahead_gate(slot->job.data_offset);
    lock.Lock();
    slot->state = Slot::State::kDone;
    finished_.notify_all();
  }
  running_ = false;
  finished_.notify_all();
}

void WorkAhead::Kick() {
  if (running_ || paused_ || !helper_.Idle()) return;
  // A start costs the two threads a hand-off each: worth it for a batch of
  // entries or a chunk's worth of output, not for every short entry that
  // comes into view.
  size_t count = 0;
  uint64_t bytes = 0;
  for (size_t i = 0; i < entry_count_; ++i) {
    const Entry& e = entries_[i];
    if (e.eligible && !e.IsTaken()) {
      ++count;
      bytes += e.unpacked_size;
    }
  }
  if (count < kKickEntries && bytes < kInflateBufferSize) return;
  running_ = helper_.StartTask(&Run, this, workspace_.options.start_thread);
}

WorkAhead::Entry WorkAhead::NewEntry(InputFile& archive, const UpcomingEntry& entry,
                                     bool possible) {
  Entry e{&archive, entry.data_offset, entry.packed_size, entry.unpacked_size,
          ways_.goes_ahead(entry, possible, workspace_)};
  e.slot = SlotFor(archive, e.data_offset, e.packed_size);
  return e;
}

void WorkAhead::Plan(InputFile& archive, const UpcomingEntry& self,
                     std::span<const UpcomingEntry> upcoming, bool possible, bool hold) {
  MutexLock lock(mutex_);
  Entry* const entries = entries_;
  const size_t before = entry_count_;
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
      entries[i] = NewEntry(archive, upcoming[i], possible);
      if (!entries[i].IsTaken()) entries[i].slot = nullptr;
    }
    entry_count_ = upcoming.size();
  } else {
    // Otherwise what is known of an entry is carried over from a place on
    // or the same place, and the finished work of entries that left the
    // view without their call (refused before their data were read) is
    // dropped.
    Entry fresh[kLookahead];
    for (size_t i = 0; i < upcoming.size(); ++i) {
      const Entry* known = nullptr;
      if (i + 1 < before && entries[i + 1].Is(archive, upcoming[i])) {
        known = &entries[i + 1];
      } else if (i < before && entries[i].Is(archive, upcoming[i])) {
        known = &entries[i];
      }
      fresh[i] = known != nullptr ? *known : NewEntry(archive, upcoming[i], possible);
      if (!fresh[i].IsTaken()) fresh[i].slot = nullptr;
    }
    std::copy(fresh, fresh + upcoming.size(), entries);
    entry_count_ = upcoming.size();
    bool wanted[kSlots] = {};
    for (size_t i = 0; i < upcoming.size(); ++i) {
      if (entries[i].slot != nullptr) wanted[entries[i].slot - slots_] = true;
    }
    for (size_t i = 0; i < kSlots; ++i) {
      Slot& slot = slots_[i];
      if (slot.state == Slot::State::kDone && !wanted[i] &&
          !slot.job.For(archive, self.data_offset, self.packed_size)) {
        slot.state = Slot::State::kFree;
      }
    }
  }
  if (!hold) Kick();
}

bool WorkAhead::WorkOne(ExactInflater* own) {
  Slot* slot = own != nullptr ? TakeWork() : nullptr;
  if (slot == nullptr) return false;
  // The input buffer is free meanwhile: the entry at hand is either the
  // helper's or not begun.
  mutex_.Unlock();
  ways_.inflate(slot->job, *own, workspace_.input.get());
  mutex_.Lock();
  slot->state = Slot::State::kDone;
  return true;
}

bool WorkAhead::Take(const InputFile& archive, uint32_t packed_size, uint64_t data_offset,
                     AheadJob* result) {
  MutexLock lock(mutex_);
  Slot* slot = SlotFor(archive, data_offset, packed_size);
  if (slot == nullptr) return false;
  ExactInflater* own = ways_.own_inflater(workspace_);
  while (slot->state == Slot::State::kWorking) {
    if (!WorkOne(own)) mutex_.Wait(finished_);
  }
  slot->state = Slot::State::kWriting;
  *result = slot->job;
  if (!result->good) slot->state = Slot::State::kFree;
  return result->good;
}

void WorkAhead::Written(const AheadJob& result) {
  MutexLock lock(mutex_);
  for (Slot& slot : slots_) {
    if (slot.state == Slot::State::kWriting && slot.job.store == result.store) {
      slot.state = Slot::State::kFree;
    }
  }
  Kick();
}

void WorkAhead::Pause() {
  {
    MutexLock lock(mutex_);
    paused_ = true;
    ExactInflater* own = ways_.own_inflater(workspace_);
    while (running_) {
      if (!WorkOne(own)) mutex_.Wait(finished_);
    }
  }
  // The loop has ended; the thread is about to be idle.
  helper_.WaitTask();
}

void WorkAhead::Resume() {
  MutexLock lock(mutex_);
  paused_ = false;
  Kick();
}

bool WorkAhead::Lend(Lent* lent) {
  {
    MutexLock lock(mutex_);
    if (running_) return false;
    for (const Slot& slot : slots_) {
      if (slot.state != Slot::State::kFree) return false;
    }
  }
  lent->inflater = &inflater_;
  lent->input = input_.get();
  lent->stores[0] = ring_.get();
  lent->stores[1] = ring_.get() + kRingSize / 2;
  lent->store_size = kRingSize / 2;
  return true;
}

void WorkAhead::End() {
  {
    // No entries to come: the helper's loop ends after the entry it is at.
    MutexLock lock(mutex_);
    entry_count_ = 0;
  }
  helper_.WaitTask();
  MutexLock lock(mutex_);
  for (Slot& slot : slots_) slot.state = Slot::State::kFree;
  running_ = false;
}

}  // namespace qv
