// extract: an archive built in code, extracted by the built packer, the
// folder read back. The end-to-end tables run the Linux program, or with
// QV_TEST_WINE naming Wine and QV_TEST_PACK_PROGRAM the Windows build's
// quenvadrix-pack.exe, that program under Wine (scripts/test-windows.sh);
// rows that need what only Linux shows (links, pipes) run on Linux alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>

#include "archive/archive_writer.h"
#include "fake_pack_platform.h"
#include "pack/archive_extract.h"
#include "pack/temp_file_name.h"
#include "pack_test_support.h"

namespace qv {
namespace {

using pack_testing::ListDirectory;
using pack_testing::ProgramResult;
using pack_testing::RandomBytes;
using pack_testing::ReadFile;
using pack_testing::ReadTree;
using pack_testing::RepetitiveText;
using pack_testing::RunProgram;
using pack_testing::ScratchDir;
using pack_testing::WriteFile;
namespace fs = std::filesystem;

using pack_testing::RunPackProgram;
using pack_testing::UnderWine;

// Letters in no pattern: compresses to about half, so that a few hundred
// KiB take several chunks of packed data (the two-thread way).
std::string Letters(size_t size, uint32_t seed) {
  std::string data = RandomBytes(size, seed);
  for (char& c : data) c = static_cast<char>('a' + static_cast<unsigned char>(c) % 16);
  return data;
}

const std::string kReadme = "hello readme\n";
const std::string kButton = RepetitiveText(20000) + "button";
const std::string kLogo = RepetitiveText(9000) + "logo";
const std::string kLevel = RepetitiveText(3000) + "level1";
const std::string kTheme = RandomBytes(70000, 5);
const std::string kStory = Letters(600000, 6);

std::string Fixture() {
  ArchiveWriter writer;
  writer.AddFile("readme.txt", kReadme, ArchiveWriter::Method::kStore);
  writer.AddFile("gfx\\ui\\button.bmp", kButton, ArchiveWriter::Method::kCompress);
  writer.AddFile("gfx\\logo.BMP", kLogo, ArchiveWriter::Method::kCompress);
  writer.AddFile("Scripts\\level1.txt", kLevel, ArchiveWriter::Method::kCompress);
  writer.AddFile("bin1.dat", "one", ArchiveWriter::Method::kStore);
  writer.AddFile("bin11.dat", "eleven", ArchiveWriter::Method::kStore);
  writer.AddFile("sound\\theme.ogg", kTheme, ArchiveWriter::Method::kStore);
  writer.AddFile("text\\story.txt", kStory, ArchiveWriter::Method::kCompress);
  return writer.Finish();
}

using Tree = std::map<std::string, std::string>;

const Tree kEverything = {
    {"readme.txt", kReadme},  {"gfx/ui/button.bmp", kButton}, {"gfx/logo.BMP", kLogo},
    {"Scripts/level1.txt", kLevel}, {"bin1.dat", "one"},       {"bin11.dat", "eleven"},
    {"sound/theme.ogg", kTheme}, {"text/story.txt", kStory},
};

// `tree` with `prefix` in front of every path.
Tree Below(const std::string& prefix, const Tree& tree) {
  Tree result;
  for (const auto& [path, data] : tree) result[prefix + path] = data;
  return result;
}

Tree Pick(const std::vector<std::string>& paths) {
  Tree result;
  for (const std::string& path : paths) result[path] = kEverything.at(path);
  return result;
}

// The summary line of an extraction from data.res that wrote `written`
// into `where` ("" for the current folder), of `selected` entries when
// some were not written.
std::string Summary(const Tree& written, const std::string& where = "", size_t selected = 0) {
  size_t bytes = 0;
  for (const auto& [path, data] : written) bytes += data.size();
  std::string line = "data.res: ";
  if (selected > written.size()) line += std::to_string(written.size()) + " of ";
  const size_t entries = selected > written.size() ? selected : written.size();
  line += std::to_string(entries) + (entries == 1 ? " entry, " : " entries, ") +
          std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes") + " extracted to " +
          (where.empty() ? "the current folder" : where) + "\n";
  return line;
}

struct Row {
  const char* label;
  Tree before;                    // files in the folder before the run
  std::vector<std::string> args;  // data.res is the fixture
  int exit_code;
  Tree after;           // every file of the folder afterwards, data.res aside
  std::string err_has;  // text the standard error must hold ("": it must be empty)
  std::string out_has;  // text the standard output must hold ("": it must be empty)
};

// Runs each row in a fresh folder holding `archive` as data.res.
void RunRows(const std::vector<Row>& rows, const std::string& archive = Fixture()) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    ScratchDir dir;
    WriteFile(dir / "data.res", archive);
    for (const auto& [path, data] : row.before) WriteFile(dir / path, data);
    const ProgramResult result = RunPackProgram(row.args, dir.path());
    EXPECT_EQ(result.exit_code, row.exit_code) << result.out << result.err;
    pack_testing::ExpectStreamHolds(result.err, row.err_has);
    pack_testing::ExpectStreamHolds(result.out, row.out_has);
    Tree tree = ReadTree(dir.path());
    EXPECT_EQ(tree["data.res"], archive);
    tree.erase("data.res");
    EXPECT_EQ(tree.size(), row.after.size());
    for (const auto& [path, data] : tree) {
      const auto expected = row.after.find(path);
      if (expected == row.after.end()) {
        ADD_FAILURE() << "unexpected file " << path;
      } else {
        EXPECT_TRUE(data == expected->second) << "differs: " << path;
      }
      EXPECT_FALSE(IsTempFileName(fs::path(path).filename().native())) << path;
    }
  }
}

