// One exit-code table for every command, walked cause by cause: 0 when
// everything asked was done, 1 when the run went on but something failed or
// was left out, 2 when it could not do its job. The rows run the Linux
// program, or under scripts/test-windows.sh the Windows one under Wine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "archive/archive_writer.h"
#include "child_process.h"
#include "pack_test_support.h"

namespace qv {
namespace {

using pack_testing::ProgramResult;
using pack_testing::RepetitiveText;
using pack_testing::RunPackProgram;
using pack_testing::ScratchDir;
using pack_testing::UnderWine;
using pack_testing::WriteFile;
namespace fs = std::filesystem;

const std::string kText = RepetitiveText(5000);

std::string Archive(bool damaged) {
  ArchiveWriter writer;
  writer.AddFile("readme.txt", "hello\n", ArchiveWriter::Method::kStore);
  std::string stream = CompressZlib(kText, 6);
  if (damaged) stream[stream.size() / 2] ^= 0x5A;
  writer.AddRaw("text\\story.txt", static_cast<uint32_t>(kText.size()), stream);
  return writer.Finish();
}

// The folder every row starts from: a sound archive, one with a damaged
// entry, one whose directory cannot be read, a file that is no archive, a
// file to pack, an empty folder and a folder standing where an archive
// would be made.
void MakeFolder(const fs::path& dir) {
  WriteFile(dir / "data.res", Archive(false));
  WriteFile(dir / "damaged.res", Archive(true));
  std::string cut = Archive(false);
  cut[12] = 3;  // EntryCount: one more than the directory holds
  WriteFile(dir / "cut.res", cut);
  WriteFile(dir / "junk.res", "this is no archive at all");
  WriteFile(dir / "in/a.txt", kText);
  fs::create_directories(dir / "folder.res");
  fs::create_directories(dir / "empty");
}

struct Row {
  const char* cause;
  std::vector<std::string> args;
  int exit_code;
  std::map<std::string, std::string> files = {};  // written before the run, besides MakeFolder's
};

TEST(PackExitCodeEndToEnd, SameCauseSameCodeInEveryCommand) {
  const std::vector<Row> rows = {
      // 0: everything asked was done.
      {"create", {"create", "new.res", "in"}, 0},
      {"update", {"update", "data.res", "in"}, 0},
      {"delete", {"delete", "data.res", "readme.txt"}, 0},
      {"diff of the same files", {"diff", "data.res", "data.res"}, 0},
      {"list", {"list", "data.res"}, 0},
      {"verify", {"verify", "data.res"}, 0},
      {"extract", {"x", "data.res"}, 0},
      {"list reads no entry's data", {"list", "damaged.res"}, 0},
      {"update copies a damaged entry as it is, with a warning",
       {"update", "damaged.res", "in"}, 0},

      // 1: the run went on, but something failed or was left out.
      {"verify: a damaged entry", {"verify", "damaged.res"}, 1},
      {"extract: a damaged entry", {"x", "damaged.res"}, 1},
      {"diff: the archives differ", {"diff", "data.res", "damaged.res"}, 1},
      {"extract: an existing file kept", {"x", "data.res"}, 1, {{"readme.txt", "mine"}}},
      {"list: a PATTERN that selects nothing", {"list", "data.res", "nothing"}, 1},
      {"verify: a PATTERN that selects nothing", {"verify", "data.res", "nothing"}, 1},
      {"extract: a PATTERN that selects nothing", {"x", "data.res", "nothing"}, 1},
      {"delete: a PATTERN that selects nothing", {"delete", "data.res", "nothing"}, 1},
      {"create: a file left out under --skip-bad",
       {"create", "--skip-bad", "new.res", "in", "missing.txt"}, 1},
      {"update: a file left out under --skip-bad",
       {"update", "--skip-bad", "data.res", "in", "missing.txt"}, 1},

      // 2: the run could not do its job.
      {"create: usage", {"create", "--frobnicate", "new.res", "in"}, 2},
      {"update: usage", {"update", "--frobnicate", "data.res", "in"}, 2},
      {"delete: usage", {"delete", "--frobnicate", "data.res", "x"}, 2},
      {"diff: usage", {"diff", "--frobnicate", "data.res", "data.res"}, 2},
      {"list: usage", {"list", "--frobnicate", "data.res"}, 2},
      {"verify: usage", {"verify", "--frobnicate", "data.res"}, 2},
      {"extract: usage", {"x", "--frobnicate", "data.res"}, 2},
      {"update: a missing archive", {"update", "missing.res", "in"}, 2},
      {"delete: a missing archive", {"delete", "missing.res", "x"}, 2},
      {"diff: a missing archive", {"diff", "missing.res", "data.res"}, 2},
      {"list: a missing archive", {"list", "missing.res"}, 2},
      {"verify: a missing archive", {"verify", "missing.res"}, 2},
      {"extract: a missing archive", {"x", "missing.res"}, 2},
      {"list: a wildcard that matches nothing", {"list", "*.zzz"}, 2},
      {"create: over a file that is not an archive", {"create", "junk.res", "in"}, 2},
      {"update: not an archive", {"update", "junk.res", "in"}, 2},
      {"delete: not an archive", {"delete", "junk.res", "x"}, 2},
      {"diff: not an archive", {"diff", "junk.res", "data.res"}, 2},
      {"list: not an archive", {"list", "junk.res"}, 2},
      {"verify: not an archive", {"verify", "junk.res"}, 2},
      {"extract: not an archive", {"x", "junk.res"}, 2},
      {"update: a damaged directory", {"update", "cut.res", "in"}, 2},
      {"delete: a damaged directory", {"delete", "cut.res", "x"}, 2},
      {"diff: a damaged directory", {"diff", "cut.res", "data.res"}, 2},
      {"list: a damaged directory", {"list", "cut.res"}, 2},
      {"verify: a damaged directory", {"verify", "cut.res"}, 2},
      {"extract: a damaged directory", {"x", "cut.res"}, 2},
      {"verify: the worst of several archives", {"verify", "*.res"}, 2},
      {"create: a file that cannot be packed, without --skip-bad",
       {"create", "new.res", "in", "missing.txt"}, 2},
      {"update: a file that cannot be packed, without --skip-bad",
       {"update", "data.res", "in", "missing.txt"}, 2},
      {"create: no files to pack", {"create", "new.res", "empty"}, 2},
      {"delete: every entry, without --allow-empty", {"delete", "data.res", "*"}, 2},
      {"create: the archive cannot be created (a folder in the way)",
       {"create", "--force", "folder.res", "in"}, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cause);
    ScratchDir dir;
    MakeFolder(dir.path());
    for (const auto& [path, data] : row.files) WriteFile(dir / path, data);
    const ProgramResult result = RunPackProgram(row.args, dir.path());
    EXPECT_EQ(result.exit_code, row.exit_code) << result.out << result.err;
    // A run that is not a success says why on standard error.
    if (row.exit_code != 0) {
      EXPECT_NE(result.err, "") << result.out;
    }
  }
}

// An output that takes nothing more (here a full device) stops the run: 2,
// for a command that writes to standard output as for one that writes files.
TEST(PackExitCodeEndToEnd, AnOutputThatTakesNothingEndsTheRunWithTwo) {
  if (UnderWine()) GTEST_SKIP() << "/dev/full is the Linux program's";
  ScratchDir dir;
  MakeFolder(dir.path());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"list", "data.res"}, {"x", "-p", "data.res"}}) {
    SCOPED_TRACE(args[0]);
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    std::vector<std::string> command = {QV_PACK_BINARY};
    command.insert(command.end(), args.begin(), args.end());
    const testing::ChildResult child = testing::RunChild(command, dir.path(), {}, full);
    close(full);
    EXPECT_EQ(child.exit_code, 2) << child.err;
    EXPECT_NE(child.err.find("standard output"), std::string::npos) << child.err;
  }
}

}  // namespace
}  // namespace qv
