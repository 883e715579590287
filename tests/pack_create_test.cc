// "create": input collection, the archive written, limits and failures.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "archive/archive_writer.h"
#include "pack/archive_packer.h"
#include "pack/input_scan.h"
#include "pack/pack_error.h"
#include "pack/piece_encoder.h"
#include "pack/temp_file_name.h"
#include "pack_test_support.h"

namespace qv {
namespace {

using pack_testing::ListDirectory;
using pack_testing::RandomBytes;
using pack_testing::ReadArchive;
using pack_testing::ReadFile;
using pack_testing::RepetitiveText;
using pack_testing::ProgramResult;
using pack_testing::RunPack;
using pack_testing::ScratchDir;
using pack_testing::WriteFile;
namespace fs = std::filesystem;

// Collects the entry names of the inputs in their given order, so a whole list can be compared in
// one expectation.
std::vector<std::string> Names(const std::vector<PackInput>& inputs) {
  std::vector<std::string> names;
  for (const PackInput& input : inputs) names.push_back(input.name);
  return names;
}

// Each name is taken relative to the parent of the path it came from and joined with backslashes:
// "game" gives "game\\...", and "readme.txt" stays bare. The order is by bytes, so "B.txt" (0x42)
// comes before "b.txt" (0x62).
TEST(PackCollectTest, NamesAreRelativeToEachPathsParentAndSortedBytewise) {
  ScratchDir dir;
  WriteFile(dir / "in/game/b.txt", "b");
  WriteFile(dir / "in/game/sub/deep/c.txt", "c");
  WriteFile(dir / "in/game/B.txt", "B");
  WriteFile(dir / "in/game/\xFF raw.bin", "ff");  // sorts after every ASCII name
  WriteFile(dir / "in/game/empty.txt", "");
  // An empty directory tree adds no entry, which is why "nothing\\inside" is absent from the
  // expected names, while the empty file still is one.
  fs::create_directories(dir / "in/game/nothing/inside");
  WriteFile(dir / "in/readme.txt", "r");
  // The third argument is the base that relative inputs are resolved against; here it is the "in"
  // directory.
  const CollectedInputs collected = CollectInputs(SystemPackPlatform().files, {"game", "readme.txt"}, (dir / "in").native());
  EXPECT_TRUE(collected.problems.empty());
  // B.txt and b.txt are one file on case-insensitive disks.
  ASSERT_EQ(collected.warnings.size(), 1u);
  // "entry 1" is "game\\B.txt", the first name after sorting, so the warning is attached to the
  // later of the two clashing names.
  EXPECT_NE(collected.warnings[0].find("as entry \"game\\b.txt\": differs from entry 1 "
                                       "\"game\\B.txt\" only in letter case"),
            std::string::npos)
      << collected.warnings[0];
  const std::vector<PackInput>& whole = collected.files;
  EXPECT_EQ(Names(whole),
            (std::vector<std::string>{"game\\B.txt", "game\\b.txt", "game\\empty.txt",
                                      "game\\sub\\deep\\c.txt", "game\\\xFF raw.bin",
                                      "readme.txt"}));
  // The size recorded at scan time is the file's length, one byte for "B", and path keeps the full
  // on-disk path rather than the entry name.
  EXPECT_EQ(whole[0].size, 1u);
  EXPECT_EQ(whole[0].path, (dir / "in/game/B.txt").native());

  // A trailing "/" (or ".") packs a directory's contents.
  const std::vector<std::string> contents = {"B.txt", "b.txt", "empty.txt", "sub\\deep\\c.txt",
                                             "\xFF raw.bin"};
  // With an empty base the absolute path is used as given, and the trailing "/" drops "game\\"
  // from every name.
  EXPECT_EQ(Names(CollectInputs(SystemPackPlatform().files, {(dir / "in/game/").native()}, "").files), contents);
  // "." resolved against the base behaves like the trailing "/": the same five names without a
  // prefix.
  EXPECT_EQ(Names(CollectInputs(SystemPackPlatform().files, {"."}, (dir / "in/game").native()).files), contents);
}

// Every kind of file that cannot be packed, in one tree: each is reported
// with its path in the same run, and the good files are still collected.
TEST(PackCollectTest, EveryProblemIsFoundInOneRun) {
  ScratchDir dir;
  WriteFile(dir / "one/x.txt", "1");
  WriteFile(dir / "two/one/x.txt", "2");
  WriteFile(dir / "tree/good.txt", "good");
  WriteFile(dir / "tree/sub/also good.txt", "good");
  WriteFile(dir / "tree/a\\b.txt", "backslash in a file name");
  WriteFile(dir / "tree/c\\d/e.txt", "backslash in a directory name");
  fs::create_symlink("nowhere", dir / "tree/dangling");
  ASSERT_EQ(mkfifo((dir / "tree/fifo").c_str(), 0644), 0);
  // "clash/a" gives the entry "a", and "tree2/" (contents only) gives "a\\b.txt", so "a" would
  // have to be both a file and a directory.
  WriteFile(dir / "clash/a", "a file");  // with tree2/a/b.txt: a file and a directory "a"
  WriteFile(dir / "tree2/a/b.txt", "b");
  WriteFile(dir / "file.txt", "f");
  const CollectedInputs collected =
      CollectInputs(SystemPackPlatform().files, {"one", "two/one", "tree", "missing", "file.txt/", "clash/a", "tree2/",
                     "gone/deeper/x"},
                    dir.path().native());
  // Neither copy of "one\\x.txt" is collected, and "a" survives while "a\\b.txt" is refused, so a
  // clash removes only the later or conflicting names.
  EXPECT_EQ(Names(collected.files),
            (std::vector<std::string>{"a", "tree\\good.txt", "tree\\sub\\also good.txt"}));
  const std::string root = dir.path().native();
  const std::string kExpected[] = {
      "two inputs give the entry name \"one\\x.txt\": \"" + root + "/one/x.txt\" and \"" +
          root + "/two/one/x.txt\"",
      "\"" + root + "/tree/a\\b.txt\": it holds a \"\\\", which would be read back",
      "\"" + root + "/tree/c\\d\": it holds a \"\\\"",
      "\"" + root + "/tree/dangling\": it is a link to nothing (\"nowhere\" does not exist)",
      "\"" + root + "/tree/fifo\": it is not a regular file or directory",
      "\"" + root + "/missing\": no such file or directory",
      "\"" + root + "/file.txt\": it is not a directory",
      "\"" + root + "/gone/deeper/x\": the directory \"" + root + "/gone\" does not exist",
      "\"" + root + "/tree2/a/b.txt\" as entry \"a\\b.txt\": its directory \"a\" is the file of "
          "entry 1 \"a\", so this file cannot be created",
  };
  // The count must match exactly and every expected text must appear as a substring of some
  // problem, so order does not matter but extra or merged reports fail.
  EXPECT_EQ(collected.problems.size(), std::size(kExpected))
      << ::testing::PrintToString(collected.problems);
  for (const std::string& expected : kExpected) {
    const bool found = std::any_of(
        collected.problems.begin(), collected.problems.end(),
        [&](const std::string& problem) { return problem.find(expected) != std::string::npos; });
    EXPECT_TRUE(found) << expected << "\nin " << ::testing::PrintToString(collected.problems);
  }
}

TEST(PackCollectTest, MissingBaseDirectoryIsNamed) {
  // With the base missing, only the base is reported: neither "a.txt" nor "b" gets a problem of
  // its own.
  const CollectedInputs collected = CollectInputs(SystemPackPlatform().files, {"a.txt", "b"}, "/nonexistent");
  EXPECT_TRUE(collected.files.empty());
  EXPECT_EQ(collected.problems,
            std::vector<std::string>{"-C \"/nonexistent\": the directory does not exist"});
}

TEST(PackCollectTest, LinksToDirectoriesAreSkippedWithAWarning) {
  ScratchDir dir;
  WriteFile(dir / "tree/real/a.txt", "a");
  // "loop" points back at "tree" itself, so following it would descend into the same tree again.
  fs::create_directory_symlink(dir / "tree", dir / "tree/loop");
  // A link to a file is kept under the link's own name, "link.txt", and its data come from the
  // target.
  fs::create_symlink(dir / "tree/real/a.txt", dir / "tree/link.txt");
  const CollectedInputs collected = CollectInputs(SystemPackPlatform().files, {"tree"}, dir.path().native());
  EXPECT_EQ(Names(collected.files),
            (std::vector<std::string>{"tree\\link.txt", "tree\\real\\a.txt"}));
  ASSERT_EQ(collected.warnings.size(), 1u);
  EXPECT_NE(collected.warnings[0].find("loop"), std::string::npos);
  EXPECT_TRUE(collected.problems.empty());
}

// A tree of many files of every kind, for comparing archives.
void MakeMixedTree(const fs::path& root) {
  // Forty rounds give text files of 100 to 38983 bytes (100 + 997 * i) spread over three
  // directories, and random files of 0 to 1950 bytes, the first of them empty.
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    WriteFile(root / ("dir" + std::to_string(i % 3)) / ("text" + n + ".txt"),
              RepetitiveText(static_cast<size_t>(100 + 997 * i)));
    WriteFile(root / ("bin" + n + ".dat"), RandomBytes(static_cast<size_t>(50 * i), i));
  }
  WriteFile(root / "big.txt", RepetitiveText(300000));
  WriteFile(root / "big.bin", RandomBytes(200000, 99));
  // In pieces: one compressed, one stored once its pieces are seen.
  WriteFile(root / "huge.txt", RepetitiveText(2 * kPieceSize + 12345));
  WriteFile(root / "huge.bin", RandomBytes(kPieceSize + 4321, 98));
}

// The archive from one thread is the reference, and every other thread count must reproduce it
// byte for byte.
TEST(PackArchiveTest, SameTreeGivesTheSameBytesWhateverTheThreadsAndBuffering) {
  ScratchDir dir;
  MakeMixedTree(dir / "tree");
  // Only the files list is used; the test relies on the scan of this tree finding nothing to
  // report.
  const auto inputs = CollectInputs(SystemPackPlatform().files, {(dir / "tree").native()}, "").files;
  PackSettings one_thread;
  one_thread.threads = 1;
  PackArchive(SystemPackPlatform(), inputs, (dir / "first.res").native(), one_thread);
  const std::string first = ReadFile(dir / "first.res");

  // The same output name is rewritten each time, so a run that left the old file in place would
  // still compare equal only if it had written the same bytes.
  for (int threads : {2, 3, 8}) {
    PackSettings settings;
    settings.threads = threads;
    PackArchive(SystemPackPlatform(), inputs, (dir / "again.res").native(), settings);
    EXPECT_EQ(ReadFile(dir / "again.res"), first) << "threads " << threads;
  }

  // ReadArchive must return the entries in the same order as the sorted inputs for the
  // index-by-index comparison below.
  const auto entries = ReadArchive(first);
  ASSERT_EQ(entries.size(), inputs.size());
  size_t compressed = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].name, inputs[i].name);
    EXPECT_EQ(entries[i].contents, ReadFile(inputs[i].path)) << entries[i].name;
    // An entry counts as compressed when its packed size is strictly smaller than its unpacked
    // size.
    if (entries[i].packed_size < entries[i].unpacked_size) ++compressed;
  }
  // Text compresses; random bytes and empty files stay stored.
  EXPECT_EQ(compressed, 42u);
}

