// "list" and "verify" on sound and damaged archives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <sstream>

#include "archive/archive_writer.h"
#include "pack_test_support.h"

namespace qv {
namespace {

using pack_testing::RandomBytes;
using pack_testing::RepetitiveText;
using pack_testing::RunProgram;
namespace fs = std::filesystem;
using pack_testing::ProgramResult;
using pack_testing::RunPack;
using pack_testing::ScratchDir;
using pack_testing::WriteFile;

// a.txt stored (5 bytes), gfx\logo.bmp compressed, empty stored; records of
// 22, 29 and 22 bytes, so the data start at 16 + 73 = 89.
std::string SoundArchive() {
  // The order of these three entries fixes where their records lie. Each record is 16 bytes of
  // fields followed by the name and its zero byte: 16 + 6 = 22 for "a.txt", 16 + 13 = 29 for
  // "gfx\logo.bmp" and 16 + 6 = 22 for "empty".
  ArchiveWriter writer;
  writer.AddFile("a.txt", "hello", ArchiveWriter::Method::kStore);
  writer.AddFile("gfx\\logo.bmp", RepetitiveText(2000));
  writer.AddFile("empty", "");
  return writer.Finish();
}

// Each record starts after the 16-byte header and the records before it, giving 16, 38 and 67. The
// damage cases below patch fields at these offsets: RecordSize at +0, UnpackedSize at +4,
// PackedSize at +8 and DataOffset at +12.
constexpr size_t kRecord1 = 16;
constexpr size_t kRecord2 = 16 + 22;
constexpr size_t kRecord3 = 16 + 22 + 29;

// Takes the archive by value and returns a copy with the 32-bit little-endian `value` written at
// `offset`. The caller must keep offset + 4 within the archive.
std::string Patched(std::string archive, size_t offset, uint32_t value) {
  StoreLittleEndian32(reinterpret_cast<uint8_t*>(archive.data()) + offset, value);
  return archive;
}

// An archive with one compressed entry whose stored data are `data`, and
// whose UnpackedSize is `unpacked_size`.
std::string OneRawEntry(uint32_t unpacked_size, std::string data) {
  // AddRaw stores `data` as the entry's compressed bytes as they are, so they need not be a zlib
  // stream and need not agree with `unpacked_size`. The data-damage cases rely on this.
  ArchiveWriter writer;
  writer.AddRaw("x.bin", unpacked_size, std::move(data));
  return writer.Finish();
}

TEST(PackInspectTest, ListAndVerifyASoundArchive) {
  ScratchDir dir;
  const std::string archive = SoundArchive();
  WriteFile(dir / "s.res", archive);
  // The packed size of entry 2 depends on the zlib output, so it is read from the archive
  // (PackedSize at record 2 + 8) rather than written into the expected text.
  const uint32_t packed = LoadLittleEndian32(reinterpret_cast<const uint8_t*>(archive.data()) + kRecord2 + 8);
  char saved[16];
  // Saved is the share of the unpacked size that packing removed, to one decimal. If packed were
  // 100, this gives 100 * 1900 / 2000 = "95.0%".
  std::snprintf(saved, sizeof(saved), "%.1f%%", 100.0 * (2000.0 - packed) / 2000);
  char total_saved[16];
  // The totals add the 5-byte stored entry to both sides (2005 unpacked, packed + 5 packed). The
  // empty entry adds 0 to each.
  std::snprintf(total_saved, sizeof(total_saved), "%.1f%%", 100.0 * (2005.0 - packed - 5) / 2005);
  // Builds one table row: two right-aligned 12-column sizes, a left-aligned 6-column method, a
  // right-aligned 7-column Saved, then the name.
  auto row = [](const std::string& a, const std::string& b, const std::string& c,
                const std::string& d, const std::string& name) {
    // The fixed columns take 12 + 1 + 12 + 2 + 6 + 1 + 7 + 2 = 43 bytes plus the terminating zero
    // when no field is wider than its column, which fits in 80.
    char text[80];
    std::snprintf(text, sizeof(text), "%12s %12s  %-6s %7s  ", a.c_str(), b.c_str(), c.c_str(),
                  d.c_str());
    return text + name + "\n";
  };
  const std::string path = (dir / "s.res").native();
  // The expected listing is a heading with the path and a colon, the column titles, one row per
  // entry in archive order, a separator, and a totals row. The totals row has an empty method
  // column and the entry count in the Name column. The empty entry shows "-" as Saved because it
  // has no bytes to save.
  const std::string expected =
      path + ":\n"
      "    Unpacked       Packed  Method   Saved  Name\n"
      "           5            5  stored    0.0%  a.txt\n" +
      row("2000", std::to_string(packed), "zlib", saved, "gfx\\logo.bmp") +
      "           0            0  stored       -  empty\n"
      "------------ ------------" + std::string(9, ' ') + "-------  -----\n" +
      row("2005", std::to_string(packed + 5), "", total_saved, "3 entries");

  const ProgramResult list = RunPack({"list", path});
  EXPECT_EQ(list.exit_code, 0);
  EXPECT_EQ(list.out, expected);
  EXPECT_EQ(list.err, "");

  // verify reports compressed and stored entries apart, because only the compressed ones carry a
  // check value that reading them can test.
  const ProgramResult verify = RunPack({"verify", path});
  EXPECT_EQ(verify.exit_code, 0);
  EXPECT_EQ(verify.out, path +
                            ": all 3 entries will unpack\n"
                            "  1 compressed entry checked against the zlib check value; 2 stored "
                            "entries only measured (stored data carry no check value)\n");
  EXPECT_EQ(verify.err, "");
}

TEST(PackInspectTest, EmptyArchiveIsSound) {
  ScratchDir dir;
  // An archive finished with no entries is still well formed: list shows "0 entries" and verify
  // passes.
  WriteFile(dir / "e.res", ArchiveWriter().Finish());
  const ProgramResult list = RunPack({"list", (dir / "e.res").native()});
  EXPECT_EQ(list.exit_code, 0);
  EXPECT_NE(list.out.find("0 entries"), std::string::npos);
  EXPECT_EQ(RunPack({"verify", (dir / "e.res").native()}).exit_code, 0);
}

TEST(PackInspectTest, EachKindOfDamageIsNamedWithItsEntryAndField) {
  const std::string sound = SoundArchive();
  // This stream is built once and reused as the stored data of several raw entries, each damaged
  // in its own way.
  const std::string stream = CompressZlib(RepetitiveText(3000), 6);
  std::string bad_check = stream;
  // Flipping the lowest bit of the last byte breaks only the stored Adler-32 value. The stream
  // still inflates to its end, where the check value then fails.
  bad_check.back() ^= 0x01;  // last byte of the Adler-32 value
  struct Case {
    const char* what;
    std::string archive;
    // 1 means list read the whole directory but found a problem in it. 0 means the damage lies in
    // the data, which list does not read, so it prints nothing to stderr.
    int list_exit;  // 2: no entry can be read, and verify says so too
    std::string message;
    // The unpacker prints "Ok" for every entry: verify warns and passes.
    bool unpacks = false;
  };
  // In "record past the directory", record 3 starts at 67 and the directory ends at 16 + 73 = 89,
  // so only 22 bytes remain for a RecordSize of 23. In "more entries", the count at offset 12 is
  // raised to 4 and the walk reaches the directory end exactly where entry 4 would start. In "name
  // without its zero byte", RecordSize 21 cuts record 1 to the five bytes of "a.txt".
  const Case kCases[] = {
      {"shorter than a header", sound.substr(0, 10), 2,
       "not an archive: the file is 10 bytes long, shorter than the 16-byte header"},
      {"wrong magic", "ZWR5" + sound.substr(4), 2,
       "not an archive: header field Magic is 0x3552575A, not \"ZWR4\""},
      {"a byte appended", sound + "!", 1,
       "header field ArchiveSize is " + std::to_string(sound.size()) + ", but the file is " +
           std::to_string(sound.size() + 1) + " bytes long"},
      {"directory larger than the file",
       Patched(Patched(sound, 8, 5000), 4, static_cast<uint32_t>(sound.size())), 2,
       "header field DirectorySize is 5000, but only " + std::to_string(sound.size() - 16) +
           " bytes follow the header"},
      {"record size below the minimum", Patched(sound, kRecord2, 5), 2,
       "entry 2 of 3: field RecordSize is 5, below the minimum of 17"},
      {"record past the directory", Patched(sound, kRecord3, 23), 2,
       "entry 3 of 3: field RecordSize is 23, but only 22 bytes of the directory are left "
       "(header field DirectorySize is 73)"},
      {"more entries than the directory holds", Patched(sound, 12, 4), 2,
       "entry 4 of 4: the directory ends 0 bytes into the record"},
      {"name without its zero byte", Patched(sound, kRecord1, 21), 2,
       "entry 1 of 3: field Name has no terminating zero byte within the 21-byte record"},
      {"data past the end of the file", Patched(sound, kRecord2 + 12, 1000000), 1,
       "entry 2 \"gfx\\logo.bmp\": fields DataOffset (1000000) and PackedSize"},
      {"compressed data inside the directory", Patched(sound, kRecord2 + 12, 20), 0,
       "entry 2 \"gfx\\logo.bmp\": the compressed data are damaged (zlib: incorrect header "
       "check)"},
      // The unpacker copies whatever lies there: "Ok".
      {"stored data inside the directory", Patched(sound, kRecord1 + 12, 20), 0,
       "entry 1 \"a.txt\": field DataOffset (20) points into the header or directory; those "
       "bytes are read as the entry's data",
       true},
      // Nothing is read for an entry of no bytes: "Ok".
      {"no data, past the end of the file", Patched(sound, kRecord3 + 12, 1000000), 0,
       "entry 3 \"empty\": field DataOffset (1000000) lies past the end of the file (" +
           std::to_string(sound.size()) + " bytes); the entry has no data, so nothing is read there",
       true},
      {"unsafe name", [] {
         // Built inline, because the name needs an archive of its own with no other entries.
         ArchiveWriter writer;
         writer.AddFile("..\\evil.txt", "x");
         return writer.Finish();
       }(),
       1, "entry 1 \"..\\evil.txt\": the unpacker refuses this name: it has a \"..\" component"},
      // Damage only reading the data shows.
      {"wrong check value", OneRawEntry(3000, bad_check), 0,
       "entry 1 \"x.bin\": the compressed data are damaged (zlib: incorrect data check)"},
      {"not zlib data", OneRawEntry(3000, RepetitiveText(100)), 0,
       "entry 1 \"x.bin\": the compressed data are damaged (zlib: incorrect header check)"},
      {"stream cut short", OneRawEntry(3000, stream.substr(0, stream.size() - 3)), 0,
       "entry 1 \"x.bin\": the zlib stream is cut short"},
      {"no data for a compressed entry", OneRawEntry(3000, ""), 0,
       "entry 1 \"x.bin\": the zlib stream is cut short: its data end before the stream does "
       "(field PackedSize is 0)"},
      {"a preset dictionary", OneRawEntry(3000, std::string("\x78\xBB\x00\x00\x00\x01", 6)), 0,
       "entry 1 \"x.bin\": the zlib stream asks for a preset dictionary, which the format never "
       "supplies"},
      // Oddities the unpacker takes without a word.
      {"bytes after the stream", OneRawEntry(3000, stream + "xy"), 0,
       "entry 1 \"x.bin\": the zlib stream ends 2 bytes before the entry's data do", true},
      {"wrong unpacked size", OneRawEntry(3001, stream), 0,
       "entry 1 \"x.bin\": the data decompress to 3000 bytes, but field UnpackedSize is 3001",
       true},
      {"a long stream with bytes after it and another size",
       OneRawEntry(2, CompressZlib(RepetitiveText(300000), 1) + std::string(70000, 'z')), 0,
       "entry 1 \"x.bin\": the zlib stream ends 70000 bytes before the entry's data do", true},
  };
  ScratchDir dir;
  const std::string path = (dir / "d.res").native();
  // Every finding starts with the program name and the archive path.
  const std::string prefix = "quenvadrix-pack: " + path + ": ";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    WriteFile(path, c.archive);
    const ProgramResult list = RunPack({"list", path});
    EXPECT_EQ(list.exit_code, c.list_exit);
    // list only reports to stderr when it fails. When list_exit is 0, the damage lies in data that
    // list never reads.
    if (c.list_exit != 0) {
      EXPECT_NE(list.err.find(prefix + c.message), std::string::npos) << list.err;
    }
    const ProgramResult verify = RunPack({"verify", path});
    // verify's exit code is 2 whenever list's is. Otherwise it is 0 for a finding the unpacker
    // would accept and 1 for one it would not.
    EXPECT_EQ(verify.exit_code, c.list_exit == 2 ? 2 : (c.unpacks ? 0 : 1));
    // A finding the unpacker takes is printed as a warning. Its message text is otherwise the same
    // as list's.
    EXPECT_NE(verify.err.find(prefix + (c.unpacks ? "warning: " : "") + c.message),
              std::string::npos)
        << verify.err;
    // Each case carries exactly one finding, so the summary on stdout names exactly one warning or
    // one problem.
    EXPECT_NE(verify.out.find(c.unpacks ? "will unpack, with 1 warning"
                                        : "will NOT unpack cleanly: 1 problem"),
              std::string::npos)
        << verify.out;
  }
}

TEST(PackInspectTest, ListShowsTheEntriesBeforeTheDamage) {
  ScratchDir dir;
  // RecordSize 0 on record 3 stops the directory walk at entry 3. List then exits 2 but still
  // prints the two entries it read and counts only those in its totals.
  WriteFile(dir / "d.res", Patched(SoundArchive(), kRecord3, 0));
  const ProgramResult list = RunPack({"list", (dir / "d.res").native()});
  EXPECT_EQ(list.exit_code, 2);
  EXPECT_NE(list.out.find("a.txt\n"), std::string::npos);
  EXPECT_NE(list.out.find("gfx\\logo.bmp\n"), std::string::npos);
  EXPECT_NE(list.out.find("2 entries"), std::string::npos);
  EXPECT_NE(list.err.find("entry 3 of 3: field RecordSize is 0"), std::string::npos);
}

TEST(PackInspectTest, MissingArchiveFails) {
  ScratchDir dir;
  for (const char* command : {"list", "verify"}) {
    // An archive that cannot be opened fails both commands with exit code 2, the same as one that
    // is not an archive.
    const ProgramResult result = RunPack({command, (dir / "none.res").native()});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_NE(result.err.find("cannot open"), std::string::npos) << result.err;
  }
}

// An archive of small stored entries under `names`, in that order.
std::string NamesArchive(const std::vector<std::string>& names) {
  ArchiveWriter writer;
  // Each entry is stored with the one byte "x", so only the names can give verify anything to
  // find.
  for (const std::string& name : names) writer.AddFile(name, "x", ArchiveWriter::Method::kStore);
  return writer.Finish();
}

// One row for each reason unpacking refuses or fails on an entry (exit code
// 1) and each warning (exit code 0), with the line verify shows for it.
TEST(PackInspectTest, VerifyNamesWhatUnpackingWouldDoWithEachEntry) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    int exit_code;
    std::string line;  // after "quenvadrix-pack: ARCHIVE: "; "" for none
  };
  // With the "dir\" prefix, this makes a final component of 256 bytes, one over the limit. The
  // 255-byte case below uses substr(1) to sit exactly at it.
  const std::string long_name(256, 'n');
  const Case kCases[] = {
      {"refused: ..", {"ok.txt", "gfx\\..\\..\\evil.dll"}, 1,
       "entry 2 \"gfx\\..\\..\\evil.dll\": the unpacker refuses this name: it has a \"..\" "
       "component"},
      {"refused: drive", {"c:\\evil.dll"}, 1,
       "entry 1 \"c:\\evil.dll\": the unpacker refuses this name: it holds a \":\""},
      {"refused: absolute", {"\\evil.dll"}, 1,
       "entry 1 \"\\evil.dll\": the unpacker refuses this name: it is absolute"},
      {"slash", {"gfx/ui.png"}, 1, "entry 1 \"gfx/ui.png\": the name holds a \"/\""},
      {"slash in a folder name", {"gfx\\ui/a.png"}, 1,
       "entry 1 \"gfx\\ui/a.png\": the name holds a \"/\""},
      {"slash after a backslash: an empty component", {"gfx\\a.png", "gfx\\//b.png"}, 0, ""},
      {"no file name", {"gfx\\"}, 1,
       "entry 1 \"gfx\\\": the name ends with \"\\\": there is no file name"},
      {"empty component", {"gfx\\\\ui.png"}, 1,
       "entry 1 \"gfx\\\\ui.png\": the name has an empty component"},
      {"file, then a directory of its name", {"a", "a\\b.txt"}, 1,
       "entry 2 \"a\\b.txt\": its directory \"a\" is the file of entry 1 \"a\", so this file "
       "cannot be created"},
      {"directory, then a file of its name", {"a\\b\\c.txt", "a\\b"}, 1,
       "entry 2 \"a\\b\": a directory of this name is made for entry 1 \"a\\b\\c.txt\", so this "
       "file cannot be created"},
      {"component of 256 bytes", {"dir\\" + long_name}, 1,
       "entry 1 \"dir\\" + long_name + "\": a component is 256 bytes long; file systems take at "
       "most 255"},
      {"component of 255 bytes", {"dir\\" + long_name.substr(1)}, 0, ""},
      {"duplicate", {"a.txt", "b.txt", "a.txt"}, 0,
       "warning: entry 3 \"a.txt\": the same name as entry 1 \"a.txt\": both are written, and "
       "this later one remains"},
      {"letter case", {"Readme.TXT", "readme.txt"}, 0,
       "warning: entry 2 \"readme.txt\": differs from entry 1 \"Readme.TXT\" only in letter "
       "case"},
      {"letter case, file and directory", {"Gfx", "gfx\\a.png"}, 0,
       "warning: entry 2 \"gfx\\a.png\": on Windows and other case-insensitive disks, its "
       "directory \"gfx\" is the file of entry 1 \"Gfx\""},
      {"device name", {"sound\\Con.wav"}, 0,
       "warning: entry 1 \"sound\\Con.wav\": Windows takes \"Con.wav\" for a device"},
      {"numbered device name", {"lpt1"}, 0, "warning: entry 1 \"lpt1\": Windows takes"},
      {"not a device name", {"console.txt", "com10", "lpt0"}, 0, ""},
      {"trailing dot", {"dir.\\a.txt"}, 0,
       "warning: entry 1 \"dir.\\a.txt\": Windows drops the \".\" or space at the end of "
       "\"dir.\""},
      {"trailing space", {"a.txt "}, 0, "warning: entry 1 \"a.txt \": Windows drops"},
      {"refused character", {"what?.txt"}, 0,
       "warning: entry 1 \"what?.txt\": Windows refuses the character \"?\" in names"},
      {"control byte", {"a\x01.txt"}, 0,
       "warning: entry 1 \"a\\x01.txt\": Windows refuses control characters"},
      {"sound names", {"a.txt", "gfx\\a.txt", "gfx\\b\\c.d.e"}, 0, ""},
  };
  ScratchDir dir;
  const std::string path = (dir / "n.res").native();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    WriteFile(path, NamesArchive(c.names));
    const ProgramResult verify = RunPack({"verify", path});
    EXPECT_EQ(verify.exit_code, c.exit_code) << verify.err;
    // An empty line means no finding at all: nothing on stderr, and the plain summary with no
    // warning or problem count.
    if (c.line.empty()) {
      EXPECT_EQ(verify.err, "");
      EXPECT_NE(verify.out.find(" will unpack\n"), std::string::npos) << verify.out;
    } else {
      const std::string prefix = "quenvadrix-pack: " + path + ": ";
      EXPECT_NE(verify.err.find(prefix + c.line), std::string::npos) << verify.err;
      // One line for the one finding.
      EXPECT_EQ(std::count(verify.err.begin(), verify.err.end(), '\n'), 1) << verify.err;
      EXPECT_NE(verify.out.find(c.exit_code == 0 ? "will unpack, with 1 warning\n"
                                                 : "will NOT unpack cleanly: 1 problem"),
                std::string::npos)
          << verify.out;
    }
  }
}

