// "list" and "verify" on sound and damaged archives.
#include <gtest/gtest.h>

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
  StoreLE32(reinterpret_cast<uint8_t*>(archive.data()) + offset, value);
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
  const uint32_t packed = LoadLE32(reinterpret_cast<const uint8_t*>(archive.data()) + kRecord2 + 8);
  char ratio[16];
  std::snprintf(ratio, sizeof(ratio), "%.1f%%", 100.0 * packed / 2000);
  char total_ratio[16];
  std::snprintf(total_ratio, sizeof(total_ratio), "%.1f%%", 100.0 * (packed + 5) / 2005);
  auto row = [](const std::string& a, const std::string& b, const std::string& c,
                const std::string& d, const std::string& name) {
    char text[80];
    std::snprintf(text, sizeof(text), "%12s %12s  %-6s %7s  ", a.c_str(), b.c_str(), c.c_str(),
                  d.c_str());
    return text + name + "\n";
  };
  const std::string expected =
      "    Unpacked       Packed  Method   Ratio  Name\n"
      "           5            5  stored  100.0%  a.txt\n" +
      row("2000", std::to_string(packed), "zlib", ratio, "gfx\\logo.bmp") +
      "           0            0  stored       -  empty\n"
      "------------ ------------" + std::string(9, ' ') + "-------  -----\n" +
      row("2005", std::to_string(packed + 5), "", total_ratio, "3 entries");

  const ProgramResult list = RunPack({"list", (dir / "s.res").native()});
  EXPECT_EQ(list.exit_code, 0);
  EXPECT_EQ(list.out, expected);
  EXPECT_EQ(list.err, "");

  const ProgramResult verify = RunPack({"verify", (dir / "s.res").native()});
  EXPECT_EQ(verify.exit_code, 0);
  EXPECT_EQ(verify.out, (dir / "s.res").native() + ": 3 entries, all good\n");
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
    int list_exit;  // verify always fails on these
    std::string message;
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
       1, "entry 1 \"..\\evil.txt\": field Name is unsafe: the name has a \"..\" component"},
      // Damage only reading the data shows.
      {"wrong check value", OneRawEntry(3000, bad_check), 0,
       "entry 1 \"x.bin\": the compressed data are damaged (zlib: incorrect data check)"},
      {"not zlib data", OneRawEntry(3000, RepetitiveText(100)), 0,
       "entry 1 \"x.bin\": the compressed data are damaged (zlib: incorrect header check)"},
      {"stream cut short", OneRawEntry(3000, stream.substr(0, stream.size() - 3)), 0,
       "entry 1 \"x.bin\": the zlib stream is cut short"},
      {"no data for a compressed entry", OneRawEntry(3000, ""), 0,
       "entry 1 \"x.bin\": the zlib stream is cut short"},
      {"bytes after the stream", OneRawEntry(3000, stream + "xy"), 0,
       "entry 1 \"x.bin\": the zlib stream ends 2 bytes before the entry's data do"},
      {"wrong unpacked size", OneRawEntry(3001, stream), 0,
       "entry 1 \"x.bin\": the data decompress to 3000 bytes, but field UnpackedSize is 3001"},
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
    EXPECT_EQ(verify.exit_code, 1);
    EXPECT_NE(verify.err.find(prefix + c.message), std::string::npos) << verify.err;
    EXPECT_NE(verify.out.find("1 problem found"), std::string::npos) << verify.out;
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

}  // namespace
}  // namespace qv