// Zero bytes after random ones: each zero adds a byte to the file but next
// to nothing to its zlib stream, so some count makes the two lengths equal.
std::string EqualSizeCandidate(int extra_zeros) {
  // The same seed each call gives the same 3000 random bytes, so every case shares one base and
  // differs only in trailing zeros.
  std::string data = RandomBytes(3000, 7);
  // This looks for the first count of zeros, below 200, at which the zlib stream at kDefaultLevel
  // is exactly as long as the data. The count found is then shifted by extra_zeros: with a match
  // at, say, 57 zeros, +40 returns 97 zeros, and -1 returns 56.
  for (size_t zeros = 0; zeros < 200; ++zeros) {
    std::string candidate = data + std::string(zeros, '\0');
    const size_t compressed =
        CompressEntry(reinterpret_cast<const uint8_t*>(candidate.data()), candidate.size(),
                      kDefaultLevel)
            .size();
    if (compressed == candidate.size()) {
      return data + std::string(static_cast<size_t>(static_cast<int>(zeros) + extra_zeros), '\0');
    }
  }
  // The empty return is caught by the caller's ASSERT_FALSE, which stops the test instead of
  // packing an empty file.
  ADD_FAILURE() << "no file whose zlib stream is exactly its length";
  return "";
}

TEST(PackArchiveTest, FileWhoseStreamIsExactlyItsLengthIsStored) {
  struct Case {
    const char* what;
    // An offset added to the zero count of the equal-length file, which moves the stream's length
    // relative to the file's.
    int extra_zeros;  // relative to the file of equal lengths
    bool compressed;
  };
  const Case kCases[] = {
      {"stream one byte longer", -1, false},
      {"stream exactly as long", 0, false},
      {"stream shorter", +40, true},
  };
  ScratchDir dir;
  for (const Case& c : kCases) {
    const std::string data = EqualSizeCandidate(c.extra_zeros);
    ASSERT_FALSE(data.empty());
    // The trace records the actual file and stream sizes, so a failing row shows which side of
    // equality it landed on.
    SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(data.size()) + " bytes, stream " +
                 std::to_string(CompressEntry(reinterpret_cast<const uint8_t*>(data.data()),
                                              data.size(), kDefaultLevel)
                                    .size()));
    WriteFile(dir / "f.bin", data);
    // Both the workers and the writer's own thread decide.
    for (int threads : {1, 2}) {
      PackSettings settings;
      settings.threads = threads;
      // The input is built by hand, with the claimed size equal to the real one so that the size
      // check passes.
      PackArchive(SystemPackPlatform(), {{"f.bin", (dir / "f.bin").native(), data.size()}},
                  (dir / "out.res").native(), settings);
      const auto entries = ReadArchive(ReadFile(dir / "out.res"));
      ASSERT_EQ(entries.size(), 1u);
      // Equal lengths must count as stored: only a strictly shorter stream is kept compressed.
      EXPECT_EQ(entries[0].packed_size < entries[0].unpacked_size, c.compressed);
      EXPECT_EQ(entries[0].contents, data);
    }
  }
}