// No byte of an entry name reaches the terminal raw: not in list's table,
// not in verify's messages, not in the archive's own name.
TEST(PackInspectTest, ListAndVerifyEscapeEveryByteClass) {
  // Covers bytes 1 to 31. The zero byte is left out because a zero ends a name in the directory.
  std::string every_control;
  for (int byte = 1; byte < 32; ++byte) every_control += static_cast<char>(byte);
  // The names cover ANSI escapes, a carriage return, two non-ASCII bytes, a lone high byte, and
  // every control byte. The duplicate and the ".." name make verify print a warning and a problem,
  // so its stderr also carries escaped names.
  const std::vector<std::string> names = {
      "esc\x1b[2K\x1b[1A.txt",  // would erase a line and move up
      "cr\rover.txt",
      "c1\xC2\x9B" "2J.txt",
      "cp1252 caf\xE9.txt",
      "ctl" + every_control + "\x7f.txt",
      "ctl" + every_control + "\x7f.txt",  // a duplicate, for verify's warning
      "..\\\x1b]0;title\x07",              // refused, for verify's problem
  };
  ScratchDir dir;
  // The archive's own path holds an ESC, to show that the heading and the message prefixes escape
  // it too.
  const std::string path = (dir / "bad\x1b[31mname.res").native();
  WriteFile(path, NamesArchive(names));
  const ProgramResult list = RunPack({"list", path});
  const ProgramResult verify = RunPack({"verify", path});
  // The ".." name is a problem for list as well as for verify, so both exit 1.
  EXPECT_EQ(list.exit_code, 1);
  EXPECT_EQ(verify.exit_code, 1);
  // Every byte of both commands' stdout and stderr must be a newline or printable ASCII.
  for (const std::string* text : {&list.out, &list.err, &verify.out, &verify.err}) {
    for (unsigned char c : *text) {
      EXPECT_TRUE(c == '\n' || (c >= 32 && c < 127))
          << "raw byte " << int{c} << " in:\n" << *text;
    }
  }
  EXPECT_NE(list.out.find("bad\\x1b[31mname.res:\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("  esc\\x1b[2K\\x1b[1A.txt\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("  cr\\rover.txt\n"), std::string::npos);
  // Non-ASCII bytes are escaped one at a time as lowercase \x pairs, even where two of them form
  // one UTF-8 character.
  EXPECT_NE(list.out.find("  c1\\xc2\\x9b2J.txt\n"), std::string::npos);
  EXPECT_NE(list.out.find("  cp1252 caf\\xe9.txt\n"), std::string::npos);
  // Tab, newline and carriage return get their short forms. Every other control byte, and 0x7f,
  // gets the \x form.
  EXPECT_NE(list.out.find("ctl\\x01\\x02\\x03\\x04\\x05\\x06\\x07\\x08\\t\\n\\x0b\\x0c\\r"
                          "\\x0e\\x0f\\x10\\x11\\x12\\x13\\x14\\x15\\x16\\x17\\x18\\x19\\x1a"
                          "\\x1b\\x1c\\x1d\\x1e\\x1f\\x7f.txt\n"),
            std::string::npos)
      << list.out;
  // In this refused name, the name's own backslash appears doubled in front of the escaped ESC.
  EXPECT_NE(verify.err.find("entry 7 \"..\\\\x1b]0;title\\x07\": the unpacker refuses"),
            std::string::npos)
      << verify.err;
  EXPECT_NE(verify.err.find("warning: entry 6 \"ctl\\x01"), std::string::npos) << verify.err;
}

// A wildcard archive operand: each archive in name order under its heading,
// then the totals.
TEST(PackInspectTest, SeveralArchivesEachUnderItsHeadingWithATotal) {
  ScratchDir dir;
  const std::string good = (dir / "a-good.res").native();
  const std::string bad = (dir / "b-bad.res").native();
  const std::string junk = (dir / "c-junk.res").native();
  WriteFile(good, SoundArchive());
  WriteFile(bad, NamesArchive({"a", "a\\b"}));
  WriteFile(dir / "two/a.res", SoundArchive());
  WriteFile(dir / "two/b.res", SoundArchive());

  // "?" matches one character, so this matches two/a.res and two/b.res. With two archives, the
  // summary says "both".
  const ProgramResult both = RunPack({"verify", (dir / "two/?.res").native()});
  EXPECT_EQ(both.exit_code, 0);
  EXPECT_NE(both.out.find("2 archives verified: both will unpack\n"), std::string::npos)
      << both.out;

  WriteFile(junk, "not an archive");
  // The pattern matches a-good, b-bad and c-junk, handled in name order. The exit code is the
  // worst of the three: 2, for the file that is not an archive.
  const ProgramResult verify = RunPack({"verify", (dir / "*.res").native()});
  EXPECT_EQ(verify.exit_code, 2);  // the worst: one is not an archive
  // Position 0 shows that the first archive in name order is printed first.
  EXPECT_EQ(verify.out.find(good + ": all 3 entries will unpack\n"), 0u) << verify.out;
  EXPECT_NE(verify.out.find(bad + ": will NOT unpack cleanly"), std::string::npos);
  // The file that is not an archive counts among those that will not unpack cleanly, beside b-bad.
  EXPECT_NE(verify.out.find("3 archives verified: 2 will not unpack cleanly, 1 will\n"),
            std::string::npos)
      << verify.out;
  EXPECT_NE(verify.err.find(junk + ": not an archive"), std::string::npos) << verify.err;

  const ProgramResult list = RunPack({"list", (dir / "[ab]*").native()});
  EXPECT_EQ(list.exit_code, 2);  // "[" is no wildcard character: nothing matches
  EXPECT_NE(list.err.find("no archive matches"), std::string::npos) << list.err;
  // With the junk file gone, "*-*.res" matches only a-good and b-bad. The files under two/ have no
  // "-" in their names.
  std::filesystem::remove(junk);
  const ProgramResult listed = RunPack({"list", (dir / "*-*.res").native()});
  EXPECT_EQ(listed.exit_code, 1);
  EXPECT_EQ(listed.out.find(good + ":\n"), 0u) << listed.out;
  // The archives' sections are separated by a blank line, and each ends with its own totals row.
  EXPECT_NE(listed.out.find("3 entries\n\n" + bad + ":\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("\n2 archives, 5 entries listed; 1 with problems\n"),
            std::string::npos)
      << listed.out;
}


// ---- list's script output (-1, --json) and its heading, run as a program
// (under Wine, the Windows one).

// A strict JSON reader for the tests: a document that is not valid JSON in
// UTF-8 (a raw control character, a byte that is no UTF-8, a bad escape,
// anything after the value) throws.
struct JsonValue {
  // `kind` says which of the fields below holds the value. A null keeps every field at its
  // default.
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = Kind::kNull;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;

  // Finds a member by linear search and returns the first one with that key. A missing key throws,
  // so a wrong field name ends the test instead of reading a default.
  const JsonValue& operator[](const std::string& key) const {
    for (const auto& [name, value] : members) {
      if (name == key) return value;
    }
    throw std::runtime_error("no member " + key);
  }
  bool Has(const std::string& key) const {
    return std::any_of(members.begin(), members.end(),
                       [&](const auto& member) { return member.first == key; });
  }
};

class JsonReader {
 public:
  // Reads exactly one value. Anything but whitespace after it is refused, so "[1] [2]" fails.
  static JsonValue Parse(const std::string& document) {
    JsonReader reader(document);
    JsonValue value = reader.Value();
    reader.Space();
    if (reader.at_ != document.size()) reader.Fail("text after the value");
    return value;
  }

 private:
  // Only a reference to the text is kept, so the text must outlive the reader, as Parse's argument
  // does.
  explicit JsonReader(const std::string& text) : text_(text) {}

  [[noreturn]] void Fail(const std::string& what) const {
    throw std::runtime_error(what + " at byte " + std::to_string(at_));
  }
  // Returns '\0' past the end, and the callers treat that as end of input.
  char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  // Skips only the four whitespace characters JSON allows.
  void Space() {
    while (at_ < text_.size() && std::strchr(" \t\r\n", text_[at_]) != nullptr) ++at_;
  }
  void Expect(char c) {
    if (Peek() != c) Fail(std::string("expected ") + c);
    ++at_;
  }
  // Consumes `word` only when the text at the cursor begins with it. Otherwise the cursor does not
  // move.
  bool Literal(const char* word) {
    if (text_.compare(at_, std::strlen(word), word) != 0) return false;
    at_ += std::strlen(word);
    return true;
  }

  JsonValue Value() {
    Space();
    JsonValue value;
    const char c = Peek();
    if (c == '{') {
      value.kind = JsonValue::Kind::kObject;
      ++at_;
      Space();
      // An empty object. Otherwise members follow separated by commas. A trailing comma fails,
      // because String() then expects a quote and finds "}".
      if (Peek() == '}') return ++at_, value;
      do {
        Space();
        std::string key = String();
        Space();
        Expect(':');
        value.members.emplace_back(std::move(key), Value());
        Space();
      } while (Peek() == ',' && ++at_);
      Expect('}');
    } else if (c == '[') {
      value.kind = JsonValue::Kind::kArray;
      ++at_;
      Space();
      // In arrays, a trailing comma fails in Value() with "not a value".
      if (Peek() == ']') return ++at_, value;
      do {
        value.items.push_back(Value());
        Space();
      } while (Peek() == ',' && ++at_);
      Expect(']');
    } else if (c == '"') {
      value.kind = JsonValue::Kind::kString;
      value.text = String();
    } else if (Literal("true") || Literal("false")) {
      value.kind = JsonValue::Kind::kBool;
      // "true" is the only literal ending in "ue". "false" ends in "se".
      value.boolean = text_[at_ - 1] == 'e' && text_[at_ - 2] == 'u';
    } else if (Literal("null")) {
    } else {
      value.kind = JsonValue::Kind::kNumber;
      const size_t start = at_;
      if (Peek() == '-') ++at_;
      if (!std::isdigit(static_cast<unsigned char>(Peek()))) Fail("not a value");
      // A number may not start with 0 followed by another digit, as JSON requires, so "[01]"
      // fails.
      if (Peek() == '0' && std::isdigit(static_cast<unsigned char>(text_[at_ + 1]))) {
        Fail("a leading zero");
      }
      // The loop takes digits and any of ".eE+-" loosely, leaving the exact form to stod.
      while (std::isdigit(static_cast<unsigned char>(Peek())) || std::strchr(".eE+-", Peek())) {
        // std::strchr also matches the terminating zero, so '\0' at the end of the text would pass
        // the condition above. This break stops it.
        if (Peek() == '\0') break;
        ++at_;
      }
      value.number = std::stod(text_.substr(start, at_ - start));
    }
    return value;
  }

  // Encodes a code point as UTF-8 in 1 to 4 bytes. For 0xE9: 0xC0 | (0xE9 >> 6) = 0xC3, then 0x80
  // | (0xE9 & 0x3F) = 0xA9.
  static void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }

  uint32_t Hex4() {
    if (at_ + 4 > text_.size()) Fail("a short \\u escape");
    uint32_t value = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text_[at_++];
      if (!std::isxdigit(static_cast<unsigned char>(c))) Fail("a bad \\u escape");
      value = value * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c))
                                                     ? c - '0'
                                                     : std::tolower(c) - 'a' + 10);
    }
    return value;
  }

  // A string, its escapes decoded, its raw bytes checked to be UTF-8.
  std::string String() {
    Expect('"');
    std::string out;
    while (true) {
      if (at_ >= text_.size()) Fail("an unterminated string");
      const auto byte = static_cast<unsigned char>(text_[at_]);
      if (byte == '"') {
        ++at_;
        return out;
      }
      // JSON allows no raw byte below 0x20 inside a string. Such bytes must be escaped.
      if (byte < 0x20) Fail("a raw control character");
      if (byte == '\\') {
        ++at_;
        const char escape = text_[at_++];
        const char* const kPlain = "\"\\/bfnrt";
        const char* const kMeant = "\"\\/\b\f\n\r\t";
        // std::strchr finds the terminator for a '\0' escape, so that case is excluded explicitly
        // and falls through to Fail.
        if (const char* found = std::strchr(kPlain, escape); found != nullptr && escape != '\0') {
          out += kMeant[found - kPlain];
        } else if (escape == 'u') {
          uint32_t c = Hex4();
          if (c >= 0xD800 && c <= 0xDBFF) {
            if (!Literal("\\u")) Fail("a lone surrogate");
            const uint32_t low = Hex4();
            if (low < 0xDC00 || low > 0xDFFF) Fail("a lone surrogate");
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          } else if (c >= 0xDC00 && c <= 0xDFFF) {
            Fail("a lone surrogate");
          }
          AppendUtf8(out, c);
        } else {
          Fail("a bad escape");
        }
        continue;
      }
      if (byte < 0x80) {
        out += static_cast<char>(byte);
        ++at_;
        continue;
      }
      // A UTF-8 sequence: its lead byte, its continuation bytes, no
      // overlong form, no surrogate.
      const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
      // A lead byte above 0xF4 could only start a value above 0x10FFFF.
      if (length == 0 || byte > 0xF4 || at_ + length > text_.size()) Fail("a byte that is no UTF-8");
      // Keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for
      // four.
      uint32_t c = byte & (0x7F >> length);
      for (size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text_[at_ + k]);
        if ((next & 0xC0) != 0x80) Fail("a byte that is no UTF-8");
        c = (c << 6) | (next & 0x3F);
      }
      // Refuses three- and four-byte forms of values that fit in fewer bytes, values past
      // 0x10FFFF, and encoded surrogates.
      if ((length == 3 && c < 0x800) || (length == 4 && c < 0x10000) || c > 0x10FFFF ||
          (c >= 0xD800 && c <= 0xDFFF)) {
        Fail("a byte that is no UTF-8");
      }
      // A valid sequence is copied as it stands. Only the escapes are decoded.
      out.append(text_, at_, length);
      at_ += length;
    }
  }

  const std::string& text_;
  // Cursor into `text_`. Fail reports it as the byte position of the error.
  size_t at_ = 0;
};

