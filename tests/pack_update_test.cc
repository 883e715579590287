// update, delete and diff: archives built in code, changed by the built
// packer, read back without the packer's code. The end-to-end tables run
// the Linux program, or with QV_TEST_WINE naming Wine and
// QV_TEST_PACK_PROGRAM the Windows build's quenvadrix-pack.exe, that
// program under Wine (scripts/test-windows.sh).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "archive/archive_writer.h"
#include "fake_pack_platform.h"
#include "pack/archive_update.h"
#include "pack/pack_error.h"
#include "pack/temp_file_name.h"
#include "pack_test_support.h"

namespace qv {
namespace {

using pack_testing::ListDirectory;
using pack_testing::ProgramResult;
using pack_testing::RandomBytes;
using pack_testing::ReadArchive;
using pack_testing::ReadFile;
using pack_testing::RepetitiveText;
using pack_testing::RunPack;
using pack_testing::ScratchDir;
using pack_testing::WriteFile;
namespace fs = std::filesystem;

using pack_testing::RunPackProgram;
using pack_testing::UnderWine;

// One entry as it lies in the archive: its sizes and its bytes unread.
struct RawEntry {
  // Copied out of the record, whose name points into the archive's bytes, so a RawEntry stays
  // valid after that string is gone.
  std::string name;
  // Equal to packed_size exactly when the entry is stored; every check in this file tells stored
  // from compressed that way.
  uint32_t unpacked_size = 0;
  uint32_t packed_size = 0;
  // The packed_size bytes found at the record's data offset: the zlib stream of a compressed
  // entry, or the file itself for a stored one.
  std::string raw;
};

// The entries in directory order, as RecordsOf reads them. An input shorter than the header gives
// an empty vector, so the comparisons that use it simply see no entries.
std::vector<RawEntry> RawEntries(const std::string& archive) {
  std::vector<RawEntry> entries;
  for (const DirectoryEntry& record : pack_testing::RecordsOf(archive)) {
    entries.push_back({std::string(record.name), record.unpacked_size, record.packed_size,
                       archive.substr(record.data_offset, record.packed_size)});
  }
  return entries;
}

// 5000 bytes of repeated lines, so it compresses well. Fixture packs it at level 1, which lets a
// later check tell these exact zlib bytes from ones the packer wrote again.
const std::string kLogo = RepetitiveText(5000);
// The suffix keeps it different from any prefix of kLogo. It is 3007 bytes, compressed in the
// fixture.
const std::string kPalette = RepetitiveText(3000) + "palette";
// Random bytes with seed 7; they do not compress, so the fixture stores them.
const std::string kNoise = RandomBytes(3000, 7);

// Stored and compressed entries, the compressed ones by zlib at level 1,
// which the packer never gives: bytes copied as they were stay zlib's.
std::string Fixture() {
  // The four entries, in this order, are entries 1 to 4 that the warnings number; gfx\logo.bmp is
  // entry 2.
  ArchiveWriter writer;
  // Five stored bytes, so a replacement must keep a.txt stored even when the new data would
  // compress.
  writer.AddFile("a.txt", "hello", ArchiveWriter::Method::kStore);
  // The trailing 1 is the zlib level used for this entry.
  writer.AddFile("gfx\\logo.bmp", kLogo, ArchiveWriter::Method::kCompress, 1);
  writer.AddFile("gfx\\pal.pal", kPalette, ArchiveWriter::Method::kCompress, 1);
  writer.AddFile("z.bin", kNoise, ArchiveWriter::Method::kStore);
  return writer.Finish();
}

// What an entry of the result must be.
enum class Kept {
  kSameRaw,  // the fixture's bytes, copied
  kStored,   // stored, holding `contents`
  kZlib,     // compressed, holding `contents`
};

struct Expected {
  // Compared exactly with the name in the result, at the same position, so both spelling and order
  // are checked.
  std::string name;
  Kept how;
  // Not read for kSameRaw; those rows pass "".
  std::string contents;
};

struct Row {
  // Shown through SCOPED_TRACE, so a failure names its row.
  const char* label;
  // Written after the fixture, so a "data.res" key replaces the fixture for that row. Examples are
  // the damaged and twin archives.
  std::map<std::string, std::string> files;  // written beside the archive
  std::vector<std::string> args;             // data.res is the fixture
  // Compared with the child's exit status; on a mismatch both streams are printed.
  int exit_code;
  std::vector<Expected> entries;  // empty: the archive must be unchanged
  std::string err_has;            // text the standard error must hold ("": it must be empty)
  std::string out_has;            // text the standard output must hold ("": it must be empty)
};

// `before`: the archive the command was given.
void CheckArchive(const std::string& before, const std::string& archive,
                  const std::vector<Expected>& expected) {
  // Only used to find the old bytes of a kSameRaw entry by name.
  const std::vector<RawEntry> fixture = RawEntries(before);
  const std::vector<RawEntry> raw = RawEntries(archive);
  // RawEntries returns nothing for an input this short, so computing raw before this assertion
  // reads nothing past the end.
  ASSERT_GE(archive.size(), kHeaderSize);
  const auto* bytes = reinterpret_cast<const uint8_t*>(archive.data());
  const ArchiveHeader header = ParseHeader(bytes);
  EXPECT_EQ(header.magic, kArchiveMagic);
  // The header's size must equal the file's length: no bytes are missing and none trail.
  EXPECT_EQ(header.archive_size, archive.size());
  EXPECT_TRUE(ValidateDirectory(bytes + kHeaderSize, header.directory_size, header.entry_count));
  // Entries read one by one: a damaged one copied as it was stays so.
  auto unpacked = [](const RawEntry& entry) {
    // uncompress writes into a buffer that is already sized, so the buffer gets the size the
    // record claims.
    std::string contents(entry.unpacked_size, '\0');
    // In and out: zlib reads the buffer's capacity from it and writes back how many bytes it
    // produced. That count is then checked against the record.
    uLongf size = entry.unpacked_size;
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(contents.data()), &size,
                         reinterpret_cast<const Bytef*>(entry.raw.data()), entry.raw.size()),
              Z_OK);
    EXPECT_EQ(size, entry.unpacked_size);
    return contents;
  };
  // The counts must match before the loop, so raw[i] exists for every expected[i]; the assertion
  // leaves the function otherwise.
  ASSERT_EQ(raw.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(raw[i].name, expected[i].name);
    switch (expected[i].how) {
      case Kept::kSameRaw: {
        // Looked up by exact name, not by position, so a kept entry is judged by its old bytes
        // wherever it now lies.
        const auto old = std::find_if(fixture.begin(), fixture.end(),
                                      [&](const RawEntry& e) { return e.name == raw[i].name; });
        ASSERT_NE(old, fixture.end());
        // Same raw bytes and the same unpacked size together prove a byte-exact copy, not a repack
        // of the same data.
        EXPECT_EQ(raw[i].raw, old->raw);
        EXPECT_EQ(raw[i].unpacked_size, old->unpacked_size);
        break;
      }
      case Kept::kStored:
        // A stored entry has equal sizes, and its raw bytes are the data themselves.
        EXPECT_EQ(raw[i].packed_size, raw[i].unpacked_size);
        EXPECT_EQ(raw[i].raw, expected[i].contents);
        break;
      case Kept::kZlib:
        // Strictly smaller proves the packer chose to compress; decompressing then checks the
        // contents. For example, kNewPalette's 4011 bytes shrink well below that.
        EXPECT_LT(raw[i].packed_size, raw[i].unpacked_size);
        EXPECT_EQ(unpacked(raw[i]), expected[i].contents);
        break;
    }
  }
}

