// Short entries inflated ahead by the helper thread while the entry before
// them is written: a run gives what zlib alone gives, in lines, files, the
// order of creations and the failure that ends it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "archive/archive_format.h"
#include "archive/archive_writer.h"
#include "archive/isal_engine.h"
#include "archive/process_archive.h"
#include "fake_platform.h"
#include "flushed_stream.h"
#include "test_data.h"

namespace qv {
namespace {

using testing::FakeConsole;
using testing::FakeFileSystem;
using testing::MemoryInputFile;
// A 100 KB entry of it is one chunk of packed data, above the fast path's
// minimum.
using testing::Text;

struct RunResult {
  std::string console;
  std::map<std::string, std::string> files;
  std::vector<std::string> created;
  std::optional<FatalKind> fatal;
  size_t archive_reads = 0;  // Read calls: entries taken from memory make none
  size_t split_pieces = 0;   // the helper's pieces of long entries written
  bool operator==(const RunResult& o) const {
    return console == o.console && files == o.files && created == o.created && fatal == o.fatal;
  }
};

struct Way {
  InflateEngine engine;
  bool thread_available;
  uint64_t split_minimum = InflateOptions{}.flush_point_split_minimum;
};

// What the helper has inflated ahead so far, counted at its gate, so that a
// test can wait until the helper has reached a point of the run instead of
// giving it time.
class HelperProgress {
 public:
  // The gate to put in the options.
  std::function<void(uint64_t)> Gate() {
    return [this](uint64_t data_offset) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++entries_;
      furthest_ = std::max(furthest_, data_offset);
      changed_.notify_all();
    };
  }
  // Waits until the helper has inflated `count` entries ahead.
  void WaitForEntries(size_t count) {
    WaitUntil([&] { return entries_ >= count; });
  }
  // Waits until the helper has inflated ahead the entry whose data begin at
  // `data_offset`, or one after it.
  void WaitForOffset(uint64_t data_offset) {
    WaitUntil([&] { return entries_ > 0 && furthest_ >= data_offset; });
  }

