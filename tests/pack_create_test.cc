// "create": input collection, the archive written, limits and failures.
#include <zlib.h>

#include <gtest/gtest.h>

#include "archive/archive_writer.h"
#include "pack/archive_packer.h"
#include "pack/input_scan.h"
#include "pack/pack_error.h"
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

std::vector<std::string> Names(const std::vector<InputFile>& inputs) {
  std::vector<std::string> names;
  for (const InputFile& input : inputs) names.push_back(input.name);
  return names;
}

TEST(PackCollectTest, NamesAreRelativeToEachPathsParentAndSortedBytewise) {
  ScratchDir dir;
  WriteFile(dir / "in/game/b.txt", "b");
  WriteFile(dir / "in/game/sub/deep/c.txt", "c");
  WriteFile(dir / "in/game/B.txt", "B");
  WriteFile(dir / "in/game/\xFF raw.bin", "ff");  // sorts after every ASCII name
  WriteFile(dir / "in/game/empty.txt", "");
  fs::create_directories(dir / "in/game/nothing/inside");
  WriteFile(dir / "in/readme.txt", "r");
  std::vector<std::string> warnings;

  const auto whole = CollectInputs({"game", "readme.txt"}, (dir / "in").native(), &warnings);
  EXPECT_EQ(Names(whole),
            (std::vector<std::string>{"game\\B.txt", "game\\b.txt", "game\\empty.txt",
                                      "game\\sub\\deep\\c.txt", "game\\\xFF raw.bin",
                                      "readme.txt"}));
  EXPECT_EQ(whole[0].size, 1u);
  EXPECT_EQ(whole[0].path, (dir / "in/game/B.txt").native());

  // A trailing "/" (or ".") packs a directory's contents.
  const std::vector<std::string> contents = {"B.txt", "b.txt", "empty.txt", "sub\\deep\\c.txt",
                                             "\xFF raw.bin"};
  EXPECT_EQ(Names(CollectInputs({(dir / "in/game/").native()}, "", &warnings)), contents);
  EXPECT_EQ(Names(CollectInputs({"."}, (dir / "in/game").native(), &warnings)), contents);
  EXPECT_TRUE(warnings.empty());
}

TEST(PackCollectTest, RefusesWhatCannotBePackedFaithfully) {
  ScratchDir dir;
  WriteFile(dir / "one/x.txt", "1");
  WriteFile(dir / "two/one/x.txt", "2");
  WriteFile(dir / "slash/a\\b.txt", "backslash in a file name");
  WriteFile(dir / "slashdir/a\\b/c.txt", "backslash in a directory name");
  WriteFile(dir / "file.txt", "f");
  struct Case {
    std::vector<std::string> paths;
    std::string message;
  };
  const Case kCases[] = {
      {{"one", "two/one"}, "two inputs give the entry name \"one\\x.txt\""},
      {{"slash"}, "would be read back as a directory separator"},
      {{"slashdir"}, "would be read back as a directory separator"},
      {{"missing"}, "cannot find \"missing\""},
      {{"file.txt/"}, "is not a directory"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.paths.front());
    std::vector<std::string> warnings;
    try {
      CollectInputs(c.paths, dir.path().native(), &warnings);
      ADD_FAILURE() << "not refused";
    } catch (const PackError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

TEST(PackCollectTest, LinksToDirectoriesAreSkippedWithAWarning) {
  ScratchDir dir;
  WriteFile(dir / "tree/real/a.txt", "a");
  fs::create_directory_symlink(dir / "tree", dir / "tree/loop");
  fs::create_symlink(dir / "tree/real/a.txt", dir / "tree/link.txt");
  std::vector<std::string> warnings;
  const auto inputs = CollectInputs({"tree"}, dir.path().native(), &warnings);
  EXPECT_EQ(Names(inputs), (std::vector<std::string>{"tree\\link.txt", "tree\\real\\a.txt"}));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("loop"), std::string::npos);
}

// A tree of many files of every kind, for comparing archives.
void MakeMixedTree(const fs::path& root) {
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    WriteFile(root / ("dir" + std::to_string(i % 3)) / ("text" + n + ".txt"),
              RepetitiveText(static_cast<size_t>(100 + 997 * i)));
    WriteFile(root / ("bin" + n + ".dat"), RandomBytes(static_cast<size_t>(50 * i), i));
  }
  WriteFile(root / "big.txt", RepetitiveText(300000));
  WriteFile(root / "big.bin", RandomBytes(200000, 99));
}

TEST(PackArchiveTest, SameTreeGivesTheSameBytesWhateverTheThreadsAndBuffering) {
  ScratchDir dir;
  MakeMixedTree(dir / "tree");
  const auto inputs = [&] {
    std::vector<std::string> warnings;
    return CollectInputs({(dir / "tree").native()}, "", &warnings);
  }();
  PackSettings one_thread;
  one_thread.threads = 1;
  PackArchive(inputs, (dir / "first.res").native(), one_thread);
  const std::string first = ReadFile(dir / "first.res");

  PackSettings two_threads;
  two_threads.threads = 2;
  PackSettings streamed = two_threads;  // every file through the writer
  streamed.in_memory_limit = 0;
  PackSettings small_window = two_threads;  // workers wait on the writer
  small_window.in_memory_limit = 3000;
  for (const PackSettings* settings : {&one_thread, &two_threads, &streamed, &small_window}) {
    PackArchive(inputs, (dir / "again.res").native(), *settings);
    EXPECT_EQ(ReadFile(dir / "again.res"), first)
        << "threads " << settings->threads << ", in-memory limit " << settings->in_memory_limit;
  }

  const auto entries = ReadArchive(first);
  ASSERT_EQ(entries.size(), inputs.size());
  size_t compressed = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].name, inputs[i].name);
    EXPECT_EQ(entries[i].contents, ReadFile(inputs[i].path)) << entries[i].name;
    if (entries[i].packed_size < entries[i].unpacked_size) ++compressed;
  }
  // Text compresses; random bytes and empty files stay stored.
  EXPECT_EQ(compressed, 41u);
}