// Each row gets a fresh directory, so no file, archive or lock from one row reaches the next.
void RunRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    ScratchDir dir;
    WriteFile(dir / "data.res", Fixture());
    for (const auto& [path, data] : row.files) WriteFile(dir / path, data);
    // Read back after the row's files are written, so a row that brings its own data.res is
    // compared with that archive, not with Fixture().
    const std::string before = ReadFile(dir / "data.res");
    // Runs the built program as a child in the scratch directory, so the row's relative paths such
    // as "data.res" and "gfx" resolve there.
    const ProgramResult result = RunPackProgram(row.args, dir.path());
    EXPECT_EQ(result.exit_code, row.exit_code) << result.out << result.err;
    pack_testing::ExpectStreamHolds(result.err, row.err_has);
    pack_testing::ExpectStreamHolds(result.out, row.out_has);
    const std::string after = ReadFile(dir / "data.res");
    // An empty list of entries means the command must have left the archive byte-for-byte as it
    // was.
    if (row.entries.empty()) {
      EXPECT_EQ(after, before);
    } else {
      CheckArchive(before, after, row.entries);
      // The summary gives the size of the archive written (create's as
      // "packed into N"), unless -q asks for none.
      const bool quiet = std::find(row.args.begin(), row.args.end(), "-q") != row.args.end() ||
                         std::find(row.args.begin(), row.args.end(), "--quiet") != row.args.end();
      // For example, a 9000-byte result must appear as "9000 bytes" or "packed into 9000" followed
      // by a newline.
      const std::string size = std::to_string(after.size());
      EXPECT_TRUE(quiet || result.out.find(size + " bytes") != std::string::npos ||
                  result.out.find("packed into " + size + "\n") != std::string::npos)
          << result.out;
    }
    // Nothing but what the row made: no temporary file left beside it.
    for (const std::string& name : ListDirectory(dir.path())) {
      // Also catches a temporary file from a run that failed, since rows that exit 2 reach this
      // loop too.
      EXPECT_FALSE(IsTempFileName(name)) << name;
    }
  }
}

// The fixture with the zlib check value of gfx\logo.bmp, or of both
// compressed entries, wrong.
std::string DamagedFixture(bool both) {
  // Stored entries are skipped below: they carry no check value, so flipping one of their bytes
  // would be silent.
  std::string archive = Fixture();
  for (const DirectoryEntry& record : pack_testing::RecordsOf(archive)) {
    if (record.unpacked_size == record.packed_size) continue;
    // The last byte of a zlib stream belongs to its Adler-32 check value, so flipping its low bit
    // leaves the stream readable. zlib then reports "incorrect data check", the text the warnings
    // quote.
    archive[record.data_offset + record.packed_size - 1] ^= 1;
    // With both false, only the first compressed entry, gfx\logo.bmp (entry 2), is damaged.
    if (!both) break;
  }
  return archive;
}

// 4011 bytes that differ from kPalette, so a replacement is visible in the result.
const std::string kNewPalette = RepetitiveText(4000) + "new palette";
// 2500 bytes; the create row's summary quotes this number as "2500 bytes".
const std::string kNewText = RepetitiveText(2500);

