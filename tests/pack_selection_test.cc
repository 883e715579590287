// The selection language of list and verify: PATTERNs over entry paths, the
// archive operand as a wildcard, and operands that select nothing.
#include <gtest/gtest.h>

#include "archive/archive_writer.h"
#include "pack/entry_selection.h"
#include "pack_test_support.h"

namespace qv {
namespace {

using pack_testing::ListedNames;
using pack_testing::ProgramResult;
using pack_testing::RunPack;
using pack_testing::RunProgram;
using pack_testing::ScratchDir;
using pack_testing::WriteFile;
namespace fs = std::filesystem;

TEST(PackSelectionTest, PatternsMatchWholePathsAndSelectBelowFolders) {
  struct Case {
    const char* pattern;
    const char* name;
    bool selected;
  };
  const Case kCases[] = {
      // An exact name selects that entry and no other.
      {"bin1.dat", "bin1.dat", true},
      {"bin1.dat", "bin11.dat", false},
      {"bin1.dat", "x\\bin1.dat", false},
      {"gfx\\logo.bmp", "gfx\\logo.bmp.bak", false},
      // "/" and "\" both separate, in the pattern and in the name.
      {"gfx/ui/b.png", "gfx\\ui\\b.png", true},
      {"gfx\\ui\\b.png", "gfx/ui/b.png", true},
      // ASCII letters in either case; other bytes exactly.
      {"GFX\\Logo.BMP", "gfx\\logo.bmp", true},
      {"caf\xC9.txt", "caf\xE9.txt", false},
      // "*" crosses separators; "?" is one character but not a separator.
      {"*.txt", "text\\intro.txt", true},
      {"*.txt", "intro.txt.bak", false},
      {"gfx*png", "gfx\\ui\\b.png", true},
      {"*", "a\\b\\c", true},
      {"bin?.dat", "bin1.dat", true},
      {"bin?.dat", "bin11.dat", false},
      {"gfx?ui\\b.png", "gfx\\ui\\b.png", false},
      // A folder selects everything below it, at any depth; a trailing
      // separator asks for a folder only.
      {"gfx", "gfx\\ui\\b.png", true},
      {"gfx", "gfx", true},
      {"gfx/ui/", "gfx\\ui\\b.png", true},
      {"gfx/ui/", "gfx\\ui", false},
      {"gfx\\ui", "gfx\\ui\\b.png", true},
      {"gfx", "gfxextra\\b.png", false},
      {"gf?", "gfx\\b.png", true},
      {"g*\\ui", "gfx\\ui\\b.png", true},
      {"ui", "gfx\\ui\\b.png", false},
      // Separators alone select nothing.
      {"/", "a", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string("pattern \"") + c.pattern + "\", name \"" + c.name + "\"");
    EXPECT_EQ(PatternSelects(c.pattern, c.name), c.selected);
  }
}

TEST(PackSelectionTest, RemembersWhichOperandsSelectedSomething) {
  EntrySelection patterns({"gfx", "*.txt", "nothing", "gfx"}, false);
  EXPECT_TRUE(patterns.Selects("gfx\\a.bmp"));
  EXPECT_FALSE(patterns.Selects("b.dat"));
  EXPECT_EQ(patterns.Unmatched(), (std::vector<std::string>{"*.txt", "nothing"}));
  patterns.Reset();
  EXPECT_EQ(patterns.Unmatched().size(), 4u);

  // The unpacker's masks: the file-name part, the base a prefix test.
  EntrySelection masks({"bin1.dat", "gfx"}, true);
  EXPECT_TRUE(masks.Selects("x\\bin11.dat"));
  EXPECT_FALSE(masks.Selects("gfx\\logo.bmp"));
  EXPECT_EQ(masks.Unmatched(), (std::vector<std::string>{"gfx"}));

  EntrySelection all({}, false);
  EXPECT_TRUE(all.all());
  EXPECT_TRUE(all.Selects("anything"));
  EXPECT_TRUE(all.Unmatched().empty());
}

std::string SmallArchive(const std::vector<std::string>& names) {
  ArchiveWriter writer;
  for (const std::string& name : names) {
    writer.AddFile(name, "data of " + name, ArchiveWriter::Method::kCompress);
  }
  return writer.Finish();
}

TEST(PackSelectionTest, ListAndVerifyTakeOnlyTheSelectedEntries) {
  ScratchDir dir;
  const std::string archive = (dir / "m.res").native();
  WriteFile(archive, SmallArchive({"readme.txt", "gfx\\ui\\b.png", "gfx\\logo.bmp", "gfxa.dat",
                                   "sfx\\Boom.WAV"}));
  // A file of the pattern's name beside the archive is still a pattern.
  WriteFile(dir / "readme.txt", "not an archive");

  const ProgramResult list =
      RunPack({"list", archive, "gfx/UI", "*.wav", (dir / "readme.txt").native(), "readme.txt"});
  EXPECT_EQ(ListedNames(list.out),
            (std::vector<std::string>{"readme.txt", "gfx\\ui\\b.png", "sfx\\Boom.WAV"}));
  EXPECT_NE(list.out.find("3 of 5 entries, selected"), std::string::npos) << list.out;
  EXPECT_EQ(list.err, "quenvadrix-pack: " + archive + ": \"" + (dir / "readme.txt").native() +
                          "\" selects no entry\n");
  EXPECT_EQ(list.exit_code, 1);

  const ProgramResult verify = RunPack({"verify", archive, "gfx\\"});
  EXPECT_EQ(verify.exit_code, 0) << verify.err;
  EXPECT_EQ(verify.out, archive +
                            ": the 2 selected entries (of 5) will unpack\n"
                            "  2 compressed entries checked against the zlib check value; 0 "
                            "stored entries only measured (stored data carry no check value)\n");

  const ProgramResult none = RunPack({"verify", archive, "nothing", "gfx"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.err, "quenvadrix-pack: " + archive + ": \"nothing\" selects no entry\n");
  EXPECT_EQ(RunPack({"list", archive, ""}).exit_code, 2);
}

TEST(PackSelectionTest, ArchiveWildcardIsExpandedInNameOrder) {
  ScratchDir dir;
  WriteFile(dir / "b.res", SmallArchive({"b.txt"}));
  WriteFile(dir / "a.res", SmallArchive({"a.txt", "x.txt"}));
  WriteFile(dir / "C.res", SmallArchive({"c.txt"}));
  WriteFile(dir / ".hidden.res", "not an archive");
  fs::create_directories(dir / "folder.res");
  WriteFile(dir / "other.dat", "not an archive");
  const std::string pattern = (dir / "*.res").native();
  const ArchiveOperand expanded = ExpandArchiveOperand(SystemPackPlatform().files, pattern);
  const std::string base = dir.path().native() + "/";
  EXPECT_EQ(expanded.paths,
            (std::vector<std::string>{base + "C.res", base + "a.res", base + "b.res"}));
  EXPECT_EQ(ExpandArchiveOperand(SystemPackPlatform().files, (dir / "?.RES").native()).paths.size(), 0u);
  EXPECT_EQ(ExpandArchiveOperand(SystemPackPlatform().files, (dir / ".*.res").native()).paths,
            (std::vector<std::string>{base + ".hidden.res"}));

  // Each archive under its own heading, then the totals; "x.txt" is in one
  // of them, which is enough.
  const ProgramResult list = RunPack({"list", pattern, "*.txt"});
  EXPECT_EQ(list.exit_code, 0) << list.err;
  const size_t c = list.out.find(base + "C.res, the entries that match \"*.txt\":\n");
  const size_t a = list.out.find(base + "a.res, the entries that match \"*.txt\":\n");
  const size_t b = list.out.find(base + "b.res, the entries that match \"*.txt\":\n");
  EXPECT_TRUE(c < a && a < b && b != std::string::npos) << list.out;
  EXPECT_NE(list.out.find("\n3 archives, 4 entries listed\n"), std::string::npos) << list.out;
  const ProgramResult missing = RunPack({"list", pattern, "x.txt"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "quenvadrix-pack: " + base + "C.res: \"x.txt\" selects no entry\n"
                         "quenvadrix-pack: " + base + "b.res: \"x.txt\" selects no entry\n");

  // The program, from the archives' folder, with the wildcard as a shell
  // passes it quoted.
  const ProgramResult verify = RunProgram(QV_PACK_BINARY, {"verify", "*.res"}, dir.path());
  EXPECT_EQ(verify.exit_code, 0) << verify.err;
  EXPECT_EQ(verify.out.find("C.res: the entry will unpack\n"), 0u) << verify.out;
  EXPECT_NE(verify.out.find("\na.res: all 2 entries will unpack\n"), std::string::npos);
  EXPECT_NE(verify.out.find("3 archives verified: all will unpack\n"), std::string::npos);

  // A name that exists is taken as it is, wildcard or not.
  WriteFile(dir / "*.res", SmallArchive({"star.txt"}));
  const ProgramResult literal = RunPack({"list", pattern});
  EXPECT_EQ(ListedNames(literal.out), (std::vector<std::string>{"star.txt"}));

  const ProgramResult nothing = RunPack({"verify", (dir / "*.zip").native()});
  EXPECT_EQ(nothing.exit_code, 2);
  EXPECT_EQ(nothing.err, "quenvadrix-pack: no archive matches \"" + base + "*.zip\"\n");
  const ProgramResult no_folder = RunPack({"list", (dir / "none/*.res").native()});
  EXPECT_EQ(no_folder.exit_code, 2);
  EXPECT_NE(no_folder.err.find("no archive matches \"" + base + "none/*.res\" ("),
            std::string::npos)
      << no_folder.err;
}

}  // namespace
}  // namespace qv
