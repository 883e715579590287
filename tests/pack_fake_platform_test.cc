// The packer on the fake platform: the archive's temporary file and its
// move into place, and failures a real disk does not give on demand (a
// write or a move that fails, a directory that fails halfway through).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive_writer.h"
#include "fake_pack_platform.h"
#include "pack/archive_packer.h"
#include "pack/entry_selection.h"
#include "pack/pack_error.h"
#include "pack/temp_file_name.h"
#include "pack_test_support.h"

namespace qv {
namespace {

using pack_testing::ProgramResult;
using pack_testing::ReadArchive;
using pack_testing::RunPack;
using testing::FakePackPlatform;

// Gives the entry names in the order ReadArchive returns them, so a test can check an archive's
// contents with one vector comparison.
std::vector<std::string> EntryNames(const std::string& archive) {
  std::vector<std::string> names;
  for (const auto& entry : ReadArchive(archive)) names.push_back(entry.name);
  return names;
}

// Creates with --force over an existing file and follows the whole commit path. Exactly one
// temporary file is opened next to the target, and the pending move is tied to the old file's
// stamp. The target's lock is taken once and given back, and the commit lands on out/a.res with
// nothing else left in out. Entry names keep the "in" operand as their first part and are joined
// with backslashes.
TEST(PackFakeTest, ArchiveIsWrittenUnderATemporaryNameAndMovedOverItsTarget) {
  FakePackPlatform fake;
  fake.AddFile("in/a.txt", "alpha");
  fake.AddFile("in/sub/b.txt", std::string(5000, 'b'));
  fake.AddFile("out/a.res", "the old archive");
  // The stamp is taken before the run so that the move's expected target can be compared with the
  // file as it was.
  const FileStamp old = FakePackPlatform::StampOf(*fake.Find("out/a.res"));
  const ProgramResult result = RunPack({"create", "--force", "out/a.res", "in"}, fake.platform());
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // One temporary path means the archive was opened once, under a temporary name, and not written
  // straight to out/a.res.
  ASSERT_EQ(fake.temp_paths.size(), 1u);
  // The temporary file must be in out/, beside its target, and its name must start with
  // kTempFilePrefix, the prefix the walk later reports as a stopped run's temporary file.
  EXPECT_TRUE(fake.temp_paths[0].starts_with(std::string("out/") + kTempFilePrefix))
      << fake.temp_paths[0];
  // Moved over the very file that was there, held meanwhile.
  ASSERT_TRUE(fake.pending_options[0].expected_target);
  // SameAs compares the target the move expects with the stamp taken before the run.
  EXPECT_TRUE(fake.pending_options[0].expected_target->SameAs(old));
  // The lock was taken on the target alone, and locks_held back at zero shows it was released.
  EXPECT_EQ(fake.locks_taken, std::vector<std::string>{"out/a.res"});
  EXPECT_EQ(fake.locks_held, 0);
  EXPECT_EQ(fake.committed, std::vector<std::string>{"out/a.res"});
  // Only a.res is left in out, so the temporary name did not stay behind after the move.
  EXPECT_EQ(fake.Names("out"), std::vector<std::string>{"a.res"});
  const auto entries = ReadArchive(fake.Find("out/a.res")->data);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "in\\a.txt");
  EXPECT_EQ(entries[0].contents, "alpha");
  // The second entry is the file from the sub directory, with its 5000 bytes unchanged.
  EXPECT_EQ(entries[1].name, "in\\sub\\b.txt");
  EXPECT_EQ(entries[1].contents, std::string(5000, 'b'));
}

// Whatever step fails, the run says which and why, the old archive keeps
// its bytes and no temporary file is left.
TEST(PackFakeTest, FailureAtAnyStepKeepsTheOldArchive) {
  // Each case sets up one failure on a fresh fake and gives the exact stderr line it expects.
  struct Case {
    const char* what;
    std::function<void(FakePackPlatform&)> arrange;
    // When extra_args is empty, "--force" is added, so the run replaces out/a.res; "without
    // --force" passes "-6" and so gets no --force.
    std::vector<std::string> extra_args;  // after "create"; --force when empty
    std::string message;
    // Every case in kCases keeps this default of 2.
    int exit_code = 2;  // nothing could be written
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
         // Fails at the same byte as "write fails at the directory", but past_size_limit changes
         // the reported reason from "No space left on device" to "File too large".
         f.write_fails_from = 16;
         f.past_size_limit = true;
       },
       {}, "cannot write \"out/a.res\": File too large"},
      {"putting it on disk fails",
       [](FakePackPlatform& f) { f.commit_fails = CommitFailure::kWrite; }, {},
       "cannot write \"out/a.res\": Input/output error"},
      {"the move fails", [](FakePackPlatform& f) { f.commit_fails = CommitFailure::kCreate; }, {},
       "cannot create \"out/a.res\": Permission denied"},
      {"an input cannot be read", [](FakePackPlatform& f) { f.read_fails_at["in/a.txt"] = 2; },
       {}, "cannot read \"in/a.txt\": Input/output error"},
      {"an input cannot be read, stored", [](FakePackPlatform& f) { f.read_fails_at["in/a.txt"] = 0; },
       {"--force", "-0"}, "cannot read \"in/a.txt\": Input/output error"},
      {"without --force", [](FakePackPlatform&) {}, {"-6"},
       "out/a.res exists and is not an archive; use --force to replace it"},
      {"held by another run meanwhile",
       [](FakePackPlatform& f) { f.lock_held_for["out/a.res"] = 1 << 30; }, {},
       "out/a.res is being changed by another run; nothing written"},
  };
  // Each case gets a new fake, so no failure setting carries over into the next case.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    FakePackPlatform fake;
    fake.AddFile("in/a.txt", "alpha alpha alpha alpha");
    fake.AddFile("out/a.res", "the old archive");
    c.arrange(fake);
    // Arguments are built as create, then options, then archive and input. For example, "without
    // --force" gives create -6 out/a.res in.
    std::vector<std::string> args = {"create"};
    if (c.extra_args.empty()) args.push_back("--force");
    args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
    args.insert(args.end(), {"out/a.res", "in"});
    const ProgramResult result = RunPack(args, fake.platform());
    EXPECT_EQ(result.exit_code, c.exit_code);
    // The whole of stderr must be this single prefixed line, with no warnings before it.
    EXPECT_EQ(result.err, "quenvadrix-pack: " + c.message + "\n");
    EXPECT_EQ(result.out, "");
    // In every case the old bytes stay, out holds only a.res (no temporary file is left), and
    // nothing was committed.
    EXPECT_EQ(fake.Find("out/a.res")->data, "the old archive");
    EXPECT_EQ(fake.Names("out"), std::vector<std::string>{"a.res"});
    EXPECT_TRUE(fake.committed.empty());
  }
}