TEST(PackListEndToEnd, JsonReaderRefusesWhatIsNotJson) {
  // One document per rule: a trailing comma, a raw control byte, a lone 0xE9 byte, a \x escape,
  // two values, a lone surrogate, a missing colon, and a leading zero.
  for (const char* bad : {"{\"a\": 1,}", "[\"\x01\"]", "[\"caf\xE9\"]", "[\"\\x41\"]", "[1] [2]",
                          "[\"\\ud800\"]", "{\"a\" 1}", "[01]"}) {
    EXPECT_THROW(JsonReader::Parse(bad), std::runtime_error) << bad;
  }
  const JsonValue value = JsonReader::Parse(" {\"a\": [1, \"\\u00e9\\n\", true, null], \"b\": {}} ");
  EXPECT_EQ(value["a"].items.size(), 4u);
  // The escaped code point arrives as its UTF-8 bytes, and "\n" as a real newline.
  EXPECT_EQ(value["a"].items[1].text, "\xC3\xA9\n");
  EXPECT_TRUE(value["a"].items[2].boolean);
}

// The archive path as the program under test names it: on Windows with "\".
std::string Native(std::string path) {
  // The Windows build under Wine prints paths with backslashes, so expected headings must use them
  // too.
  if (pack_testing::UnderWine()) std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// -1 gives the names alone, escaped as the table shows them; a heading
// names an archive only once it is open.
TEST(PackListEndToEnd, NamesAloneAndHeadings) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int exit_code;
    std::string out;  // exactly
    std::string err_has;
  };
  const std::vector<Case> cases = {
      {"-1: one name a line, nothing else", {"list", "-1", "s.res"}, 0,
       "a.txt\ngfx\\logo.bmp\nempty\n", ""},
      {"-1 with a pattern", {"list", "-1", "s.res", "GFX/"}, 0, "gfx\\logo.bmp\n", ""},
      {"-1 escapes as the table does; spaces are kept", {"list", "-1", "n.res"}, 0,
       "esc\\x1b[1A.txt\nwith space\\d e.txt\n", "warning: entry 1 \"esc\\x1b[1A.txt\": "},
      {"-1 on several archives: each under its heading, no totals",
       {"list", "-1", "two/*.res"}, 0,
       Native("two/a.res") + ":\nx\n\n" + Native("two/b.res") + ":\ny\n", ""},
      {"-1 on an archive with damage: the names read before it", {"list", "-1", "d.res"}, 2,
       "a.txt\ngfx\\logo.bmp\n", "entry 3 of 3: field RecordSize is 0"},
      {"a missing archive: its error alone, no heading", {"list", "missing.res"}, 2, "",
       "cannot open \"missing.res\""},
      {"a missing archive with -1", {"list", "-1", "missing.res"}, 2, "",
       "cannot open \"missing.res\""},
      {"a file that is no archive is open: its heading, then the problem", {"list", "junk.res"},
       2, "junk.res:\n", "junk.res: not an archive"},
      {"-1 and --json exclude each other", {"list", "-1", "--json", "s.res"}, 2, "",
       "-1 and --json exclude each other"},
  };
  ScratchDir dir;
  WriteFile(dir / "s.res", SoundArchive());
  WriteFile(dir / "n.res", NamesArchive({"esc\x1b[1A.txt", "with space\\d e.txt"}));
  WriteFile(dir / "d.res", Patched(SoundArchive(), kRecord3, 0));
  WriteFile(dir / "junk.res", "not an archive");
  WriteFile(dir / "two/a.res", NamesArchive({"x"}));
  WriteFile(dir / "two/b.res", NamesArchive({"y"}));
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    // The program runs in the scratch directory, so the archive operands above are relative names.
    const ProgramResult result = pack_testing::RunPackProgram(row.args, dir.path());
    EXPECT_EQ(result.exit_code, row.exit_code) << result.err;
    EXPECT_EQ(result.out, row.out);
    pack_testing::ExpectStreamHolds(result.err, row.err_has);
  }
}

