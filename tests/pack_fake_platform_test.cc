// The packer on the fake platform: the archive's temporary file and its
// move into place, and failures a real disk does not give on demand (a
// write or a move that fails, a directory that fails halfway through).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_pack_platform.h"
#include "pack/temp_file_name.h"
#include "pack_test_support.h"

namespace qv {
namespace {

using pack_testing::ProgramResult;
using pack_testing::ReadArchive;
using pack_testing::RunPack;
using testing::FakePackPlatform;

std::vector<std::string> EntryNames(const std::string& archive) {
  std::vector<std::string> names;
  for (const auto& entry : ReadArchive(archive)) names.push_back(entry.name);
  return names;
}

TEST(PackFakeTest, ArchiveIsWrittenUnderATemporaryNameAndMovedOverItsTarget) {
  FakePackPlatform fake;
  fake.AddFile("in/a.txt", "alpha");
  fake.AddFile("in/sub/b.txt", std::string(5000, 'b'));
  fake.AddFile("out/a.res", "the old archive");
  const ProgramResult result = RunPack({"create", "out/a.res", "in"}, fake.platform());
  ASSERT_EQ(result.exit_code, 0) << result.err;
  ASSERT_EQ(fake.temp_paths.size(), 1u);
  EXPECT_TRUE(fake.temp_paths[0].starts_with(std::string("out/") + kTempFilePrefix))
      << fake.temp_paths[0];
  EXPECT_FALSE(fake.pending_options[0].replace_read_only);
  EXPECT_EQ(fake.committed, std::vector<std::string>{"out/a.res"});
  EXPECT_EQ(fake.Names("out"), std::vector<std::string>{"a.res"});
  const auto entries = ReadArchive(fake.Find("out/a.res")->data);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "in\\a.txt");
  EXPECT_EQ(entries[0].contents, "alpha");
  EXPECT_EQ(entries[1].name, "in\\sub\\b.txt");
  EXPECT_EQ(entries[1].contents, std::string(5000, 'b'));
}

// Whatever step fails, the run says which and why, the old archive keeps
// its bytes and no temporary file is left.
TEST(PackFakeTest, FailureAtAnyStepKeepsTheOldArchive) {
  struct Case {
    const char* what;
    std::function<void(FakePackPlatform&)> arrange;
    std::vector<std::string> extra_args;
    std::string message;
    int exit_code = 1;
  };
  const Case kCases[] = {
      {"temporary file refused", [](FakePackPlatform& f) { f.create_fails = "Permission denied"; },
       {}, "cannot create \"out/a.res\": Permission denied"},
      {"write fails", [](FakePackPlatform& f) { f.write_fails_from = 0; }, {},
       "cannot write \"out/a.res\": No space left on device"},
      {"write fails at the directory", [](FakePackPlatform& f) { f.write_fails_from = 16; }, {},
       "cannot write \"out/a.res\": No space left on device"},
      {"write past a file size limit",
       [](FakePackPlatform& f) {
         f.write_fails_from = 16;
         f.past_size_limit = true;
       },
       {}, "cannot write \"out/a.res\": File too large", 2},
      {"putting it on disk fails",
       [](FakePackPlatform& f) { f.commit_fails = CommitFailure::kWrite; }, {},
       "cannot write \"out/a.res\": Input/output error"},
      {"the move fails", [](FakePackPlatform& f) { f.commit_fails = CommitFailure::kCreate; }, {},
       "cannot create \"out/a.res\": Permission denied"},
      {"an input cannot be read", [](FakePackPlatform& f) { f.read_fails_at["in/a.txt"] = 2; },
       {}, "cannot read \"in/a.txt\": Input/output error"},
      {"an input cannot be read, stored", [](FakePackPlatform& f) { f.read_fails_at["in/a.txt"] = 0; },
       {"-0"}, "cannot read \"in/a.txt\": Input/output error"},
      {"read-only without --force",
       [](FakePackPlatform& f) { f.AddFile("out/a.res", "the old archive", true); }, {},
       "not replacing \"out/a.res\": it is read-only (use --force to replace it)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    FakePackPlatform fake;
    fake.AddFile("in/a.txt", "alpha alpha alpha alpha");
    fake.AddFile("out/a.res", "the old archive");
    c.arrange(fake);
    std::vector<std::string> args = {"create"};
    args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
    args.insert(args.end(), {"out/a.res", "in"});
    const ProgramResult result = RunPack(args, fake.platform());
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.err, "quenvadrix-pack: " + c.message + "\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(fake.Find("out/a.res")->data, "the old archive");
    EXPECT_EQ(fake.Names("out"), std::vector<std::string>{"a.res"});
    EXPECT_TRUE(fake.committed.empty());
  }
}

TEST(PackFakeTest, ForceReplacesAReadOnlyArchiveWhichStaysReadOnly) {
  FakePackPlatform fake;
  fake.AddFile("in/a.txt", "alpha");
  fake.AddFile("a.res", "the old archive", true);
  const ProgramResult result = RunPack({"create", "--force", "a.res", "in"}, fake.platform());
  ASSERT_EQ(result.exit_code, 0) << result.err;
  ASSERT_EQ(fake.pending_options.size(), 1u);
  EXPECT_TRUE(fake.pending_options[0].replace_read_only);
  EXPECT_EQ(EntryNames(fake.Find("a.res")->data), std::vector<std::string>{"in\\a.txt"});
  EXPECT_TRUE(fake.Find("a.res")->read_only);
}

// Names seen in the walk: what the listing could not hold, a temporary file
// of a stopped run, and a directory whose listing breaks off. The names
// given before the break stay.
TEST(PackFakeTest, WalkFindingsAreThePackersOwnWords) {
  FakePackPlatform fake;
  fake.AddFile("in/a.txt", "a");
  fake.AddFile("in/b.txt", "b");
  fake.AddFile("in/c.txt", "c");
  fake.AddFile(std::string("in/") + kTempFilePrefix + "abc", "half an archive");
  fake.AddFile("in/x/1.txt", "1");
  fake.AddFile("in/x/2.txt", "2");
  fake.AddFile("in/x/3.txt", "3");
  fake.AddFile("in/?.txt", "?");
  fake.outside_code_page.insert("?.txt");
  fake.listing_fails_after["in/x"] = 2;

  const ProgramResult refused = RunPack({"create", "a.res", "in"}, fake.platform());
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err,
            std::string("quenvadrix-pack: warning: leaving out \"in/") + kTempFilePrefix +
                "abc\": a temporary file of a stopped quenvadrix-pack run\n"
                "quenvadrix-pack: \"in/?.txt\": cannot read it: its name has characters that the "
                "ANSI code page (1252) cannot hold\n"
                "quenvadrix-pack: \"in/x\": cannot read the directory: Input/output error\n"
                "quenvadrix-pack: 2 problems; nothing was written (--skip-bad packs the other "
                "files)\n");
  EXPECT_EQ(fake.Find("a.res"), nullptr);
  EXPECT_TRUE(fake.temp_paths.empty());

  const ProgramResult skipped = RunPack({"create", "--skip-bad", "a.res", "in"}, fake.platform());
  EXPECT_EQ(skipped.exit_code, 1);
  ASSERT_NE(fake.Find("a.res"), nullptr);
  EXPECT_EQ(EntryNames(fake.Find("a.res")->data),
            (std::vector<std::string>{"in\\a.txt", "in\\b.txt", "in\\c.txt", "in\\x\\1.txt",
                                      "in\\x\\2.txt"}));
}

// Whole folders whose names the code page cannot hold: each is named once,
// and every file below it counts among those left out.
TEST(PackFakeTest, SkipBadCountsEveryFileOfAFolderItCannotRead) {
  FakePackPlatform fake;
  fake.AddFile("in/plain.txt", "p");
  for (int i = 0; i < 3; ++i) fake.AddFile("in/greek/" + std::to_string(i) + ".txt", "g");
  fake.AddFile("in/greek/deeper/x.txt", "g");
  for (int i = 0; i < 2; ++i) fake.AddFile("in/japanese/" + std::to_string(i) + ".txt", "j");
  fake.AddFile("in/one?.txt", "o");
  fake.outside_code_page = {"greek", "japanese", "one?.txt"};

  const ProgramResult skipped = RunPack({"create", "--skip-bad", "a.res", "in"}, fake.platform());
  EXPECT_EQ(skipped.exit_code, 1);
  const std::string cannot = "cannot read it: its name has characters that the ANSI code page "
                             "(1252) cannot hold";
  EXPECT_EQ(skipped.err, "quenvadrix-pack: \"in/greek\": " + cannot +
                             "; the 4 files in it are left out\n"
                             "quenvadrix-pack: \"in/japanese\": " + cannot +
                             "; the 2 files in it are left out\n"
                             "quenvadrix-pack: \"in/one?.txt\": " + cannot + "\n"
                             "quenvadrix-pack: 7 files were left out (see above)\n");
  ASSERT_NE(fake.Find("a.res"), nullptr);
  EXPECT_EQ(EntryNames(fake.Find("a.res")->data), std::vector<std::string>{"in\\plain.txt"});
}

// What stands where the archive is to be written, or is to be read from.
TEST(PackFakeTest, DestinationsAndSourcesThatAreNoArchive) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case kCases[] = {
      {{"create", "nowhere/a.res", "in"},
       "cannot create \"nowhere/a.res\": the directory \"nowhere\" does not exist"},
      {{"create", "in/a.txt/a.res", "in"},
       "cannot create \"in/a.txt/a.res\": \"in/a.txt\" is not a directory"},
      {{"create", "in", "in"}, "cannot create \"in\": it is a directory"},
      {{"create", "dev", "in"}, "cannot create \"dev\": it is not a regular file"},
      {{"create", "loop.res", "in"},
       "cannot create \"loop.res\": too many levels of symbolic links"},
      {{"create", "link.res", "in"},
       "not replacing \"link.res\" (a link to \"in/ro.res\"): it is read-only (use --force to "
       "replace it)"},
      {{"list", "nowhere/a.res"},
       "cannot open \"nowhere/a.res\": the directory \"nowhere\" does not exist"},
      {{"list", "in/none.res"}, "cannot open \"in/none.res\": No such file or directory"},
      {{"verify", "in"}, "cannot open \"in\": it is not a regular file"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args[1]);
    FakePackPlatform fake;
    fake.AddFile("in/a.txt", "a");
    fake.AddFile("in/ro.res", "old", true);
    fake.AddOther("dev");
    fake.AddLink("loop.res", "loop.res");
    fake.AddLink("link.res", "in/ro.res");
    const ProgramResult result = RunPack(c.args, fake.platform());
    EXPECT_EQ(result.exit_code, 1);
    const std::string line = "quenvadrix-pack: " + c.message + "\n";
    EXPECT_NE(result.err.find(line), std::string::npos) << result.err;
    EXPECT_TRUE(fake.temp_paths.empty());
  }
}

TEST(PackFakeTest, VerifyReportsAnArchiveThatCannotBeRead) {
  FakePackPlatform fake;
  fake.AddFile("in/a.txt", std::string(20000, 'a'));
  ASSERT_EQ(RunPack({"create", "a.res", "in"}, fake.platform()).exit_code, 0);
  EXPECT_EQ(RunPack({"verify", "a.res"}, fake.platform()).exit_code, 0);
  fake.read_fails_at["a.res"] = fake.Find("a.res")->data.size() - 2;
  ProgramResult result = RunPack({"verify", "a.res"}, fake.platform());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "quenvadrix-pack: cannot read \"a.res\": Input/output error\n");
  fake.read_fails_at.clear();
  fake.seek_fails.insert("a.res");
  result = RunPack({"verify", "a.res"}, fake.platform());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "quenvadrix-pack: cannot read \"a.res\": Invalid argument\n");
}

}  // namespace
}  // namespace qv