// A run that changes an archive holds it from before it reads it until the
// new one is in place, and moves nothing over an archive that changed
// meanwhile (a program that ignores the hold) or over a file that appeared
// where create makes a new archive: the other program's file is kept whole.
TEST(PackFakeTest, NoRunMovesItsArchiveOverAnotherRunsWork) {
  // Each case drives update, delete or create against a target that another run holds, or that
  // another program changes just before the commit.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* target;
    bool changed_meanwhile;
    // With held_for 3 the first update case still expects exit 0 and new.txt added, so the run
    // waits out a hold that ends. The 1 << 30 hold in the failure test shows the refusal instead.
    int held_for;  // attempts that find the archive held by another run first
    int exit_code;
    std::string err;
    // Empty for the refused cases, because the target then holds the other program's archive.
    std::vector<std::string> names;  // of the archive afterwards, when written
  };
  const Case kCases[] = {
      {"update, after another run lets go", {"update", "out/a.res", "in/new.txt"}, "out/a.res",
       false, 3, 0, "", {"keep.txt", "old.txt", "new.txt"}},
      {"update", {"update", "out/a.res", "in/new.txt"}, "out/a.res", true, 0, 2,
       "out/a.res changed while it was being updated; nothing written", {}},
      {"delete", {"delete", "out/a.res", "old.txt"}, "out/a.res", true, 0, 2,
       "out/a.res changed while it was being updated; nothing written", {}},
      {"delete, after another run lets go", {"delete", "out/a.res", "old.txt"}, "out/a.res", false,
       2, 0, "", {"keep.txt"}},
      {"create --force", {"create", "--force", "out/a.res", "in"}, "out/a.res", true, 0, 2,
       "out/a.res changed while it was being replaced; nothing written", {}},
      {"create", {"create", "out/b.res", "in"}, "out/b.res", true, 0, 2,
       "out/b.res was made by another program while it was being created; nothing written", {}},
  };
  // Builds an archive with every file stored, in the order given.
  auto archive_of = [](const std::vector<std::pair<std::string, std::string>>& files) {
    ArchiveWriter writer;
    for (const auto& [name, data] : files) writer.AddFile(name, data, ArchiveWriter::Method::kStore);
    return writer.Finish();
  };
  // update appends new.txt after keep.txt and old.txt, and deleting old.txt leaves keep.txt alone.
  const std::string old_archive = archive_of({{"keep.txt", "kept"}, {"old.txt", "old"}});
  // The archive another program puts on the target just before the commit. It must survive byte
  // for byte.
  const std::string others = archive_of({{"theirs.txt", "another run's work"}});
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    FakePackPlatform fake;
    fake.AddFile("in/new.txt", "new");
    fake.AddFile("out/a.res", old_archive);
    // The number of lock attempts that find the target held before the run gets it.
    fake.lock_held_for["out/a.res"] = c.held_for;
    // True for update, delete and create --force. For {"create", "out/b.res", "in"} it is false,
    // because args[1] is the archive and not "--force".
    const bool replaces = c.args[0] != "create" || c.args[1] == "--force";
    int held_at_commit = -1;
    // Runs just before the commit. It records how many locks the run holds at that point, and for
    // changed cases it writes others onto the target: over out/a.res, or as a new out/b.res.
    fake.before_commit = [&] {
      held_at_commit = fake.locks_held;
      if (c.changed_meanwhile) fake.AddFile(c.target, others);
    };
    const ProgramResult result = RunPack(c.args, fake.platform());
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    EXPECT_EQ(result.err, c.err.empty() ? "" : "quenvadrix-pack: " + c.err + "\n");
    // A run that replaces an archive still holds exactly its one lock at the commit; a plain
    // create holds none.
    EXPECT_EQ(held_at_commit, replaces ? 1 : 0);
    EXPECT_EQ(fake.locks_held, 0);
    // When the target changed, it keeps the other program's bytes and nothing is committed.
    // Otherwise it holds the expected entries, for example keep.txt, old.txt and new.txt after the
    // update.
    if (c.changed_meanwhile) {
      EXPECT_EQ(fake.Find(c.target)->data, others);
      EXPECT_TRUE(fake.committed.empty());
    } else {
      EXPECT_EQ(EntryNames(fake.Find(c.target)->data), c.names);
    }
    // Whether the run committed or refused, none of out's names may be a temporary file.
    for (const std::string& name : fake.Names("out")) EXPECT_FALSE(IsTempFileName(name)) << name;
  }
}

