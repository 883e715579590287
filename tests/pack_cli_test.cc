// The built programs end to end: a tree packed with quenvadrix-pack and
// unpacked with quenvadrix comes back byte for byte; the command line's
// usage errors and exit codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "archive/archive_writer.h"
#include "pack/pack_command.h"
#include "pack/pack_options.h"
#include "pack/progress_bar.h"
#include "pack_test_support.h"

namespace qv {
namespace {

using pack_testing::ListedNames;
using pack_testing::ListDirectory;
using pack_testing::ProgramResult;
using pack_testing::RandomBytes;
using pack_testing::ReadFile;
using pack_testing::ReadTree;
using pack_testing::RepetitiveText;
using pack_testing::RunPack;
using pack_testing::RunProgram;
using pack_testing::ScratchDir;
using pack_testing::WriteFile;
namespace fs = std::filesystem;

// Packs a tree with the built quenvadrix-pack, checks its one warning, verifies the archive,
// unpacks it with the built quenvadrix into a separate folder, and then compares both trees name
// by name and byte for byte.
TEST(PackCliTest, RoundTripThroughTheUnpacker) {
  ScratchDir dir;
  const fs::path tree = dir / "mod";
  WriteFile(tree / "readme.txt", RepetitiveText(1000));
  WriteFile(tree / "gfx/ui/button.png", RandomBytes(70000, 1));  // more than one piece
  WriteFile(tree / "gfx/ui/empty.dat", "");
  WriteFile(tree / "gfx/zeros.bin", std::string(300000, '\0'));  // expands to many pieces
  WriteFile(tree / "sound/big theme.ogg", RandomBytes(4300000, 2));  // streamed, then stored
  WriteFile(tree / "text/long story.txt", RepetitiveText(4500000));   // streamed, compressed
  // Of the two names that are not ASCII, only this valid UTF-8 one counts toward the "1 name" of
  // the warning checked below; the raw bytes at the next line add nothing to it.
  WriteFile(tree / "text/caf\xC3\xA9 menu.txt", "caf\xC3\xA9");
  WriteFile(tree / "text/\xFF\x80 raw bytes", RandomBytes(10, 3));
  WriteFile(tree / "one byte", "x");
  for (int i = 0; i < 20; ++i) {
    WriteFile(tree / "many" / ("file" + std::to_string(i) + ".cfg"),
              RepetitiveText(static_cast<size_t>(200 + 50 * i)));
  }
  // Holds no file; the last check expects that it does not come back after unpacking.
  fs::create_directories(tree / "gfx/nothing/here");

  fs::create_directories(dir / "packed");
  // The working folder is "packed", so "../game.res" puts the archive in dir itself, outside both
  // trees being compared; -C with "./" makes entry names relative to the tree, which is why
  // "readme.txt" and not "mod/readme.txt" comes back.
  const ProgramResult pack = RunProgram(
      QV_PACK_BINARY, {"create", "../game.res", "-C", tree.native(), "./"}, dir / "packed");
  // ASSERT, not EXPECT: every later step reads game.res.
  ASSERT_EQ(pack.exit_code, 0) << pack.err;
  // The name in UTF-8 reads otherwise on Windows; the one that is no UTF-8
  // is stored as it is, without a word.
  EXPECT_EQ(pack.err,
            "quenvadrix-pack: warning: 1 name is not ASCII and is stored as UTF-8, which Windows "
            "shows as \"text\\caf\xC3\x83\xC2\xA9 menu.txt\"; -O cp1252 stores it as a Western "
            "European Windows reads it\n");
  const ProgramResult verify = RunProgram(QV_PACK_BINARY, {"verify", "game.res"}, dir.path());
  EXPECT_EQ(verify.exit_code, 0) << verify.err;

  fs::create_directories(dir / "unpacked");
  const ProgramResult unpack =
      RunProgram(QV_BINARY, {(dir / "game.res").native()}, dir / "unpacked");
  ASSERT_EQ(unpack.exit_code, 0) << unpack.out;
  // A zero exit code alone is not enough; a failed entry shows up as an "Error" status line in
  // stdout.
  EXPECT_EQ(unpack.out.find("Error"), std::string::npos) << unpack.out;

  const auto original = ReadTree(tree);
  const auto restored = ReadTree(dir / "unpacked");
  // The loop below walks only the original tree, so this size check is what catches extra files in
  // the restored one.
  EXPECT_EQ(restored.size(), original.size());
  for (const auto& [name, contents] : original) {
    const auto it = restored.find(name);
    if (it == restored.end()) {
      ADD_FAILURE() << "missing: " << name;
    } else {
      // EXPECT_TRUE on == reports only the name on a mismatch, not the contents of a file of
      // several megabytes.
      EXPECT_TRUE(it->second == contents) << "differs: " << name;
    }
  }
  EXPECT_FALSE(fs::exists(dir / "unpacked/gfx/nothing"));  // empty directories are no entries
}

// Runs the command in process through RunPackCommand with string streams, so each row checks
// substrings of stdout and stderr, not the whole of them.
TEST(PackCliTest, UsageErrorsAndInformation) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out;  // expected in stdout
    std::string err;  // expected in stderr
    std::string not_out = "";  // must not be in stdout (when given)
    size_t max_lines = 0;      // the most lines stdout may have (when given)
  };
  // An empty out or err is found at position 0, so a row with "" asserts nothing for that stream
  // here; the check after the loop is what keeps the other stream empty.
  const Case kCases[] = {
      {{}, 2, "", "quenvadrix-pack: no command given\nTry 'quenvadrix-pack --help'"},
      {{"pack"}, 2, "", "unknown command \"pack\""},
      {{"create"}, 2, "", "create: no archive given"},
      {{"create", "a.res"}, 2, "", "create: no files or directories to pack"},
      {{"create", "--level", "a.res", "x"}, 2, "", "unknown option \"--level\""},
      {{"create", "-13", "a.res", "x"}, 2, "", "unknown option \"-13\""},
      {{"create", "-06", "a.res", "x"}, 2, "", "unknown option \"-06\""},
      {{"create", "-j", "0", "a.res", "x"}, 2, "", "invalid thread count \"0\""},
      {{"create", "a.res", "x", "--threads"}, 2, "", "option --threads needs a value"},
      {{"list"}, 2, "", "list: no archive given"},
      {{"create", "--store", "gfx/*.dds", "a.res", "x"}, 2, "",
       "--store takes a file-name mask, as quenvadrix does, not a path: \"gfx/*.dds\""},
      {{"verify", "-9", "a.res"}, 2, "", "unknown option \"-9\" for verify"},
      {{"update", "a.res"}, 2, "", "update: no files or directories to add"},
      {{"update", "--as", "x", "a.res", "b", "c"}, 2, "", "--as names the entry of one file, but 2"},
      {{"update", "--as", "gfx/", "a.res", "b"}, 2, "", "--as \"gfx/\": not an entry name"},
      {{"update", "-j2", "a.res", "b"}, 2, "", "unknown option \"-j2\" for update"},
      {{"delete", "a.res"}, 2, "", "delete: no PATTERN"},
      {{"delete", "-9", "a.res", "x"}, 2, "", "unknown option \"-9\" for delete"},
      {{"diff", "a.res"}, 2, "", "diff: takes two archives, OLD and NEW (1 given)"},
      {{"diff", "--masks", "a.res", "b.res"}, 2, "", "unknown option \"--masks\" for diff"},
      {{"list", "--changed-only", "a.res"}, 2, "", "unknown option \"--changed-only\" for list"},
      {{"list", "-O"}, 2, "", "option -O needs a value"},
      {{"list", "-O", "", "a.res"}, 2, "", "-O: no code page named"},
      {{"verify", "-Ocp9999", "a.res"}, 2, "", "-O \"cp9999\": unknown code page"},
      {{"update", "-O", "cp9999", "a.res", "x"}, 2, "", "-O \"cp9999\": unknown code page"},
      // Another tool's way to name the folder to extract into.
      {{"x", "-d", "out", "a.res"}, 2, "",
       "quenvadrix-pack: unknown option \"-d\" for x (to extract below a folder: -C DIR)\n"},
      {{"extract", "-dout", "a.res"}, 2, "",
       "unknown option \"-dout\" for extract (to extract below a folder: -C DIR)\n"},
      {{"list", "-d", "a.res"}, 2, "", "unknown option \"-d\" for list\n"},
      {{"x", "--strip-components", "x", "a.res"}, 2, "",
       "invalid --strip-components count \"x\" (expected 0 to 255)"},
      {{"x", "--strip-components=256", "a.res"}, 2, "", "invalid --strip-components count \"256\""},
      {{"x", "--strip-components", "-1", "a.res"}, 2, "", "invalid --strip-components count \"-1\""},
      {{"x", "a.res", "--strip-components"}, 2, "", "option --strip-components needs a value"},
      {{"x", "-p", "--strip-components", "1", "a.res"}, 2, "",
       "extract: -p writes to standard output; --strip-components has no use with it"},
      {{"list", "-q", "a.res"}, 2, "", "unknown option \"-q\" for list"},
      {{"list", "-O", "cp9999", "--help"}, 0, "-O CODEPAGE", ""},
      // The overview: short, and it says where the rest is.
      {{"--help"}, 0, "Examples:", "", "--store", 40},
      {{"--help"}, 0, "quenvadrix-pack COMMAND --help", "", "", 40},
      {{"-h"}, 0, "  extract  ", "", "", 40},
      {{"help"}, 0, "Exit status:", "", "", 40},
      {{"/?"}, 0, "Examples:", "", "", 40},
      // One command alone, however its help is asked.
      {{"create", "--help"}, 0, "Usage: quenvadrix-pack create", "", "Commands:"},
      {{"x", "--help"}, 0, "Usage: quenvadrix-pack extract", "", "quenvadrix-pack list"},
      {{"extract", "-C", "out", "a.res", "-h"}, 0, "--strip-components N", "", "Commands:"},
      {{"help", "list"}, 0, "Usage: quenvadrix-pack list", "", "Usage: quenvadrix-pack verify"},
      {{"help", "x"}, 0, "Usage: quenvadrix-pack extract", "", "Commands:"},
      {{"list", "/?"}, 0, "Usage: quenvadrix-pack list", "", "Commands:"},
      {{"diff", "a.res", "/?"}, 0, "--stat", "", "Commands:"},
      {{"help", "nosuchverb"}, 2, "", "quenvadrix-pack: unknown command \"nosuchverb\""},
      {{"help", "list", "verify"}, 2, "", "help: takes one command at most"},
      {{"--version"}, 0, "quenvadrix-pack 1.0.0\n", ""},
  };
  // Each row reports its arguments through SCOPED_TRACE, so a failure names the row that caused
  // it.
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunPackCommand(SystemPackPlatform(), c.args, out, err, false), c.exit_code);
    EXPECT_NE(out.str().find(c.out), std::string::npos) << out.str();
    EXPECT_NE(err.str().find(c.err), std::string::npos) << err.str();
    if (!c.not_out.empty()) {
      EXPECT_EQ(out.str().find(c.not_out), std::string::npos) << out.str();
    }
    if (c.max_lines != 0) {
      const std::string shown = out.str();
      // Counts newline characters: a help text of exactly 40 lines, each ending in '\n', still
      // passes a max_lines of 40.
      EXPECT_LE(static_cast<size_t>(std::count(shown.begin(), shown.end(), '\n')), c.max_lines);
    }
    // Information goes to stdout alone, errors to stderr alone.
    EXPECT_EQ(c.exit_code == 0 ? err.str() : out.str(), "");
  }
}

