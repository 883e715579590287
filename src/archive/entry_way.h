// The way an entry's data go from the archive to its output file, chosen
// from what is known of the entry, the build, the options, the work ahead,
// the files and the stream. Every way gives the bytes, writes and verdict
// of zlib alone; they differ in what they cost.
#pragma once

#include <cstdint>

namespace qv {

enum class EntryWay {
  kStoredCopy,          // equal sizes: the bytes as they lie
  kZlib,                // zlib alone: the reference, and the redo of every way below
  kOnePass,             // the one-pass inflater on the calling thread
  kTakeAhead,           // the result the work ahead made for this entry is written
  kSplitAtFlushPoints,  // the one-pass inflater on both threads, a piece each
  kEngineWithCheck,     // the ISA-L engine here, the structure check on the helper
};

// Its name, for tests and measurements.
const char* EntryWayName(EntryWay way);

// Whether the way reads and inflates the stream itself, from the entry's
// start, redone by zlib where it cannot finish.
inline bool ReadsTheStream(EntryWay way) {
  return way == EntryWay::kOnePass || way == EntryWay::kSplitAtFlushPoints ||
         way == EntryWay::kEngineWithCheck;
}

// Whether the way wants the helper thread for this entry's own data, so
// that the work ahead holds off meanwhile.
inline bool UsesHelper(EntryWay way) {
  return way == EntryWay::kSplitAtFlushPoints || way == EntryWay::kEngineWithCheck;
}

// Everything the choice depends on. Some facts are learnt on the way (the
// header once the first chunk is read, whether a split found a flush point,
// whether the helper could be started): the entry's way is chosen again
// with each, and a fact not known yet counts as the one that allows most.
struct EntryFacts {
  // The entry.
  bool stored = false;  // UnpackedSize equals PackedSize
  uint32_t packed_size = 0;
  uint32_t unpacked_size = 0;
  // The build: the one-pass inflater and the ISA-L engine are compiled in.
  bool fast_built = false;
  // The options (InflateOptions).
  bool fast_wanted = true;  // engine kFastWhereExact rather than kZlib
  uint32_t fast_path_minimum = 0;
  uint64_t flush_point_split_minimum = 0;
  uint64_t engine_with_check_minimum = 0;
  // Whether a long entry may have both threads. With `by_work_ahead` the
  // work ahead decides: an entry too long to go ahead (over
  // `ahead_capacity`) has them unless the entries behind it hold work enough
  // to keep the helper busy meanwhile (half the entry's output, or a full
  // piece of the ring): then the one pass here while the helper works ahead
  // costs less in all. Otherwise `both_threads_allowed` says.
  bool by_work_ahead = true;
  bool both_threads_allowed = false;
  uint64_t ahead_capacity = 0;
  uint64_t ahead_output_behind = 0;  // of the entries to come that may go ahead
  // A good result made ahead waits for this entry.
  bool ahead_result = false;
  // The files, asked only of an entry that could take both threads (asking
  // the output may cost a system call): until `files_known` they count as
  // allowing both.
  bool files_known = false;
  bool read_at_any_place = false;      // the archive: InputFile::CanReadAt
  bool output_can_be_emptied = false;  // the output: OutputFile::CanTruncate
  // The stream's two header bytes.
  enum class Header { kUnread, kAccepted, kRefused };
  Header header = Header::kUnread;
  // Learnt by trying: no flush point within reach (or the split could not
  // be had), no helper thread to start.
  bool no_flush_point = false;
  bool no_second_thread = false;
  // The processors the run may use: with one, both threads share it and
  // the engine with its check costs more than the one pass.
  unsigned processors = 2;
};

// The way for an entry with these facts. No I/O, no threads.
EntryWay ChooseEntryWay(const EntryFacts& facts);

}  // namespace qv