// Replacing an archive and failing after the new one is open: a write
// that reaches any byte of it, a read of an input at its start, middle or
// end, either step of the commit. The old archive keeps every byte and no
// temporary file stays. (Called below the command, with --force's setting:
// replacing stays allowed there.)
TEST(PackFakeTest, ReplacingFailsAtEveryStepOfWritingAndKeepsTheOldArchive) {
  const std::string text = pack_testing::RepetitiveText(6000);  // compressed
  const std::string noise = pack_testing::RandomBytes(700, 3);  // stored
  const std::string old = "the old archive, which no failure may touch";
  // PackArchive is called directly, below the command line, with entry name, source path and size
  // for each input.
  const std::vector<PackInput> inputs = {{"a.txt", "in/a.txt", text.size()},
                                         {"b.bin", "in/b.bin", noise.size()}};
  auto arrange = [&](FakePackPlatform& fake) {
    fake.AddFile("in/a.txt", text);
    fake.AddFile("in/b.bin", noise);
    fake.AddFile("out/a.res", old);
  };
  PackSettings settings;
  // Stands in for --force, so replacing the existing out/a.res stays allowed and each failure
  // comes from writing.
  settings.force = true;
  uint64_t size = 0;
  {
    // A clean run first measures the archive. Its size bounds the byte offsets tried below and
    // must equal the bytes left on disk.
    FakePackPlatform fake;
    arrange(fake);
    size = PackArchive(fake.platform(), inputs, "out/a.res", settings).archive_size;
    ASSERT_EQ(EntryNames(fake.Find("out/a.res")->data), (std::vector<std::string>{"a.txt", "b.bin"}));
    ASSERT_EQ(fake.Find("out/a.res")->data.size(), size);
  }
  struct Step {
    std::string what;
    std::function<void(FakePackPlatform&)> fail;
    std::string message;
  };
  std::vector<Step> steps;
  // Adds one step per byte of the finished archive, failing the write that reaches that byte. An
  // archive of N bytes gives N steps, offsets 0 to N-1.
  for (uint64_t offset = 0; offset < size; ++offset) {
    steps.push_back({"a write reaching byte " + std::to_string(offset),
                     [offset](FakePackPlatform& f) { f.write_fails_from = offset; },
                     "cannot write \"out/a.res\": No space left on device"});
  }
  // Read failures at the first, middle and last byte of each input. For the 700-byte noise these
  // are at 0, 350 and 699.
  for (const auto& [path, length] : {std::pair{std::string("in/a.txt"), text.size()},
                                     std::pair{std::string("in/b.bin"), noise.size()}}) {
    for (const uint64_t at : {uint64_t{0}, uint64_t{length / 2}, uint64_t{length - 1}}) {
      steps.push_back({"reading " + path + " at " + std::to_string(at),
                       [path, at](FakePackPlatform& f) { f.read_fails_at[path] = at; },
                       "cannot read \"" + path + "\": Input/output error"});
    }
  }
  // A commit that fails while putting the data on disk is reported as a write error. A failing
  // move is reported as a create error.
  steps.push_back({"putting it on disk",
                   [](FakePackPlatform& f) { f.commit_fails = CommitFailure::kWrite; },
                   "cannot write \"out/a.res\": Input/output error"});
  steps.push_back({"the move", [](FakePackPlatform& f) { f.commit_fails = CommitFailure::kCreate; },
                   "cannot create \"out/a.res\": Permission denied"});
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    FakePackPlatform fake;
    arrange(fake);
    step.fail(fake);
    // Below the command, failures come as a thrown PackError whose what() is the bare message
    // without the program prefix. Returning normally fails the step.
    try {
      PackArchive(fake.platform(), inputs, "out/a.res", settings);
      ADD_FAILURE() << "not refused";
    } catch (const PackError& error) {
      EXPECT_EQ(std::string(error.what()), step.message);
    }
    // Exactly one temporary path also proves that every step failed after the new archive was
    // open, so each step tests that the open file is cleaned up.
    EXPECT_EQ(fake.temp_paths.size(), 1u) << "the failure came before the new archive was open";
    EXPECT_EQ(fake.Find("out/a.res")->data, old);
    EXPECT_EQ(fake.Names("out"), std::vector<std::string>{"a.res"});
    EXPECT_TRUE(fake.committed.empty());
  }
}