// Zero bytes after random ones: each zero adds a byte to the file but next
// to nothing to its zlib stream, so some count makes the two lengths equal.
std::string EqualSizeCandidate(int extra_zeros) {
  std::string data = RandomBytes(3000, 7);
  for (size_t zeros = 0; zeros < 200; ++zeros) {
    std::string candidate = data + std::string(zeros, '\0');
    const size_t compressed = CompressZlib(candidate, kDefaultLevel).size();
    if (compressed == candidate.size()) {
      return data + std::string(static_cast<size_t>(static_cast<int>(zeros) + extra_zeros), '\0');
    }
  }
  ADD_FAILURE() << "no file whose zlib stream is exactly its length";
  return "";
}

TEST(PackArchiveTest, FileWhoseStreamIsExactlyItsLengthIsStored) {
  struct Case {
    const char* what;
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
    SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(data.size()) + " bytes, stream " +
                 std::to_string(CompressZlib(data, kDefaultLevel).size()));
    WriteFile(dir / "f.bin", data);
    // Both the workers' path and the streaming path decide.
    for (uint64_t in_memory_limit : {uint64_t{1} << 20, uint64_t{0}}) {
      PackSettings settings;
      settings.in_memory_limit = in_memory_limit;
      PackArchive({{"f.bin", (dir / "f.bin").native(), data.size()}},
                  (dir / "out.res").native(), settings);
      const auto entries = ReadArchive(ReadFile(dir / "out.res"));
      ASSERT_EQ(entries.size(), 1u);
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
  const Case kCases[] = {
      {{}, true, true},
      {{"-0"}, false, false},
      {{"--store", "*.OGG"}, false, true},
      {{"--store=*.ogg", "--store", "text/*"}, false, false},
      {{"-9", "--store", "in/*.txt"}, true, true},  // "in" is not part of any name
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = {"create"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {(dir / "out.res").native(), "-C", (dir / "in").native(), "."});
    SCOPED_TRACE(::testing::PrintToString(c.options));
    const ProgramResult result = RunPack(args);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto entries = ReadArchive(ReadFile(dir / "out.res"));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "music\\theme.ogg");
    EXPECT_EQ(entries[0].packed_size < entries[0].unpacked_size, c.ogg_compressed);
    EXPECT_EQ(entries[1].packed_size < entries[1].unpacked_size, c.txt_compressed);
    EXPECT_EQ(entries[1].contents, RepetitiveText(5000));
  }
}