// --json: one valid document, each entry with its sizes, method, offset
// and verify's verdict, the archive's problems and warnings with it.
TEST(PackListEndToEnd, JsonCarriesEachEntrysVerdict) {
  // Six entries, each built for one verdict: sound, damaged zlib data, a refused name, a name
  // needing JSON escapes, and two names differing only in case.
  ArchiveWriter writer;
  writer.AddFile("a.txt", "hello", ArchiveWriter::Method::kStore);
  writer.AddRaw("bad.bin", 100, "these bytes are no zlib stream");
  writer.AddFile("..\\up.txt", "x", ArchiveWriter::Method::kStore);
  // The lone byte 0xE9 in this name reaches the JSON as the UTF-8 bytes 0xC3 0xA9, as the expected
  // name below shows. The control byte, quote and backslash must come through escaped.
  writer.AddFile("ctl\x01 caf\xE9 q\"\\t.txt", "y", ArchiveWriter::Method::kStore);
  writer.AddFile("gfx\\logo.bmp", RepetitiveText(2000));
  writer.AddFile("gfx\\LOGO.bmp", "z", ArchiveWriter::Method::kStore);
  const std::string archive = writer.Finish();
  // The directory's own fields, against which the JSON sizes and offsets are checked.
  const std::vector<DirectoryEntry> records = pack_testing::RecordsOf(archive);
  ScratchDir dir;
  WriteFile(dir / "v.res", archive);

  const ProgramResult list = pack_testing::RunPackProgram({"list", "--json", "v.res"}, dir.path());
  // Two entries have problems, so list exits 1 and still prints the whole document.
  EXPECT_EQ(list.exit_code, 1);
  JsonValue document;
  ASSERT_NO_THROW(document = JsonReader::Parse(list.out)) << list.out;
  ASSERT_EQ(document["archives"].items.size(), 1u);
  const JsonValue& got = document["archives"].items[0];
  EXPECT_EQ(got["archive"].text, "v.res");
  struct Expected {
    std::string name;
    const char* method;
    const char* verdict;
  };
  const std::vector<Expected> expected = {
      {"a.txt", "stored", "ok"},
      {"bad.bin", "zlib", "damaged"},
      {"..\\up.txt", "stored", "refused"},
      {"ctl\x01 caf\xC3\xA9 q\"\\t.txt", "stored", "ok"},
      {"gfx\\logo.bmp", "zlib", "ok"},
      {"gfx\\LOGO.bmp", "stored", "ok"},
  };
  ASSERT_EQ(got["entries"].items.size(), expected.size()) << list.out;
  std::vector<std::string> problems;
  for (const JsonValue& line : got["problems"].items) problems.push_back(line.text);
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    const JsonValue& entry = got["entries"].items[i];
    EXPECT_EQ(entry["number"].number, static_cast<double>(i + 1));
    EXPECT_EQ(entry["name"].text, expected[i].name);
    EXPECT_EQ(entry["unpacked_size"].number, records[i].unpacked_size);
    EXPECT_EQ(entry["packed_size"].number, records[i].packed_size);
    EXPECT_EQ(entry["offset"].number, records[i].data_offset);
    EXPECT_EQ(entry["method"].text, expected[i].method);
    EXPECT_EQ(entry["verdict"].text, expected[i].verdict);
    const std::string& reason = entry["reason"].text;
    if (std::string(expected[i].verdict) == "ok") {
      EXPECT_EQ(reason, "");
    } else {
      // The entry's reason is verify's own line for it.
      const std::string label = "entry " + std::to_string(i + 1) + " \"" +
                                (i == 2 ? std::string("..\\up.txt") : expected[i].name) + "\": ";
      EXPECT_NE(std::find(problems.begin(), problems.end(), label + reason), problems.end())
          << reason;
    }
  }
  EXPECT_NE(got["entries"].items[1]["reason"].text.find("zlib"), std::string::npos);
  EXPECT_EQ(problems.size(), 2u);
  // The names that differ only in letter case are a warning.
  ASSERT_FALSE(got["warnings"].items.empty());
  const ProgramResult verify = pack_testing::RunPackProgram({"verify", "v.res"}, dir.path());
  // verify's stderr carries the same reason text for the damaged entry.
  EXPECT_NE(verify.err.find(got["entries"].items[1]["reason"].text), std::string::npos)
      << verify.err;

  // A selection lists the selected entries alone; an archive that cannot
  // be opened is an object with its error, and the document stays whole.
  const ProgramResult selected = pack_testing::RunPackProgram(
      {"list", "--json", "v.res", "gfx/logo.bmp"}, dir.path());
  ASSERT_NO_THROW(document = JsonReader::Parse(selected.out)) << selected.out;
  // The pattern selects both case variants of the name.
  ASSERT_EQ(document["archives"].items[0]["entries"].items.size(), 2u);  // either case
  // Entries keep their numbers in the whole archive, not their position in the selection.
  EXPECT_EQ(document["archives"].items[0]["entries"].items[0]["number"].number, 5);
  const ProgramResult missing =
      pack_testing::RunPackProgram({"list", "--json", "missing.res"}, dir.path());
  // Even when an archive cannot be opened, stdout must stay one valid document, with an error
  // member and no entries.
  EXPECT_EQ(missing.exit_code, 2);
  ASSERT_NO_THROW(document = JsonReader::Parse(missing.out)) << missing.out;
  ASSERT_EQ(document["archives"].items.size(), 1u);
  EXPECT_NE(document["archives"].items[0]["error"].text.find("cannot open"), std::string::npos);
  EXPECT_FALSE(document["archives"].items[0].Has("entries"));
  // A pattern that matches nothing gives a document with an empty archives array.
  const ProgramResult none = pack_testing::RunPackProgram({"list", "--json", "no*.res"}, dir.path());
  ASSERT_NO_THROW(document = JsonReader::Parse(none.out)) << none.out;
  EXPECT_TRUE(document["archives"].items.empty());
}