// The old archive is added read-only. With --force the pending move asks to replace a read-only
// file, and the new archive keeps the read-only flag.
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
  // The stopped run's temporary file, the name the code page cannot hold, and the listing of in/x
  // that breaks off are all set up on one fake, which both runs share.
  FakePackPlatform fake;
  fake.AddFile("in/a.txt", "a");
  fake.AddFile("in/b.txt", "b");
  fake.AddFile("in/c.txt", "c");
  // This gets a warning and is left out. It is not counted: the summary names 2 problems, the
  // unreadable name and the broken directory.
  fake.AddFile(std::string("in/") + kTempFilePrefix + "abc", "half an archive");
  fake.AddFile("in/x/1.txt", "1");
  fake.AddFile("in/x/2.txt", "2");
  fake.AddFile("in/x/3.txt", "3");
  fake.AddFile("in/?.txt", "?");
  // Marks the name component "?.txt" as one the code page cannot hold.
  fake.outside_code_page.insert("?.txt");
  // The listing of in/x gives 2 names and then fails, so 1.txt and 2.txt are seen and 3.txt is
  // not.
  fake.listing_fails_after["in/x"] = 2;

  // Without --skip-bad the problems refuse the run with exit 2: no archive, and not even a
  // temporary file was opened.
  const ProgramResult refused = RunPack({"create", "a.res", "in"}, fake.platform());
  EXPECT_EQ(refused.exit_code, 2);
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

  // On the same fake, --skip-bad gives exit 1 and writes the readable files, including the two
  // names listed before in/x broke off.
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
  // Files set up: greek holds 3 files plus deeper/x.txt, 4 in all; japanese holds 2; one loose
  // file gives 7.
  FakePackPlatform fake;
  fake.AddFile("in/plain.txt", "p");
  for (int i = 0; i < 3; ++i) fake.AddFile("in/greek/" + std::to_string(i) + ".txt", "g");
  fake.AddFile("in/greek/deeper/x.txt", "g");
  for (int i = 0; i < 2; ++i) fake.AddFile("in/japanese/" + std::to_string(i) + ".txt", "j");
  fake.AddFile("in/one\u0101\U0001F600.txt", "o");
  // Matching is by a single name component, so marking "greek" makes the whole folder, sub folders
  // included, unreadable.
  fake.outside_code_page = {"greek", "japanese", "one\u0101\U0001F600.txt"};

  const ProgramResult skipped = RunPack({"create", "--skip-bad", "a.res", "in"}, fake.platform());
  EXPECT_EQ(skipped.exit_code, 1);
  const std::string cannot = "cannot read it: its name has characters that the ANSI code page "
                             "(1252) cannot hold";
  // Each folder is named once, with the count of files below it. The loose file's name is printed
  // with <U+...> escapes, and the total 4 + 2 + 1 gives 7.
  EXPECT_EQ(skipped.err, "quenvadrix-pack: \"in/greek\": " + cannot +
                             "; the 4 files in it are left out\n"
                             "quenvadrix-pack: \"in/japanese\": " + cannot +
                             "; the 2 files in it are left out\n"
                             "quenvadrix-pack: \"in/one<U+0101><U+1F600>.txt\": " + cannot + "\n"
                             "quenvadrix-pack: 7 files were left out (see above)\n");
  ASSERT_NE(fake.Find("a.res"), nullptr);
  EXPECT_EQ(EntryNames(fake.Find("a.res")->data), std::vector<std::string>{"in\\plain.txt"});
}