// Only the parsed level is checked: no option gives 6, --best gives 12, and of several level
// options the last one wins, so "-12 -1" gives 1.
TEST(PackCliTest, LevelsFromZeroToTwelve) {
  const std::pair<std::vector<std::string>, int> kCases[] = {
      {{}, 6}, {{"-0"}, 0}, {{"-9"}, 9}, {{"-10"}, 10}, {{"-12"}, 12}, {{"--best"}, 12},
      {{"-12", "-1"}, 1},
  };
  for (const auto& [levels, expected] : kCases) {
    std::vector<std::string> args = {"create"};
    args.insert(args.end(), levels.begin(), levels.end());
    args.insert(args.end(), {"a.res", "x"});
    EXPECT_EQ(ParsePackArguments(args).level, expected) << ::testing::PrintToString(levels);
  }
}

// Runs the real binary, so which stream a message reaches and the exit code are the process's own,
// not RunPackCommand's return value.
TEST(PackCliTest, ProgramReportsOnStderrWithItsExitCodes) {
  ScratchDir dir;
  WriteFile(dir / "junk.res", "not an archive at all");
  const ProgramResult usage = RunProgram(QV_PACK_BINARY, {"frobnicate"}, dir.path());
  EXPECT_EQ(usage.exit_code, 2);
  EXPECT_EQ(usage.out, "");
  // rfind with position 0 only matches at the start, so this checks that stderr begins with the
  // prefix.
  EXPECT_EQ(usage.err.rfind("quenvadrix-pack: unknown command", 0), 0u) << usage.err;

  const ProgramResult damaged = RunProgram(QV_PACK_BINARY, {"verify", "junk.res"}, dir.path());
  EXPECT_EQ(damaged.exit_code, 2);
  EXPECT_EQ(damaged.err,
            "quenvadrix-pack: junk.res: not an archive: header field Magic is 0x20746F6E, not "
            "\"ZWR4\"\n");

  // A Linux file whose name holds a backslash, the byte that archive names use as separator;
  // create refuses it with exit 2.
  WriteFile(dir / "bad/x\\y", "x");
  const ProgramResult refused = RunProgram(QV_PACK_BINARY, {"create", "x.res", "bad"}, dir.path());
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_NE(refused.err.find("\"bad/x\\y\""), std::string::npos) << refused.err;
  // Checks that the refused create left no x.res behind, not even a partial one.
  EXPECT_EQ(ListDirectory(dir.path()), (std::vector<std::string>{"bad", "junk.res"}));
}