// ---- verify's verdict against the unpacker's, on damaged archives.

// One archive's outcome as the unpacker prints it.
struct UnpackerVerdict {
  // Set when the unpacker stops before reaching any entry line.
  bool rejected = false;          // "not an archive" or a bad archive: no entry touched
  // One flag per entry line read, in archive order: true for "Ok", false for "Error".
  std::vector<bool> ok;           // per entry reached: "Ok" or "Error"
  // The entry the run ended on has no line of its own. Its number is ok.size() + 1.
  bool fatal = false;             // the run ended at entry ok.size() + 1
};

// Splits the unpacker's output on "\r\n" and skips the first four lines, the banner and heading
// with their blank lines.
UnpackerVerdict ReadUnpackerOutput(const ProgramResult& run) {
  UnpackerVerdict verdict;
  // Banner, blank line, heading, blank line, then one line per entry.
  std::vector<std::string> lines;
  for (size_t start = 0; start < run.out.size();) {
    size_t end = run.out.find("\r\n", start);
    if (end == std::string::npos) end = run.out.size();
    lines.push_back(run.out.substr(start, end - start));
    // When no "\r\n" remains, end is the text's length and start passes it, which ends the loop.
    start = end + 2;
  }
  // The line must be longer than the tail, so a bare "Ok" without a preceding space is not
  // counted.
  auto ends_with = [](const std::string& line, const std::string& tail) {
    return line.size() > tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
  };
  for (size_t i = 4; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // A line holding "Exception E" marks the run as ended there.
    if (line.find("Exception E") != std::string::npos) {
      verdict.fatal = true;
      break;
    }
    if (ends_with(line, " Ok")) {
      verdict.ok.push_back(true);
    } else if (ends_with(line, " Error")) {
      verdict.ok.push_back(false);
    } else if (!line.empty() && verdict.ok.empty()) {
      verdict.rejected = true;
      break;
    }
  }
  return verdict;
}