TEST(PackUpdateEndToEnd, UpdateAddsAndReplacesInPlaceKeepingTheRest) {
  // In the first row, a.txt and gfx\pal.pal are replaced where they stand, and each keeps its
  // method. a.txt stays stored although kNewText compresses. The two new files follow,
  // "gfx\New1.txt" before "gfx\new2.txt" because 'N' sorts before 'n' bytewise. "two" is stored,
  // as three bytes do not shrink. The tally is 2 replaced, 2 added and 2 kept, so 6 entries.
  RunRows({
      {"replaced entries keep their place and method; new ones follow in bytewise order",
       {{"gfx/pal.pal", kNewPalette},
        {"gfx/new2.txt", "two"},
        {"gfx/New1.txt", kNewText},
        {"a.txt", kNewText}},
       {"update", "data.res", "gfx", "a.txt"},
       0,
       {{"a.txt", Kept::kStored, kNewText},
        {"gfx\\logo.bmp", Kept::kSameRaw, ""},
        {"gfx\\pal.pal", Kept::kZlib, kNewPalette},
        {"z.bin", Kept::kSameRaw, ""},
        {"gfx\\New1.txt", Kept::kZlib, kNewText},
        {"gfx\\new2.txt", Kept::kStored, "two"}},
       "",
       "data.res: 2 replaced, 2 added, 2 kept as they were; 6 entries"},
      {"-C DIR and a PATH ending in \"/\" name entries as create does",
       {{"mod/gfx/pal.pal", kNewPalette}},
       {"update", "-C", "mod", "data.res", "./"},
       0,
       {{"a.txt", Kept::kSameRaw, ""},
        {"gfx\\logo.bmp", Kept::kSameRaw, ""},
        {"gfx\\pal.pal", Kept::kZlib, kNewPalette},
        {"z.bin", Kept::kSameRaw, ""}},
       "",
       "data.res: 1 replaced, 0 added, 3 kept as they were; 4 entries, "},
      {"-q: no summary line",
       {{"mod/gfx/pal.pal", kNewPalette}},
       {"update", "-q", "-C", "mod", "data.res", "./"},
       0,
       {{"a.txt", Kept::kSameRaw, ""},
        {"gfx\\logo.bmp", Kept::kSameRaw, ""},
        {"gfx\\pal.pal", Kept::kZlib, kNewPalette},
        {"z.bin", Kept::kSameRaw, ""}},
       "",
       ""},
      {"--as gives one file its entry name, here a new one",
       {{"my_palette.pal", kNewPalette}},
       {"update", "data.res", "--as", "gfx\\ui\\palette.pal", "my_palette.pal"},
       0,
       {{"a.txt", Kept::kSameRaw, ""},
        {"gfx\\logo.bmp", Kept::kSameRaw, ""},
        {"gfx\\pal.pal", Kept::kSameRaw, ""},
        {"z.bin", Kept::kSameRaw, ""},
        {"gfx\\ui\\palette.pal", Kept::kZlib, kNewPalette}},
       "",
       "data.res: 0 replaced, 1 added, 4 kept as they were; 5 entries, "},
      {"--as with \"/\" replaces the entry it names",
       {{"logo.new", "tiny"}},
       {"update", "data.res", "--as=gfx/logo.bmp", "logo.new"},
       0,
       {{"a.txt", Kept::kSameRaw, ""},
        {"gfx\\logo.bmp", Kept::kStored, "tiny"},  // not smaller compressed
        {"gfx\\pal.pal", Kept::kSameRaw, ""},
        {"z.bin", Kept::kSameRaw, ""}},
       "",
       "data.res: 1 replaced, 0 added, 3 kept as they were; 4 entries, "},
      {"--changed-only leaves a file equal to its entry alone (its zlib bytes stay)",
       {{"gfx/logo.bmp", kLogo}, {"gfx/pal.pal", kNewPalette}},
       {"update", "--changed-only", "data.res", "gfx"},
       0,
       {{"a.txt", Kept::kSameRaw, ""},
        {"gfx\\logo.bmp", Kept::kSameRaw, ""},
        {"gfx\\pal.pal", Kept::kZlib, kNewPalette},
        {"z.bin", Kept::kSameRaw, ""}},
       "",
       "1 replaced, 0 added, 3 kept as they were; 4 entries"},
      {"without --changed-only the equal file is packed again",
       {{"gfx/logo.bmp", kLogo}},
       {"update", "data.res", "gfx/logo.bmp", "--as", "gfx\\logo.bmp"},
       0,
       {{"a.txt", Kept::kSameRaw, ""},
        {"gfx\\logo.bmp", Kept::kZlib, kLogo},
        {"gfx\\pal.pal", Kept::kSameRaw, ""},
        {"z.bin", Kept::kSameRaw, ""}},
       "",
       "1 replaced"},
      {"--changed-only with every file equal writes nothing",
       {{"gfx/logo.bmp", kLogo}, {"gfx/pal.pal", kPalette}},
       {"update", "--changed-only", "data.res", "gfx"},
       0,
       {},
       "",
       "data.res: nothing to change (2 files equal their entries)"},
      {"a compressed entry replaced by data that do not compress is stored",
       {{"gfx/pal.pal", RandomBytes(4000, 9)}},
       {"update", "data.res", "gfx/pal.pal", "--as", "gfx/pal.pal"},
       0,
       {{"a.txt", Kept::kSameRaw, ""},
        {"gfx\\logo.bmp", Kept::kSameRaw, ""},
        {"gfx\\pal.pal", Kept::kStored, RandomBytes(4000, 9)},
        {"z.bin", Kept::kSameRaw, ""}},
       "",
       "data.res: 1 replaced, 0 added, 3 kept as they were; 4 entries, "},
      {"-0 stores a replaced compressed entry",
       {{"gfx/pal.pal", kNewPalette}},
       {"update", "-0", "data.res", "gfx"},
       0,
       {{"a.txt", Kept::kSameRaw, ""},
        {"gfx\\logo.bmp", Kept::kSameRaw, ""},
        {"gfx\\pal.pal", Kept::kStored, kNewPalette},
        {"z.bin", Kept::kSameRaw, ""}},
       "",
       "data.res: 1 replaced, 0 added, 3 kept as they were; 4 entries, "},
      {"a damaged entry is copied as it is, with a warning",
       {{"data.res", DamagedFixture(false)}, {"gfx/pal.pal", kNewPalette}},
       {"update", "data.res", "gfx/pal.pal", "--as", "gfx\\pal.pal"},
       0,
       {{"a.txt", Kept::kSameRaw, ""},
        {"gfx\\logo.bmp", Kept::kSameRaw, ""},
        {"gfx\\pal.pal", Kept::kZlib, kNewPalette},
        {"z.bin", Kept::kSameRaw, ""}},
       "quenvadrix-pack: data.res: warning: entry 2 \"gfx\\logo.bmp\": the compressed data are "
       "damaged (zlib: incorrect data check); its bytes are copied as they are\n",
       "1 replaced, 0 added, 3 kept as they were"},
      {"every problem in one run, then nothing is written",
       {{"gfx/pal.pal", kNewPalette}},
       {"update", "data.res", "gfx", "missing.txt", "also-missing"},
       2,
       {},
       "2 problems; nothing was written (--skip-bad updates the archive with the other files)",
       ""},
      {"--skip-bad writes the other files and still fails",
       {{"gfx/pal.pal", kNewPalette}},
       {"update", "--skip-bad", "data.res", "gfx", "missing.txt"},
       1,
       {{"a.txt", Kept::kSameRaw, ""},
        {"gfx\\logo.bmp", Kept::kSameRaw, ""},
        {"gfx\\pal.pal", Kept::kZlib, kNewPalette},
        {"z.bin", Kept::kSameRaw, ""}},
       "\"missing.txt\": no such file or directory",
       "data.res: 1 replaced, 0 added, 3 kept as they were; 4 entries, "},
      {"a name unpacking refuses is refused before anything is read",
       {{"x.txt", "x"}},
       {"update", "data.res", "--as", "..\\x.txt", "x.txt"},
       2,
       {},
       "--as",
       ""},
      {"a missing archive is named",
       {{"x.txt", "x"}},
       {"update", "nothere.res", "x.txt"},
       2,
       {},
       "cannot open \"nothere.res\"",
       ""},
  });
}

// Entries that Windows takes for one file: their names differ only in case.
std::string TwinsFixture() {
  ArchiveWriter writer;
  // "a.txt" and "A.TXT" differ only in case. A name such as "A.Txt" matches both without case and
  // neither exactly, which the refusal row below needs.
  writer.AddFile("a.txt", "lower", ArchiveWriter::Method::kStore);
  writer.AddFile("A.TXT", "upper", ArchiveWriter::Method::kStore);
  return writer.Finish();
}

// Names are compared as Windows, where the game runs, compares them; a file
// added beside an entry of its file name in another folder is a warning
// with the command that would have replaced it. The update still happens.
TEST(PackUpdateEndToEnd, UpdateComparesNamesAsWindowsDoes) {
  // In the last row, a folder operand below gfx names its files from that folder, so both land at
  // the top. Each gets a warning, and a single -C line suggests the update that would have
  // replaced the gfx entries.
  RunRows({
      {"--as NAME that differs only in letter case replaces the entry, which keeps its spelling",
       {{"new.pal", kNewPalette}},
       {"update", "data.res", "--as", "GFX/PAL.PAL", "new.pal"},
       0,
       {{"a.txt", Kept::kSameRaw, ""},
        {"gfx\\logo.bmp", Kept::kSameRaw, ""},
        {"gfx\\pal.pal", Kept::kZlib, kNewPalette},
        {"z.bin", Kept::kSameRaw, ""}},
       "quenvadrix-pack: \"GFX\\PAL.PAL\" replaces the entry \"gfx\\pal.pal\" (names differ only "
       "in letter case; the entry keeps its spelling)\n",
       "data.res: 1 replaced, 0 added, 3 kept as they were; 4 entries, "},
      {"so does a file whose name from its PATH differs only in letter case",
       {{"GFX/Pal.pal", kNewPalette}},
       {"update", "data.res", "GFX"},
       0,
       {{"a.txt", Kept::kSameRaw, ""},
        {"gfx\\logo.bmp", Kept::kSameRaw, ""},
        {"gfx\\pal.pal", Kept::kZlib, kNewPalette},
        {"z.bin", Kept::kSameRaw, ""}},
       "quenvadrix-pack: \"GFX\\Pal.pal\" replaces the entry \"gfx\\pal.pal\"",
       "data.res: 1 replaced, 0 added, 3 kept as they were; 4 entries, "},
      {"--changed-only leaves alone a file equal to its entry, whatever the case of its name",
       {{"GFX/LOGO.BMP", kLogo}},
       {"update", "--changed-only", "data.res", "GFX"},
       0,
       {},
       "",
       "data.res: nothing to change (1 file equals its entry)\n"},
      {"case-only twins in the archive, neither the name given: refused",
       {{"data.res", TwinsFixture()}, {"x.txt", "x"}},
       {"update", "data.res", "--as", "A.Txt", "x.txt"},
       2,
       {},
       "quenvadrix-pack: \"A.Txt\" could replace 2 entries whose names differ from it only in "
       "letter case, \"a.txt\" and \"A.TXT\", and equals none of them exactly; nothing was "
       "written (--as with the exact name replaces that entry)\n",
       ""},
      {"a file added at the top beside an entry of its file name in a folder: the --as that "
       "replaces it",
       {{"gfx/pal.pal", kNewPalette}},
       {"update", "data.res", "gfx/pal.pal"},
       0,
       {{"a.txt", Kept::kSameRaw, ""},
        {"gfx\\logo.bmp", Kept::kSameRaw, ""},
        {"gfx\\pal.pal", Kept::kSameRaw, ""},
        {"z.bin", Kept::kSameRaw, ""},
        {"pal.pal", Kept::kZlib, kNewPalette}},
       // The PATH is the system's spelling of it, quoted where it holds "\".
       "quenvadrix-pack: warning: \"pal.pal\" is added at the top, while \"gfx\\pal.pal\" "
       "exists; to replace that entry: quenvadrix-pack update data.res --as \"gfx\\pal.pal\" ",
       "data.res: 0 replaced, 1 added, 4 kept as they were; 5 entries, "},
      {"the files of a folder given below the folder of their entries: one -C for them all",
       {{"mod/gfx/logo.bmp", kLogo}, {"mod/gfx/pal.pal", kNewPalette}},
       {"update", "data.res", "mod/gfx/"},
       0,
       {{"a.txt", Kept::kSameRaw, ""},
        {"gfx\\logo.bmp", Kept::kSameRaw, ""},
        {"gfx\\pal.pal", Kept::kSameRaw, ""},
        {"z.bin", Kept::kSameRaw, ""},
        {"logo.bmp", Kept::kZlib, kLogo},
        {"pal.pal", Kept::kZlib, kNewPalette}},
       "quenvadrix-pack: warning: \"logo.bmp\" is added at the top, while \"gfx\\logo.bmp\" "
       "exists\n"
       "quenvadrix-pack: warning: \"pal.pal\" is added at the top, while \"gfx\\pal.pal\" exists\n"
       "quenvadrix-pack: warning: to replace those entries instead: quenvadrix-pack update -C "
       "mod data.res gfx\n",
       "data.res: 0 replaced, 2 added, 4 kept as they were; 6 entries, "},
  });
}

