// The directory walk and entry data, against the in-memory platform.
#include "archive/process_archive.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <functional>
#include <set>

#include "archive/archive_writer.h"
#include "archive/entry_run.h"
#include "fake_platform.h"
#include "test_data.h"

namespace qv {
namespace {

using testing::Noise;
using testing::FakeConsole;
using testing::FakeFileSystem;
using testing::MemoryInputFile;
using Strings = std::vector<std::string>;

// The run asks for no entry more than kLookahead past the one at hand
// (ProcessArchive keeps the entries in a ring of that size), and writes the
// entry it is asked for, after others were skipped or passed over.
TEST(EntryRunTest, KnowsEntriesWithinItsWindowAndWritesTheOneAsked) {
  constexpr size_t kCount = 3 * kLookahead;
  std::string data;
  for (size_t i = 0; i < kCount; ++i) data += static_cast<char>('A' + i % 26);
  MemoryInputFile archive(data);
  EntryWorkspace workspace;
  auto stored = [](size_t i) { return UpcomingEntry{i, 1, 1}; };
  size_t asked = 0;
  {
    EntryRun run(workspace, archive, [&](UpcomingEntry* entry) {
      if (asked == kCount) return false;
      *entry = stored(asked++);
      return true;
    });
    size_t written = 0;
    for (size_t i = 0; run.Has(i); ++i) {
      EXPECT_LE(asked, i + 1 + kLookahead) << i;
      if (i % 3 == 1) {
        run.Skip(i);
      } else {
        std::string out;
        testing::MemoryOutputFile output(&out);
        EXPECT_TRUE(run.Write(i, output).ok());
        EXPECT_EQ(out, data.substr(i, 1)) << i;
        ++written;
      }
      EXPECT_LE(asked, i + 1 + kLookahead) << i;
    }
    EXPECT_EQ(written, kCount - kCount / 3);
  }
  EXPECT_EQ(asked, kCount);
  // Entries known in full, written with gaps wider than the window.
  const UpcomingEntry entries[] = {stored(0), stored(1), stored(2 * kLookahead),
                                   stored(kCount - 1)};
  EntryRun run(workspace, archive, entries);
  for (const size_t i : {size_t{0}, size_t{2}, size_t{3}}) {
    std::string out;
    testing::MemoryOutputFile output(&out);
    EXPECT_TRUE(run.Write(i, output).ok());
    EXPECT_EQ(out, data.substr(entries[i].data_offset, 1));
  }
  EXPECT_FALSE(run.Has(4));
}

std::string Pad(const std::string& name, const std::string& word) {
  return StatusText(name) + word + "\r\n";
}

// Bytes that compress well and are easy to check.
std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>("abcdefgh"[i % 8] + (i / 4096) % 3);
  return s;
}


class ProcessArchiveTest : public ::testing::Test {
 protected:
  // Runs ProcessArchive over `archive`; returns the console text.
  std::string Run(const std::string& archive, MaskList masks = {"*.*"},
                  uint64_t reported_size = 0) {
    masks_ = std::move(masks);
    MemoryInputFile file(archive);
    if (reported_size != 0) file.set_reported_size(reported_size);
    ExtractionContext context{fs_, console_, masks_, lead_, buffers_, "C:\\work"};
    ProcessArchive(file, context);
    return console_.text();
  }

