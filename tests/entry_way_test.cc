// The choice of an entry's way from its facts, and the dispatcher taking
// the way chosen.
#include "archive/entry_way.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "archive/archive_writer.h"
#include "archive/chunk_size.h"
#include "archive/entry_data.h"
#include "archive/isal_engine.h"
#include "memory_files.h"
#include "test_data.h"

namespace qv {
namespace {

constexpr uint32_t kMiB = 1 << 20;

// A long compressed entry as WriteEntryData sees it before its first chunk
// is read: 8 MiB packed, 32 MiB unpacked, nothing ahead behind it.
EntryFacts LongEntry() {
  // Each case below starts from these values and changes only a few fields; the rest keep
  // EntryFacts' defaults, and the first case shows that together they choose kSplitAtFlushPoints.
  EntryFacts f;
  f.packed_size = 8 * kMiB;
  f.unpacked_size = 32 * kMiB;
  f.fast_built = true;
  f.fast_wanted = true;
  f.fast_path_minimum = 512;
  f.flush_point_split_minimum = 4 * kMiB;
  // Zero puts no packed size below the engine-with-check minimum; one later case raises it to 2
  // MiB + 1 to push a 2 MiB entry down to one pass.
  f.engine_with_check_minimum = 0;
  f.by_work_ahead = true;
  // 4.5 MiB: the cases below show that an unpacked size up to exactly this fits the ring and goes
  // one pass, and one byte more splits; 32 MiB is far past it.
  f.ahead_capacity = 4 * kMiB + kMiB / 2;
  return f;
}

// Each row has a label, a change made to a fresh LongEntry and the way expected; the rows also fix
// the order in which facts outrank one another.
TEST(EntryWayTest, ChoiceFollowsTheFacts) {
  const struct {
    const char* what;
    std::function<void(EntryFacts&)> change;
    EntryWay way;
  } cases[] = {
      {"long entry, nothing known against it", [](EntryFacts&) {}, EntryWay::kSplitAtFlushPoints},
      {"stored, even with a result ahead",
       [](EntryFacts& f) {
         // Stored outranks everything, even a result already made ahead.
         f.stored = true;
         f.ahead_result = true;
       },
       EntryWay::kStoredCopy},
      {"zlib asked for, even with a result ahead",
       [](EntryFacts& f) {
         // A request for zlib also outranks a result made ahead, but below stored.
         f.fast_wanted = false;
         f.ahead_result = true;
       },
       EntryWay::kZlib},
      {"result made ahead", [](EntryFacts& f) { f.ahead_result = true; }, EntryWay::kTakeAhead},
      {"built for zlib alone", [](EntryFacts& f) { f.fast_built = false; }, EntryWay::kZlib},
      {"packed below the minimum",
       [](EntryFacts& f) {
         // 511 against a minimum of 512 falls to zlib while 512 itself passes, so the minimum is
         // inclusive; the 2000-byte output fits the ring, hence one pass rather than a split.
         f.packed_size = 511;
         f.unpacked_size = 2000;
       },
       EntryWay::kZlib},
      {"packed at the minimum",
       [](EntryFacts& f) {
         f.packed_size = 512;
         f.unpacked_size = 2000;
       },
       EntryWay::kOnePass},
      {"one byte, no minimum",
       [](EntryFacts& f) {
         f.packed_size = 1;
         f.fast_path_minimum = 0;
       },
       EntryWay::kZlib},
      {"header zlib refuses", [](EntryFacts& f) { f.header = EntryFacts::Header::kRefused; },
       EntryWay::kZlib},
      {"header accepted", [](EntryFacts& f) { f.header = EntryFacts::Header::kAccepted; },
       EntryWay::kSplitAtFlushPoints},
      {"no flush point found", [](EntryFacts& f) { f.no_flush_point = true; },
       EntryWay::kEngineWithCheck},
      {"no flush point, no thread",
       [](EntryFacts& f) {
         // The missing thread matters only where the engine with its check would be used: alone,
         // as the next case shows, it leaves the split in place.
         f.no_flush_point = true;
         f.no_second_thread = true;
       },
       EntryWay::kOnePass},
      {"no thread for the split either", [](EntryFacts& f) { f.no_second_thread = true; },
       EntryWay::kSplitAtFlushPoints},
      {"no flush point, one processor",
       [](EntryFacts& f) {
         // A single processor acts like a missing second thread here.
         f.no_flush_point = true;
         f.processors = 1;
       },
       EntryWay::kOnePass},
      {"packed below the split's minimum", [](EntryFacts& f) { f.packed_size = 4 * kMiB - 1; },
       EntryWay::kEngineWithCheck},
      {"packed below the engine's minimum too",
       [](EntryFacts& f) {
         // 2 MiB is under the split's 4 MiB and, by one byte, under the engine's minimum, so only
         // one pass is left.
         f.packed_size = 2 * kMiB;
         f.engine_with_check_minimum = 2 * kMiB + 1;
       },
       EntryWay::kOnePass},
      {"fits the ring: goes ahead instead",
       [](EntryFacts& f) { f.unpacked_size = 4 * kMiB + kMiB / 2; }, EntryWay::kOnePass},
      {"just too long for the ring",
       [](EntryFacts& f) { f.unpacked_size = 4 * kMiB + kMiB / 2 + 1; },
       EntryWay::kSplitAtFlushPoints},
      // Work behind the entry: less than half its output, or than a full
      // piece of the ring, leaves the helper idle.
      {"half its output behind it",
       [](EntryFacts& f) {
         // Half of 6 MiB is 3 MiB: exactly that much behind already gives one pass, and one byte
         // less keeps the split.
         f.unpacked_size = 6 * kMiB;
         f.ahead_output_behind = 3 * kMiB;
       },
       EntryWay::kOnePass},
      {"just under half its output behind it",
       [](EntryFacts& f) {
         f.unpacked_size = 6 * kMiB;
         f.ahead_output_behind = 3 * kMiB - 1;
       },
       EntryWay::kSplitAtFlushPoints},
      {"a full piece of the ring behind a huge entry",
       [](EntryFacts& f) { f.ahead_output_behind = 4 * kMiB + kMiB / 2; }, EntryWay::kOnePass},
      {"archive read in order only",
       [](EntryFacts& f) {
         // The split needs an archive that can be read at any place and an output that can be
         // emptied; lacking either gives one pass.
         f.files_known = true;
         f.read_at_any_place = false;
         f.output_can_be_emptied = true;
       },
       EntryWay::kOnePass},
      {"output that cannot be emptied",
       [](EntryFacts& f) {
         f.files_known = true;
         f.read_at_any_place = true;
         f.output_can_be_emptied = false;
       },
       EntryWay::kOnePass},
      {"files that allow both",
       [](EntryFacts& f) {
         f.files_known = true;
         f.read_at_any_place = true;
         f.output_can_be_emptied = true;
       },
       EntryWay::kSplitAtFlushPoints},
      // InflateEntryFast: the option decides, sizes unknown.
      {"caller forbids both threads",
       [](EntryFacts& f) {
         f.by_work_ahead = false;
         f.both_threads_allowed = false;
       },
       EntryWay::kOnePass},
      {"caller allows both threads, size unknown",
       [](EntryFacts& f) {
         // With no size known and no split minimum, one byte more than a chunk is enough for the
         // split; the next case, at exactly one chunk, is not.
         f.by_work_ahead = false;
         f.both_threads_allowed = true;
         f.unpacked_size = 0;
         f.flush_point_split_minimum = 0;
         f.packed_size = kChunkBytes + 1;
       },
       EntryWay::kSplitAtFlushPoints},
      {"one chunk never takes both threads",
       [](EntryFacts& f) {
         f.by_work_ahead = false;
         f.both_threads_allowed = true;
         f.flush_point_split_minimum = 0;
         f.packed_size = kChunkBytes;
       },
       EntryWay::kOnePass},
  };
  // A fresh LongEntry per row keeps changes from carrying over; comparing names makes a failure
  // print readable ways.
  for (const auto& c : cases) {
    EntryFacts facts = LongEntry();
    c.change(facts);
    EXPECT_EQ(EntryWayName(ChooseEntryWay(facts)), std::string(EntryWayName(c.way))) << c.what;
  }
}

// The helper thread is started only for a way that uses it: with the engine
// and its check out of reach, a long stream without flush points goes the
// one pass, and with them in reach, it takes the helper, where the run has
// a second processor for it.
TEST(EntryWayTest, DispatcherStartsTheHelperOnlyForTheEngineWithCheck) {
  if (!IsalEngine::Available()) GTEST_SKIP() << "built for zlib alone";
  // Twelve chunks of text at level 6 stay longer than one chunk once compressed, which the
  // assertion checks, since a single chunk never takes both threads.
  const std::string content = testing::Text(3 * kChunkBytes * 4, 99);
  const std::string stream = CompressZlib(content, 6);
  ASSERT_GT(stream.size(), kChunkBytes);
  const struct {
    uint64_t engine_minimum;
    unsigned processors;
    int starts;
  } cases[] = {{0, 2, 1}, {stream.size(), 2, 1}, {stream.size() + 1, 2, 0}, {0, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.engine_minimum << " packed bytes, " << c.processors
                                    << " processors");
    EntryWorkspace workspace;
    workspace.options.processors = c.processors;
    // The largest split minimum rules out the flush-point split, leaving only the engine with its
    // check or one pass.
    workspace.options.flush_point_split_minimum = UINT64_MAX;
    workspace.options.engine_with_check_minimum = c.engine_minimum;
    int starts = 0;
    // The hook counts starts but still runs the body on a real thread, so the output must stay
    // correct either way.
    workspace.options.start_thread = [&](std::function<void()> body) {
      ++starts;
      return std::thread(std::move(body));
    };
    testing::MemoryInputFile archive(stream);
    std::string written;
    testing::MemoryOutputFile output(&written);
    // Z_STREAM_END is expected whichever way ran, with zlib's bytes in full.
    EXPECT_EQ(InflateEntryFast(archive, output, static_cast<uint32_t>(stream.size()), 0, workspace),
              Z_STREAM_END);
    EXPECT_EQ(written, content);
    EXPECT_EQ(starts, c.starts);
  }
}

}  // namespace
}  // namespace qv