// Which entry each file replaces, and the warnings' limits, on directories
// built in code.
TEST(PackUpdateTest, MatchesNamesUpToCaseAndKeepsWarningsShort) {
  // Built directly instead of read from an archive; only the names that matching uses are filled
  // in.
  ArchiveContents contents;
  // b.pal sits in two folders, which produces the "and 1 other entry of that file name" wording
  // below.
  for (const char* name : {"gfx\\a.pal", "gfx\\b.pal", "sfx\\b.pal", "c.txt"}) {
    InspectedEntry entry;
    entry.name = entry.shown_name = name;
    contents.entries.push_back(entry);
  }
  // Two files that Windows takes for one name the same entry.
  const std::vector<PackInput> both = {{"C.TXT", "x/C.TXT", 1}, {"c.TXT", "y/c.TXT", 1}};
  // "C.TXT" and "c.TXT" both match "c.txt" without case, so MatchInputs must throw a PackError
  // rather than pick one.
  try {
    MatchInputs(contents, both, nullptr);
    // Reached only when no exception was thrown.
    ADD_FAILURE() << "matched";
  } catch (const PackError& error) {
    EXPECT_EQ(std::string(error.what()),
              "\"C.TXT\" and \"c.TXT\" both name the entry \"c.txt\" (names that differ only in "
              "letter case are one on Windows); nothing was written");
  }
  // Many added files of existing file names: a few lines, then a count.
  std::vector<PackInput> added;
  // Four new folders with two files each gives eight inputs. None of their paths names an existing
  // entry, but each file name matches one in gfx or sfx, "A.PAL" without case.
  for (int i = 0; i < 4; ++i) {
    const std::string folder = "new" + std::to_string(i);
    added.push_back({folder + "\\A.PAL", folder + "/A.PAL", 1});
    added.push_back({folder + "\\b.pal", folder + "/b.pal", 1});
  }
  const UpdateMatch match = MatchInputs(contents, added, nullptr);
  // No input equals an existing entry apart from case, so nothing is replaced and every input
  // counts as added.
  EXPECT_TRUE(match.by_case.empty());
  // The archive name holds a space, so the suggested command quotes it. The entry names are quoted
  // too, while the plain file path new0/A.PAL is not.
  const std::vector<std::string> lines =
      SameFileNameWarnings(contents, added, match, "my data.res", nullptr);
  // Five lines each name one input, then one line counts the rest: eight inputs less five shown
  // gives "3 more".
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0],
            "\"new0\\A.PAL\" is added as a new entry, while \"gfx\\a.pal\" exists; to replace "
            "that entry: quenvadrix-pack update \"my data.res\" --as \"gfx\\a.pal\" new0/A.PAL");
  // Two entries share the file name b.pal; the line suggests replacing the first in directory
  // order, gfx\b.pal.
  EXPECT_EQ(lines[1],
            "\"new0\\b.pal\" is added as a new entry, while \"gfx\\b.pal\" and 1 other entry of "
            "that file name exist; to replace the first: quenvadrix-pack update \"my data.res\" "
            "--as \"gfx\\b.pal\" new0/b.pal");
  EXPECT_EQ(lines[5],
            "and 3 more added entries have the file name of an entry in another folder");
}

TEST(PackUpdateEndToEnd, DeleteKeepsTheRestByteExactAndInOrder) {
  // Delete patterns follow the selection rules: "GFX" matches without case and selects everything
  // below the folder. A pattern that selects nothing fails the whole run with exit 1 and deletes
  // nothing, even though "gfx/pal.pal" matched. "*" alone empties the archive and is refused with
  // exit 2.
  RunRows({
      {"a folder pattern deletes what is below it",
       {},
       {"delete", "data.res", "GFX"},
       0,
       {{"a.txt", Kept::kSameRaw, ""}, {"z.bin", Kept::kSameRaw, ""}},
       "",
       "data.res: 2 entries deleted, 2 kept"},
      {"--quiet: no summary line",
       {},
       {"delete", "--quiet", "data.res", "GFX"},
       0,
       {{"a.txt", Kept::kSameRaw, ""}, {"z.bin", Kept::kSameRaw, ""}},
       "",
       ""},
      {"--masks takes the unpacker's file-name masks",
       {},
       {"delete", "--masks", "data.res", "*.bin", "a.*"},
       0,
       {{"gfx\\logo.bmp", Kept::kSameRaw, ""}, {"gfx\\pal.pal", Kept::kSameRaw, ""}},
       "",
       "data.res: 2 entries deleted, 2 kept; "},
      {"a pattern that selects nothing is named and nothing is deleted",
       {},
       {"delete", "data.res", "gfx/pal.pal", "nothing*"},
       1,
       {},
       "data.res: \"nothing*\" selects no entry",
       ""},
      {"each damaged entry kept gets its warning",
       {{"data.res", DamagedFixture(true)}},
       {"delete", "data.res", "a.txt"},
       0,
       {{"gfx\\logo.bmp", Kept::kSameRaw, ""},
        {"gfx\\pal.pal", Kept::kSameRaw, ""},
        {"z.bin", Kept::kSameRaw, ""}},
       "quenvadrix-pack: data.res: warning: entry 2 \"gfx\\logo.bmp\": the compressed data are "
       "damaged (zlib: incorrect data check); its bytes are copied as they are\n"
       "quenvadrix-pack: data.res: warning: entry 3 \"gfx\\pal.pal\": the compressed data are "
       "damaged (zlib: incorrect data check); its bytes are copied as they are\n",
       "1 entry deleted, 3 kept"},
      {"-v names each removed entry before the summary",
       {},
       {"delete", "-v", "data.res", "gfx"},
       0,
       {{"a.txt", Kept::kSameRaw, ""}, {"z.bin", Kept::kSameRaw, ""}},
       "",
       "gfx\\logo.bmp\ngfx\\pal.pal\ndata.res: 2 entries deleted, 2 kept"},
      {"deleting every entry needs --allow-empty",
       {},
       {"delete", "data.res", "*"},
       2,
       {},
       "--allow-empty",
       ""},
  });
  // Kept outside RunRows, because there an empty list of entries means "unchanged", so an emptied
  // archive could not be expressed as a row.
  ScratchDir dir;
  WriteFile(dir / "data.res", Fixture());
  const ProgramResult emptied =
      RunPackProgram({"delete", "--allow-empty", "data.res", "*"}, dir.path());
  EXPECT_EQ(emptied.exit_code, 0) << emptied.err;
  // ReadArchive still checks the header, size and directory, so this expects a valid archive with
  // zero entries, not an empty file.
  EXPECT_TRUE(ReadArchive(ReadFile(dir / "data.res")).empty());
}