// verify's findings: problems of the archive as a whole (header, directory)
// and the numbers of the entries with a problem.
struct VerifyVerdict {
  bool archive_problem = false;
  std::set<size_t> entries;
};

// Reads only the lines for this archive's path, and skips warnings, so only problems count.
VerifyVerdict ReadVerifyOutput(const ProgramResult& run, const std::string& path) {
  VerifyVerdict verdict;
  const std::string prefix = "quenvadrix-pack: " + path + ": ";
  std::istringstream lines(run.err);
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string finding = line.substr(prefix.size());
    if (finding.compare(0, 9, "warning: ") == 0) continue;
    size_t number = 0;
    int used = 0;
    // %n stores how far the match reached only if the quote after the number matched too. sscanf
    // still returns 1 when the quote fails. So "entry 4 of 4: ..." reads 4 but leaves used at 0,
    // and counts as a problem of the archive as a whole.
    if (std::sscanf(finding.c_str(), "entry %zu \"%n", &number, &used) == 1 && used > 0) {
      verdict.entries.insert(number);
    } else {
      verdict.archive_problem = true;
    }
  }
  return verdict;
}

// A small archive of stored, compressed and empty entries, in folders or
// not, made from `random`.
std::string RandomArchive(std::mt19937& random) {
  ArchiveWriter writer;
  // One to five entries. About a third of them go under d0 or d1.
  const size_t count = 1 + random() % 5;
  for (size_t i = 0; i < count; ++i) {
    std::string name = "f" + std::to_string(i) + ".bin";
    if (random() % 3 == 0) name = "d" + std::to_string(random() % 2) + "\\" + name;
    // Case 0 is empty, case 1 is 1 to 300 stored random bytes, and cases 2 and 3 are 1 to 3000
    // bytes of compressed text.
    switch (random() % 4) {
      case 0:
        writer.AddFile(name, "");
        break;
      case 1: {
        const size_t length = 1 + random() % 300;
        writer.AddFile(name, RandomBytes(length, static_cast<uint32_t>(random())),
                       ArchiveWriter::Method::kStore);
        break;
      }
      default:
        writer.AddFile(name, RepetitiveText(1 + random() % 3000), ArchiveWriter::Method::kCompress);
        break;
    }
  }
  return writer.Finish();
}