TEST(PackExtractEndToEnd, PatternsSelectWholePaths) {
  RunRows({
      {"no PATTERN: every entry, and the summary line alone on standard output",
       {}, {"extract", "data.res"}, 0, kEverything, "", Summary(kEverything)},
      {"x is extract; an exact name in another letter case and separator",
       {}, {"x", "data.res", "GFX/LOGO.bmp"}, 0, Pick({"gfx/logo.BMP"}), "",
       Summary(Pick({"gfx/logo.BMP"}))},
      {"a folder selects everything below it, with either separator",
       {}, {"x", "data.res", "gfx"}, 0, Pick({"gfx/ui/button.bmp", "gfx/logo.BMP"}), "",
       Summary(Pick({"gfx/ui/button.bmp", "gfx/logo.BMP"}))},
      {"'gfx\\ui' and 'gfx/ui/' select the folder's entries",
       {}, {"x", "data.res", "gfx\\ui", "gfx/ui/"}, 0, Pick({"gfx/ui/button.bmp"}), "",
       Summary(Pick({"gfx/ui/button.bmp"}))},
      {"* crosses separators",
       {}, {"x", "data.res", "*.bmp"}, 0, Pick({"gfx/ui/button.bmp", "gfx/logo.BMP"}), "",
       Summary(Pick({"gfx/ui/button.bmp", "gfx/logo.BMP"}))},
      {"? is one character: bin?.dat is not bin11.dat",
       {}, {"x", "data.res", "bin?.dat"}, 0, Pick({"bin1.dat"}), "", Summary(Pick({"bin1.dat"}))},
      {"an exact name selects that entry alone",
       {}, {"x", "data.res", "bin1.dat"}, 0, Pick({"bin1.dat"}), "", Summary(Pick({"bin1.dat"}))},
      {"a PATTERN that selects nothing is named; the others are extracted; exit 1",
       {}, {"x", "data.res", "bin1.dat", "nothing/here"}, 1, Pick({"bin1.dat"}),
       "data.res: \"nothing/here\" selects no entry\n", Summary(Pick({"bin1.dat"}))},
      {"-v: one line per extracted entry on standard output, then the summary",
       {}, {"x", "-v", "data.res", "Scripts"}, 0, Pick({"Scripts/level1.txt"}), "",
       "Scripts\\level1.txt\n" + Summary(Pick({"Scripts/level1.txt"}))},
      {"-q: no summary line", {}, {"x", "-q", "data.res", "gfx"}, 0,
       Pick({"gfx/ui/button.bmp", "gfx/logo.BMP"}), "", ""},
      // A file that begins with the archive's magic is most likely a
      // wildcard the shell expanded; any other file or name is a PATTERN.
      {"a PATTERN that names an archive: the hint to quote the wildcard",
       {{"other.res", Fixture()}}, {"x", "data.res", "other.res"}, 1,
       {{"other.res", Fixture()}},
       "quenvadrix-pack: data.res: \"other.res\" selects no entry, and it is an archive: to take "
       "several archives, quote the wildcard (extract \"*.res\") so that quenvadrix-pack expands "
       "it itself\n",
       Summary({})},
      {"a PATTERN that names a file that is no archive: no hint",
       {{"other.res", "ZWR"}}, {"x", "data.res", "other.res"}, 1, {{"other.res", "ZWR"}},
       "quenvadrix-pack: data.res: \"other.res\" selects no entry\n", Summary({})},
  });
}

TEST(PackExtractEndToEnd, MasksExtractWhatTheUnpackerExtracts) {
  const std::vector<std::vector<std::string>> kMasks = {{"bin1.dat"}, {"*.bmp", "level1.*"}};
  for (const std::vector<std::string>& masks : kMasks) {
    SCOPED_TRACE(::testing::PrintToString(masks));
    ScratchDir dir;
    WriteFile(dir / "data.res", Fixture());
    fs::create_directories(dir / "unpacker");
    std::vector<std::string> unpack = {"../data.res"};
    unpack.insert(unpack.end(), masks.begin(), masks.end());
    ASSERT_EQ(RunProgram(QV_BINARY, unpack, dir / "unpacker").exit_code, 0);
    std::vector<std::string> args = {"x", "--masks", "-C", "packer", "data.res"};
    args.insert(args.end(), masks.begin(), masks.end());
    const ProgramResult result = RunPackProgram(args, dir.path());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const Tree unpacked = ReadTree(dir / "unpacker");
    EXPECT_FALSE(unpacked.empty());
    EXPECT_TRUE(ReadTree(dir / "packer") == unpacked);
  }
}

TEST(PackExtractEndToEnd, ExistingFilesAreKeptUnlessAsked) {
  Tree edited = kEverything;
  edited["readme.txt"] = "my edit";
  Tree without_readme = kEverything;
  without_readme.erase("readme.txt");
  Tree folder = Below("out/", kEverything);
  RunRows({
      {"by default an existing file is reported and kept; exit 1",
       {{"readme.txt", "my edit"}}, {"x", "data.res"}, 1, edited,
       "quenvadrix-pack: data.res: 1 file exists and was kept: -o replaces it, -n keeps it "
       "quietly\n",
       Summary(without_readme, "", 8)},
      {"-o replaces it", {{"readme.txt", "my edit"}}, {"x", "-o", "data.res"}, 0, kEverything, "",
       Summary(kEverything)},
      {"--no-overwrite keeps it without a word",
       {{"readme.txt", "my edit"}}, {"x", "--no-overwrite", "data.res"}, 0, edited, "",
       Summary(without_readme, "", 8)},
      {"-C makes the missing folders", {}, {"x", "-C", "out/deeper/still", "data.res"}, 0,
       Below("out/deeper/still/", kEverything), "",
       Summary(kEverything, UnderWine() ? "out\\deeper\\still" : "out/deeper/still")},
      {"-C into an existing folder with -v", {{"out/keep.txt", "kept"}},
       {"x", "-v", "data.res", "-C", "out"}, 0,
       [&] {
         Tree t = folder;
         t["out/keep.txt"] = "kept";
         return t;
       }(),
       "", "text\\story.txt\n" + Summary(kEverything, "out")},
      {"-o and -n together are a usage error", {}, {"x", "-o", "-n", "data.res"}, 2, {},
       "exclude each other", ""},
      {"-p with -C is a usage error", {}, {"x", "-p", "-C", "out", "data.res"}, 2, {},
       "-p writes to standard output", ""},
  });
}

