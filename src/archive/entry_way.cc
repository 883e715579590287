#include "archive/entry_way.h"

#include <algorithm>

#include "archive/chunk_size.h"

namespace qv {

const char* EntryWayName(EntryWay way) {
  switch (way) {
    case EntryWay::kStoredCopy:
      return "stored copy";
    case EntryWay::kZlib:
      return "zlib";
    case EntryWay::kOnePass:
      return "one pass";
    case EntryWay::kTakeAhead:
      return "take ahead";
    case EntryWay::kSplitAtFlushPoints:
      return "split at flush points";
    case EntryWay::kEngineWithCheck:
      return "engine with check";
  }
  return "?";
}

EntryWay ChooseEntryWay(const EntryFacts& facts) {
  if (facts.stored) return EntryWay::kStoredCopy;
  if (!facts.fast_wanted) return EntryWay::kZlib;
  // Work ahead is made only for entries the ways below would take.
  if (facts.ahead_result) return EntryWay::kTakeAhead;
  // Below a few hundred bytes the inflater's set-up costs about what zlib's
  // whole decode does; a header zlib refuses is zlib's to answer.
  if (!facts.fast_built || facts.packed_size < 2 || facts.packed_size < facts.fast_path_minimum ||
      facts.header == EntryFacts::Header::kRefused) {
    return EntryWay::kZlib;
  }
  const bool both_threads =
      facts.by_work_ahead
          ? facts.unpacked_size > facts.ahead_capacity &&
                facts.ahead_output_behind <
                    std::min<uint64_t>(facts.unpacked_size / 2, facts.ahead_capacity)
          : facts.both_threads_allowed;
  // The helper reads the archive at its own places, and what is written
  // before the stream is verified must be revocable.
  const bool helper_can_help =
      both_threads && facts.packed_size > kChunkBytes &&
      (!facts.files_known || (facts.read_at_any_place && facts.output_can_be_emptied));
  if (helper_can_help && !facts.no_flush_point &&
      facts.packed_size >= facts.flush_point_split_minimum) {
    return EntryWay::kSplitAtFlushPoints;
  }
  if (helper_can_help && !facts.no_second_thread && facts.processors >= 2 &&
      facts.packed_size >= facts.engine_with_check_minimum) {
    return EntryWay::kEngineWithCheck;
  }
  return EntryWay::kOnePass;
}

}  // namespace qv
