// Turns one entry's data into its output file: a stored copy or one zlib
// stream, and decides the entry's outcome.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <thread>

#include "archive/chunk_size.h"
#include "archive/deflate_check.h"
#include "messages/message_table.h"
#include "platform/platform.h"

namespace qv {

inline constexpr size_t kInflateBufferSize = kChunkBytes;
// Stored data move in pieces of 61440 bytes (960 with small chunks).
inline constexpr size_t kCopyPieceSize = kChunkBytes - kChunkBytes / 16;

// Which way compressed entries go.
enum class InflateEngine {
  kZlib,  // zlib alone
  // The ways that read the stream themselves where their result is certain
  // to be zlib's (see InflateEntryFast and entry_way.h), and zlib for
  // everything else.
  kFastWhereExact,
};

// The settings of the entry-data code: what the program runs with, and the
// knobs tests, fuzzers and benchmarks turn to reach every way through it
// (entry_way.h names the ways).
struct InflateOptions {
  InflateEngine engine = InflateEngine::kFastWhereExact;
  // Compressed entries of fewer packed bytes go straight to zlib: below a
  // few hundred bytes the one-pass inflater's set-up costs about what
  // zlib's whole decode does.
  uint32_t fast_path_minimum = 512;
  // Whether InflateEntryFast lets an entry of several chunks take both
  // threads (kSplitAtFlushPoints or kEngineWithCheck) where it can, rather
  // than kOnePass. WriteEntryData decides by the work ahead instead: both
  // threads only for entries too long to go ahead.
  bool long_entries_on_both_threads = true;
  // kSplitAtFlushPoints: a long entry with flush points goes to both
  // threads a piece each from this many packed bytes on.
  uint64_t flush_point_split_minimum = uint64_t{4} << 20;
  // kEngineWithCheck: a long entry that takes both threads without the
  // split goes to the ISA-L engine and the structure check from this many
  // packed bytes on, and below it kOnePass.
  uint64_t engine_with_check_minimum = 0;
  // The processors the run may use; 0: as many as the system gives this
  // process (ProcessorsAvailable). kEngineWithCheck costs more than the one
  // pass where both threads share one processor.
  unsigned processors = 0;
  // kEngineWithCheck: the structure check reads the entry from two places
  // at once from this many bytes on.
  uint64_t check_two_readers_minimum = DeflateCheck::kDefaultSplitMinimum;
  // How the helper thread is started; empty: std::thread.
  std::function<std::thread(std::function<void()>)> start_thread;
  // For tests, a gate the helper passes each time it has inflated an entry
  // ahead (its data offset), before it hands the result over: a test can
  // count the helper's work there, or hold the helper until it lets it go.
  // Empty: none.
  std::function<void(uint64_t data_offset)> ahead_gate;
  // zlib's memory functions; null: the process heap. Read when the first
  // compressed entry starts zlib.
  void* (*zlib_alloc)(void* opaque, unsigned items, unsigned size) = nullptr;
  void (*zlib_free)(void* opaque, void* address) = nullptr;
};

// Everything the entries of a run share: the transfer buffers, the
// decoders' state and the helper thread, taken once and kept so that no
// entry or chunk allocates (freeing them per entry makes the heap shrink
// and regrow every time). Each entry resets the decoders it uses.
struct EntryWorkspace {
  EntryWorkspace();
  ~EntryWorkspace();
  InflateOptions options;
  std::unique_ptr<uint8_t[]> input;   // kInflateBufferSize bytes
  std::unique_ptr<uint8_t[]> output;  // kInflateBufferSize bytes
  struct Decoders;
  std::unique_ptr<Decoders> decoders;
  // Pieces of long entries the helper inflated that were written (the
  // split over two threads), for tests and measurements.
  size_t split_pieces = 0;
};

// An entry the run comes to soon, where its data begin and their sizes:
// while one entry is written, the helper thread may inflate one of the next
// ones into memory.
struct UpcomingEntry {
  uint64_t data_offset = 0;
  uint32_t unpacked_size = 0;
  uint32_t packed_size = 0;
};

// Copies `size` bytes in pieces of at most kCopyPieceSize. A short read is
// EReadError, a short write EWriteError. True when the output file then has
// exactly `size` bytes.
bool CopyStoredEntry(InputFile& archive, OutputFile& output, uint32_t size,
                     EntryWorkspace& workspace);

// Feeds `packed_size` bytes through zlib in chunks of kInflateBufferSize and
// writes each call's output. Returns the status of the last inflate call.
// A chunk that cannot be read in full is EReadError before it is inflated;
// a short write is EWriteError; zlib running out of memory (it takes its
// window on the first call) is EOutOfMemory.
int InflateEntry(InputFile& archive, OutputFile& output, uint32_t packed_size,
                 EntryWorkspace& workspace);

// InflateEntry's result, output file and reads, reached faster: a stream
// whose header zlib accepts (32 KiB window, no preset dictionary) goes
// through the one-pass inflater (kOnePass; or, when long, kSplitAtFlushPoints
// where the stream has flush points, and otherwise kEngineWithCheck, as
// ChooseEntryWay says), and its result
// stands only when the stream ended with a matching Adler-32 and zlib's
// rules were kept.
// In every other case (damaged data, a stream cut short, a chunk that
// cannot be read, a short write) the output file is emptied, the archive
// moved back to `data_offset`, where the entry's data begin, and the entry
// redone by InflateEntry. Output files that cannot be emptied get the fast
// path only while its output fits in one buffer.
int InflateEntryFast(InputFile& archive, OutputFile& output, uint32_t packed_size,
                     uint64_t data_offset, EntryWorkspace& workspace);

// Why an entry's data came out as they did.
enum class EntryFault : uint8_t {
  kNone,              // good
  kStoredShort,       // a stored copy left the output at another length
  kCutShort,          // the data end before the stream does
  kPresetDictionary,  // the stream asks for a preset dictionary
  kDamaged,           // zlib found the data in error
  kZlibStatus,        // zlib ended with another status (`zlib_status`)
};

// What became of one entry's data: the line the unpacker prints for it and
// the reason behind it.
struct EntryResult {
  MessageId message = MsgEntryFailed;
  EntryFault fault = EntryFault::kNone;
  // zlib's pass over the stream, where one ran (every failed compressed
  // entry has one; a good one only where zlib did the work): its last
  // status, its words (z_stream.msg, static text; null when it gave none),
  // the bytes it produced and the entry's bytes after the stream's end.
  bool zlib_pass = false;
  int zlib_status = 0;
  const char* zlib_words = nullptr;
  uint64_t produced = 0;
  uint64_t trailing = 0;
  bool ok() const { return message == MsgEntryOk; }
};

// Equal sizes mean a stored entry, anything else one zlib stream, through
// the engine the options name. The archive is positioned at the entry's
// data, which begin at `data_offset`. A compressed entry is good only when
// its stream reached its end. The result says so and why.
//
// `upcoming`: the entries the run comes to next in the same archive, in
// order (the first kLookahead are used). One of them may be inflated ahead
// by the helper thread, into memory, while the calling thread works on this
// one; its own call then writes the result, with the bytes, writes and
// outcome of doing it there. Work ahead that is not used is dropped;
// EndArchive drops it before the archive closes.
inline constexpr size_t kLookahead = 64;
EntryResult WriteEntryData(InputFile& archive, OutputFile& output, uint32_t unpacked_size,
                           uint32_t packed_size, uint64_t data_offset, EntryWorkspace& workspace,
                           std::span<const UpcomingEntry> upcoming = {});

// Waits for and drops any work ahead on the archive the run is leaving.
void EndArchive(EntryWorkspace& workspace);

}  // namespace qv