TEST(PackArchiveTest, StoreOptionsKeepMatchingFilesStored) {
  ScratchDir dir;
  WriteFile(dir / "in/music/theme.ogg", RepetitiveText(5000));
  WriteFile(dir / "in/text/intro.txt", RepetitiveText(5000));
  struct Case {
    std::vector<std::string> options;
    bool ogg_compressed;
    bool txt_compressed;
  };
  // "-0" stores every file, and "*.OGG" matches "theme.ogg" despite the letter case. "intro.*"
  // matches the file intro.txt, and "*.tx" does not match ".txt", so both files stay compressed
  // under "-9".
  const Case kCases[] = {
      {{}, true, true},
      {{"-0"}, false, false},
      {{"--store", "*.OGG"}, false, true},
      {{"--store=*.ogg", "--store", "intro.*"}, false, false},
      {{"-9", "--store", "*.tx"}, true, true},  // the name's extension is longer
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = {"create"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // "-C" makes "in" the base and "." packs its contents, giving "music\\theme.ogg" then
    // "text\\intro.txt" in byte order.
    args.insert(args.end(), {(dir / "out.res").native(), "-C", (dir / "in").native(), "."});
    SCOPED_TRACE(::testing::PrintToString(c.options));
    // Each case starts without an archive at the output path.
    fs::remove(dir / "out.res");
    const ProgramResult result = RunPack(args);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto entries = ReadArchive(ReadFile(dir / "out.res"));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "music\\theme.ogg");
    // Both files hold the same repetitive text, so only a store option or level can make one of
    // them stay stored.
    EXPECT_EQ(entries[0].packed_size < entries[0].unpacked_size, c.ogg_compressed);
    EXPECT_EQ(entries[1].packed_size < entries[1].unpacked_size, c.txt_compressed);
    EXPECT_EQ(entries[1].contents, RepetitiveText(5000));
  }
}

