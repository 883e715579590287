/*
 * Keeps a window of the selected entries, pulled in order from a NextEntry callback, so each Write
 * hands the entry-data code the entry at hand plus up to kLookahead that follow. Has and Write
 * reach entry i through MoveTo, Skip through Drop, and the destructor ends the work ahead.
 */
#include "archive/entry_run.h"

#include <algorithm>
#include <utility>

namespace qv {

EntryRun::EntryRun(EntryWorkspace& workspace, InputFile& archive, NextEntry next)
    : workspace_(workspace), archive_(archive), next_(std::move(next)) {}

EntryRun::EntryRun(EntryWorkspace& workspace, InputFile& archive,
                   std::span<const UpcomingEntry> entries)
    : EntryRun(workspace, archive, [entries, at = size_t{0}](UpcomingEntry* entry) mutable {
        if (at == entries.size()) return false;
        *entry = entries[at++];
        return true;
      }) {}

EntryRun::~EntryRun() { EndArchive(workspace_); }

void EntryRun::Drop(size_t i) {
  while (first_ < i && begin_ < end_) {
    ++begin_;
    ++first_;
  }
  // Entries before `i` that were never known are asked for and passed over.
  while (first_ < i && !last_known_) {
    UpcomingEntry passed;
    if (next_(&passed)) {
      ++first_;
    } else {
      last_known_ = true;
    }
  }
}

void EntryRun::MoveTo(size_t i) {
  Drop(i);
  while (end_ - begin_ < kWindow && !last_known_) {
    // At the array's end the known entries move to its front; since at most kWindow are kept, this
    // frees room.
    if (end_ == std::size(known_)) {
      std::copy(known_ + begin_, known_ + end_, known_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (next_(&known_[end_])) {
      ++end_;
    } else {
      last_known_ = true;
    }
  }
}

bool EntryRun::Has(size_t i) {
  MoveTo(i);
  return first_ == i && begin_ < end_;
}

EntryResult EntryRun::Write(size_t i, OutputFile& output) {
  MoveTo(i);
  // After MoveTo, entry i sits at begin_, and the rest of the window goes along as the entries to
  // come.
  const UpcomingEntry& entry = known_[begin_];
  archive_.Seek(entry.data_offset);
  return WriteEntryData(archive_, output, entry.unpacked_size, entry.packed_size,
                        entry.data_offset, workspace_,
                        std::span<const UpcomingEntry>(known_ + begin_ + 1, end_ - begin_ - 1));
}

void EntryRun::Skip(size_t i) { Drop(i + 1); }

}  // namespace qv