// create adds to nothing: an archive at the name is kept unless --force
// says to replace it.
TEST(PackUpdateEndToEnd, CreateKeepsAnExistingArchiveUnlessForced) {
  // Without --force, create refuses an existing archive with exit 2 and leaves it as it was. With
  // --force, the result holds only the new entry.
  RunRows({
      {"create over an archive writes nothing and says what to use instead",
       {{"new.txt", "new"}},
       {"create", "data.res", "new.txt"},
       2,
       {},
       "quenvadrix-pack: data.res exists (4 entries); use update to add files to it, or --force "
       "to replace it\n",
       ""},
      {"--force replaces it",
       {{"new.txt", kNewText}},
       {"create", "--force", "data.res", "new.txt"},
       0,
       {{"new.txt", Kept::kZlib, kNewText}},
       "",
       "data.res: 1 entry (1 compressed), 2500 bytes packed into "},
      {"--force -q replaces it without a summary line",
       {{"new.txt", kNewText}},
       {"create", "--force", "-q", "data.res", "new.txt"},
       0,
       {{"new.txt", Kept::kZlib, kNewText}},
       "",
       ""},
  });
}

// Many runs that update one archive at once: each waits for the one before
// it, so every entry that a run which exited 0 added is in the result; a
// run that could not wait long enough says so and writes nothing.
TEST(PackUpdateEndToEnd, ParallelUpdatesLoseNoEntry) {
  // Six concurrent runs under Wine, forty with the Linux program.
  const int kRuns = UnderWine() ? 6 : 40;
  ScratchDir dir;
  WriteFile(dir / "data.res", Fixture());
  // The same command prefix that RunPackProgram builds, since these children are started without
  // waiting for each other.
  std::vector<std::string> program;
  if (UnderWine()) {
    program = {std::getenv("QV_TEST_WINE"), std::getenv("QV_TEST_PACK_PROGRAM")};
  } else {
    program = {QV_PACK_BINARY};
  }
  std::vector<pid_t> pids;
  // Every child starts before any is waited for, so the runs overlap; each adds only its own file
  // n<i>.txt.
  for (int i = 0; i < kRuns; ++i) {
    const std::string name = "n" + std::to_string(i) + ".txt";
    WriteFile(dir / name, "file " + std::to_string(i));
    std::vector<std::string> command = program;
    command.insert(command.end(), {"update", "data.res", name});
    // Each run's standard error goes to its own file, so every run's message can be checked on its
    // own.
    const int err = open((dir / ("err" + std::to_string(i))).c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pids.push_back(testing::StartChild(command, dir.path(), null, err));
    // The parent's copies are closed once the child has started, leaving each descriptor with its
    // child.
    close(err);
    close(null);
  }
  std::vector<std::string> expected;
  // The result must still hold the four fixture entries besides whatever the runs added.
  for (const RawEntry& entry : RawEntries(Fixture())) expected.push_back(entry.name);
  int succeeded = 0;
  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE(i);
    // Waited for in start order; the order of finishing does not matter, since every outcome is
    // judged on its own.
    const int exit_code = testing::WaitExit(pids[static_cast<size_t>(i)]);
    const std::string err = ReadFile(dir / ("err" + std::to_string(i)));
    fs::remove(dir / ("err" + std::to_string(i)));
    if (exit_code == 0) {
      ++succeeded;
      expected.push_back("n" + std::to_string(i) + ".txt");
      EXPECT_EQ(err, "");
    } else {
      // The only failure allowed is this one: exit 1 with the message saying another run held the
      // archive, and nothing written.
      EXPECT_EQ(exit_code, 1);
      EXPECT_EQ(err, "quenvadrix-pack: data.res is being changed by another run; nothing written\n");
    }
  }
  // At least one run must get through, or the test would pass with every run refused.
  EXPECT_GT(succeeded, 0);
  std::vector<std::string> names;
  for (const auto& entry : ReadArchive(ReadFile(dir / "data.res"))) names.push_back(entry.name);
  // Both lists are sorted, as the order of additions depends on which run got the archive first.
  // An entry lost, or one added twice, still shows as a difference.
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  // The waiting and refused runs must not leave their temporary files behind either.
  for (const std::string& name : ListDirectory(dir.path())) {
    EXPECT_FALSE(IsTempFileName(name)) << name;
  }
}

// Two archives written in code, compared by the built program.
struct DiffRow {
  const char* label;
  // Every old entry is stored, so rows with equal files compare data packed in different ways.
  std::vector<std::pair<std::string, std::string>> old_files;  // stored
  std::vector<std::pair<std::string, std::string>> new_files;  // compressed where smaller
  std::vector<std::string> options;
  int exit_code;
  // The whole standard output expected, except for --stat, where only its start is compared.
  std::string out;
};