// An operand after the archive that names an existing archive is most
// likely a wildcard the shell expanded ("list *.res" run as "list a.res
// b.res"): the report that it selects nothing says how to have the tool
// expand it. Files that are no archive, and names that are no file, get
// no hint.
TEST(PackCliTest, AnOperandThatIsAnArchiveHintsAtTheShellsWildcard) {
  ScratchDir dir;
  ArchiveWriter writer;
  writer.AddFile("readme.txt", "hello", ArchiveWriter::Method::kStore);
  const std::string archive = writer.Finish();
  WriteFile(dir / "a.res", archive);
  WriteFile(dir / "b.res", archive);
  WriteFile(dir / "mods/c.pak", archive);
  WriteFile(dir / "mods/data", archive);
  // Ends in .res but is no archive, so its row gets no hint: the hint depends on the file's
  // contents, not on its extension.
  WriteFile(dir / "notes.res", "ZWR");  // too short for the magic
  const std::string kQuote = ", and it is an archive: to take several archives, quote the wildcard (";
  const struct {
    std::vector<std::string> args;
    std::string err;  // the whole of stderr
  } kCases[] = {
      {{"list", "a.res", "b.res"},
       "quenvadrix-pack: a.res: \"b.res\" selects no entry" + kQuote +
           "list \"*.res\") so that quenvadrix-pack expands it itself\n"},
      {{"verify", "--masks", "a.res", "b.res"},
       "quenvadrix-pack: a.res: the mask \"b.res\" selects no entry" + kQuote +
           "verify \"*.res\") so that quenvadrix-pack expands it itself\n"},
      {{"list", "a.res", "mods/c.pak"},
       "quenvadrix-pack: a.res: \"mods/c.pak\" selects no entry" + kQuote +
           "list \"mods/*.pak\") so that quenvadrix-pack expands it itself\n"},
      {{"list", "a.res", "mods/data"},
       "quenvadrix-pack: a.res: \"mods/data\" selects no entry" + kQuote +
           "list \"mods/*\") so that quenvadrix-pack expands it itself\n"},
      {{"delete", "a.res", "b.res"},
       "quenvadrix-pack: a.res: \"b.res\" selects no entry, and it is an archive: delete takes "
       "one ARCHIVE (a wildcard that the shell expands gives several)\nquenvadrix-pack: nothing "
       "was deleted\n"},
      {{"list", "a.res", "notes.res"}, "quenvadrix-pack: a.res: \"notes.res\" selects no entry\n"},
      {{"list", "a.res", "missing.res"},
       "quenvadrix-pack: a.res: \"missing.res\" selects no entry\n"},
      {{"list", "a.res", "mods"}, "quenvadrix-pack: a.res: \"mods\" selects no entry\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ProgramResult result = RunProgram(QV_PACK_BINARY, c.args, dir.path());
    // Every row exits 1 when an operand selects nothing, whether or not a hint follows.
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, c.err);
  }
  // The delete row already reports that nothing was deleted; this confirms that the archive's
  // bytes did not change either.
  EXPECT_EQ(ReadFile(dir / "a.res"), archive);  // delete changed nothing
}