// What stands where the archive is to be written, or is to be read from.
TEST(PackFakeTest, DestinationsAndSourcesThatAreNoArchive) {
  // Every case expects exit 2 and looks for its line anywhere in stderr, so other lines may come
  // before it.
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
      {{"update", "link.res", "in/a.txt"},
       "not replacing \"link.res\" (a link to \"in/ro.res\"): it is read-only (use --force to "
       "replace it)"},
      {{"list", "nowhere/a.res"},
       "cannot open \"nowhere/a.res\": the directory \"nowhere\" does not exist"},
      {{"list", "in/none.res"}, "cannot open \"in/none.res\": No such file or directory"},
      {{"verify", "in"}, "cannot open \"in\": it is not a regular file"},
  };
  // Fixtures for every case: dev is neither file nor directory, loop.res links to itself, and
  // link.res links to the read-only archive in/ro.res.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args[1]);
    FakePackPlatform fake;
    fake.AddFile("in/a.txt", "a");
    ArchiveWriter read_only;
    read_only.AddFile("old.txt", "old", ArchiveWriter::Method::kStore);
    fake.AddFile("in/ro.res", read_only.Finish(), true);
    fake.AddOther("dev");
    fake.AddLink("loop.res", "loop.res");
    fake.AddLink("link.res", "in/ro.res");
    const ProgramResult result = RunPack(c.args, fake.platform());
    EXPECT_EQ(result.exit_code, 2);
    const std::string line = "quenvadrix-pack: " + c.message + "\n";
    EXPECT_NE(result.err.find(line), std::string::npos) << result.err;
    // No case gets as far as opening a temporary file.
    EXPECT_TRUE(fake.temp_paths.empty());
  }
}