// Existing files kept make one line on stderr per archive, with one a
// line besides under -v; the summary on stdout says how many entries of
// those selected came out, unless -q. Both streams whole.
TEST(PackExtractEndToEnd, ExistingFilesAreSummedUpInOneLine) {
  Tree written = kEverything;
  written.erase("readme.txt");
  written.erase("bin1.dat");
  const std::string kKept =
      "quenvadrix-pack: data.res: 2 files exist and were kept: -o replaces them, -n keeps them "
      "quietly\n";
  const std::string kEach =
      "quenvadrix-pack: data.res: entry 1 \"readme.txt\": the file exists; use --overwrite to "
      "replace it\nquenvadrix-pack: data.res: entry 5 \"bin1.dat\": the file exists; use "
      "--overwrite to replace it\n";
  const std::string kLines =
      "gfx\\ui\\button.bmp\ngfx\\logo.BMP\nScripts\\level1.txt\nbin11.dat\nsound\\theme.ogg\n"
      "text\\story.txt\n";
  const std::string kPartial = Summary(written, "", 8);
  const struct {
    std::vector<std::string> options;
    int exit_code;
    std::string err;
    std::string out;
  } kCases[] = {
      {{}, 1, kKept, kPartial},
      {{"-v"}, 1, kEach + kKept, kLines + kPartial},
      {{"-q"}, 1, kKept, ""},
      {{"-q", "-v"}, 1, kEach + kKept, kLines},
      {{"-n"}, 0, "", kPartial},
      {{"-o"}, 0, "", Summary(kEverything)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    ScratchDir dir;
    WriteFile(dir / "data.res", Fixture());
    WriteFile(dir / "readme.txt", "mine");
    WriteFile(dir / "bin1.dat", "mine too");
    std::vector<std::string> args = {"x"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("data.res");
    const ProgramResult result = RunPackProgram(args, dir.path());
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(ReadFile(dir / "readme.txt"), c.options == std::vector<std::string>{"-o"} ? kReadme
                                                                                         : "mine");
  }
}

TEST(PackExtractEndToEnd, ReadOnlyFilesAreNeverReplaced) {
  ScratchDir dir;
  WriteFile(dir / "data.res", Fixture());
  WriteFile(dir / "readme.txt", "mine");
  chmod((dir / "readme.txt").c_str(), 0444);
  const ProgramResult result = RunPackProgram({"x", "-o", "data.res", "readme.txt"}, dir.path());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("entry 1 \"readme.txt\": the file exists and is read-only; not "
                            "replaced"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(ReadFile(dir / "readme.txt"), "mine");
  const ProgramResult skip = RunPackProgram({"x", "-n", "data.res", "readme.txt"}, dir.path());
  EXPECT_EQ(skip.exit_code, 0) << skip.err;
  EXPECT_EQ(skip.err, "");
}

// Hidden and system files are Windows's own: as the unpacker, -o never
// replaces one.
TEST(PackExtractEndToEnd, HiddenOrSystemFilesAreNeverReplaced) {
  if (!UnderWine()) GTEST_SKIP() << "hidden and system files are Windows's";
  for (const std::string flag : {"+h", "+s"}) {
    SCOPED_TRACE(flag);
    ScratchDir dir;
    WriteFile(dir / "data.res", Fixture());
    WriteFile(dir / "readme.txt", "mine");
    const testing::ChildResult set =
        testing::RunChild({std::getenv("QV_TEST_WINE"), "attrib", flag, "readme.txt"}, dir.path());
    ASSERT_EQ(set.exit_code, 0) << set.out << set.err;
    const ProgramResult result =
        RunPackProgram({"x", "-o", "data.res", "readme.txt"}, dir.path());
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("entry 1 \"readme.txt\": the file exists and is a hidden or "
                              "system file; not replaced"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(ReadFile(dir / "readme.txt"), "mine");
  }
}

TEST(PackExtractEndToEnd, StandardOutputCarriesTheDataAlone) {
  ScratchDir dir;
  WriteFile(dir / "data.res", Fixture());
  const struct {
    std::vector<std::string> args;
    std::string data;
  } kCases[] = {
      {{"x", "-p", "data.res", "scripts/LEVEL1.txt"}, kLevel},
      {{"x", "--stdout", "data.res", "text/story.txt"}, kStory},   // several chunks
      {{"x", "-p", "data.res", "sound/theme.ogg"}, kTheme},        // stored, several pieces
      {{"x", "-p", "data.res", "bin*"}, "oneeleven"},              // in directory order
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ProgramResult result = RunPackProgram(c.args, dir.path());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.out == c.data) << result.out.size() << " bytes";
  }
  EXPECT_EQ(ReadTree(dir.path()).size(), 1u);  // data.res alone: nothing written
}

TEST(PackExtractEndToEnd, JunkedPathsThatClashAreReported) {
  ArchiveWriter writer;
  writer.AddFile("gfx\\a.txt", "first", ArchiveWriter::Method::kStore);
  writer.AddFile("sfx\\A.txt", "second", ArchiveWriter::Method::kStore);
  writer.AddFile("deep\\down\\b.txt", RepetitiveText(5000), ArchiveWriter::Method::kCompress);
  // On Windows a.txt and A.txt are one file.
  const Tree junked = UnderWine() ? Tree{{"out/a.txt", "first"}, {"out/b.txt", RepetitiveText(5000)}}
                                  : Tree{{"out/a.txt", "first"},
                                         {"out/A.txt", "second"},
                                         {"out/b.txt", RepetitiveText(5000)}};
  RunRows({{"--junk-paths: every entry by its file name alone",
            {}, {"x", "--junk-paths", "-C", "out", "data.res"}, UnderWine() ? 1 : 0, junked,
            UnderWine() ? "entry 2 \"sfx\\A.txt\": skipped: entry 1 was extracted to the same name"
                        : "",
            Summary(junked, "out", 3)}},
          writer.Finish());
  ArchiveWriter same;
  same.AddFile("gfx\\x.txt", "first", ArchiveWriter::Method::kStore);
  same.AddFile("sfx\\x.txt", "second", ArchiveWriter::Method::kStore);
  RunRows({{"two entries of one file name: the second is a reported clash, even with -o",
            {}, {"x", "--junk-paths", "-o", "data.res"}, 1, {{"x.txt", "first"}},
            "entry 2 \"sfx\\x.txt\": skipped: entry 1 was extracted to the same name \"x.txt\"",
            Summary({{"x.txt", "first"}}, "", 2)}},
          same.Finish());
}

// --strip-components N: each name without its first N folders, then
// judged and written as any name; a name with nothing left is passed over
// without a word and counts as not selected.
TEST(PackExtractEndToEnd, StripComponentsDropsLeadingFolders) {
  ArchiveWriter writer;
  writer.AddFile("top.txt", "top", ArchiveWriter::Method::kStore);
  writer.AddFile("mod\\gfx\\a.txt", "a", ArchiveWriter::Method::kStore);
  writer.AddFile("mod\\b.txt", "b", ArchiveWriter::Method::kStore);
  writer.AddFile("other\\b.txt", "clash", ArchiveWriter::Method::kStore);
  const Tree a = {{"out/gfx/a.txt", "a"}};
  RunRows({{"one folder: top.txt has nothing left; two entries of one name after it clash",
            {}, {"x", "--strip-components", "1", "-C", "out", "data.res"}, 1,
            {{"out/gfx/a.txt", "a"}, {"out/b.txt", "b"}},
            "quenvadrix-pack: data.res: entry 4 \"other\\b.txt\": skipped: entry 3 was extracted "
            "to the same name \"b.txt\"\n",
            "data.res: 2 of 3 entries, 2 bytes extracted to out\n"},
           {"two folders: gfx's a.txt alone is left", {},
            {"x", "--strip-components=2", "-C", "out", "data.res"}, 0, {{"out/a.txt", "a"}}, "",
            "data.res: 1 entry, 1 byte extracted to out\n"},
           {"0 changes nothing", {}, {"x", "--strip-components", "0", "data.res", "mod"}, 0,
            {{"mod/gfx/a.txt", "a"}, {"mod/b.txt", "b"}}, "",
            "data.res: 2 entries, 2 bytes extracted to the current folder\n"},
           {"PATTERNs select by the whole name", {},
            {"x", "--strip-components", "1", "-C", "out", "data.res", "mod/gfx"}, 0, a, "",
            "data.res: 1 entry, 1 byte extracted to out\n"},
           {"-v names the files as written", {},
            {"x", "-v", "--strip-components", "1", "-C", "out", "data.res", "mod"}, 0,
            {{"out/gfx/a.txt", "a"}, {"out/b.txt", "b"}}, "",
            "gfx\\a.txt\nb.txt\ndata.res: 2 entries"}},
          writer.Finish());
  ArchiveWriter unsafe;
  unsafe.AddFile("x\\..\\..\\up.txt", "x", ArchiveWriter::Method::kStore);
  unsafe.AddFile("x\\ok.txt", "ok", ArchiveWriter::Method::kStore);
  RunRows({{"a stripped name is judged as any name", {},
            {"x", "--strip-components", "1", "data.res"}, 1, {{"ok.txt", "ok"}},
            "entry 1 \"x\\..\\..\\up.txt\": refused, as it could lead out of the folder: it has "
            "a \"..\" component",
            "data.res: 1 of 2 entries, 2 bytes extracted to the current folder\n"}},
          unsafe.Finish());
}

TEST(PackExtractEndToEnd, RefusedNamesWriteNothing) {
  ArchiveWriter writer;
  writer.AddFile("..\\up.txt", "x", ArchiveWriter::Method::kStore);
  writer.AddFile("a\\..\\..\\up2.txt", "x", ArchiveWriter::Method::kStore);
  writer.AddFile("\\absolute.txt", "x", ArchiveWriter::Method::kStore);
  writer.AddFile("/absolute2.txt", "x", ArchiveWriter::Method::kStore);
  writer.AddFile("C:drive.txt", "x", ArchiveWriter::Method::kStore);
  writer.AddFile("folder\\", "x", ArchiveWriter::Method::kStore);
  writer.AddFile("data.res", "x", ArchiveWriter::Method::kStore);
  writer.AddFile("a\\..b.txt", "fine", ArchiveWriter::Method::kStore);
  const std::string archive = writer.Finish();
  const std::string kLeaves = "refused, as it could lead out of the folder: ";
  ScratchDir dir;
  fs::create_directories(dir / "in");
  WriteFile(dir / "in/data.res", archive);
  const ProgramResult result =
      RunPackProgram({"x", "-o", "-C", "out", "in/data.res"}, dir.path());
  EXPECT_EQ(result.exit_code, 1);
  for (const std::string& line : {
           "entry 1 \"..\\up.txt\": " + kLeaves + "it has a \"..\" component",
           "entry 2 \"a\\..\\..\\up2.txt\": " + kLeaves + "it has a \"..\" component",
           "entry 3 \"\\absolute.txt\": " + kLeaves + "it is absolute",
           "entry 4 \"/absolute2.txt\": " + kLeaves + "it is absolute",
           "entry 5 \"C:drive.txt\": " + kLeaves + "it holds a \":\"",
           std::string("entry 6 \"folder\\\": refused: the name ends with a separator"),
       }) {
    EXPECT_NE(result.err.find(line), std::string::npos) << line << "\n" << result.err;
  }
  // One line per problem, and none for the entries that came out.
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 6) << result.err;
  EXPECT_TRUE(ReadTree(dir / "out") == (Tree{{"a/..b.txt", "fine"}, {"data.res", "x"}}));
  EXPECT_TRUE(ReadTree(dir.path()).size() == 3u);  // in/data.res and the two outputs

  // The open archive, under its own name in the folder, is never replaced.
  const ProgramResult itself = RunPackProgram({"x", "-o", "-C", "in", "in/data.res"}, dir.path());
  EXPECT_EQ(itself.exit_code, 1);
  EXPECT_NE(itself.err.find("entry 7 \"data.res\": the file is the archive being read; not "
                            "replaced"),
            std::string::npos)
      << itself.err;
  EXPECT_EQ(ReadFile(dir / "in/data.res"), archive);
}

TEST(PackExtractEndToEnd, WindowsRefusesTheNamesWin32Rewrites) {
  if (!UnderWine()) GTEST_SKIP() << "the Windows program's own rule";
  ArchiveWriter writer;
  writer.AddFile("sub\\CON.txt", "x", ArchiveWriter::Method::kStore);
  writer.AddFile("trailing.", "x", ArchiveWriter::Method::kStore);
  writer.AddFile("ok.txt", "fine", ArchiveWriter::Method::kStore);
  RunRows({{"device names and trailing dots are refused before any folder is made",
            {}, {"x", "data.res"}, 1, {{"ok.txt", "fine"}},
            "entry 1 \"sub\\CON.txt\": refused: Windows takes \"CON.txt\" for a device",
            Summary({{"ok.txt", "fine"}}, "", 3)}},
          writer.Finish());
}

TEST(PackExtractEndToEnd, LinksPipesAndFoldersInTheWay) {
  if (UnderWine()) GTEST_SKIP() << "links and pipes as Linux shows them";
  ScratchDir dir;
  WriteFile(dir / "data.res", Fixture());
  WriteFile(dir / "outside/secret.txt", "secret");
  fs::create_directories(dir / "out");
  // A link among the folders, a link at a file's name, a pipe and a folder.
  fs::create_directory_symlink("../outside", dir / "out/gfx");
  fs::create_symlink("../outside/secret.txt", dir / "out/readme.txt");
  fs::create_directories(dir / "out/bin1.dat");
  ASSERT_EQ(mkfifo((dir / "out/bin11.dat").c_str(), 0644), 0);
  const ProgramResult result = RunPackProgram({"x", "-o", "-C", "out", "data.res"}, dir.path());
  EXPECT_EQ(result.exit_code, 1);
  for (const char* line : {
           "entry 2 \"gfx\\ui\\button.bmp\": refused: a folder on its way is a symbolic link",
           "entry 3 \"gfx\\logo.BMP\": refused: a folder on its way is a symbolic link",
           "entry 5 \"bin1.dat\": the file exists and is no regular file",
           "entry 6 \"bin11.dat\": the file exists and is no regular file",
       }) {
    EXPECT_NE(result.err.find(line), std::string::npos) << line << "\n" << result.err;
  }
  // The link at readme.txt was replaced itself; what it pointed to is untouched.
  EXPECT_FALSE(fs::is_symlink(dir / "out/readme.txt"));
  EXPECT_EQ(ReadFile(dir / "out/readme.txt"), kReadme);
  EXPECT_TRUE(ReadTree(dir / "outside") == (Tree{{"secret.txt", "secret"}}));
  // Without -o the link counts as an existing file.
  fs::remove(dir / "out/readme.txt");
  fs::create_symlink("../outside/secret.txt", dir / "out/readme.txt");
  const ProgramResult kept = RunPackProgram({"x", "-C", "out", "data.res", "readme.txt"}, dir.path());
  EXPECT_EQ(kept.exit_code, 1);
  EXPECT_NE(kept.err.find("1 file exists and was kept"), std::string::npos) << kept.err;
  EXPECT_TRUE(fs::is_symlink(dir / "out/readme.txt"));
}

TEST(PackExtractEndToEnd, AWildcardTakesEachArchiveInNameOrder) {
  ArchiveWriter base;
  base.AddFile("gfx\\a.txt", "base a");
  base.AddFile("b.txt", "base b");
  ArchiveWriter patch;
  patch.AddFile("gfx\\a.txt", "patched a");
  ScratchDir dir;
  WriteFile(dir / "1-base.res", base.Finish());
  WriteFile(dir / "2-patch.res", patch.Finish());
  // The later archive meets the earlier one's files as existing files.
  const ProgramResult kept = RunPackProgram({"x", "-C", "out", "*.res"}, dir.path());
  EXPECT_EQ(kept.exit_code, 1);
  EXPECT_EQ(kept.err,
            "quenvadrix-pack: 2-patch.res: 1 file exists and was kept: -o replaces it, -n keeps it "
            "quietly\n");
  // A summary line per archive.
  EXPECT_EQ(kept.out,
            "1-base.res: 2 entries, 12 bytes extracted to out\n"
            "2-patch.res: 0 of 1 entry, 0 bytes extracted to out\n");
  EXPECT_TRUE(ReadTree(dir / "out") == (Tree{{"gfx/a.txt", "base a"}, {"b.txt", "base b"}}));
  const ProgramResult patched = RunPackProgram({"x", "-o", "-C", "out", "*.res"}, dir.path());
  EXPECT_EQ(patched.exit_code, 0) << patched.err;
  EXPECT_TRUE(ReadTree(dir / "out") == (Tree{{"gfx/a.txt", "patched a"}, {"b.txt", "base b"}}));
}

// The fixture with entry `damaged`'s compressed data changed in the middle.
std::string WithDamage(const std::string& archive, const std::string& damaged) {
  std::string result = archive;
  for (const DirectoryEntry& record : pack_testing::RecordsOf(archive)) {
    if (record.name != damaged) continue;
    for (size_t k = 0; k < 8; ++k) result[record.data_offset + record.packed_size / 2 + k] ^= 0x5A;
  }
  return result;
}

TEST(PackExtractEndToEnd, DamagedAndTruncatedArchives) {
  Tree without_story = kEverything;
  without_story.erase("text/story.txt");
  RunRows({{"a damaged entry leaves nothing under its name; the reason in zlib's words",
            {}, {"x", "data.res"}, 1, without_story,
            "data.res: entry 8 \"text\\story.txt\": the compressed data are damaged (zlib: ",
            Summary(without_story, "", 8)}},
          WithDamage(Fixture(), "text\\story.txt"));
  RunRows({{"-p of a damaged entry: its reason, exit 1",
            {}, {"x", "-p", "data.res", "text/story.txt"}, 1, {},
            "entry 8 \"text\\story.txt\": the compressed data are damaged (zlib: ", "a"}},
          WithDamage(Fixture(), "text\\story.txt"));
  // zlib's reason in extract's words, for faults of every kind.
  ArchiveWriter faults;
  const std::string stream = CompressZlib(RepetitiveText(3000), 6);
  faults.AddRaw("cut.bin", 3000, stream.substr(0, stream.size() - 3));
  // A header that asks for a preset dictionary (FDICT), and its Adler-32.
  faults.AddRaw("dict.bin", 3000, std::string("\x78\xBB\x00\x00\x00\x01", 6) + "data");
  faults.AddFile("ok.txt", "fine");
  RunRows({{"cut short and asking for a dictionary: nothing written under their names",
            {}, {"x", "data.res"}, 1, {{"ok.txt", "fine"}},
            "data.res: entry 1 \"cut.bin\": the zlib stream is cut short: its data end before "
            "the stream does; nothing was written\nquenvadrix-pack: data.res: entry 2 "
            "\"dict.bin\": the compressed data are damaged (zlib: data error); nothing was "
            "written\n",
            Summary({{"ok.txt", "fine"}}, "", 3)},
           {"-p of an entry cut short", {}, {"x", "-p", "data.res", "cut.bin"}, 1, {},
            "data.res: entry 1 \"cut.bin\": the zlib stream is cut short: its data end before "
            "the stream does\n",
            RepetitiveText(3000).substr(0, 100)}},
          faults.Finish());
  // A name that a code page makes longer: the reason stands whole after it
  // (-O is refused on Windows, whose names are in the ANSI code page).
  ArchiveWriter named;
  named.AddRaw("r\xE9sum\xE9.bin", 3000, stream.substr(0, stream.size() - 3));
  if (!UnderWine()) RunRows({{"-O: a damaged entry whose shown name is longer than the stored one",
            {}, {"x", "-O", "cp1252", "data.res"}, 1, {},
            "data.res: entry 1 \"r\xC3\xA9sum\xC3\xA9.bin\": the zlib stream is cut short: its "
            "data end before the stream does; nothing was written\n",
            Summary({}, "", 1)}},
          named.Finish());
  const std::string whole = Fixture();
  Tree before_cut = kEverything;
  before_cut.erase("text/story.txt");
  RunRows({{"a truncated archive: the entries whose data are there; exit 1",
            {}, {"x", "data.res"}, 1, before_cut,
            "entry 8 \"text\\story.txt\": its data lie past the end of the file",
            Summary(before_cut, "", 8)}},
          whole.substr(0, whole.size() - 1000));
  RunRows({{"not an archive: exit 2", {}, {"x", "data.res"}, 2, {},
            "data.res: not a valid archive: it does not begin with \"ZWR4\"; nothing was "
            "extracted from it\n",
            ""}},
          "this is no archive at all");
  std::string cut_directory = whole;
  cut_directory[12] = 9;  // EntryCount: one more than the directory holds
  RunRows({{"a damaged directory: exit 2", {}, {"x", "data.res"}, 2, {},
            "data.res: not a valid archive: its directory is damaged at entry 9 of 9", ""}},
          cut_directory);
  RunRows({{"a missing archive: exit 2", {}, {"x", "missing.res"}, 2, {},
            "cannot open \"missing.res\"", ""},
           {"a wildcard that matches nothing: exit 2", {}, {"x", "*.zzz"}, 2, {},
            "no archive matches \"*.zzz\"", ""}});
}

// A disk with no room for data, or none for a new folder or file (each
// takes an inode; the tmpfs's root takes one too), ends the run naming what
// could not be written, with the system's words (on Linux "No space left on
// device", under Wine "Disk full").
TEST(PackExtractEndToEnd, FullDiskEndsTheRunNamingTheFile) {
  struct Case {
    const char* what;
    const char* options;
    std::string err_has;
    std::vector<std::string> written;  // the entries extracted before
  };
  const Case kCases[] = {
      // The story (600000 bytes) does not fit; the entries before it do.
      {"no room for data",
       "size=256k",
       "cannot write \"text\\story.txt\" in \"small\": ",
       {"readme.txt", "gfx/ui/button.bmp", "gfx/logo.BMP", "Scripts/level1.txt", "bin1.dat",
        "bin11.dat", "sound/theme.ogg"}},
      // readme.txt, gfx, ui, button.bmp, logo.BMP: none left for Scripts.
      {"no inode for a folder",
       "nr_inodes=6",
       "cannot make the folder \"Scripts\\\" in \"small\": ",
       {"readme.txt", "gfx/ui/button.bmp", "gfx/logo.BMP"}},
      // ... Scripts, level1.txt: none left for bin1.dat.
      {"no inode for a file",
       "nr_inodes=8",
       "cannot create \"bin1.dat\" in \"small\": ",
       {"readme.txt", "gfx/ui/button.bmp", "gfx/logo.BMP", "Scripts/level1.txt"}},
  };
  ScratchDir dir;
  WriteFile(dir / "data.res", Fixture());
  fs::create_directories(dir / "small");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    if (mount("tmpfs", (dir / "small").c_str(), "tmpfs", 0, c.options) != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    const ProgramResult result = RunPackProgram({"x", "-C", "small", "data.res"}, dir.path());
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_NE(result.err.find(c.err_has), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("; stopped"), std::string::npos) << result.err;
    // One line: the run stopped there.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_TRUE(ReadTree(dir / "small") == Pick(c.written));  // and no temporary file
    umount((dir / "small").c_str());
  }
}

// The paths below `folder` of `directory` (relative to it, "/" between
// folders) of every file and of the temporary files, found by find(1),
// which walks paths longer than the system takes in one call.
struct FoundFiles {
  std::vector<std::string> files;
  std::vector<std::string> temporary;
};
FoundFiles FilesBelow(const fs::path& directory, const std::string& folder) {
  const testing::ChildResult found =
      testing::RunChild({"/usr/bin/find", folder, "-type", "f", "-print0"}, directory);
  EXPECT_EQ(found.exit_code, 0) << found.err;
  FoundFiles result;
  std::istringstream names(found.out);
  std::string name;
  while (std::getline(names, name, '\0')) {
    name = name.substr(folder.size() + 1);
    if (IsTempFileName(fs::path(name).filename().native())) result.temporary.push_back(name);
    result.files.push_back(name);
  }
  return result;
}

// A reader that closes the pipe once it has read what it wanted (`| head`)
// ends the run quietly with 0: extract -p at once, other commands with
// nothing more to show. Any other failure to write standard output is
// reported, and ends extract -p with 2.
TEST(PackExtractEndToEnd, AClosedPipeEndsTheRunQuietly) {
  ScratchDir dir;
  WriteFile(dir / "data.res", Fixture());
  // A listing, and the lines of -v, longer than a pipe holds.
  ArchiveWriter many;
  constexpr int kMany = 4000;
  for (int i = 0; i < kMany; ++i) {
    many.AddFile("folder\\entry_" + std::to_string(i) + ".txt", "x", ArchiveWriter::Method::kStore);
  }
  WriteFile(dir / "many.res", many.Finish());
  const struct {
    const char* what;
    std::vector<std::string> args;
    size_t read;  // bytes the reader takes before it closes (0: before the run)
  } kCases[] = {
      {"x -p, the reader gone before the run",
       {"x", "-p", "data.res", "text/story.txt", "sound/theme.ogg"}, 0},
      {"x -p | head -c 100", {"x", "-p", "data.res", "text/story.txt"}, 100},
      {"list | head", {"list", "many.res"}, 100},
      {"x -v | head", {"x", "-v", "-C", "out", "many.res"}, 100},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir / "out");
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    if (c.read == 0) close(ends[0]);
    const fs::path err_path = dir.path().parent_path() / (dir.path().filename().native() + "-err");
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<std::string> command = {QV_PACK_BINARY};
    if (UnderWine()) command = {std::getenv("QV_TEST_WINE"), std::getenv("QV_TEST_PACK_PROGRAM")};
    command.insert(command.end(), c.args.begin(), c.args.end());
    const pid_t pid = testing::StartChild(command, dir.path(), ends[1], err);
    close(err);
    close(ends[1]);
    size_t taken = 0;
    if (c.read > 0) {
      char buffer[64];
      while (taken < c.read) {
        const ssize_t got = read(ends[0], buffer, std::min(sizeof(buffer), c.read - taken));
        if (got <= 0) break;
        taken += static_cast<size_t>(got);
      }
      close(ends[0]);
    }
    EXPECT_EQ(taken, c.read);
    EXPECT_EQ(testing::WaitExit(pid), 0);
    EXPECT_EQ(testing::ReadWholeFile(err_path), "");
    fs::remove(err_path);
  }
  // The run went on to the end: every entry is there, no temporary file.
  const FoundFiles found = FilesBelow(dir.path(), "out");
  EXPECT_EQ(found.temporary, std::vector<std::string>{});
  EXPECT_EQ(found.files.size(), static_cast<size_t>(kMany));

  // Standard output that cannot be written for another reason.
  if (UnderWine()) return;  // the system's words are Linux's
  const int read_only = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const testing::ChildResult refused = testing::RunChild(
      {QV_PACK_BINARY, "x", "-p", "data.res", "bin1.dat"}, dir.path(), {}, read_only);
  close(read_only);
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(refused.err,
            "quenvadrix-pack: cannot write to standard output: Bad file descriptor; stopped\n");
}

// SIGINT, SIGTERM or SIGHUP at any moment of an extraction leaves no
// temporary file, and every file under its own name is whole; also where
// the folder given and the entry's path together are longer than a path
// the system takes. The moments are set by the output: each run reports
// its entries (-v) into a pipe of one page that the test reads up to a
// given entry, so the run is at that entry or a little past it (it waits
// on the full pipe) when the signal comes, and it cannot end before.
TEST(PackExtractEndToEnd, InterruptAtAnyMomentLeavesNoTemporaryFile) {
  if (UnderWine()) GTEST_SKIP() << "a signal to the Linux program";
  struct Layout {
    const char* what;
    std::string folder;        // -C
    std::string entry_folder;  // in front of every entry's folder
  };
  std::string long_folder = "out";
  std::string long_entry_folder;
  for (int level = 0; level < 12; ++level) long_folder += "/" + std::string(200, 'c');
  for (int level = 0; level < 9; ++level) long_entry_folder += std::string(200, 'e') + "\\";
  const Layout layouts[] = {{"short paths", "out", ""},
                            {"paths of over 4096 bytes", long_folder, long_entry_folder}};
  constexpr int kEntries = 1500;
  constexpr int kRuns = 30;
  const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.what);
    ScratchDir dir;
    ArchiveWriter writer;
    Tree contents;
    for (int i = 0; i < kEntries; ++i) {
      const std::string folder = layout.entry_folder + "d" + std::to_string(i % 7);
      const std::string name = "entry_with_a_long_name_" + std::to_string(i) + ".txt";
      const std::string data = Letters(static_cast<size_t>(100 + (i * 37) % 3000), i);
      writer.AddFile(folder + "\\" + name, data,
                     i % 3 == 0 ? ArchiveWriter::Method::kStore : ArchiveWriter::Method::kCompress);
      std::string path = folder + "/" + name;
      std::replace(path.begin(), path.end(), '\\', '/');
      contents[path] = data;
    }
    WriteFile(dir / "data.res", writer.Finish());
    int interrupted = 0;
    for (int run = 0; run < kRuns; ++run) {
      // From the first entries to the middle of the archive, where more
      // than the pipe holds is still to be reported.
      const int after = run * (kEntries / 2) / kRuns;
      const int signal_number = kSignals[run % 3];
      SCOPED_TRACE("signal " + std::to_string(signal_number) + " after entry " +
                   std::to_string(after));
      ASSERT_EQ(testing::RunChild({"/usr/bin/rm", "-rf", "out"}, dir.path()).exit_code, 0);
      fs::create_directories(dir / layout.folder);
      int pipe_ends[2];
      ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
      fcntl(pipe_ends[0], F_SETPIPE_SZ, 4096);
      const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
      const pid_t pid = testing::StartChild(
          {QV_PACK_BINARY, "x", "-v", "-C", layout.folder, "data.res"}, dir.path(), pipe_ends[1],
          null);
      close(null);
      close(pipe_ends[1]);
      int lines = 0;
      char buffer[512];
      while (lines < after) {
        const ssize_t got = read(pipe_ends[0], buffer, sizeof(buffer));
        if (got <= 0) break;
        lines += static_cast<int>(std::count(buffer, buffer + got, '\n'));
      }
      kill(pid, signal_number);
      const int exit_code = testing::WaitExit(pid);
      close(pipe_ends[0]);
      EXPECT_GE(lines, after) << "the run ended early";
      if (exit_code == testing::kKilledBySignal) ++interrupted;
      const FoundFiles found = FilesBelow(dir.path(), layout.folder);
      EXPECT_EQ(found.temporary, std::vector<std::string>{});
      EXPECT_GE(found.files.size(), static_cast<size_t>(after));  // each entry reported is there
      if (layout.entry_folder.empty()) {
        for (const std::string& path : found.files) {
          const auto expected = contents.find(path);
          if (expected == contents.end()) continue;  // a temporary file, reported above
          EXPECT_TRUE(ReadFile(dir / layout.folder / path) == expected->second)
              << "not whole: " << path;
        }
      }
    }
    // The run cannot end on its own while the test holds its output.
    EXPECT_EQ(interrupted, kRuns);
    ASSERT_EQ(testing::RunChild({"/usr/bin/rm", "-rf", "out"}, dir.path()).exit_code, 0);
  }
}