// list --masks shows exactly the entries that the unpacker, given the same
// masks, writes; a mask under which the unpacker writes nothing is named and
// makes the exit code 1.
TEST(PackCliTest, ListWithMasksShowsWhatTheUnpackerExtracts) {
  // The names include edge cases for masks: a bare "txt", a name that is only an extension
  // (".txt"), a second dot, and "logo.DDS2" next to "logo.dds".
  ArchiveWriter writer;
  const std::vector<std::string> kNames = {
      "readme.txt", "read.me", "docs\\tex.readme.txt", "docs\\notes", "gfx\\logo.dds",
      "gfx\\logo.DDS2", "gfx\\a.tgz", "abc", "x\\abc.txt", "x\\a.abc", "txt", ".txt"};
  for (const std::string& name : kNames) writer.AddFile(name, "data of " + name);
  ScratchDir dir;
  const std::string archive = (dir / "m.res").native();
  WriteFile(archive, writer.Finish());
  // What the unpacker writes with these masks, by entry name.
  const auto unpack = [&](const std::vector<std::string>& masks) {
    const fs::path out = dir / "out";
    fs::remove_all(out);
    fs::create_directories(out);
    std::vector<std::string> unpack_args = {archive};
    unpack_args.insert(unpack_args.end(), masks.begin(), masks.end());
    const ProgramResult unpacked = RunProgram(QV_BINARY, unpack_args, out);
    EXPECT_EQ(unpacked.exit_code, 0) << unpacked.out;
    std::vector<std::string> extracted;
    for (const auto& [path, contents] : ReadTree(out)) {
      std::string name = path;
      std::replace(name.begin(), name.end(), '/', '\\');
      EXPECT_EQ(contents, "data of " + name);
      extracted.push_back(name);
    }
    return extracted;
  };
  // Covers no mask (every entry), "?" and "a*.*", letter case ("*.DDS"), a mask that matches
  // nothing ("nothing*"), and a matching mask paired with one that does not.
  const std::vector<std::vector<std::string>> kMaskLists = {
      {},           {"*.txt"},         {"read.txt"},  {"*.t*", "?"},
      {"abc"},      {"*.dds", "a*.*"}, {".txt"},      {"*.DDS"},
      {"nothing*"}, {"*.txt", "zz.q"},
  };
  for (const auto& masks : kMaskLists) {
    SCOPED_TRACE(::testing::PrintToString(masks));
    std::vector<std::string> args = {"list", "--masks", archive};
    args.insert(args.end(), masks.begin(), masks.end());
    const ProgramResult list = RunPack(args);
    std::vector<std::string> listed = ListedNames(list.out);
    // Sorted so that the order in which list prints entries plays no part in the comparison.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, unpack(masks));
    if (masks.empty()) {
      EXPECT_EQ(listed.size(), kNames.size());
    }

    // The expected stderr comes from unpacking each mask on its own. For {"*.txt", "zz.q"}, "zz.q"
    // alone extracts nothing, so it is named and the exit code is 1 even though "*.txt" matches.
    std::string unmatched;
    for (const std::string& mask : masks) {
      if (unpack({mask}).empty()) {
        unmatched += "quenvadrix-pack: " + archive + ": the mask \"" + mask + "\" selects no entry\n";
      }
    }
    EXPECT_EQ(list.err, unmatched);
    EXPECT_EQ(list.exit_code, unmatched.empty() ? 0 : 1);
  }
}