TEST(PackArchiveTest, SizeLimitsAllowUpTo4GiBMinusOne) {
  const uint64_t kLimit = 0xFFFFFFFF;
  // The 4 GiB - 1 limit covers the whole archive: the header and the directory record of "a" count
  // against it, not only the data.
  const uint64_t overhead = kHeaderSize + RecordSizeFor("a");
  // A file of kLimit - overhead bytes makes the archive exactly 0xFFFFFFFF bytes long, which is
  // allowed; one byte more is refused.
  EXPECT_NO_THROW(CheckSizeLimits({{"a", "a", kLimit - overhead}}));
  EXPECT_THROW(CheckSizeLimits({{"a", "a", kLimit - overhead + 1}}), PackError);
  EXPECT_THROW(CheckSizeLimits({{"a", "a", kLimit + 1}}), PackError);
  // Each half is 0x7FFFFFFF bytes, so together they are 0xFFFFFFFE; with the header and two
  // records added, the total passes the limit even though each file alone fits.
  EXPECT_THROW(CheckSizeLimits({{"a", "a", kLimit / 2}, {"b", "b", kLimit / 2}}), PackError);
}

// Refusals happen before anything is written: no archive and no temporary
// file appear, and an archive already there keeps its bytes, even where
// --force would let it be replaced.
TEST(PackArchiveTest, RefusalsLeaveNothingBehind) {
  ScratchDir dir;
  WriteFile(dir / "good/a.txt", "a");
  WriteFile(dir / "badname/x\\y.txt", "x");
  WriteFile(dir / "huge/placeholder", "");
  // 1 << 32 is exactly 4 GiB, one byte past the largest allowed entry.
  fs::resize_file(dir / "huge/placeholder", uint64_t{1} << 32);  // sparse
  WriteFile(dir / "two/one", "");
  // 5 << 29 bytes is 2.5 GiB, so the two files together make 5 GiB, past the archive limit
  // although each file is within the entry limit.
  fs::resize_file(dir / "two/one", uint64_t{5} << 29);  // 2.5 GiB each, sparse
  WriteFile(dir / "two/two", "");
  fs::resize_file(dir / "two/two", uint64_t{5} << 29);
  fs::create_directories(dir / "out/in_the_way.res");
  WriteFile(dir / "out/old.res", "the old archive");
  struct Case {
    std::string source;
    std::string archive;
    std::string message;
  };
  // Each refusal is run once into a new name and, where it matters, once into "old.res", to show
  // that --force does not let a refused run touch an existing archive. "in_the_way.res" is a
  // directory and "no/such" does not exist, so neither can be created.
  const Case kCases[] = {
      {"badname", "new.res", "would be read back as a directory separator"},
      {"badname", "old.res", "would be read back as a directory separator"},
      {"huge", "new.res", "an entry must be smaller than 4 GiB"},
      {"huge", "old.res", "an entry must be smaller than 4 GiB"},
      {"two", "new.res", "past the 4 GiB limit"},
      {"good", "in_the_way.res", "cannot create"},
      {"good", "no/such/dir.res", "cannot create"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.source + " into " + c.archive);
    const ProgramResult result =
        RunPack({"create", "--force", (dir / "out" / c.archive).native(), (dir / c.source).native()});
    EXPECT_EQ(result.exit_code, 2);
    // rfind with position 0 checks only for a prefix: the message must start with the program
    // name.
    EXPECT_EQ(result.err.rfind("quenvadrix-pack: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    // Only the two names made beforehand may be present, so neither a new archive nor a leftover
    // temporary file is allowed.
    EXPECT_EQ(ListDirectory(dir / "out"), (std::vector<std::string>{"in_the_way.res", "old.res"}));
    EXPECT_EQ(ReadFile(dir / "out/old.res"), "the old archive");
  }
}

TEST(PackArchiveTest, ReplacesAnExistingArchiveOnSuccess) {
  ScratchDir dir;
  WriteFile(dir / "in/a.txt", "new contents");
  WriteFile(dir / "out.res", "the old archive");
  const ProgramResult result =
      RunPack({"create", "--force", (dir / "out.res").native(), (dir / "in").native()});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // The summary counts 12 bytes, the length of "new contents"; the entry is stored, so "0
  // compressed".
  EXPECT_EQ(result.out, (dir / "out.res").native() +
                            ": 1 entry (0 compressed), 12 bytes packed into 53\n");
  const auto entries = ReadArchive(ReadFile(dir / "out.res"));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "in\\a.txt");
  EXPECT_EQ(entries[0].contents, "new contents");
  // The listing also shows that no temporary file stays next to the archive after it has been
  // replaced.
  EXPECT_EQ(ListDirectory(dir.path()), (std::vector<std::string>{"in", "out.res"}));
}

// The size taken when the tree was read is the size written in the
// directory, so a file that changes before it is packed fails the run
// rather than giving an entry whose data do not match its sizes. The
// failure comes while the new archive is written: an archive it was to
// replace keeps its bytes.
TEST(PackArchiveTest, FileThatChangedSizeFailsTheRun) {
  ScratchDir dir;
  // kPieceSize + 100000 bytes splits into one full piece and a 100000-byte piece, so the size
  // mismatch shows up after the file has been read in pieces.
  const std::string text = RepetitiveText(kPieceSize + 100000);  // two pieces
  WriteFile(dir / "f.txt", text);
  const std::string old = "the old archive, which the failed run leaves alone";
  for (const bool replacing : {false, true}) {
    // Claiming one byte fewer and one byte more than the real size covers a file that grew and a
    // file that shrank.
    for (uint64_t claimed : {text.size() - 1, text.size() + 1}) {
      // Level 0 stores and level 6 compresses, so both ways of writing the data meet the changed
      // size.
      for (int level : {0, 6}) {
        for (int threads : {1, 2}) {
          SCOPED_TRACE(std::string(replacing ? "replacing, " : "") + "claimed " +
                       std::to_string(claimed) + ", level " + std::to_string(level) +
                       ", threads " + std::to_string(threads));
          // The old archive is rewritten before each row so that every row checks the same bytes.
          if (replacing) WriteFile(dir / "out.res", old);
          PackSettings settings;
          settings.level = level;
          settings.threads = threads;
          settings.force = replacing;
          try {
            PackArchive(SystemPackPlatform(), {{"f.txt", (dir / "f.txt").native(), claimed}},
                        (dir / "out.res").native(), settings);
            // Reached only if PackArchive returns normally, which this test counts as a failure.
            ADD_FAILURE() << "not refused";
          } catch (const PackError& error) {
            EXPECT_NE(std::string(error.what()).find("changed size while it was being packed"),
                      std::string::npos)
                << error.what();
          }
          if (replacing) {
            EXPECT_EQ(ListDirectory(dir.path()), (std::vector<std::string>{"f.txt", "out.res"}));
            EXPECT_EQ(ReadFile(dir / "out.res"), old);
          } else {
            // Without an archive to replace, the failed run must not leave a partial archive or a
            // temporary file.
            EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"f.txt"});
          }
        }
      }
    }
  }
}