 private:
  template <typename Reached>
  void WaitUntil(const Reached& reached) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Only a guard against a hang: a helper that never gets there fails
    // the test rather than stopping the run.
    if (!changed_.wait_for(lock, std::chrono::seconds(60), reached)) {
      ADD_FAILURE() << "the helper never got there";
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  size_t entries_ = 0;
  uint64_t furthest_ = 0;
};

RunResult Extract(const std::string& archive, const MaskList& masks, size_t disk_capacity,
                  Way way, int* starts,
                  std::function<void(const std::string&)> on_create = {},
                  std::function<void(uint64_t)> ahead_gate = {}) {
  FakeFileSystem fs;
  fs.on_create = std::move(on_create);
  fs.directories = {"C:\\work"};
  fs.disk_capacity = disk_capacity;
  FakeConsole console;
  LeadByteTable lead = NoLeadBytes();
  EntryWorkspace workspace;
  workspace.options.engine = way.engine;
  workspace.options.flush_point_split_minimum = way.split_minimum;
  workspace.options.ahead_gate = std::move(ahead_gate);
  workspace.options.start_thread = [&](std::function<void()> body) -> std::thread {
    ++*starts;
    if (!way.thread_available) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    return std::thread(std::move(body));
  };
  ExtractionContext context{fs, console, masks, lead, workspace, "C:\\work"};
  MemoryInputFile file(archive);
  RunResult result;
  try {
    ProcessArchive(file, context);
  } catch (const FatalError& e) {
    result.fatal = e.kind();
  }
  result.console = console.text();
  result.files = fs.files;
  result.created = fs.created_files;
  result.archive_reads = file.reads.size();
  result.split_pieces = workspace.split_pieces;
  return result;
}

TEST(WorkAheadTest, RunsGiveZlibsResults) {
  if (!IsalEngine::Available()) GTEST_SKIP() << "built for zlib alone";
  const std::string a = Text(100000, 1), b = Text(90000, 2), c = Text(120000, 3);
  std::string damaged = CompressZlib(Text(100000, 4), 6);
  damaged[damaged.size() / 2] ^= 0x20;
  ArchiveWriter writer;
  writer.AddFile("a.txt", a, ArchiveWriter::Method::kCompress);
  writer.AddFile("gfx\\b.txt", b, ArchiveWriter::Method::kCompress);
  writer.AddFile("..\\refused.txt", c, ArchiveWriter::Method::kCompress);  // made ahead, unused
  writer.AddFile("skipped.dat", c, ArchiveWriter::Method::kCompress);      // not selected
  writer.AddRaw("damaged.txt", 100000, damaged);
  writer.AddFile("stored.bin", testing::Noise(70000), ArchiveWriter::Method::kStore);
  writer.AddRaw("wrong_size.txt", 5, CompressZlib(c, 6));
  writer.AddFile("long.txt", Text(900000, 5), ArchiveWriter::Method::kCompress);  // several chunks
  writer.AddFile("after_long.txt", a, ArchiveWriter::Method::kCompress);
  writer.AddFile("last.txt", b, ArchiveWriter::Method::kCompress);
  const std::string archive = writer.Finish();
  const MaskList masks = {"*.txt", "*.bin"};

  int reference_starts = 0;
  const RunResult reference =
      Extract(archive, masks, SIZE_MAX, {InflateEngine::kZlib, true}, &reference_starts);
  EXPECT_EQ(reference_starts, 0);
  ASSERT_FALSE(reference.fatal);
  ASSERT_EQ(reference.files.at("a.txt"), a);
  ASSERT_EQ(reference.files.at("last.txt"), b);

  // Full disks end the run at different entries and in different pieces:
  // in the first entry, in an entry written from memory, in the long one.
  const size_t capacities[] = {SIZE_MAX, 50000, 100000 + 70000, 100000 + 90000 + 65536,
                               100000 + 90000 + 100000 + 70000 + 120000 + 300000};
  for (const size_t capacity : capacities) {
    SCOPED_TRACE(capacity);
    int zlib_starts = 0;
    const RunResult zlib =
        Extract(archive, masks, capacity, {InflateEngine::kZlib, true}, &zlib_starts);
    if (capacity != SIZE_MAX) {
      EXPECT_EQ(zlib.fatal, FatalKind::EWriteError);
    }
    for (const bool thread : {true, false}) {
      SCOPED_TRACE(thread ? "with the helper thread" : "no thread to be had");
      int starts = 0;
      EXPECT_EQ(Extract(archive, masks, capacity, {InflateEngine::kFastWhereExact, thread},
                        &starts),
                zlib);
      EXPECT_GE(starts, 1);
    }
  }
}

// Only short entries: the thread that is started is the work ahead's, and
// every entry after the first is written from what was made ahead, once the
// helper has made it (the second file is made only then here).
TEST(WorkAheadTest, ShortEntriesAloneUseTheHelper) {
  if (!IsalEngine::Available()) GTEST_SKIP() << "built for zlib alone";
  ArchiveWriter writer;
  for (int i = 0; i < 4; ++i) {
    std::string name = "f";
    name += std::to_string(i);
    name += ".txt";
    writer.AddFile(name, Text(100000, 10 + i), ArchiveWriter::Method::kCompress);
  }
  const std::string archive = writer.Finish();
  int zlib_starts = 0, starts = 0;
  const RunResult zlib =
      Extract(archive, {"*.*"}, SIZE_MAX, {InflateEngine::kZlib, true}, &zlib_starts);
  HelperProgress helper;
  const RunResult fast =
      Extract(archive, {"*.*"}, SIZE_MAX, {InflateEngine::kFastWhereExact, true}, &starts,
              [&](const std::string& path) {
                if (path.ends_with("f1.txt")) helper.WaitForEntries(3);
              },
              helper.Gate());
  EXPECT_EQ(fast, zlib);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(zlib.files.size(), 4u);
  // The header and directory, then the first entry's one chunk: the three
  // others come from memory.
  EXPECT_EQ(fast.archive_reads + 3, zlib.archive_reads);
}

// More entries than the work ahead looks at, laid out by hand: runs of
// stored entries longer than its view, entries that share another's data
// (before and after it), entries not selected, and refused names, whose
// calls never come, so that the view moves on by more than one entry.
TEST(WorkAheadTest, LongRunsAndSharedDataGiveZlibsResults) {
  if (!IsalEngine::Available()) GTEST_SKIP() << "built for zlib alone";
  struct Planned {
    std::string name;
    uint32_t unpacked_size;
    std::string data;  // empty: shares the data of entry `shares`
    size_t shares = 0;
  };
  std::vector<Planned> planned;
  for (size_t i = 0; i < 220; ++i) {
    const std::string stem = "e" + std::to_string(i);
    if (i >= 60 && i < 140) {  // eighty stored entries in a row
      planned.push_back({stem + ".bin", 3000, testing::Noise(3000)});
    } else if (i % 9 == 4 && i > 10) {
      planned.push_back({stem + ".txt", 0, "", i % 2 == 0 ? i - 3 : i + 3});
    } else {
      const std::string text = Text(4000 + 97 * i, static_cast<uint32_t>(i));
      // Some names are refused: their calls never come, and the view moves
      // on by two entries.
      const std::string name = i % 23 == 7 ? "..\\" + stem : stem;
      planned.push_back({name + (i % 5 == 2 ? ".skip" : ".txt"), static_cast<uint32_t>(text.size()),
                         CompressZlib(text, 6)});
    }
  }
  uint32_t directory_size = 0;
  for (const Planned& p : planned) directory_size += RecordSizeFor(p.name);
  std::vector<DirectoryEntry> records(planned.size());
  std::string data;
  for (size_t i = 0; i < planned.size(); ++i) {
    if (planned[i].data.empty()) continue;
    records[i] = {RecordSizeFor(planned[i].name), planned[i].unpacked_size,
                  static_cast<uint32_t>(planned[i].data.size()),
                  static_cast<uint32_t>(kHeaderSize + directory_size + data.size()), planned[i].name};
    data += planned[i].data;
  }
  std::string directory;
  for (size_t i = 0; i < planned.size(); ++i) {
    if (planned[i].data.empty()) {
      ASSERT_FALSE(planned[planned[i].shares].data.empty());
      records[i] = records[planned[i].shares];
      records[i].record_size = RecordSizeFor(planned[i].name);
      records[i].name = planned[i].name;
    }
    directory += EncodeRecord(records[i]);
  }
  const std::string archive =
      EncodeHeader({kArchiveMagic, static_cast<uint32_t>(kHeaderSize + directory.size() + data.size()),
                    directory_size, static_cast<uint32_t>(planned.size())}) +
      directory + data;
  const MaskList masks = {"*.txt", "*.bin"};

  int zlib_starts = 0, starts = 0;
  const RunResult zlib = Extract(archive, masks, SIZE_MAX, {InflateEngine::kZlib, true}, &zlib_starts);
  ASSERT_FALSE(zlib.fatal);
  ASSERT_EQ(zlib.files.at("e13.txt"), zlib.files.at("e16.txt"));  // one shared stream
  ASSERT_EQ(zlib.files.at("e13.txt").size(), planned[16].unpacked_size);
  // The helper gets ahead in the stored run, once the entries after it are
  // in view (at e61 the view holds stored ones alone): the run goes on from
  // e100 once it has made e140, the first compressed entry after the run.
  HelperProgress helper;
  const RunResult fast = Extract(
      archive, masks, SIZE_MAX, {InflateEngine::kFastWhereExact, true}, &starts,
      [&](const std::string& path) {
        if (path.ends_with("e100.bin")) helper.WaitForOffset(records[140].data_offset);
      },
      helper.Gate());
  EXPECT_EQ(fast, zlib);
  EXPECT_LT(fast.archive_reads, zlib.archive_reads);
}

// Entries longer than the ring takes ahead: one with shorter entries behind
// it (inflated in one pass while the helper works on those) and one at the
// end (inflated by both threads together), damaged and whole.
TEST(WorkAheadTest, LongEntriesGiveZlibsResults) {
  if (!IsalEngine::Available()) GTEST_SKIP() << "built for zlib alone";
  const std::string long_text = Text(5000000, 40);
  std::string damaged = CompressZlib(long_text, 6);
  damaged[damaged.size() * 3 / 4] ^= 0x11;
  ArchiveWriter writer;
  writer.AddFile("first.txt", long_text, ArchiveWriter::Method::kCompress);
  for (int i = 0; i < 20; ++i) {
    writer.AddFile("mid" + std::to_string(i) + ".txt", Text(200000, 50 + i),
                   ArchiveWriter::Method::kCompress);
  }
  writer.AddRaw("damaged.txt", 5000000, damaged);
  writer.AddFile("after.txt", Text(200000, 70), ArchiveWriter::Method::kCompress);
  writer.AddFile("last.txt", Text(4900000, 41), ArchiveWriter::Method::kCompress);
  const std::string archive = writer.Finish();

  int zlib_starts = 0;
  const RunResult zlib =
      Extract(archive, {"*.*"}, SIZE_MAX, {InflateEngine::kZlib, true}, &zlib_starts);
  ASSERT_FALSE(zlib.fatal);
  ASSERT_EQ(zlib.files.at("first.txt"), long_text);
  for (const bool thread : {true, false}) {
    SCOPED_TRACE(thread ? "with the helper thread" : "no thread to be had");
    int starts = 0;
    EXPECT_EQ(Extract(archive, {"*.*"}, SIZE_MAX, {InflateEngine::kFastWhereExact, thread}, &starts),
              zlib);
  }
}

// Long entries with flush points, as our packer and compressors that work
// in pieces write them, go to both threads a piece each: sound ones, one
// damaged in the helper's part, one with chunks after its end, one whose
// matches reach across its flushes.
TEST(WorkAheadTest, LongEntriesInPiecesGiveZlibsResults) {
  if (!IsalEngine::Available()) GTEST_SKIP() << "built for zlib alone";
  const std::string text = Text(6000000, 80);
  const std::string pieces = testing::Flushed(text, 6, Z_FULL_FLUSH, 1 << 20);
  std::string damaged = pieces;
  damaged[damaged.size() * 2 / 3] ^= 0x11;
  ArchiveWriter writer;
  writer.AddRaw("pieces.txt", static_cast<uint32_t>(text.size()), pieces);
  writer.AddFile("short.txt", Text(100000, 81), ArchiveWriter::Method::kCompress);
  writer.AddRaw("damaged.txt", static_cast<uint32_t>(text.size()), damaged);
  writer.AddRaw("junk-after.txt", static_cast<uint32_t>(text.size()),
                pieces + testing::Noise(300000));
  writer.AddRaw("sync.txt", static_cast<uint32_t>(text.size()),
                testing::Flushed(text, 6, Z_SYNC_FLUSH, 1 << 20));
  writer.AddRaw("cut.txt", static_cast<uint32_t>(text.size()), pieces);
  const std::string archive = writer.Finish();

  int zlib_starts = 0;
  const RunResult zlib =
      Extract(archive, {"*.*"}, SIZE_MAX, {InflateEngine::kZlib, true}, &zlib_starts);
  ASSERT_EQ(zlib.files.at("pieces.txt"), text);
  ASSERT_EQ(zlib.files.at("junk-after.txt"), text);
  int starts = 0;
  const RunResult split =
      Extract(archive, {"*.*"}, SIZE_MAX, {InflateEngine::kFastWhereExact, true, 1 << 16}, &starts);
  EXPECT_EQ(split, zlib);
  // Pieces of the sound entries (the damaged one's may be dropped).
  EXPECT_GE(split.split_pieces, 2u);
  // No thread to be had: the calling thread does it all.
  const RunResult alone =
      Extract(archive, {"*.*"}, SIZE_MAX, {InflateEngine::kFastWhereExact, false, 1 << 16}, &starts);
  EXPECT_EQ(alone, zlib);
  EXPECT_EQ(alone.split_pieces, 0u);
}

}  // namespace
}  // namespace qv