TEST(PackArchiveTest, SizeLimitsAllowUpTo4GiBMinusOne) {
  const uint64_t kLimit = 0xFFFFFFFF;
  const uint64_t overhead = kHeaderSize + RecordSizeFor("a");
  EXPECT_NO_THROW(CheckSizeLimits({{"a", "a", kLimit - overhead}}));
  EXPECT_THROW(CheckSizeLimits({{"a", "a", kLimit - overhead + 1}}), PackError);
  EXPECT_THROW(CheckSizeLimits({{"a", "a", kLimit + 1}}), PackError);
  EXPECT_THROW(CheckSizeLimits({{"a", "a", kLimit / 2}, {"b", "b", kLimit / 2}}), PackError);
}

// Refusals happen before anything is written: no archive and no temporary
// file appear, and an archive already there keeps its bytes.
TEST(PackArchiveTest, RefusalsLeaveNothingBehind) {
  ScratchDir dir;
  WriteFile(dir / "good/a.txt", "a");
  WriteFile(dir / "badname/x\\y.txt", "x");
  WriteFile(dir / "huge/placeholder", "");
  fs::resize_file(dir / "huge/placeholder", uint64_t{1} << 32);  // sparse
  WriteFile(dir / "two/one", "");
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
        RunPack({"create", (dir / "out" / c.archive).native(), (dir / c.source).native()});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err.rfind("quenvadrix-pack: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(ListDirectory(dir / "out"), (std::vector<std::string>{"in_the_way.res", "old.res"}));
    EXPECT_EQ(ReadFile(dir / "out/old.res"), "the old archive");
  }
}

TEST(PackArchiveTest, ReplacesAnExistingArchiveOnSuccess) {
  ScratchDir dir;
  WriteFile(dir / "in/a.txt", "new contents");
  WriteFile(dir / "out.res", "the old archive");
  const ProgramResult result = RunPack({"create", (dir / "out.res").native(), (dir / "in").native()});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, (dir / "out.res").native() +
                            ": 1 entry (0 compressed), 12 bytes packed into 53\n");
  const auto entries = ReadArchive(ReadFile(dir / "out.res"));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "in\\a.txt");
  EXPECT_EQ(entries[0].contents, "new contents");
  EXPECT_EQ(ListDirectory(dir.path()), (std::vector<std::string>{"in", "out.res"}));
}

// The size taken when the tree was read is the size written in the
// directory, so a file that changes before it is packed fails the run
// rather than giving an entry whose data do not match its sizes.
TEST(PackArchiveTest, FileThatChangedSizeFailsTheRun) {
  ScratchDir dir;
  const std::string text = RepetitiveText(100000);
  WriteFile(dir / "f.txt", text);
  for (uint64_t claimed : {text.size() - 1, text.size() + 1}) {
    for (int level : {0, 6}) {
      for (uint64_t in_memory_limit : {uint64_t{1} << 20, uint64_t{0}}) {
        SCOPED_TRACE("claimed " + std::to_string(claimed) + ", level " + std::to_string(level) +
                     ", in-memory limit " + std::to_string(in_memory_limit));
        PackSettings settings;
        settings.level = level;
        settings.in_memory_limit = in_memory_limit;
        try {
          PackArchive({{"f.txt", (dir / "f.txt").native(), claimed}}, (dir / "out.res").native(),
                      settings);
          ADD_FAILURE() << "not refused";
        } catch (const PackError& error) {
          EXPECT_NE(std::string(error.what()).find("changed size while it was being packed"),
                    std::string::npos)
              << error.what();
        }
        EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"f.txt"});
      }
    }
  }
}

TEST(PackArchiveTest, ArchiveInsideItsOwnTreeIsLeftOut) {
  ScratchDir dir;
  WriteFile(dir / "tree/a.txt", "a");
  WriteFile(dir / "tree/data.res", "the previous archive");
  const ProgramResult result =
      RunPack({"create", (dir / "tree/data.res").native(), (dir / "tree").native()});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.err.find("warning: leaving out"), std::string::npos) << result.err;
  const auto entries = ReadArchive(ReadFile(dir / "tree/data.res"));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "tree\\a.txt");
}

TEST(PackArchiveTest, EmptyInputGivesTheSixteenByteArchive) {
  ScratchDir dir;
  fs::create_directories(dir / "empty");
  ASSERT_EQ(RunPack({"create", (dir / "e.res").native(), (dir / "empty").native()}).exit_code, 0);
  const std::string archive = ReadFile(dir / "e.res");
  EXPECT_EQ(archive, std::string("ZWR4\x10\0\0\0\0\0\0\0\0\0\0\0", 16));
}

}  // namespace
}  // namespace qv