// What stands at an input's path when it is read may no longer be what the
// scan found: anything but a regular file is refused on what was opened,
// without waiting for a writer of a pipe. The packing runs in a child so
// that a hang fails the row instead of the suite.
TEST(PackArchiveTest, InputSwappedAfterTheScanIsRefusedWithoutWaiting) {
  ScratchDir dir;
  WriteFile(dir / "a.txt", "a");
  WriteFile(dir / "real.txt", "data!");
  // A FIFO opened for reading blocks until some writer opens it, so an input that waited on it
  // would hang.
  mkfifo((dir / "fifo").c_str(), 0644);
  fs::create_directories(dir / "directory");
  // The link is relative and resolves inside the same directory to "fifo".
  fs::create_symlink("fifo", dir / "link_to_fifo");
  for (const char* swapped : {"fifo", "link_to_fifo", "directory"}) {
    SCOPED_TRACE(swapped);
    // Each swapped kind runs in its own child process, which the parent watches with a deadline.
    const pid_t pid = fork();
    if (pid == 0) {
      try {
        // "a.txt" comes first and is a regular file, so the refusal is reached only at the second
        // input, after packing has begun.
        PackArchive(SystemPackPlatform(), {{"a.txt", (dir / "a.txt").native(), 1}, {"b.txt", (dir / swapped).native(), 5}},
                    (dir / "out.res").native(), PackSettings{});
      } catch (const PackError& error) {
        const std::string text = error.what();
        // _exit skips atexit handlers and static destructors, so the child cannot run the parent's
        // test teardown. Exit 0 means the error mentioned both "cannot " and the swapped path.
        _exit(text.find("cannot ") != std::string::npos &&
                      text.find(swapped) != std::string::npos
                  ? 0
                  : 2);
      }
      _exit(3);  // packed
    }
    int status = 0;
    bool hung = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // WNOHANG lets the parent check the clock every 10 ms and give up after 30 seconds.
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        // The killed child is reaped with a blocking waitpid, so no zombie outlives the row.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the packer still waits on what stands at the input's path";
        hung = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!hung) {
      // 2: refused for another reason; 3: packed; a signal: the child crashed.
      EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
      if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), 0);
      }
    }
    // Whatever way the child ended, no archive may exist.
    EXPECT_FALSE(fs::exists(dir / "out.res"));
  }
}