// Damages `archive` in one way `random` picks; says how in `what`.
void Damage(std::string& archive, std::mt19937& random, std::string& what) {
  auto* bytes = reinterpret_cast<uint8_t*>(archive.data());
  const ArchiveHeader header = ParseHeader(bytes);
  const uint32_t size = static_cast<uint32_t>(archive.size());
  // Clamped to the file's length, so a DirectorySize that overshoots cannot lead the walk past the
  // file.
  const uint32_t directory_end = static_cast<uint32_t>(
      std::min<uint64_t>(kHeaderSize + uint64_t{header.directory_size}, size));
  // The places of the records that a walk reaches, damaged ones aside.
  std::vector<size_t> records;
  // Walks as long as a record with a name of at least its zero byte fits. It stops at a RecordSize
  // too small to step over the fixed fields.
  for (size_t at = kHeaderSize, i = 0;
       i < header.entry_count && at + kRecordFixedSize + 1 <= directory_end; ++i) {
    records.push_back(at);
    const uint32_t step = LoadLittleEndian32(bytes + at);
    if (step <= kRecordFixedSize) break;
    at += step;
  }
  // With no record reachable, one byte anywhere in the file is flipped instead.
  if (records.empty()) {
    const size_t at = random() % size;
    what += "byte at " + std::to_string(at) + "; ";
    bytes[at] ^= 0x5A;
    return;
  }
  const size_t record = records[random() % records.size()];
  // Writes a 32-bit field and appends its name, offset and new value to `what`, so a failing round
  // reports its damage.
  auto set = [&](size_t at, uint32_t value, const char* field) {
    what += std::string(field) + " at " + std::to_string(at) + " := " + std::to_string(value) + "; ";
    StoreLittleEndian32(bytes + at, value);
  };
  const uint32_t unpacked = LoadLittleEndian32(bytes + record + 4);
  const uint32_t packed = LoadLittleEndian32(bytes + record + 8);
  const uint32_t offset = LoadLittleEndian32(bytes + record + 12);
  // Each random() call its own statement, so the order of the draws is fixed.
  const uint32_t pick = random();
  const uint32_t a = random();
  const uint32_t b = random();
  switch (pick % 12) {
    case 0: {  // a header field, a little off
      // Offsets 4, 8 or 12: ArchiveSize, DirectorySize or the entry count. The addend runs from -2
      // to +2 in unsigned arithmetic, so 0 - 2 wraps to a value near 2^32.
      const size_t at = 4 + 4 * (a % 3);
      set(at, LoadLittleEndian32(bytes + at) + b % 5 - 2, "header field");
      break;
    }
    case 1:
      set(record, LoadLittleEndian32(bytes + record) + a % 9 - 4, "RecordSize");
      break;
    case 2:
      set(record + 4, a % 2 ? packed : unpacked + b % 3 - 1, "UnpackedSize");
      break;
    case 3:
      set(record + 8, a % 2 ? unpacked : b % (packed + 2), "PackedSize");
      break;
    case 4:  // data in the header or directory
      set(record + 12, a % directory_end, "DataOffset");
      break;
    case 5:  // data past the end of the file, or reaching past it
      set(record + 12, size - a % 3 + b % 100, "DataOffset");
      break;
    case 6:  // data elsewhere in the file
      set(record + 12, a % (size + 1), "DataOffset");
      break;
    case 7:  // an entry of no bytes
      set(record + 4, 0, "UnpackedSize");
      set(record + 8, 0, "PackedSize");
      // With both sizes zero, the offset may also move up to 99999 further. An entry with no data
      // should not be read there.
      if (a % 2) set(record + 12, offset + b % 100000, "DataOffset");
      break;
    case 8:
    case 9: {  // data bytes
      // When the directory reaches the end of the file, there are no data bytes to damage.
      if (directory_end >= size) break;
      const size_t at = directory_end + a % (size - directory_end);
      what += "data byte at " + std::to_string(at) + "; ";
      bytes[at] ^= static_cast<uint8_t>(1 + b % 255);
      break;
    }
    case 10: {  // a name byte
      // A name byte is chosen within the record's own RecordSize and not beyond the directory end.
      const size_t room = std::min<size_t>(LoadLittleEndian32(bytes + record), directory_end - record);
      if (room <= kRecordFixedSize) break;
      const size_t at = record + kRecordFixedSize + a % (room - kRecordFixedSize);
      // The replacement bytes are a zero, separators, a dot, a colon and plain letters.
      const char kBytes[] = {'\0', '\\', '.', ':', '/', 'a', 'f'};
      what += "name byte at " + std::to_string(at) + "; ";
      bytes[at] = static_cast<uint8_t>(kBytes[b % sizeof(kBytes)]);
      break;
    }
    default: {  // the file cut or lengthened, the header made to match
      const size_t cut = a % 64;
      // The file is only cut when the cut leaves the directory whole. Otherwise it grows by `cut`
      // bytes of 'z', which may be zero bytes.
      if (b % 2 && cut < archive.size() - directory_end) {
        archive.resize(archive.size() - cut);
      } else {
        archive.append(cut, 'z');
      }
      what += "file now " + std::to_string(archive.size()) + " bytes; ";
      // ArchiveSize at offset 4 is rewritten to match, so the length check passes and the effect
      // of the missing or extra bytes shows elsewhere.
      StoreLittleEndian32(reinterpret_cast<uint8_t*>(archive.data()) + 4,
                          static_cast<uint32_t>(archive.size()));
      break;
    }
  }
}