// Temporary files that runs killed outright left are removed from the
// folders a run writes to (extract: the entries' folders; create: the
// archive's), and only there; never one a live run holds, as it holds its
// folder (a shared flock) while it has one there. Concurrent extractions
// into one folder all succeed: none takes another's file for a stale one.
TEST(PackExtractEndToEnd, StaleTemporaryFilesGoUnlessARunIsAlive) {
  if (UnderWine()) GTEST_SKIP() << "the Linux program's folder locks";
  ScratchDir dir;
  WriteFile(dir / "data.res", Fixture());
  const std::string stale = std::string(kTempFilePrefix) + "left0by0kill";
  const std::vector<std::string> folders = {"out", "out/gfx/ui", "out/text", "out/elsewhere"};
  for (const std::string& folder : folders) WriteFile(dir / folder / stale, "stale");
  // A live run in out/text: it holds the folder.
  const int held = open((dir / "out/text").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_SH), 0);
  const ProgramResult extracted = RunPackProgram({"x", "-C", "out", "data.res"}, dir.path());
  EXPECT_EQ(extracted.exit_code, 0) << extracted.err;
  EXPECT_EQ(extracted.err, "");  // removed without a word
  EXPECT_FALSE(fs::exists(dir / "out" / stale));
  EXPECT_FALSE(fs::exists(dir / "out/gfx/ui" / stale));
  EXPECT_TRUE(fs::exists(dir / "out/text" / stale));       // a live run's
  EXPECT_TRUE(fs::exists(dir / "out/elsewhere" / stale));  // no entry goes there
  EXPECT_EQ(ReadFile(dir / "out/text/story.txt"), kStory);

  // create, beside the archive; and not while a live run holds the folder.
  WriteFile(dir / "pack" / stale, "stale");
  WriteFile(dir / "pack/in/a.txt", "a");
  const ProgramResult held_create =
      RunPackProgram({"create", "../text/t.res", "../gfx"}, dir / "out/elsewhere");
  EXPECT_EQ(held_create.exit_code, 0) << held_create.err;
  EXPECT_TRUE(fs::exists(dir / "out/text" / stale));
  close(held);
  const ProgramResult created = RunPackProgram({"create", "a.res", "in"}, dir / "pack");
  EXPECT_EQ(created.exit_code, 0) << created.err;
  EXPECT_EQ(ListDirectory(dir / "pack"), (std::vector<std::string>{"a.res", "in"}));

  // Runs alive at once in the same folders, each replacing what is there.
  fs::remove_all(dir / "out");
  ASSERT_EQ(RunPackProgram({"x", "-C", "out", "data.res"}, dir.path()).exit_code, 0);
  constexpr int kRuns = 6;
  std::vector<pid_t> runs;
  std::vector<int> errors;
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  for (int i = 0; i < kRuns; ++i) {
    errors.push_back(open((dir / ("err" + std::to_string(i))).c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    runs.push_back(testing::StartChild({QV_PACK_BINARY, "x", "--overwrite", "-C", "out", "data.res"},
                                       dir.path(), null, errors.back()));
  }
  close(null);
  for (int i = 0; i < kRuns; ++i) {
    EXPECT_EQ(testing::WaitExit(runs[i]), 0) << ReadFile(dir / ("err" + std::to_string(i)));
    close(errors[i]);
  }
  EXPECT_TRUE(ReadTree(dir / "out") == kEverything);
}

// ---- Over the fake platform: what a real disk rarely does on demand.

TEST(PackExtractTest, AFailedMoveLeavesNoTemporaryFile) {
  testing::FakePackPlatform fake;
  fake.AddFile("data.res", Fixture());
  fake.folder.directories = {"gfx", "gfx\\ui"};
  fake.folder.move_fails = true;
  std::ostringstream out;
  std::ostringstream err;
  EntrySelection selection({"gfx/ui"}, false);
  const int code = ExtractArchives(fake.platform(), {"data.res"}, selection, {}, out, err, false);
  EXPECT_EQ(code, 1);
  EXPECT_NE(err.str().find("entry 2 \"gfx\\ui\\button.bmp\": cannot create \"gfx\\ui\\button.bmp\""),
            std::string::npos)
      << err.str();
  EXPECT_TRUE(fake.folder.files.empty());
  ASSERT_EQ(fake.folder.removed_files.size(), 1u);
  EXPECT_TRUE(IsTempFileName(fake.folder.removed_files[0].substr(7)));  // after "gfx\ui\"
  // The interrupt's file name was set while the data were written, then cleared.
  ASSERT_EQ(fake.pending_outputs.size(), 2u);
  EXPECT_EQ(fake.pending_outputs[0], "|" + fake.folder.removed_files[0]);
  EXPECT_EQ(fake.pending_outputs[1], "");
}

// A file made under the name while the data were unpacked is kept as any
// existing file: reported by default, quietly with -n; the data go.
// A disk with no entry left for a new folder or file ends the run at the
// first entry that needs one, with exit code 2; a file refused for another
// reason fails that entry alone.
TEST(PackExtractTest, NoRoomForAFolderOrFileEndsTheRun) {
  struct Case {
    const char* what;
    size_t entries_left;   // folders and files the disk can still take
    bool refused = false;  // readme.txt's creation fails, with room left
    int exit_code;
    std::string err;
    std::vector<std::string> written;
  };
  const Case kCases[] = {
      {"none for the first file",
       0,
       false,
       2,
       "quenvadrix-pack: cannot create \"readme.txt\" in \".\": No space left on device; "
       "stopped\n",
       {}},
      {"none for a folder",
       1,
       false,
       2,
       "quenvadrix-pack: cannot make the folder \"gfx\\ui\\\" in \".\": No space left on "
       "device; stopped\n",
       {"readme.txt"}},
      {"none for a file in a new folder",
       3,
       false,
       2,
       "quenvadrix-pack: cannot create \"gfx\\ui\\button.bmp\" in \".\": No space left on "
       "device; stopped\n",
       {"readme.txt"}},
      {"a file refused for another reason",
       SIZE_MAX,
       true,
       1,
       "quenvadrix-pack: data.res: entry 1 \"readme.txt\": cannot create \"readme.txt\": "
       "Input/output error\n",
       {"gfx\\ui\\button.bmp", "gfx\\logo.BMP", "Scripts\\level1.txt", "bin1.dat", "bin11.dat",
        "sound\\theme.ogg", "text\\story.txt"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    testing::FakePackPlatform fake;
    fake.AddFile("data.res", Fixture());
    fake.folder.entries_left = c.entries_left;
    // The temporary file's name is new each time: refuse whatever readme.txt's is.
    if (c.refused) {
      fake.folder.on_create = [&fake](const std::string& path) {
        if (fake.folder.created_files.size() == 1) fake.folder.uncreatable.insert(path);
      };
    }
    std::ostringstream out;
    std::ostringstream err;
    EntrySelection selection({}, false);
    const int code = ExtractArchives(fake.platform(), {"data.res"}, selection, {}, out, err, false);
    EXPECT_EQ(code, c.exit_code);
    EXPECT_EQ(err.str(), c.err);
    std::vector<std::string> written;
    for (const auto& [name, data] : fake.folder.files) written.push_back(name);
    std::vector<std::string> expected = c.written;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(written, expected);
  }
}

// The folder given with -C cannot be had: the system's words, or the
// packer's own where the system only tells what is there.
TEST(PackExtractTest, AFolderThatCannotBeHadEndsTheRun) {
  struct Case {
    const char* what;
    std::string fails;  // the system's words
    bool not_a_folder;
    std::string err;
  };
  const Case kCases[] = {
      {"the system's words", "Permission denied", false,
       "quenvadrix-pack: cannot make or open the folder \"out\": Permission denied; stopped\n"},
      {"something else at the name", "", true,
       "quenvadrix-pack: cannot make or open the folder \"out\": it is not a folder; stopped\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    testing::FakePackPlatform fake;
    fake.AddFile("data.res", Fixture());
    fake.folder_fails = c.fails;
    fake.folder_not_a_folder = c.not_a_folder;
    std::ostringstream out;
    std::ostringstream err;
    EntrySelection selection({}, false);
    ExtractSettings settings;
    settings.directory = "out";
    const int code =
        ExtractArchives(fake.platform(), {"data.res"}, selection, settings, out, err, false);
    EXPECT_EQ(code, 2);
    EXPECT_EQ(err.str(), c.err);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(fake.folders_opened, std::vector<std::string>{"out"});
  }
}

TEST(PackExtractTest, ANameTakenMeanwhileIsKept) {
  for (const OverwriteMode mode : {OverwriteMode::kRefuse, OverwriteMode::kSkip}) {
    SCOPED_TRACE(static_cast<int>(mode));
    testing::FakePackPlatform fake;
    fake.AddFile("data.res", Fixture());
    fake.folder.directories = {"gfx", "gfx\\ui"};
    fake.folder.move_finds_name_taken = true;
    std::ostringstream out;
    std::ostringstream err;
    EntrySelection selection({"gfx/ui"}, false);
    ExtractSettings settings;
    settings.overwrite = mode;
    const int code =
        ExtractArchives(fake.platform(), {"data.res"}, selection, settings, out, err, false);
    if (mode == OverwriteMode::kSkip) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(err.str(), "");
    } else {
      EXPECT_EQ(code, 1);
      EXPECT_EQ(err.str(),
                "quenvadrix-pack: data.res: 1 file exists and was kept: -o replaces it, -n keeps "
                "it quietly\n");
    }
    EXPECT_TRUE(fake.folder.files.empty());
    EXPECT_EQ(fake.folder.removed_files.size(), 1u);
  }
}

// Standard output that takes no more: a reader that closed the pipe ends
// the run without a word, with 0; a full one is reported, with 2.
TEST(PackExtractTest, AClosedReaderEndsTheRunQuietly) {
  for (const bool reader_closed : {true, false}) {
    SCOPED_TRACE(reader_closed);
    testing::FakePackPlatform fake;
    fake.AddFile("data.res", Fixture());
    fake.output_reader_closed = reader_closed;
    fake.folder.disk_capacity = 10;
    std::ostringstream out;
    std::ostringstream err;
    EntrySelection selection({"gfx"}, false);
    ExtractSettings settings;
    settings.to_stdout = true;
    const int code =
        ExtractArchives(fake.platform(), {"data.res"}, selection, settings, out, err, false);
    EXPECT_EQ(code, reader_closed ? 0 : 2);
    EXPECT_EQ(err.str(), reader_closed ? ""
                                       : "quenvadrix-pack: cannot write to standard output: No "
                                         "space left on device; stopped\n");
    EXPECT_EQ(out.str(), "");
  }
}

TEST(PackExtractTest, OutputNamesComeFromOnePlace) {
  const std::pair<const char*, const char*> kCases[] = {
      {"gfx\\ui\\a.bmp", "a.bmp"}, {"gfx/ui/a.bmp", "a.bmp"}, {"a.bmp", "a.bmp"}, {"gfx\\", ""}};
  for (const auto& [name, junked] : kCases) {
    EXPECT_EQ(OutputNameOf(name, false), name);
    EXPECT_EQ(OutputNameOf(name, true), junked);
  }
  const struct {
    const char* name;
    int count;
    std::optional<std::string> stripped;
  } kStripped[] = {
      {"gfx\\ui\\a.bmp", 1, "ui\\a.bmp"}, {"gfx/ui\\a.bmp", 2, "a.bmp"},
      {"gfx\\ui\\a.bmp", 3, std::nullopt}, {"a.bmp", 1, std::nullopt},
      {"gfx\\", 1, std::nullopt},         {"gfx\\ui\\", 1, "ui\\"},
      {"\\abs.txt", 1, "abs.txt"},         {"a.bmp", 0, "a.bmp"},
  };
  for (const auto& c : kStripped) {
    EXPECT_EQ(StripComponents(c.name, c.count), c.stripped) << c.name << " " << c.count;
  }
}

}  // namespace
}  // namespace qv