// The progress line fits the terminal it is drawn on, and below 40 columns
// shows the percentage alone.
TEST(PackCliTest, ProgressLineFitsTheTerminal) {
  // 42 of 100 MiB, so each row shows 42%.
  const uint64_t kMiB = 1 << 20;
  struct Case {
    int width;
    std::string line;
  };
  // The filled cells are 42% of the bar rounded down: at width 80 the bar has 46 cells and 0.42 ×
  // 46 = 19.32 gives 19; at 200 it has 50 cells, giving 21. At 43 and 40 the size text is dropped.
  // Each line is one character shorter than its width: at 80 it is 9 + 46 + 1 + 5 + 18 = 79.
  const Case kCases[] = {
      {200, "packing [" + std::string(21, '#') + std::string(29, '.') + "]  42%  42.0 / 100.0 MiB"},
      {80, "packing [" + std::string(19, '#') + std::string(27, '.') + "]  42%  42.0 / 100.0 MiB"},
      {50, "packing [" + std::string(6, '#') + std::string(10, '.') + "]  42%  42.0 / 100.0 MiB"},
      {43, "packing [" + std::string(11, '#') + std::string(16, '.') + "]  42%"},
      {40, "packing [" + std::string(10, '#') + std::string(14, '.') + "]  42%"},
      {39, " 42%"},
      {10, " 42%"},
      {1, " 42%"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.width);
    const std::string line = ProgressLine("packing", 42 * kMiB, 100 * kMiB, c.width);
    EXPECT_EQ(line, c.line);
    // Below kNarrowTerminal the percentage alone is expected; the length bound is asserted only
    // from that width up.
    if (c.width >= kNarrowTerminal) {
      EXPECT_LT(static_cast<int>(line.size()), c.width);
    }
  }
  // A longer label with done equal to total, checked at every width from the narrow limit up to
  // 119.
  for (int width = kNarrowTerminal; width < 120; ++width) {
    EXPECT_LT(static_cast<int>(ProgressLine("verifying", 7, 7, width).size()), width);
  }
  // A total of zero must still draw a complete 100% bar rather than fail.
  EXPECT_NE(ProgressLine("x", 5, 0, 80).find("] 100%"), std::string::npos);
}

}  // namespace
}  // namespace qv