// verify says an archive fails exactly where the unpacker says "Error", or
// rejects the archive, or ends its run; elsewhere it passes, at most with
// a warning. Seeded, so a disagreement can be replayed; QV_VERDICT_SEED and
// QV_VERDICT_ROUNDS set another seed and count for a longer search.
TEST(PackVerifyEndToEnd, VerdictIsTheUnpackersOnDamagedArchives) {
  // Reads a decimal number from the environment, or `fallback` when the variable is unset.
  auto setting = [](const char* name, unsigned long fallback) {
    const char* text = std::getenv(name);
    return text != nullptr ? std::strtoul(text, nullptr, 10) : fallback;
  };
  const int kArchives = static_cast<int>(setting("QV_VERDICT_ROUNDS", 300));
  std::mt19937 random(static_cast<uint32_t>(setting("QV_VERDICT_SEED", 20261214)));
  ScratchDir dir;
  const std::string path = (dir / "d.res").native();
  const fs::path out = dir / "out";
  int disagreements = 0;
  int rejected = 0;
  int fatal = 0;
  int failed = 0;
  int warned_ok = 0;
  // The search stops after five disagreements, so one bad rule does not flood the log.
  for (int round = 0; round < kArchives && disagreements < 5; ++round) {
    std::string archive = RandomArchive(random);
    std::string what;
    Damage(archive, random, what);
    // About a third of the archives get a second damage on top of the first.
    if (random() % 3 == 0) Damage(archive, random, what);
    WriteFile(path, archive);
    // The output directory is emptied each round, so files from an earlier round cannot affect
    // this one.
    fs::remove_all(out);
    fs::create_directories(out);
    const ProgramResult unpacked = RunProgram(QV_BINARY, {path}, out);
    const ProgramResult verified = RunPack({"verify", path});
    const UnpackerVerdict unpacker = ReadUnpackerOutput(unpacked);
    const VerifyVerdict verify = ReadVerifyOutput(verified, path);

    // Whole-archive verdicts must agree first. Entry verdicts are compared only when the unpacker
    // reached the entries.
    bool agree = verify.archive_problem == unpacker.rejected;
    if (agree && !unpacker.rejected) {
      for (size_t i = 0; i < unpacker.ok.size(); ++i) {
        // Entry i + 1 must be among verify's problems exactly when the unpacker printed "Error"
        // for it.
        if (unpacker.ok[i] == verify.entries.contains(i + 1)) agree = false;
      }
      // The entry the unpacker's run ended on must be one of verify's problems.
      if (unpacker.fatal && !verify.entries.contains(unpacker.ok.size() + 1)) agree = false;
      // verify must exit 0 exactly when the unpacker printed "Ok" for every entry and ran to the
      // end. Warnings alone still give 0.
      const bool all_ok = !unpacker.fatal && std::count(unpacker.ok.begin(), unpacker.ok.end(), false) == 0;
      if (all_ok != (verified.exit_code == 0)) agree = false;
    }
    rejected += unpacker.rejected;
    fatal += unpacker.fatal;
    // Counts archives with at least one entry that failed, not the number of failed entries.
    failed += std::count(unpacker.ok.begin(), unpacker.ok.end(), false) > 0;
    warned_ok += verified.exit_code == 0 && verified.out.find("warning") != std::string::npos;
    if (!agree) {
      ++disagreements;
      ADD_FAILURE() << "round " << round << ": " << what << "\nunpacker:\n"
                    << unpacked.out << "\nverify:\n" << verified.err << verified.out;
    }
  }
  // The damage reaches every kind of verdict.
  EXPECT_GT(rejected, 0);
  // Each kind of outcome must occur at least once, or the random damage would be too narrow to
  // test the agreement.
  EXPECT_GT(fatal, 0);
  EXPECT_GT(failed, 0);
  EXPECT_GT(warned_ok, 0);
  // The counts are printed so a run with another seed or round count shows what it covered.
  std::printf("rejected %d, ended the run %d, an entry failed %d, passed with a warning %d\n",
              rejected, fatal, failed, warned_ok);
}

}  // namespace
}  // namespace qv
