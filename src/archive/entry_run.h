// The selected entries of one open archive, handed to the entry-data code
// once and in order.
#pragma once

#include <cstddef>
#include <functional>
#include <span>

#include "archive/entry_data.h"
#include "platform/platform.h"

namespace qv {

// Knows each selected entry's data and those of the next kLookahead ones,
// so that the work ahead can make them ready while an entry is written,
// and ends the work ahead before the archive closes (on every way out).
// Entries are counted from 0 in the order they are selected; each is
// written or skipped at most once, in that order.
class EntryRun {
 public:
  // Gives the data of the next selected entry; false after the last. It is
  // asked at most kLookahead entries past the one at hand, so that a caller
  // keeping its own ring of 1 + kLookahead entries finds entry `i` still
  // there while the run is at it.
  using NextEntry = std::function<bool(UpcomingEntry* entry)>;

  EntryRun(EntryWorkspace& workspace, InputFile& archive, NextEntry next);
  // Over entries known in full.
  EntryRun(EntryWorkspace& workspace, InputFile& archive, std::span<const UpcomingEntry> entries);
  ~EntryRun();
  EntryRun(const EntryRun&) = delete;
  EntryRun& operator=(const EntryRun&) = delete;

  // Whether there is a selected entry `i`; the run moves on to it.
  bool Has(size_t i);
  // Moves the archive to entry `i`'s data and writes them to `output`.
  // Fatal failures of the entry-data code pass on.
  EntryResult Write(size_t i, OutputFile& output);
  // Entry `i` is not written (its name is refused, a file is kept ...): the
  // run moves past it, and the work ahead forgets it at the next Write.
  void Skip(size_t i);

 private:
  // Forgets the entries before `i`.
  void Drop(size_t i);
  // Forgets the entries before `i` and knows those up to kLookahead past it.
  void MoveTo(size_t i);

  EntryWorkspace& workspace_;
  InputFile& archive_;
  NextEntry next_;
  // The entries known: [begin_, end_) of `known_`, the first being entry
  // `first_`. Twice the window, so that it moves down only now and then.
  static constexpr size_t kWindow = 1 + kLookahead;
  UpcomingEntry known_[2 * kWindow];
  size_t begin_ = 0;
  size_t end_ = 0;
  size_t first_ = 0;
  bool last_known_ = false;  // `next_` said there are no more
};

}  // namespace qv