  FakeFileSystem fs_;
  FakeConsole console_;
  MaskList masks_;
  LeadByteTable lead_ = NoLeadBytes();
  EntryWorkspace buffers_;
};

TEST_F(ProcessArchiveTest, ExtractsStoredAndCompressedEntries) {
  fs_.directories = {"C:\\work"};
  ArchiveWriter writer;
  const std::string big = Pattern(300000);  // several chunks, each expanding a lot
  writer.AddFile("a.txt", "");
  writer.AddFile("text\\intro.txt", "hello", ArchiveWriter::Method::kStore);
  writer.AddFile("gfx\\ui\\logo.bmp", big, ArchiveWriter::Method::kCompress);
  writer.AddFile("noise.bin", Noise(70000));
  const std::string out = Run(writer.Finish());
  EXPECT_EQ(out, Pad("a.txt", "Ok") + Pad("text\\intro.txt", "Ok") +
                     Pad("gfx\\ui\\logo.bmp", "Ok") + Pad("noise.bin", "Ok"));
  EXPECT_EQ(Pad("a.txt", "Ok"), "a.txt" + std::string(67, ' ') + "Ok\r\n");
  EXPECT_EQ(fs_.files["a.txt"], "");
  EXPECT_EQ(fs_.files["text\\intro.txt"], "hello");
  EXPECT_EQ(fs_.files["gfx\\ui\\logo.bmp"], big);
  EXPECT_EQ(fs_.files["noise.bin"], Noise(70000));
  // Made relative to the current directory, whose name never reaches the
  // file system.
  EXPECT_EQ(fs_.created_directories, (Strings{"text", "gfx", "gfx\\ui"}));
}

TEST_F(ProcessArchiveTest, MasksSelectByFileNamePartOnly) {
  fs_.directories = {"C:\\work"};
  ArchiveWriter writer;
  writer.AddFile("text\\intro.txt", "t");
  writer.AddFile("gfx\\logo.bmp", "b");
  writer.AddFile("txt\\x.dat", "d");
  EXPECT_EQ(Run(writer.Finish(), {"*.txt"}), Pad("text\\intro.txt", "Ok"));
  EXPECT_EQ(fs_.created_files, Strings{"text\\intro.txt"});
}

TEST_F(ProcessArchiveTest, NoEntrySelectedPrintsAndMakesNothing) {
  ArchiveWriter writer;
  writer.AddFile("a\\b.txt", "x");
  EXPECT_EQ(Run(writer.Finish(), {"*.zzz"}), "");
  EXPECT_TRUE(fs_.created_files.empty());
  EXPECT_TRUE(fs_.directory_queries.empty());
}

TEST_F(ProcessArchiveTest, LaterEntryOfTheSameNameWins) {
  fs_.directories = {"C:\\work"};
  ArchiveWriter writer;
  writer.AddFile("same.txt", "first");
  writer.AddFile("same.txt", "second");
  Run(writer.Finish());
  EXPECT_EQ(fs_.files["same.txt"], "second");
}

TEST_F(ProcessArchiveTest, HeaderAndSizeChecks) {
  ArchiveWriter writer;
  writer.AddFile("a.txt", "abc");
  const std::string good = writer.Finish();
  std::string wrong_magic = good;
  wrong_magic[3] = '5';
  const struct {
    const char* what;
    std::string archive;
    uint64_t reported_size;
    const char* output;
  } cases[] = {
      {"ten bytes", good.substr(0, 10), 0, "Unknown file format\r\n"},
      {"wrong magic", wrong_magic, 0, "Unknown file format\r\n"},
      {"one byte appended", good + "x", 0, "Invalid file format\r\n"},
      {"one byte missing", good.substr(0, good.size() - 1), 0, "Invalid file format\r\n"},
      // Sizes are compared in 64 bits: 4 GiB more is no match.
      {"4 GiB longer", good, good.size() + (uint64_t{1} << 32), "Invalid file format\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFileSystem fs;
    FakeConsole console;
    MaskList masks = {"*.*"};
    MemoryInputFile file(c.archive);
    if (c.reported_size) file.set_reported_size(c.reported_size);
    ExtractionContext context{fs, console, masks, lead_, buffers_, "C:\\work"};
    ProcessArchive(file, context);
    EXPECT_EQ(console.text(), c.output);
    EXPECT_TRUE(fs.created_files.empty());
  }
}

TEST_F(ProcessArchiveTest, EmptyArchiveIsValid) {
  ArchiveWriter writer;
  const std::string archive = writer.Finish();
  ASSERT_EQ(archive.size(), 16u);
  EXPECT_EQ(Run(archive), "");
}

// Patches a 32-bit field of the archive.
void Patch(std::string& archive, size_t offset, uint32_t value) {
  StoreLittleEndian32(reinterpret_cast<uint8_t*>(archive.data()) + offset, value);
}

TEST_F(ProcessArchiveTest, DamagedDirectoryIsRefusedBeforeAnyEntry) {
  ArchiveWriter writer;
  writer.AddFile("first.txt", "1");
  writer.AddFile("second.txt", "2");
  const std::string good = writer.Finish();
  const size_t second_record = 16 + RecordSizeFor("first.txt");
  struct Case {
    const char* what;
    size_t offset;
    uint32_t value;
  } cases[] = {
      {"directory larger than the file", 8, 0xFFFFFFF0u},
      {"record size 0", second_record, 0},
      {"record size 16", second_record, 16},
      {"record past the block", second_record, RecordSizeFor("second.txt") + 1},
      {"one record more than fits", 12, 3},
      {"huge entry count", 12, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string archive = good;
    Patch(archive, c.offset, c.value);
    FakeFileSystem fs;
    FakeConsole console;
    MaskList masks = {"*.*"};
    MemoryInputFile file(archive);
    ExtractionContext context{fs, console, masks, lead_, buffers_, "C:\\work"};
    ProcessArchive(file, context);
    EXPECT_EQ(console.text(), "Invalid file format\r\n");
    EXPECT_TRUE(fs.created_files.empty());
    if (c.offset == 8) {
      EXPECT_EQ(file.reads.size(), 1u) << "no directory read";
    }
  }
  // A name whose zero byte lies outside its own record.
  std::string archive = good;
  archive[second_record - 1] = 'x';
  EXPECT_EQ(Run(archive), "Invalid file format\r\n");
  EXPECT_TRUE(fs_.created_files.empty());
}

TEST_F(ProcessArchiveTest, PaddedRecordsAreSteppedByRecordSize) {
  fs_.directories = {"C:\\work"};
  // Two records with 3 bytes of padding each, laid out by hand.
  DirectoryEntry e1{RecordSizeFor("a.txt") + 3, 1, 1, 0, "a.txt"};
  DirectoryEntry e2{RecordSizeFor("b.txt") + 3, 4, 4, 0, "b.txt"};
  const uint32_t dir_size = e1.record_size + e2.record_size;
  e1.data_offset = 16 + dir_size;
  e2.data_offset = e1.data_offset + 1;
  const std::string body = EncodeRecord(e1, 3) + EncodeRecord(e2, 3) + "x" + "yyyy";
  const std::string archive =
      EncodeHeader({kArchiveMagic, static_cast<uint32_t>(16 + body.size()), dir_size, 2}) + body;
  EXPECT_EQ(Run(archive), Pad("a.txt", "Ok") + Pad("b.txt", "Ok"));
  EXPECT_EQ(fs_.files["b.txt"], "yyyy");
}

TEST_F(ProcessArchiveTest, RefusedNamesEndInErrorAndTheWalkGoesOn) {
  // A name that would leave the current directory, and a name the system
  // would change (a component it would rewrite, at any depth): the entry
  // ends in "Error" before any folder of it is made, and the walk goes on.
  struct Case {
    std::string name;
    bool system_changes;  // the system would store it under another name
  };
  const Case cases[] = {
      {"..\\evil.txt", false},
      {"a\\..\\..\\evil.txt", false},
      {"\\evil.txt", false},
      {"/evil.txt", false},
      {"C:\\evil.txt", false},
      {"a/../../evil.txt", false},
      {"x:y", false},
      {"deep5\\yCcAB.", true},
      {"p\\CON\\y.txt", true},
      {"k\\q?.txt", true},
  };
  fs_.directories = {"C:\\work"};
  ArchiveWriter writer;
  std::string expected;
  for (const Case& c : cases) {
    if (c.system_changes) fs_.unkept_names.insert(c.name);
    writer.AddFile(c.name, "x");
    expected += Pad(c.name, "Error");
  }
  // ".." inside a component is an ordinary name; "k" is made for the entry
  // that needs it, not for the refused one before it.
  writer.AddFile("good\\a..b.txt", "fine");
  writer.AddFile("k\\fine.txt", "fine");
  expected += Pad("good\\a..b.txt", "Ok") + Pad("k\\fine.txt", "Ok");
  EXPECT_EQ(Run(writer.Finish()), expected);
  EXPECT_EQ(fs_.created_directories, (Strings{"good", "k"}));
  EXPECT_EQ(fs_.created_files, (Strings{"good\\a..b.txt", "k\\fine.txt"}));
}

TEST_F(ProcessArchiveTest, StatusTextShowsControlBytesAsQuestionMarks) {
  // Bytes below 32 and 127 would move the cursor or recolour the terminal;
  // the status text shows "?" for each, the file keeps its name. Other
  // bytes, those of double-byte characters included, stay as they are.
  fs_.directories = {"C:\\work"};
  const std::string escape = "ctl\x1b[31mred.txt";
  const std::string all_controls = std::string("c\x01\x09\x0a\x0d\x1f\x7f", 7) + ".txt";
  const std::string kept = "caf\xE9 \x95\x5C~.txt";
  ArchiveWriter writer;
  writer.AddFile(escape, "e");
  writer.AddFile(all_controls, "c");
  writer.AddFile(kept, "k");
  EXPECT_EQ(Run(writer.Finish()), Pad("ctl?[31mred.txt", "Ok") + Pad("c??????.txt", "Ok") +
                                      Pad(kept, "Ok"));
  EXPECT_EQ(fs_.files[escape], "e");
  EXPECT_EQ(fs_.files[all_controls], "c");
  EXPECT_EQ(StatusText(escape), "ctl?[31mred.txt" + std::string(57, ' '));
  // Shortened first, then shown: the length is the shortened name's.
  const std::string long_name = "a\\" + std::string(40, 'b') + "\\\x1b" + std::string(40, 'c');
  EXPECT_EQ(StatusText(long_name), "a\\..\\?" + std::string(40, 'c') + std::string(26, ' '));
}

TEST_F(ProcessArchiveTest, LongNamesAreAbbreviatedOnTheStatusLine) {
  fs_.directories = {"C:\\work"};
  const std::string name69 = std::string(65, 'n') + ".txt";
  const std::string name80 = "projects\\2001\\client-reports\\quarterly\\final\\"
                             "summary-of-all-regional-figures.xls";
  ArchiveWriter writer;
  writer.AddFile(name69, "");
  writer.AddFile(name80, "");
  EXPECT_EQ(Run(writer.Finish()),
            name69 + "   Ok\r\n" +
                "projects\\..\\quarterly\\final\\summary-of-all-regional-figures.xls" +
                std::string(9, ' ') + "Ok\r\n");
}

TEST_F(ProcessArchiveTest, StatusLineAtColumn72) {
  // The text shown is padded to 72 bytes, or followed by one space when it
  // is 72 bytes or longer: the outcome never touches the name. A name of
  // 70 bytes or more without a "\" is shown whole; with one it is shortened,
  // to more than 70 bytes when even its last component does not fit.
  struct Case {
    std::string name;
    std::string line;
  };
  const std::string mid = "a\\mid\\";  // shortened to a\..\ and the last component
  const Case cases[] = {
      {std::string(70, 'p'), std::string(70, 'p') + "  Ok\r\n"},
      {std::string(71, 'p'), std::string(71, 'p') + " Ok\r\n"},
      {std::string(72, 'p'), std::string(72, 'p') + " Ok\r\n"},
      {std::string(73, 'p'), std::string(73, 'p') + " Ok\r\n"},
      {mid + std::string(65, 'q'), "a\\..\\" + std::string(65, 'q') + "  Ok\r\n"},
      {mid + std::string(66, 'q'), "a\\..\\" + std::string(66, 'q') + " Ok\r\n"},
      {mid + std::string(67, 'q'), "a\\..\\" + std::string(67, 'q') + " Ok\r\n"},
      {mid + std::string(68, 'q'), "a\\..\\" + std::string(68, 'q') + " Ok\r\n"},
  };
  fs_.directories = {"C:\\work"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.size());
    console_ = FakeConsole();
    ArchiveWriter writer;
    writer.AddFile(c.name, "");
    EXPECT_EQ(Run(writer.Finish()), c.line);
  }
}

// --- entry data ---

struct EntryCase {
  const char* what;
  uint32_t unpacked_size;
  std::string data;
  const char* word;
  std::string file;
};

TEST_F(ProcessArchiveTest, EntryOutcomes) {
  const std::string text = Pattern(5000);
  const std::string stream = CompressZlib(text, 9);
  std::string bad_check = stream;
  bad_check.back() ^= 1;
  // A header that asks for a preset dictionary (FDICT), with its identifier.
  std::string needs_dict = "\x78\xBB\x00\x00\x00\x01xxxx";
  const EntryCase cases[] = {
      {"equal sizes hold a zlib stream verbatim", static_cast<uint32_t>(stream.size()), stream,
       "Ok", stream},
      {"complete stream, size differs from UnpackedSize", 7, stream, "Ok", text},
      {"stream followed by more bytes", 7, stream + std::string(70000, 'z'), "Ok", text},
      {"stream cut short", 7, stream.substr(0, stream.size() / 2), "Error", ""},
      {"wrong check value keeps all the data", 7, bad_check, "Error", text},
      {"not a zlib header", 7, "plain text here", "Error", ""},
      {"preset dictionary wanted", 7, needs_dict, "Error", ""},
      {"no packed bytes", 7, "", "Error", ""},
  };
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFileSystem fs;
    fs.directories = {"C:\\work"};
    FakeConsole console;
    MaskList masks = {"*.*"};
    ArchiveWriter writer;
    writer.AddRaw("e.bin", c.unpacked_size, c.data);
    MemoryInputFile file(writer.Finish());
    ExtractionContext context{fs, console, masks, lead_, buffers_, "C:\\work"};
    ProcessArchive(file, context);
    EXPECT_EQ(console.text(), Pad("e.bin", c.word));
    if (std::string(c.what) == "stream cut short") {
      // A leading part of the data, whatever zlib had delivered.
      EXPECT_EQ(fs.files["e.bin"], text.substr(0, fs.files["e.bin"].size()));
    } else {
      EXPECT_EQ(fs.files["e.bin"], c.file);
    }
  }
}

TEST_F(ProcessArchiveTest, DamagedDeflateDataKeepsWhatCameBefore) {
  const std::string data = Noise(200000);
  std::string stream = CompressZlib(data, 0);
  stream[150000] ^= 0x55;  // inside a stored block's data: only the check fails
  stream[2 + 65535 + 5 + 1] ^= 0x02;  // the second block's length field: a data error
  ArchiveWriter writer;
  writer.AddRaw("e.bin", 1, stream);
  fs_.directories = {"C:\\work"};
  EXPECT_EQ(Run(writer.Finish()), Pad("e.bin", "Error"));
  const std::string& out = fs_.files["e.bin"];
  EXPECT_LT(out.size(), data.size());
  EXPECT_EQ(out, data.substr(0, out.size()));
}

TEST_F(ProcessArchiveTest, ChunkingOfReadsAndWrites) {
  fs_.directories = {"C:\\work"};
  // 65,537 bytes of packed data: one full chunk and one of a single byte.
  std::string payload = Noise(65537 - 11);
  std::string stream = CompressZlib(payload, 0);
  ASSERT_EQ(stream.size(), 65537u);
  ArchiveWriter writer;
  writer.AddRaw("e.bin", 1, stream);
  const std::string archive = writer.Finish();
  MemoryInputFile file(archive);
  MaskList masks = {"*.*"};
  ExtractionContext context{fs_, console_, masks, lead_, buffers_, "C:\\work"};
  ProcessArchive(file, context);
  EXPECT_EQ(console_.text(), Pad("e.bin", "Ok"));
  EXPECT_EQ(fs_.files["e.bin"], payload);
  // Header, directory, then the entry in two chunks.
  EXPECT_EQ(file.reads, (std::vector<size_t>{16, RecordSizeFor("e.bin"), 65536, 1}));
}

TEST_F(ProcessArchiveTest, StoredCopyUsesPiecesOf61440) {
  fs_.directories = {"C:\\work"};
  ArchiveWriter writer;
  writer.AddFile("s.bin", Noise(150000), ArchiveWriter::Method::kStore);
  MemoryInputFile file(writer.Finish());
  MaskList masks = {"*.*"};
  ExtractionContext context{fs_, console_, masks, lead_, buffers_, "C:\\work"};
  ProcessArchive(file, context);
  EXPECT_EQ(file.reads, (std::vector<size_t>{16, RecordSizeFor("s.bin"), 61440, 61440, 27120}));
  EXPECT_EQ(fs_.files["s.bin"], Noise(150000));
}

void ExpectFatal(const std::function<void()>& body, FatalKind kind, const char* message) {
  try {
    body();
    ADD_FAILURE() << "no fatal failure";
  } catch (const FatalError& e) {
    EXPECT_EQ(e.kind(), kind);
    EXPECT_STREQ(e.what(), message);
  }
}

TEST_F(ProcessArchiveTest, DataPastTheEndOfTheArchiveIsAReadError) {
  const std::string stored = Noise(130000);
  const std::string text = Pattern(400000);
  const std::string packed = CompressZlib(Noise(100000) + text, 1);
  ASSERT_GT(packed.size(), 65536u);
  struct Case {
    const char* what;
    uint32_t unpacked_size;
    std::string data;
  } cases[] = {
      {"stored", static_cast<uint32_t>(stored.size()), stored},
      {"compressed", 1, packed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveWriter writer;
    writer.AddRaw("ok.txt", 2, "ok");
    writer.AddRaw("cut.bin", c.unpacked_size, c.data);
    std::string archive = writer.Finish();
    // Claim 1,000 bytes more than the archive holds for the last entry.
    const size_t record = 16 + RecordSizeFor("ok.txt");
    Patch(archive, record + 8, static_cast<uint32_t>(c.data.size() + 1000));
    if (c.unpacked_size != 1) Patch(archive, record + 4, static_cast<uint32_t>(c.data.size() + 1000));
    FakeFileSystem fs;
    fs.directories = {"C:\\work"};
    FakeConsole console;
    MaskList masks = {"*.*"};
    MemoryInputFile file(archive);
    ExtractionContext context{fs, console, masks, lead_, buffers_, "C:\\work"};
    ExpectFatal([&] { ProcessArchive(file, context); }, FatalKind::EReadError,
                "Stream read error");
    EXPECT_EQ(console.text(), Pad("ok.txt", "Ok") + StatusText("cut.bin"));
    EXPECT_EQ(fs.files["ok.txt"], "ok");
    const std::string& out = fs.files["cut.bin"];
    if (c.unpacked_size == 1) {
      // The whole first chunk was inflated and written; the short one never was.
      std::string first;
      z_stream z{};
      inflateInit(&z);
      std::string buffer(1 << 22, '\0');
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
      z.avail_in = 65536;
      z.next_out = reinterpret_cast<Bytef*>(buffer.data());
      z.avail_out = static_cast<uInt>(buffer.size());
      inflate(&z, Z_NO_FLUSH);
      first = buffer.substr(0, z.total_out);
      inflateEnd(&z);
      EXPECT_EQ(out, first);
    } else {
      EXPECT_EQ(out, stored.substr(0, 2 * 61440));
    }
  }
}

TEST_F(ProcessArchiveTest, FullDiskIsAWriteError) {
  const std::string data = Pattern(200000);
  for (const bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "compressed" : "stored");
    FakeFileSystem fs;
    fs.directories = {"C:\\work"};
    fs.disk_capacity = 100000;
    FakeConsole console;
    MaskList masks = {"*.*"};
    ArchiveWriter writer;
    writer.AddFile("big.bin", data,
                   compressed ? ArchiveWriter::Method::kCompress : ArchiveWriter::Method::kStore);
    MemoryInputFile file(writer.Finish());
    ExtractionContext context{fs, console, masks, lead_, buffers_, "C:\\work"};
    ExpectFatal([&] { ProcessArchive(file, context); }, FatalKind::EWriteError,
                "Stream write error");
    EXPECT_EQ(fs.files["big.bin"], data.substr(0, 100000));
  }
}

TEST_F(ProcessArchiveTest, OutputThatCannotBeCreatedIsFatal) {
  fs_.directories = {"C:\\work"};
  fs_.uncreatable = {"b\\c.txt"};
  ArchiveWriter writer;
  writer.AddFile("a.txt", "a");
  writer.AddFile("b\\c.txt", "c");
  writer.AddFile("d.txt", "d");
  ExpectFatal([&] { Run(writer.Finish()); }, FatalKind::EFCreateError,
              "Cannot create file b\\c.txt");
  EXPECT_EQ(console_.text(), Pad("a.txt", "Ok") + StatusText("b\\c.txt"));
  EXPECT_EQ(fs_.created_files, (Strings{"a.txt", "b\\c.txt"}));
}

// --- what may be an output file ---

// Each row: the folder as it stands, the entries of s.res (the archive
// being read), what the walk prints and whether it ends in EFCreateError.
struct OutputCase {
  const char* what;
  std::function<void(FakeFileSystem&)> arrange;
  Strings names;
  std::string output;
  const char* fatal_for;  // the name in "Cannot create file ...", or null
  CreateRefusal refusal;  // what the file system answered last
};

TEST_F(ProcessArchiveTest, OutputFilesAreNeverTheArchiveALinkTargetOrReadOnly) {
  const OutputCase cases[] = {
      {"the archive under its own name", [](FakeFileSystem&) {}, {"a.txt", "s.res", "z.txt"},
       Pad("a.txt", "Ok") + StatusText("s.res"), "s.res", CreateRefusal::kOpenArchive},
      {"the archive under another name",
       [](FakeFileSystem& fs) { fs.same_file["hard.res"] = "s.res"; }, {"hard.res"},
       StatusText("hard.res"), "hard.res", CreateRefusal::kOpenArchive},
      {"a read-only file", [](FakeFileSystem& fs) { fs.read_only = {"ro.txt"}; }, {"ro.txt"},
       StatusText("ro.txt"), "ro.txt", CreateRefusal::kReadOnly},
      {"a pipe at the name", [](FakeFileSystem& fs) { fs.special = {"fifo"}; }, {"fifo"},
       StatusText("fifo"), "fifo", CreateRefusal::kNotRegularFile},
      {"a directory at the name", [](FakeFileSystem& fs) { fs.directories = {"d"}; }, {"d"},
       StatusText("d"), "d", CreateRefusal::kNotRegularFile},
      {"a link at the name is replaced",
       [](FakeFileSystem& fs) { fs.links = {"l.txt"}; }, {"l.txt"}, Pad("l.txt", "Ok"), nullptr,
       CreateRefusal::kNone},
      {"a link among the directories is refused and the walk goes on",
       [](FakeFileSystem& fs) {
         fs.directories = {"sub", "real"};
         fs.links = {"sub\\to", "real\\l"};
       },
       {"sub\\to\\x.txt", "real\\l\\new\\y.txt", "sub\\ok.txt"},
       Pad("sub\\to\\x.txt", "Error") + Pad("real\\l\\new\\y.txt", "Error") +
           Pad("sub\\ok.txt", "Ok"),
       nullptr, CreateRefusal::kLinkInPath},
  };
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFileSystem fs;
    FakeConsole console;
    MaskList masks = {"*.*"};
    ArchiveWriter writer;
    for (const std::string& name : c.names) writer.AddFile(name, "new");
    fs.archives["s.res"] = writer.Finish();
    c.arrange(fs);
    const std::set<std::string> links_before = fs.links;
    MemoryInputFile file(fs.archives["s.res"], fs.IdentityOf("s.res"));
    ExtractionContext context{fs, console, masks, lead_, buffers_, "C:\\work"};
    if (c.fatal_for != nullptr) {
      ExpectFatal([&] { ProcessArchive(file, context); }, FatalKind::EFCreateError,
                  ("Cannot create file " + std::string(c.fatal_for)).c_str());
      EXPECT_FALSE(fs.files.count(c.fatal_for)) << "opened for output";
    } else {
      ProcessArchive(file, context);
    }
    EXPECT_EQ(console.text(), c.output);
    ASSERT_FALSE(fs.refusals.empty() && c.refusal != CreateRefusal::kNone);
    if (c.refusal != CreateRefusal::kNone) {
      EXPECT_EQ(fs.refusals.back().second, c.refusal);
    }
    // Nothing was made below a link, and only a link at a file's own name went.
    for (const std::string& made : fs.directories) {
      for (const std::string& link : links_before) EXPECT_NE(made.rfind(link + "\\", 0), 0u);
    }
    for (const auto& [path, contents] : fs.files) {
      EXPECT_FALSE(links_before.count(path) && path != "l.txt") << path;
      for (const std::string& link : links_before) EXPECT_NE(path.rfind(link + "\\", 0), 0u);
    }
  }
}