// A good archive verifies with exit 0. Then a failing read, and then a failing seek, are each
// reported as a read error of the archive with exit 2.
TEST(PackFakeTest, VerifyReportsAnArchiveThatCannotBeRead) {
  FakePackPlatform fake;
  fake.AddFile("in/a.txt", std::string(20000, 'a'));
  ASSERT_EQ(RunPack({"create", "a.res", "in"}, fake.platform()).exit_code, 0);
  EXPECT_EQ(RunPack({"verify", "a.res"}, fake.platform()).exit_code, 0);
  // The read fails two bytes before the end of the archive, so everything up to there reads fine.
  fake.read_fails_at["a.res"] = fake.Find("a.res")->data.size() - 2;
  ProgramResult result = RunPack({"verify", "a.res"}, fake.platform());
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.err, "quenvadrix-pack: cannot read \"a.res\": Input/output error\n");
  // Cleared so that only the seek failure is in force for the next run.
  fake.read_fails_at.clear();
  fake.seek_fails.insert("a.res");
  result = RunPack({"verify", "a.res"}, fake.platform());
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.err, "quenvadrix-pack: cannot read \"a.res\": Invalid argument\n");
}

// Whether names in either letter case are one file is the system's answer
// (Windows says yes): an archive wildcard matches in either case, and two
// entries that extract to one file that way clash, the second reported
// and not written.
TEST(PackFakeTest, NamesFoldCaseWhereTheSystemSaysSo) {
  // The two entries differ only in letter case, so they clash only where the fake folds case.
  ArchiveWriter writer;
  writer.AddFile("gfx\\a.txt", "first", ArchiveWriter::Method::kStore);
  writer.AddFile("GFX\\A.txt", "second", ArchiveWriter::Method::kStore);
  const std::string archive = writer.Finish();
  struct Case {
    bool fold_case;
    std::vector<std::string> expanded;
    int exit_code;
    std::string err;
    std::vector<std::string> written;
  };
  // Without folding, "*.res" does not match B.RES and both entries are written. With folding both
  // archives match, and entry 2 is skipped with exit 1.
  const Case kCases[] = {
      {false, {"in/a.res"}, 0, "", {"GFX\\A.txt", "gfx\\a.txt"}},
      {true,
       {"in/B.RES", "in/a.res"},
       1,
       "quenvadrix-pack: in/a.res: entry 2 \"GFX\\A.txt\": skipped: entry 1 was extracted to the "
       "same name \"GFX\\A.txt\"\n",
       {"gfx\\a.txt"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.fold_case ? "folds case" : "exact");
    FakePackPlatform fake;
    fake.fold_case = c.fold_case;
    fake.AddFile("in/a.res", archive);
    fake.AddFile("in/B.RES", archive);
    // The wildcard is expanded through the fake's own answer on case, without running the program.
    EXPECT_EQ(ExpandArchiveOperand(fake, "in/*.res").paths, c.expanded);
    const ProgramResult result = RunPack({"x", "in/a.res"}, fake.platform());
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.err, c.err);
    std::vector<std::string> written;
    // Gathers the names of the files that extraction wrote into the fake's folder.
    for (const auto& [name, data] : fake.folder.files) written.push_back(name);
    EXPECT_EQ(written, c.written);
  }
}

}  // namespace
}  // namespace qv
