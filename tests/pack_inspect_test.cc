// "list" and "verify" on sound and damaged archives.
#include <gtest/gtest.h>

#include <algorithm>

#include "archive/archive_writer.h"
#include "pack_test_support.h"

namespace qv {
namespace {

using pack_testing::RepetitiveText;
using pack_testing::ProgramResult;
using pack_testing::RunPack;
using pack_testing::ScratchDir;
using pack_testing::WriteFile;

// a.txt stored (5 bytes), gfx\logo.bmp compressed, empty stored; records of
// 22, 29 and 22 bytes, so the data start at 16 + 73 = 89.
std::string SoundArchive() {
  ArchiveWriter writer;
  writer.AddFile("a.txt", "hello", ArchiveWriter::Method::kStore);
  writer.AddFile("gfx\\logo.bmp", RepetitiveText(2000));
  writer.AddFile("empty", "");
  return writer.Finish();
}

constexpr size_t kRecord1 = 16;
constexpr size_t kRecord2 = 16 + 22;
constexpr size_t kRecord3 = 16 + 22 + 29;

std::string Patched(std::string archive, size_t offset, uint32_t value) {
  StoreLittleEndian32(reinterpret_cast<uint8_t*>(archive.data()) + offset, value);
  return archive;
}

// An archive with one compressed entry whose stored data are `data`, and
// whose UnpackedSize is `unpacked_size`.
std::string OneRawEntry(uint32_t unpacked_size, std::string data) {
  ArchiveWriter writer;
  writer.AddRaw("x.bin", unpacked_size, std::move(data));
  return writer.Finish();
}

TEST(PackInspectTest, ListAndVerifyASoundArchive) {
  ScratchDir dir;
  const std::string archive = SoundArchive();
  WriteFile(dir / "s.res", archive);
  const uint32_t packed = LoadLittleEndian32(reinterpret_cast<const uint8_t*>(archive.data()) + kRecord2 + 8);
  char saved[16];
  std::snprintf(saved, sizeof(saved), "%.1f%%", 100.0 * (2000.0 - packed) / 2000);
  char total_saved[16];
  std::snprintf(total_saved, sizeof(total_saved), "%.1f%%", 100.0 * (2005.0 - packed - 5) / 2005);
  auto row = [](const std::string& a, const std::string& b, const std::string& c,
                const std::string& d, const std::string& name) {
    char text[80];
    std::snprintf(text, sizeof(text), "%12s %12s  %-6s %7s  ", a.c_str(), b.c_str(), c.c_str(),
                  d.c_str());
    return text + name + "\n";
  };
  const std::string path = (dir / "s.res").native();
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
  WriteFile(dir / "e.res", ArchiveWriter().Finish());
  const ProgramResult list = RunPack({"list", (dir / "e.res").native()});
  EXPECT_EQ(list.exit_code, 0);
  EXPECT_NE(list.out.find("0 entries"), std::string::npos);
  EXPECT_EQ(RunPack({"verify", (dir / "e.res").native()}).exit_code, 0);
}

TEST(PackInspectTest, EachKindOfDamageIsNamedWithItsEntryAndField) {
  const std::string sound = SoundArchive();
  const std::string stream = CompressZlib(RepetitiveText(3000), 6);
  std::string bad_check = stream;
  bad_check.back() ^= 0x01;  // last byte of the Adler-32 value
  struct Case {
    const char* what;
    std::string archive;
    int list_exit;
    std::string message;
    // The unpacker prints "Ok" for every entry: verify warns and passes.
    bool unpacks = false;
  };
  const Case kCases[] = {
      {"shorter than a header", sound.substr(0, 10), 1,
       "not an archive: the file is 10 bytes long, shorter than the 16-byte header"},
      {"wrong magic", "ZWR5" + sound.substr(4), 1,
       "not an archive: header field Magic is 0x3552575A, not \"ZWR4\""},
      {"a byte appended", sound + "!", 1,
       "header field ArchiveSize is " + std::to_string(sound.size()) + ", but the file is " +
           std::to_string(sound.size() + 1) + " bytes long"},
      {"directory larger than the file",
       Patched(Patched(sound, 8, 5000), 4, static_cast<uint32_t>(sound.size())), 1,
       "header field DirectorySize is 5000, but only " + std::to_string(sound.size() - 16) +
           " bytes follow the header"},
      {"record size below the minimum", Patched(sound, kRecord2, 5), 1,
       "entry 2 of 3: field RecordSize is 5, below the minimum of 17"},
      {"record past the directory", Patched(sound, kRecord3, 23), 1,
       "entry 3 of 3: field RecordSize is 23, but only 22 bytes of the directory are left "
       "(header field DirectorySize is 73)"},
      {"more entries than the directory holds", Patched(sound, 12, 4), 1,
       "entry 4 of 4: the directory ends 0 bytes into the record"},
      {"name without its zero byte", Patched(sound, kRecord1, 21), 1,
       "entry 1 of 3: field Name has no terminating zero byte within the 21-byte record"},
      {"data past the end of the file", Patched(sound, kRecord2 + 12, 1000000), 1,
       "entry 2 \"gfx\\logo.bmp\": fields DataOffset (1000000) and PackedSize"},
      {"data inside the directory", Patched(sound, kRecord1 + 12, 20), 1,
       "entry 1 \"a.txt\": field DataOffset (20) points into the header or directory"},
      {"unsafe name", [] {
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
       "entry 1 \"x.bin\": the zlib stream is cut short"},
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
  const std::string prefix = "quenvadrix-pack: " + path + ": ";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    WriteFile(path, c.archive);
    const ProgramResult list = RunPack({"list", path});
    EXPECT_EQ(list.exit_code, c.list_exit);
    if (c.list_exit != 0) {
      EXPECT_NE(list.err.find(prefix + c.message), std::string::npos) << list.err;
    }
    const ProgramResult verify = RunPack({"verify", path});
    EXPECT_EQ(verify.exit_code, c.unpacks ? 0 : 1);
    EXPECT_NE(verify.err.find(prefix + (c.unpacks ? "warning: " : "") + c.message),
              std::string::npos)
        << verify.err;
    EXPECT_NE(verify.out.find(c.unpacks ? "will unpack, with 1 warning"
                                        : "will NOT unpack cleanly: 1 problem"),
              std::string::npos)
        << verify.out;
  }
}

TEST(PackInspectTest, ListShowsTheEntriesBeforeTheDamage) {
  ScratchDir dir;
  WriteFile(dir / "d.res", Patched(SoundArchive(), kRecord3, 0));
  const ProgramResult list = RunPack({"list", (dir / "d.res").native()});
  EXPECT_EQ(list.exit_code, 1);
  EXPECT_NE(list.out.find("a.txt\n"), std::string::npos);
  EXPECT_NE(list.out.find("gfx\\logo.bmp\n"), std::string::npos);
  EXPECT_NE(list.out.find("2 entries"), std::string::npos);
  EXPECT_NE(list.err.find("entry 3 of 3: field RecordSize is 0"), std::string::npos);
}

TEST(PackInspectTest, MissingArchiveFails) {
  ScratchDir dir;
  for (const char* command : {"list", "verify"}) {
    const ProgramResult result = RunPack({command, (dir / "none.res").native()});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("cannot open"), std::string::npos) << result.err;
  }
}

// An archive of small stored entries under `names`, in that order.
std::string NamesArchive(const std::vector<std::string>& names) {
  ArchiveWriter writer;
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
  std::string every_control;
  for (int byte = 1; byte < 32; ++byte) every_control += static_cast<char>(byte);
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
  const std::string path = (dir / "bad\x1b[31mname.res").native();
  WriteFile(path, NamesArchive(names));
  const ProgramResult list = RunPack({"list", path});
  const ProgramResult verify = RunPack({"verify", path});
  EXPECT_EQ(list.exit_code, 1);
  EXPECT_EQ(verify.exit_code, 1);
  for (const std::string* text : {&list.out, &list.err, &verify.out, &verify.err}) {
    for (unsigned char c : *text) {
      EXPECT_TRUE(c == '\n' || (c >= 32 && c < 127))
          << "raw byte " << int{c} << " in:\n" << *text;
    }
  }
  EXPECT_NE(list.out.find("bad\\x1b[31mname.res:\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("  esc\\x1b[2K\\x1b[1A.txt\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("  cr\\rover.txt\n"), std::string::npos);
  EXPECT_NE(list.out.find("  c1\\xc2\\x9b2J.txt\n"), std::string::npos);
  EXPECT_NE(list.out.find("  cp1252 caf\\xe9.txt\n"), std::string::npos);
  EXPECT_NE(list.out.find("ctl\\x01\\x02\\x03\\x04\\x05\\x06\\x07\\x08\\t\\n\\x0b\\x0c\\r"
                          "\\x0e\\x0f\\x10\\x11\\x12\\x13\\x14\\x15\\x16\\x17\\x18\\x19\\x1a"
                          "\\x1b\\x1c\\x1d\\x1e\\x1f\\x7f.txt\n"),
            std::string::npos)
      << list.out;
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

  const ProgramResult both = RunPack({"verify", (dir / "two/?.res").native()});
  EXPECT_EQ(both.exit_code, 0);
  EXPECT_NE(both.out.find("2 archives verified: both will unpack\n"), std::string::npos)
      << both.out;

  WriteFile(junk, "not an archive");
  const ProgramResult verify = RunPack({"verify", (dir / "*.res").native()});
  EXPECT_EQ(verify.exit_code, 1);
  EXPECT_EQ(verify.out.find(good + ": all 3 entries will unpack\n"), 0u) << verify.out;
  EXPECT_NE(verify.out.find(bad + ": will NOT unpack cleanly"), std::string::npos);
  EXPECT_NE(verify.out.find("3 archives verified: 2 will not unpack cleanly, 1 will\n"),
            std::string::npos)
      << verify.out;
  EXPECT_NE(verify.err.find(junk + ": not an archive"), std::string::npos) << verify.err;

  const ProgramResult list = RunPack({"list", (dir / "[ab]*").native()});
  EXPECT_EQ(list.exit_code, 1);  // "[" is no wildcard character: nothing matches
  EXPECT_NE(list.err.find("no archive matches"), std::string::npos) << list.err;
  std::filesystem::remove(junk);
  const ProgramResult listed = RunPack({"list", (dir / "*-*.res").native()});
  EXPECT_EQ(listed.exit_code, 1);
  EXPECT_EQ(listed.out.find(good + ":\n"), 0u) << listed.out;
  EXPECT_NE(listed.out.find("3 entries\n\n" + bad + ":\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("\n2 archives, 5 entries listed; 1 with problems\n"),
            std::string::npos)
      << listed.out;
}

}  // namespace
}  // namespace qv