TEST_F(ProcessArchiveTest, RemovedDirectoryIsMadeAgainNotWrittenInto) {
  ArchiveWriter writer;
  writer.AddFile("gfx\\a.txt", "a");
  writer.AddFile("gfx\\b.txt", "b");
  MemoryInputFile file(writer.Finish());
  MaskList masks = {"*.*"};
  // Another program removes gfx right after its first file is written.
  struct RemovingConsole : FakeConsole {
    FakeFileSystem* fs;
    bool removed = false;
    void Write(std::string_view text) override {
      FakeConsole::Write(text);
      if (text == "\r\n" && !removed) removed = fs->directories.erase("gfx") + fs->files.erase("gfx\\a.txt");
    }
  } console;
  console.fs = &fs_;
  ExtractionContext context{fs_, console, masks, lead_, buffers_, "C:\\work"};
  ProcessArchive(file, context);
  EXPECT_EQ(console.text(), Pad("gfx\\a.txt", "Ok") + Pad("gfx\\b.txt", "Ok"));
  EXPECT_EQ(fs_.created_directories, (Strings{"gfx", "gfx"}));
  EXPECT_EQ(fs_.files, (std::map<std::string, std::string>{{"gfx\\b.txt", "b"}}));
}

// zlib takes its window once an inflate call ends with output still to
// come; running out of memory there is as fatal as anywhere else.
TEST_F(ProcessArchiveTest, ZlibOutOfMemoryIsFatal) {
  static int allocations = 0;
  EntryWorkspace buffers;
  buffers.options.engine = InflateEngine::kZlib;  // zlib's way, not the fast one
  allocations = 0;
  buffers.options.zlib_alloc = [](void*, unsigned items, unsigned size) -> void* {
    return ++allocations > 1 ? nullptr : calloc(items, size);
  };
  buffers.options.zlib_free = [](void*, void* address) { free(address); };
  ArchiveWriter writer;
  writer.AddFile("z.txt", Pattern(300000), ArchiveWriter::Method::kCompress);
  const std::string archive = writer.Finish();
  MemoryInputFile file(archive);
  MaskList masks = {"*.*"};
  ExtractionContext context{fs_, console_, masks, lead_, buffers, "C:\\work"};
  ExpectFatal([&] { ProcessArchive(file, context); }, FatalKind::EOutOfMemory, "Out of memory");
  EXPECT_EQ(console_.text(), StatusText("z.txt"));
}

}  // namespace
}  // namespace qv