TEST(PackArchiveTest, ArchiveInsideItsOwnTreeIsLeftOut) {
  ScratchDir dir;
  WriteFile(dir / "tree/a.txt", "a");
  // The old archive sits inside the tree being packed and is also the target, so without leaving
  // it out the new archive would include the file it replaces.
  WriteFile(dir / "tree/data.res", "the previous archive");
  const ProgramResult result =
      RunPack({"create", "--force", (dir / "tree/data.res").native(), (dir / "tree").native()});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.err.find("warning: leaving out"), std::string::npos) << result.err;
  // The single entry shows that data.res was left out, not packed as an entry of itself.
  const auto entries = ReadArchive(ReadFile(dir / "tree/data.res"));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "tree\\a.txt");
}

TEST(PackArchiveTest, EmptyInputIsAnErrorUnlessAllowed) {
  ScratchDir dir;
  fs::create_directories(dir / "empty");
  const ProgramResult refused =
      RunPack({"create", (dir / "e.res").native(), (dir / "empty").native()});
  // Exit 2 is the code for a run refused before anything is written.
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_NE(refused.err.find("no files to pack; nothing was written"), std::string::npos)
      << refused.err;
  EXPECT_FALSE(fs::exists(dir / "e.res"));
  ASSERT_EQ(RunPack({"create", "--allow-empty", (dir / "e.res").native(),
                     (dir / "empty").native()})
                .exit_code,
            0);
  const std::string archive = ReadFile(dir / "e.res");
  // With --allow-empty the archive is these 16 bytes exactly and holds no entries.
  EXPECT_EQ(archive, std::string("ZWR4\x10\0\0\0\0\0\0\0\0\0\0\0", 16));
}

// Problems stop the run before anything is written (exit 2); --skip-bad
// packs the rest and exits with 1; both report every problem.
TEST(PackArchiveTest, ProblemsAreAllReportedThenNothingOrTheRestIsPacked) {
  ScratchDir dir;
  WriteFile(dir / "tree/good.txt", RepetitiveText(3000));
  WriteFile(dir / "tree/x\\y.txt", "backslash");
  fs::create_symlink("nowhere", dir / "tree/dangling");
  ASSERT_EQ(mkfifo((dir / "tree/fifo").c_str(), 0644), 0);
  const std::string archive = (dir / "out.res").native();
  const std::string tree = (dir / "tree").native();
  const std::vector<std::string> kProblems = {
      "quenvadrix-pack: \"" + tree + "/x\\y.txt\": it holds a \"\\\"",
      "quenvadrix-pack: \"" + tree + "/dangling\": it is a link to nothing",
      "quenvadrix-pack: \"" + tree + "/fifo\": it is not a regular file or directory",
      "quenvadrix-pack: \"" + (dir / "absent").native() + "\": no such file or directory",
  };
  // The missing path "absent" adds a fourth problem alongside the three found inside the tree.
  const ProgramResult stopped = RunPack({"create", archive, tree, (dir / "absent").native()});
  EXPECT_EQ(stopped.exit_code, 2);
  for (const std::string& problem : kProblems) {
    EXPECT_NE(stopped.err.find(problem), std::string::npos) << problem << "\n" << stopped.err;
  }
  // Four problems: the backslash name, the dangling link, the FIFO, and the missing path.
  EXPECT_NE(stopped.err.find("4 problems; nothing was written"), std::string::npos);
  EXPECT_EQ(stopped.out, "");
  // Nothing at all is written on exit 2: no archive and no temporary file.
  EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"tree"});

  const ProgramResult skipped =
      RunPack({"create", "--skip-bad", archive, tree, (dir / "absent").native()});
  // Exit 1 marks a run that wrote an archive but left files out.
  EXPECT_EQ(skipped.exit_code, 1);
  for (const std::string& problem : kProblems) {
    EXPECT_NE(skipped.err.find(problem), std::string::npos) << problem << "\n" << skipped.err;
  }
  EXPECT_NE(skipped.err.find("4 files were left out"), std::string::npos) << skipped.err;
  const auto entries = ReadArchive(ReadFile(archive));
  // Only good.txt can be packed, so it is the whole archive.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "tree\\good.txt");
  EXPECT_EQ(entries[0].contents, RepetitiveText(3000));
}