TEST(PackUpdateEndToEnd, DiffComparesUnpackedData) {
  // The two texts differ in length, 9000 against 9001 bytes. In the --stat row the totals come to
  // 9000+3 = 9003 before and 9001+3 = 9004 after.
  const std::string big = RepetitiveText(9000);
  const std::string other = RepetitiveText(9001);
  // Names are sorted, so the output runs a.txt, then fresh\n.txt, then gone.txt. In "fresh\\n.txt"
  // the C++ escape is a backslash, the archive's folder separator, not a newline. A move is the
  // same data under a new name, shown as such only with -v.
  const std::vector<DiffRow> rows = {
      {"the same files packed another way are the same",
       {{"a.txt", big}, {"b.bin", kNoise}},
       {{"a.txt", big}, {"b.bin", kNoise}},
       {},
       0,
       ""},
      {"-v names the entries that only changed method",
       {{"a.txt", big}, {"b.bin", kNoise}},
       {{"a.txt", big}, {"b.bin", kNoise}},
       {"-v"},
       0,
       "method   a.txt: stored -> zlib\n"},
      {"added, removed and changed, in name order",
       {{"a.txt", big}, {"gone.txt", "old"}, {"same", "x"}},
       {{"a.txt", other}, {"fresh\\n.txt", "new"}, {"same", "x"}},
       {},
       1,
       "changed  a.txt\nadded    fresh\\n.txt\nremoved  gone.txt\n"},
      {"a move is a removal and an addition, unless -v is given",
       {{"old\\name.dds", big}, {"keep", "k"}},
       {{"keep", "k"}, {"new\\name.dds", big}},
       {},
       1,
       "added    new\\name.dds\nremoved  old\\name.dds\n"},
      {"-v shows the move",
       {{"old\\name.dds", big}, {"keep", "k"}},
       {{"keep", "k"}, {"new\\name.dds", big}},
       {"-v"},
       1,
       "moved    old\\name.dds -> new\\name.dds\n"},
      {"names are escaped as list escapes them",
       {{"esc\x1b[2J.txt", "a"}},
       {{"esc\x1b[2J.txt", "b"}},
       {},
       1,
       "changed  esc\\x1b[2J.txt\n"},
      {"--stat: one line of counts and sizes",
       {{"a.txt", big}, {"gone.txt", "old"}},
       {{"a.txt", other}, {"fresh", "new"}},
       {"--stat"},
       1,
       "1 changed, 1 added, 1 removed, 0 damaged; 2 -> 2 entries, 9003 -> 9004 bytes unpacked, "},
  };
  for (const DiffRow& row : rows) {
    SCOPED_TRACE(row.label);
    ScratchDir dir;
    ArchiveWriter old_writer;
    for (const auto& [name, data] : row.old_files) {
      // Old files are always stored, so any compressed new entry also changes method, which -v
      // reports as "stored -> zlib".
      old_writer.AddFile(name, data, ArchiveWriter::Method::kStore);
    }
    ArchiveWriter new_writer;
    // Without a method argument, as the DiffRow comment says: compressed where smaller.
    for (const auto& [name, data] : row.new_files) new_writer.AddFile(name, data);
    WriteFile(dir / "old.res", old_writer.Finish());
    WriteFile(dir / "new.res", new_writer.Finish());
    std::vector<std::string> args = {"diff"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    // Options come before the two archive operands.
    args.insert(args.end(), {"old.res", "new.res"});
    const ProgramResult result = RunPackProgram(args, dir.path());
    EXPECT_EQ(result.exit_code, row.exit_code) << result.err;
    // The --stat line goes on past the part the row fixes, so only its start is compared.
    if (row.options == std::vector<std::string>{"--stat"}) {
      EXPECT_EQ(result.out.rfind(row.out, 0), 0u) << result.out;
    } else {
      EXPECT_EQ(result.out, row.out);
    }
    // No row, differences included, may write to standard error.
    EXPECT_EQ(result.err, "");
  }
}

TEST(PackUpdateEndToEnd, DiffNamesDamagedEntriesAndFailsOnUnreadableArchives) {
  ScratchDir dir;
  ArchiveWriter writer;
  writer.AddFile("fine.txt", "fine", ArchiveWriter::Method::kStore);
  // Compressed at level 6, so there is a zlib stream to damage.
  writer.AddFile("gfx\\broken.bmp", kLogo, ArchiveWriter::Method::kCompress, 6);
  const std::string sound = writer.Finish();
  std::string damaged = sound;
  const std::vector<RawEntry> raw = RawEntries(sound);
  // The middle of the compressed stream: its check value cannot match.
  const size_t at = sound.find(raw[1].raw) + raw[1].raw.size() / 2;
  // XOR with 0x55 changes several bits of that one byte.
  damaged[at] = static_cast<char>(damaged[at] ^ 0x55);
  WriteFile(dir / "old.res", sound);
  // Only the new archive is damaged, so the old side reads cleanly and the damaged entry shows on
  // the new side.
  WriteFile(dir / "new.res", damaged);

  const ProgramResult result = RunPackProgram({"diff", "old.res", "new.res"}, dir.path());
  EXPECT_EQ(result.exit_code, 1);
  // A damaged entry gets its own "damaged" line on standard output, while the zlib detail goes to
  // standard error.
  EXPECT_EQ(result.out, "damaged  gfx\\broken.bmp\n");
  EXPECT_NE(result.err.find("new.res: entry 2 \"gfx\\broken.bmp\": "), std::string::npos)
      << result.err;

  // A missing operand, an archive that does not parse and a lone operand each end with exit 2.
  const ProgramResult missing = RunPackProgram({"diff", "old.res", "none.res"}, dir.path());
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.err.find("\"none.res\""), std::string::npos) << missing.err;
  WriteFile(dir / "junk.res", "not an archive at all");
  EXPECT_EQ(RunPackProgram({"diff", "junk.res", "old.res"}, dir.path()).exit_code, 2);
  EXPECT_EQ(RunPackProgram({"diff", "old.res"}, dir.path()).exit_code, 2);
}

TEST(PackUpdateEndToEnd, ReadOnlyArchiveNeedsForceAndStaysReadOnly) {
  ScratchDir dir;
  WriteFile(dir / "data.res", Fixture());
  WriteFile(dir / "gfx/pal.pal", kNewPalette);
  // Read-only for everyone, so update must refuse unless --force is given.
  fs::permissions(dir / "data.res", fs::perms(0444));
  const ProgramResult refused = RunPackProgram({"update", "data.res", "gfx"}, dir.path());
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_NE(refused.err.find("read-only (use --force to replace it)"), std::string::npos)
      << refused.err;
  // The refused run must leave the archive untouched.
  EXPECT_EQ(ReadFile(dir / "data.res"), Fixture());
  const ProgramResult forced = RunPackProgram({"update", "--force", "data.res", "gfx"}, dir.path());
  EXPECT_EQ(forced.exit_code, 0) << forced.err;
  CheckArchive(Fixture(), ReadFile(dir / "data.res"),
               {{"a.txt", Kept::kSameRaw, ""},
                {"gfx\\logo.bmp", Kept::kSameRaw, ""},
                {"gfx\\pal.pal", Kept::kZlib, kNewPalette},
                {"z.bin", Kept::kSameRaw, ""}});
  // Read-only again: on Linux the same bits; on Windows the attribute,
  // which Wine shows as no write bit.
  const fs::perms kept = fs::status(dir / "data.res").permissions() & fs::perms::all;
  if (UnderWine()) {
    // Under Wine only the owner's write bit is checked; the other bits need not come back as 0444.
    EXPECT_EQ(kept & fs::perms::owner_write, fs::perms::none);
  } else {
    EXPECT_EQ(kept, fs::perms(0444));
  }
}

// The unchanged entries reach the new file through the platform's copy, as
// they are: the bytes counted there are exactly their packed bytes.
TEST(PackUpdateTest, UnchangedEntriesAreCopiedNotPackedAgain) {
  testing::FakePackPlatform fake;
  // Files of the fake platform, not of the disk. /w is a directory only inside it.
  fake.AddFile("/w/data.res", Fixture());
  fake.AddFile("/w/gfx/pal.pal", kNewPalette);
  // Run in this process against the fake, which counts the bytes its copy moves.
  const ProgramResult result = RunPack({"update", "/w/data.res", "/w/gfx"}, fake.platform());
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // Stored ones by the system's copy; compressed ones are read on the way,
  // to find damage.
  uint64_t stored = 0;
  // The fixture's stored entries are a.txt and z.bin, 5 + 3000 = 3005 bytes. pal.pal is replaced
  // and logo.bmp is compressed, so neither counts.
  for (const RawEntry& entry : RawEntries(Fixture())) {
    if (entry.unpacked_size == entry.packed_size) stored += entry.packed_size;
  }
  // Exactly 3005: the compressed kept entry must not go through this copy, since it is read to
  // look for damage.
  EXPECT_EQ(fake.copied_bytes, stored);
  CheckArchive(Fixture(), fake.Find("/w/data.res")->data,
               {{"a.txt", Kept::kSameRaw, ""},
                {"gfx\\logo.bmp", Kept::kSameRaw, ""},
                {"gfx\\pal.pal", Kept::kZlib, kNewPalette},
                {"z.bin", Kept::kSameRaw, ""}});
}