// A link at the archive's path is followed; the archive replaced keeps its
// permission bits; a read-only one is replaced only with --force.
TEST(PackArchiveTest, ReplacingFollowsLinksAndKeepsPermissions) {
  ScratchDir dir;
  WriteFile(dir / "in/a.txt", "new");
  const std::string in = (dir / "in").native();
  // Reads the archive at a path, following any link, and returns its entry names in archive order.
  auto entry_names = [](const fs::path& path) {
    std::vector<std::string> names;
    for (const auto& entry : ReadArchive(ReadFile(path))) names.push_back(entry.name);
    return names;
  };
  const std::vector<std::string> kNew = {"in\\a.txt"};

  WriteFile(dir / "kept.res", "old");
  // 0640 differs from the usual default mode, so keeping it shows that the mode was copied over
  // and not newly applied.
  fs::permissions(dir / "kept.res", fs::perms(0640));
  ASSERT_EQ(RunPack({"create", "--force", (dir / "kept.res").native(), in}).exit_code, 0);
  EXPECT_EQ(entry_names(dir / "kept.res"), kNew);
  EXPECT_EQ(fs::status(dir / "kept.res").permissions(), fs::perms(0640));

  WriteFile(dir / "real/target.res", "old");
  // "link.res" points at an existing archive, and "dangling.res" points at "real/new.res", which
  // does not exist yet.
  fs::create_symlink("real/target.res", dir / "link.res");
  fs::create_symlink("real/new.res", dir / "dangling.res");
  for (const char* link : {"link.res", "dangling.res"}) {
    SCOPED_TRACE(link);
    const ProgramResult result = RunPack({"create", "--force", (dir / link).native(), in});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // The link itself must stay a link: the new archive is written at its target, not in place of
    // the link.
    EXPECT_TRUE(fs::is_symlink(dir / link));
    EXPECT_EQ(entry_names(dir / link), kNew);
  }
  // The dangling link's target was created, and no temporary file was left in the target's
  // directory.
  EXPECT_EQ(ListDirectory(dir / "real"), (std::vector<std::string>{"new.res", "target.res"}));

  WriteFile(dir / "locked.res", "the old archive");
  // The read-only file holds "the old archive", which is not an archive, so without --force the
  // refusal names it as a non-archive.
  fs::permissions(dir / "locked.res", fs::perms(0444));
  const ProgramResult refused = RunPack({"create", (dir / "locked.res").native(), in});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_NE(refused.err.find("exists and is not an archive; use --force to replace it"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(ReadFile(dir / "locked.res"), "the old archive");
  ASSERT_EQ(RunPack({"create", "--force", (dir / "locked.res").native(), in}).exit_code, 0);
  EXPECT_EQ(entry_names(dir / "locked.res"), kNew);
  // After the forced replacement the file keeps mode 0444.
  EXPECT_EQ(fs::status(dir / "locked.res").permissions(), fs::perms(0444));
}

// A run killed while it writes a large file leaves nothing that the next
// run packs: the folder is packed again, into itself, and the archive holds
// exactly the folder's files. What killed runs left beside the archive is
// removed; one elsewhere in the folder packed is left out.
TEST(PackArchiveTest, KilledRunLeavesNothingTheNextRunPacks) {
  ScratchDir dir;
  const fs::path tree = dir / "tree";
  // 40 << 20 is 40 MiB of random data, which gives the watcher time to kill the child partway
  // through.
  WriteFile(tree / "big.bin", RandomBytes(40 << 20, 5));
  WriteFile(tree / "small.txt", RepetitiveText(1000));
  // What a run on a file system without nameless files would leave.
  WriteFile(tree / (std::string(kTempFilePrefix) + "stale01"), "left by a killed run");
  WriteFile(tree / "sub" / (std::string(kTempFilePrefix) + "stale02"), "left by a killed run");
  const std::string archive = (tree / "data.res").native();

  // O_CLOEXEC keeps this descriptor from leaking into other children; the child still gets it as
  // its standard output and error.
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = testing::StartChild(
      {QV_PACK_BINARY, "create", "-9", "-j1", archive, tree.native() + "/"}, dir.path(), null,
      null);
  close(null);
  // Killed once a few MiB of the archive are written.
  const bool killed =
      pack_testing::KillWhen(pid, [&] {
        // big.bin, which the child reads, is left out of the measure, so the size is that of the
        // file being written; 4u << 20 is 4 MiB.
        return pack_testing::OpenFileSizeOf(pid, tree, {tree / "big.bin"}) > (4u << 20);
      });
  const int exit_code = testing::WaitExit(pid);
  // Both conditions are needed: the watcher must have sent the kill, and the child must have ended
  // by that signal rather than by finishing.
  ASSERT_TRUE(killed && exit_code == testing::kKilledBySignal) << "the run ended before it could be killed";
  // A killed run leaves no archive at the target path.
  EXPECT_FALSE(fs::exists(archive));

  const ProgramResult again = RunPack({"create", archive, tree.native() + "/"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  // The whole of standard error is this one warning: stale01 is removed without a word, and
  // stale02 is reported and left out.
  EXPECT_EQ(again.err, "quenvadrix-pack: warning: leaving out \"" + tree.native() + "/sub/" +
                           kTempFilePrefix + "stale02\": a temporary file of a stopped "
                           "quenvadrix-pack run\n");
  EXPECT_FALSE(fs::exists(tree / (std::string(kTempFilePrefix) + "stale01")));
  std::vector<std::string> names;
  for (const auto& entry : ReadArchive(ReadFile(archive))) names.push_back(entry.name);
  // The trailing "/" leaves names without "tree\\", and neither data.res nor any stale file
  // appears among the entries.
  EXPECT_EQ(names, (std::vector<std::string>{"big.bin", "small.txt"}));
}

// Past a file size limit every command that writes ends the run naming the
// file and the system's words, exit 2, and leaves nothing half-written: no
// temporary file, the old archive as it was. (The limit's signal would end
// the process without a word.)
TEST(PackArchiveTest, FileSizeLimitEndsTheRunNamingTheFile) {
  struct Row {
    const char* what;
    std::vector<std::string> args;
    std::string err;  // the whole of standard error
  };
  // 3 MiB of random data is past the child's 1,000,000-byte file size limit, whether it is written
  // stored or compressed.
  const std::string big = RandomBytes(3 << 20, 8);
  ArchiveWriter small_writer;
  // Stored entries keep the archives' sizes predictable: big.res holds the 3 MiB unchanged, so
  // extracting it has to write past the limit.
  small_writer.AddFile("small.txt", "small", ArchiveWriter::Method::kStore);
  const std::string small_archive = small_writer.Finish();
  ArchiveWriter big_writer;
  big_writer.AddFile("big.bin", big, ArchiveWriter::Method::kStore);
  const std::string big_archive = big_writer.Finish();
  const Row rows[] = {
      {"create",
       {"create", "new.res", "big.bin"},
       "quenvadrix-pack: cannot write \"new.res\": File too large\n"},
      {"update",
       {"update", "s.res", "big.bin"},
       "quenvadrix-pack: cannot write \"s.res\": File too large\n"},
      {"extract",
       {"x", "-C", "out", "big.res"},
       "quenvadrix-pack: cannot write \"big.bin\" in \"out\": File too large; stopped\n"},
  };
  // The limit applies only to the child, so the test process can still write its own files.
  testing::ChildLimits limits;
  limits.file_size = 1000000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A fresh directory for each row keeps one command's output from affecting the next.
    ScratchDir dir;
    WriteFile(dir / "big.bin", big);
    WriteFile(dir / "s.res", small_archive);
    WriteFile(dir / "big.res", big_archive);
    fs::create_directories(dir / "out");
    std::vector<std::string> command = {QV_PACK_BINARY};
    command.insert(command.end(), row.args.begin(), row.args.end());
    const testing::ChildResult result = testing::RunChild(
        command, dir.path(), {}, -1, testing::kChildTimeLimit, limits);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.err, row.err);
    // Nothing new beside them, no temporary file (whose names are hidden
    // ones) included.
    EXPECT_EQ(ListDirectory(dir.path()),
              (std::vector<std::string>{"big.bin", "big.res", "out", "s.res"}));
    // Extraction stops without leaving a partial big.bin in "out".
    EXPECT_TRUE(fs::is_empty(dir / "out"));
    // update refused its write, so s.res must keep its original bytes.
    EXPECT_EQ(ReadFile(dir / "s.res"), small_archive);
    EXPECT_EQ(ReadFile(dir / "big.res"), big_archive);
  }
}

}  // namespace
}  // namespace qv