TEST(PackUpdateTest, FailedWriteLeavesTheArchiveAndNoTemporaryFile) {
  // One pass fails while bytes are being written and one fails at the final move; both must leave
  // the same state.
  for (const bool during_copy : {true, false}) {
    SCOPED_TRACE(during_copy ? "the disk fills during a copy" : "the move is refused");
    testing::FakePackPlatform fake;
    fake.AddFile("/w/data.res", Fixture());
    fake.AddFile("/w/gfx/pal.pal", kNewPalette);
    if (during_copy) {
      // Writes of the fake fail from this point on, which shows up as a full disk in the expected
      // message.
      fake.write_fails_from = 200;
    } else {
      // Here the copy succeeds and only putting the new file at the archive's path fails.
      fake.commit_fails = CommitFailure::kCreate;
    }
    const ProgramResult result =
        RunPack({"delete", "/w/data.res", "gfx/logo.bmp"}, fake.platform());
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_NE(result.err.find(during_copy ? "cannot write \"/w/data.res\": No space left on device"
                                          : "cannot create \"/w/data.res\": Permission denied"),
              std::string::npos)
        << result.err;
    // The archive keeps the fixture's bytes in both failures.
    EXPECT_EQ(fake.Find("/w/data.res")->data, Fixture());
    // Only the archive and the gfx folder remain in /w: the temporary file was removed.
    EXPECT_EQ(fake.Names("/w"), (std::vector<std::string>{"data.res", "gfx"}));
  }
}

// The system's copy into the new archive: a range at another offset, a
// range past the source's end refused as a failure to read, then the move.
TEST(PackUpdateTest, SystemCopyMovesRangesOfTheOpenArchive) {
  ScratchDir dir;
  // 3 << 20 is 3145728 bytes of random data, large enough for copies of real size.
  const std::string old_bytes = RandomBytes(3 << 20, 11);
  WriteFile(dir / "a.res", old_bytes);
  const PackPlatform platform = SystemPackPlatform();
  const std::string path = (dir / "a.res").native();
  PendingArchiveOptions options;
  options.temp_name = NewTempFileName;
  // The new file is pending: nothing appears at the archive's path until Commit.
  PendingCreation created =
      platform.output.CreatePendingArchive(platform.output.FindArchiveDestination(path), options);
  ASSERT_TRUE(created.file) << created.error;
  {
    OpenedFile old = platform.files.OpenArchiveFile(path);
    ASSERT_TRUE(old.file);
    ASSERT_TRUE(created.file->WriteAt("head", 4, 0));
    // Copies from source offset 5, length size-5, to destination offset 4, right after "head". The
    // new file is then "head" plus old[5..], size-1 bytes.
    EXPECT_EQ(created.file->CopyFrom(*old.file, 5, old_bytes.size() - 5, 4), CopyFailure::kNone);
    // Past the end of what is kept: what a failed copy wrote is cut off.
    EXPECT_EQ(created.file->CopyFrom(*old.file, old_bytes.size() - 3, 10, old_bytes.size()),
              CopyFailure::kRead);
    // The stream's own reads are not disturbed by the copies.
    char first[4];
    // The copies did not move the stream's own position, so a plain Read still returns the first
    // four bytes.
    ASSERT_EQ(old.file->Read(first, 4), 4u);
    EXPECT_EQ(std::string(first, 4), old_bytes.substr(0, 4));
    // Nor by a read at a place, as extract's helper thread reads.
    ASSERT_TRUE(old.file->CanReadAt());
    char at[4];
    ASSERT_EQ(old.file->ReadAt(at, 4, 1000), 4u);
    EXPECT_EQ(std::string(at, 4), old_bytes.substr(1000, 4));
    // Only the last byte lies at size-1, so ReadAt returns a short count of 1 rather than failing.
    EXPECT_EQ(old.file->ReadAt(at, 4, old_bytes.size() - 1), 1u);
    // ReadAt did not move the stream either: reading continues at offset 4.
    ASSERT_EQ(old.file->Read(first, 4), 4u);
    EXPECT_EQ(std::string(first, 4), old_bytes.substr(4, 4));
    // Neither the short ReadAt nor the refused copy marks the stream as failed.
    EXPECT_FALSE(old.file->Failed());
    // The file that extract's output refuses to write over.
    EXPECT_TRUE(old.file->Identity().SameAs(platform.files.IdentifyPath(path)));
  }
  // 4 + (size-5) = size-1: everything the failed copy wrote beyond this is dropped.
  const uint64_t size = old_bytes.size() - 1;
  ASSERT_EQ(created.file->Commit(size), CommitFailure::kNone) << created.file->ErrorText();
  // Compared with ==, so a failure does not print both strings of about 3 MiB.
  EXPECT_TRUE(ReadFile(dir / "a.res") == "head" + old_bytes.substr(5));
}

// Where the kernel will not copy (no such call, another file system, a
// policy that refuses it, an error that does not say which side failed),
// the kept entries are copied through reads and writes to the same bytes;
// a full disk still fails the run and keeps the archive.
TEST(PackUpdateTest, KernelCopyRefusedFallsBackToReadsAndWrites) {
  struct Case {
    int refusal;
    bool succeeds;
  };
  // Refusals with ENOSYS, EXDEV, EPERM and EIO must fall back to reads and writes with the same
  // result. ENOSPC is a real full disk and must fail.
  const Case cases[] = {{ENOSYS, true}, {EXDEV, true}, {EPERM, true}, {EIO, true},
                        {ENOSPC, false}};
  const std::string replacement = RepetitiveText(3000) + "mended";
  auto run = [&](int refusal, std::string* archive) {
    ScratchDir dir;
    WriteFile(dir / "data.res", Fixture());
    WriteFile(dir / "gfx/pal.pal", replacement);
    testing::ChildLimits limits;
    // The error the child's copy_file_range is made to return; 0 refuses nothing, which the
    // reference run uses.
    limits.refuse_copy_file_range = refusal;
    const testing::ChildResult child =
        testing::RunChild({QV_PACK_BINARY, "update", "data.res", "gfx/pal.pal"}, dir.path(), {},
                          -1, testing::kChildTimeLimit, limits);
    *archive = ReadFile(dir / "data.res");
    for (const std::string& name : ListDirectory(dir.path())) {
      EXPECT_FALSE(IsTempFileName(name)) << name;
    }
    return child;
  };
  std::string expected;
  // The reference run, with the kernel copy allowed, gives the bytes every fallback must
  // reproduce.
  ASSERT_EQ(run(0, &expected).exit_code, 0);
  // The update must change the archive; otherwise matching the fixture would prove nothing.
  ASSERT_NE(expected, Fixture());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::strerror(c.refusal));
    std::string archive;
    const testing::ChildResult child = run(c.refusal, &archive);
    if (c.succeeds) {
      EXPECT_EQ(child.exit_code, 0) << child.err;
      // Byte-identical to the reference run: the fallback copies the same bytes to the same
      // places.
      EXPECT_TRUE(archive == expected);
    } else {
      EXPECT_EQ(child.exit_code, 2) << child.err;
      EXPECT_NE(child.err.find("cannot write \"data.res\": No space left"), std::string::npos) << child.err;
      // The full disk leaves the original archive, and run's loop has already checked that no
      // temporary file remains.
      EXPECT_TRUE(archive == Fixture());
    }
  }
}

// A link at the archive's path is followed: the file it leads to is
// replaced and the link stays a link. (Links are a Linux matter here.)
TEST(PackUpdateTest, LinkAtTheArchivePathIsFollowed) {
  ScratchDir dir;
  WriteFile(dir / "real/data.res", Fixture());
  WriteFile(dir / "gfx/pal.pal", kNewPalette);
  // A relative link, so it resolves against dir and its target text can be compared exactly below.
  fs::create_symlink("real/data.res", dir / "link.res");
  const ProgramResult result =
      RunPack({"update", (dir / "link.res").native(), (dir / "gfx").native()});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(fs::is_symlink(dir / "link.res"));
  // The link keeps its target text; only the file it leads to was replaced.
  EXPECT_EQ(fs::read_symlink(dir / "link.res"), "real/data.res");
  CheckArchive(Fixture(), ReadFile(dir / "real/data.res"),
               {{"a.txt", Kept::kSameRaw, ""},
                {"gfx\\logo.bmp", Kept::kSameRaw, ""},
                {"gfx\\pal.pal", Kept::kZlib, kNewPalette},
                {"z.bin", Kept::kSameRaw, ""}});
  // The new archive was made beside the real file, and no temporary file remains in that folder.
  EXPECT_EQ(ListDirectory(dir / "real"), std::vector<std::string>{"data.res"});
}

// Bytes that compress to about half: slow to pack at -12, and the packed
// file grows all along.
std::string SixteenLetters(size_t size, uint32_t seed) {
  std::string data = RandomBytes(size, seed);
  // The low four bits pick one of the sixteen letters 'a' to 'p', so each byte carries 4 bits of
  // randomness and zlib gets about half the size.
  for (char& c : data) c = static_cast<char>('a' + (static_cast<uint8_t>(c) & 15));
  return data;
}

// A run killed while it writes leaves the old archive as it was and nothing
// that a later run picks up: the archive lies in the folder it is updated
// from, and the next run adds exactly the folder's file.
TEST(PackUpdateTest, KilledUpdateLeavesTheOldArchive) {
  ScratchDir dir;
  ArchiveWriter writer;
  // 8 MiB stored, so copying this entry writes more than 8 MiB before the new entry begins.
  writer.AddFile("keep.bin", RandomBytes(8 << 20, 3), ArchiveWriter::Method::kStore);
  const std::string original = writer.Finish();
  const fs::path tree = dir / "tree";
  const fs::path archive = tree / "data.res";
  WriteFile(archive, original);
  // 40 MiB packed at level 12, so the run is still writing when the threshold below is crossed.
  WriteFile(tree / "big.txt", SixteenLetters(40 << 20, 4));

  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  // The trailing "/" names the folder's files at the top, with data.res itself inside that folder.
  const pid_t pid =
      testing::StartChild({QV_PACK_BINARY, "update", "-12", archive.native(), tree.native() + "/"},
                          dir.path(), null, null);
  close(null);
  // Killed once the copied entry and some of the new one are written.
  const bool killed = pack_testing::KillWhen(pid, [&] {
    // The archive and big.txt are left out, so only the file being written counts. Past 9 << 20
    // bytes it holds the 8 MiB copy and part of big.txt.
    return pack_testing::OpenFileSizeOf(pid, tree, {archive, tree / "big.txt"}) > (9u << 20);
  });
  const int exit_code = testing::WaitExit(pid);
  // A run that finished first proves nothing about a kill, so the test stops there.
  ASSERT_TRUE(killed && exit_code == testing::kKilledBySignal)
      << "the run ended before it could be killed";
  EXPECT_EQ(ReadFile(archive), original);
  // No temporary file remains in the tree for the next run to pick up as input.
  EXPECT_EQ(ListDirectory(tree), (std::vector<std::string>{"big.txt", "data.res"}));

  WriteFile(tree / "big.txt", "small now");
  // The same update again, now quick. The archive is not added to itself, and big.txt is the only
  // new entry.
  const ProgramResult again = RunPack({"update", archive.native(), tree.native() + "/"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  std::vector<std::string> names;
  for (const auto& entry : ReadArchive(ReadFile(archive))) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"keep.bin", "big.txt"}));
}

// SIGINT, SIGTERM or SIGHUP at many moments of an update leave no
// temporary file and the archive either as it was or whole with the new
// entry. The moments: once the file being written holds so much (from
// nothing to all of it, the last ones at the move into place), which the
// run reaches whatever the machine's speed; a run that ends first is
// checked the same way.
TEST(PackUpdateTest, InterruptAtAnyMomentLeavesNoTemporaryFile) {
  // The signals go to the Linux program's process, which a Wine run would not be.
  if (UnderWine()) GTEST_SKIP() << "a signal to the Linux program";
  ScratchDir dir;
  ArchiveWriter writer;
  // Stored, 4 MiB, so every run first copies this entry into the new file.
  writer.AddFile("keep.bin", RandomBytes(4 << 20, 3), ArchiveWriter::Method::kStore);
  const std::string original = writer.Finish();
  // 12 MiB packed at -1, so the new file grows steadily while it is written.
  const std::string added = SixteenLetters(12 << 20, 5);
  WriteFile(dir / "new.txt", added);
  const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  constexpr int kRuns = 15;
  for (int run = 0; run < kRuns; ++run) {
    // Thresholds from 0 to 11 MiB in 14 steps: run 0 signals at once, run 7 after 7 * 11534336 /
    // 14 = 5767168 bytes, and run 14 near the end, at the move.
    const uint64_t written = static_cast<uint64_t>(run) * (11u << 20) / (kRuns - 1);
    SCOPED_TRACE("after " + std::to_string(written) + " bytes");
    // Every run starts from the original archive.
    WriteFile(dir / "data.res", original);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = testing::StartChild(
        {QV_PACK_BINARY, "update", "-1", "data.res", "new.txt"}, dir.path(), null, null);
    close(null);
    // These are excluded from the size poll, so only the file being written is measured.
    const fs::path inputs[] = {dir / "data.res", dir / "new.txt"};
    int status = 0;
    // Polls until the child exits on its own or its file reaches the threshold, yielding the
    // processor between looks.
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (pack_testing::OpenFileSizeOf(pid, dir.path(), {inputs[0], inputs[1]}) >= written) {
        // The runs take SIGINT, SIGTERM and SIGHUP in turn.
        kill(pid, kSignals[run % 3]);
        break;
      }
      sched_yield();
    }
    const int exit_code = testing::WaitExit(pid);
    // Exit 0 means the run finished before the signal took effect; any other status is a failure.
    EXPECT_TRUE(exit_code == 0 || exit_code == testing::kKilledBySignal) << exit_code;
    // Only the two inputs remain, whatever moment the signal hit.
    EXPECT_EQ(ListDirectory(dir.path()), (std::vector<std::string>{"data.res", "new.txt"}));
    const std::string now = ReadFile(dir / "data.res");
    // A changed archive must be whole: both entries, with the added file's contents exact.
    if (now != original) {
      const auto entries = ReadArchive(now);
      ASSERT_EQ(entries.size(), 2u);
      EXPECT_TRUE(entries[1].contents == added);
    }
  }
}

}  // namespace
}  // namespace qv
