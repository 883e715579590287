// The Win32 backend on the real Win32 calls (run under Wine by the test
// command): command-line splitting, the name rules, the archive search,
// sharing, output creation and its refusals, and double-byte names when the
// ANSI code page is 932.
#include "platform/win32/win32_platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/run.h"
#include "archive/archive_writer.h"
#include "archive/process_archive.h"
#include "platform/win32/win32_names.h"
#include "win32_scratch.h"

// After the interface's headers, and its two clashing macros undone.
#include <windows.h>
#undef CreateFile
#undef CreateDirectory

namespace qv {
namespace {

// --- Command line -------------------------------------------------------------

TEST(Win32CommandLine, SplitsAsTheProgramDocuments) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"prog", {"prog"}},
      {"prog a.res *.txt", {"prog", "a.res", "*.txt"}},
      {"  prog \t a.res\r\n b ", {"prog", "a.res", "b"}},
      {"prog \"my data.res\" x", {"prog", "my data.res", "x"}},
      {"prog ab\"c d\"e", {"prog", "abc de"}},
      {"prog \"\" a", {"prog", "a"}},      // an empty pair makes no parameter
      {"prog \"\"\"\" a", {"prog", "a"}},  // nor do two
      {"prog a\"\"b", {"prog", "ab"}},     // inside a word it just vanishes
      {"prog \"\"b", {"prog", "b"}},       // skipped, then the word begins
      {"prog C:\\dir\\ \"C:\\x y\\\" z", {"prog", "C:\\dir\\", "C:\\x y\\", "z"}},  // no escapes
      {"prog \\\"a b\\\"", {"prog", "\\a b\\"}},
      {"prog \"open", {"prog", "open"}},  // an unclosed quote runs to the end
      {"prog \"open ended", {"prog", "open ended"}},
      {"prog a\x01"
       "b\x1F"
       "c",
       {"prog", "a", "b", "c"}},  // every byte up to 32 separates
      {"prog \xE9t\xE9 \x81\x40", {"prog", "\xE9t\xE9", "\x81\x40"}},
      {"", {}},
      {"   ", {}},
      {"\"\"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(SplitCommandLine(c.line), c.words);
  }
}

// --- Name rules ----------------------------------------------------------------

Win32LeadBytes Cp932LeadBytes() {
  Win32LeadBytes lead{};
  for (int b = 0x81; b <= 0x9F; ++b) lead[b] = true;
  for (int b = 0xE0; b <= 0xFC; ++b) lead[b] = true;
  return lead;
}

TEST(Win32Names, RefusesWhatWin32WouldTurnIntoSomethingElse) {
  const Win32LeadBytes none{};
  for (const char* refused :
       {"a.",         "a ",      "...",     ".. ",  "x. ",      "CON",  "con",  "Con.txt",
        "nul.tar.gz", "AUX",     "prn.x",   "COM1", "com9.log", "LPT1", "lpt9", "CON .txt",
        "conin$",     "CONOUT$", "COM\xB9", "a<b",  "a>b",      "a\"b", "a|b",  "a?b",
        "a*b",        "a:b",     "a\x01",   "\x1F", "tab\there"}) {
    EXPECT_TRUE(IsRefusedComponent(refused, none)) << refused;
  }
  for (const char* allowed : {"a", ".", "a.b", ".hidden", " lead", "CONSOLE", "COM10", "COM0",
                              "LPT", "nul_", "con-1.txt", "x.con", "\xE9t\xE9", "a\x7F"}) {
    EXPECT_FALSE(IsRefusedComponent(allowed, none)) << allowed;
  }
  // In code page 932 "|" can be the second byte of a character.
  const Win32LeadBytes cp932 = Cp932LeadBytes();
  EXPECT_FALSE(IsRefusedComponent("\x81|", cp932));
  EXPECT_TRUE(IsRefusedComponent("\x81|", none));
  EXPECT_TRUE(IsRefusedComponent("\x81\x81|", cp932));
}

TEST(Win32Names, ArchiveDirectoryPartEndsAtEitherSeparator) {
  const Win32LeadBytes none{};
  const Win32LeadBytes cp932 = Cp932LeadBytes();
  struct Case {
    const char* pattern;
    size_t length;
  };
  for (const Case& c : {Case{"a.res", 0}, Case{"../m2.res", 3}, Case{"Z:/mods/data dir/a.res", 17},
                        Case{"sub\\x/y\\*.res", 8}, Case{"sub/x\\y/*.res", 8},
                        Case{"C:a.res", 2}, Case{"dir/", 4}}) {
    EXPECT_EQ(ArchiveDirectoryPartLength(c.pattern, none), c.length) << c.pattern;
  }
  // 0x95 0x5C is one character in 932: its second byte ends no directory.
  EXPECT_EQ(ArchiveDirectoryPartLength("d/\x95\x5C.res", cp932), 2u);
  EXPECT_EQ(ArchiveDirectoryPartLength("d/\x95\x5C.res", none), 4u);
}

TEST(Win32Names, SplitsOutputPathsAtSeparatorsThatAreCharacters) {
  const Win32LeadBytes none{};
  const Win32LeadBytes cp932 = Cp932LeadBytes();
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitOutputPath("a\\b/c.txt", none), (V{"a", "b", "c.txt"}));
  EXPECT_EQ(SplitOutputPath("a\\\\.\\b", none), (V{"a", "b"}));
  EXPECT_EQ(SplitOutputPath("a\\", none), (V{"a", ""}));
  EXPECT_EQ(SplitOutputPath("", none), (V{""}));
  // 0x95 0x5C is one character in 932: its second byte is no separator.
  EXPECT_EQ(SplitOutputPath("\x95\x5C\\x", cp932), (V{"\x95\x5C", "x"}));
  EXPECT_EQ(SplitOutputPath("\x95\x5C\\x", none), (V{"\x95", "x"}));
  EXPECT_EQ(SplitOutputPath("\x95\x95\\x", cp932), (V{"\x95\x95", "x"}));
}

// --- On the file system ----------------------------------------------------------

// A console that keeps what is written.
class StringConsole : public Console {
 public:
  void Write(std::string_view text) override { text_.append(text); }
  void Flush() override {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

std::string Get(const std::string& path) {
  const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  std::string data(1 << 16, '\0');
  DWORD got = 0;
  ReadFile(h, data.data(), static_cast<DWORD>(data.size()), &got, nullptr);
  CloseHandle(h);
  data.resize(got);
  return data;
}

bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

class Win32FileSystemTest : public testing::Win32ScratchTest {
 protected:
  void SetUp() override {
    Win32ScratchTest::SetUp();
    lead_ = AnsiLeadBytes();
    fs_ = std::make_unique<Win32FileSystem>(lead_);
  }
  void TearDown() override {
    fs_.reset();  // it holds directories open
    Win32ScratchTest::TearDown();
  }

  // The whole run on the real backend, with the console kept.
  std::pair<int, std::string> Run(const std::vector<std::string>& parameters) {
    StringConsole console;
    Win32ProcessInfo process;
    Platform platform{*fs_, console, process};
    platform.lead_bytes = lead_;
    const int code = RunProgram(parameters, platform);
    return {code, console.text()};
  }

  Win32LeadBytes lead_{};
  std::unique_ptr<Win32FileSystem> fs_;
};

std::vector<std::string> AllMatches(FileSystem& fs, const std::string& pattern) {
  std::vector<std::string> names;
  std::optional<std::string> after;
  while (auto match = fs.FindNextArchive(pattern, after)) {
    names.push_back(match->name);
    after = match->name;
  }
  return names;
}

std::vector<std::string> FindOrder(const std::string& pattern) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA data;
  const HANDLE search = FindFirstFileA(pattern.c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(data.cFileName);
  } while (FindNextFileA(search, &data));
  FindClose(search);
  return names;
}

TEST_F(Win32FileSystemTest, SearchGivesFilesOfEveryAttributeInTheSearchOrder) {
  ASSERT_TRUE(CreateDirectoryA("sub", nullptr));
  Put("sub\\plain.res", "p");
  Put("sub\\hidden.res", "h", FILE_ATTRIBUTE_HIDDEN);
  Put("sub\\system.res", "s", FILE_ATTRIBUTE_SYSTEM);
  Put("sub\\readonly.res", "r", FILE_ATTRIBUTE_READONLY);
  Put("sub\\other.dat", "o");
  ASSERT_TRUE(CreateDirectoryA("sub\\dir.res", nullptr));
  const std::vector<std::string> names = AllMatches(*fs_, "sub\\*.res");
  EXPECT_EQ(names.size(), 4u);
  EXPECT_EQ(names, FindOrder("sub\\*.res"));
  // The path joins the pattern's directory part and the name; a bare
  // directory name or a trailing "\" finds nothing.
  const auto first = fs_->FindNextArchive("sub\\p*.res", std::nullopt);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name, "plain.res");
  EXPECT_EQ(first->path, "sub\\plain.res");
  EXPECT_FALSE(fs_->FindNextArchive("sub", std::nullopt));
  EXPECT_FALSE(fs_->FindNextArchive("sub\\", std::nullopt));
  EXPECT_FALSE(fs_->FindNextArchive("nodir\\*.res", std::nullopt));
  EXPECT_FALSE(fs_->FindNextArchive("", std::nullopt));
  SetFileAttributesA("sub\\readonly.res", FILE_ATTRIBUTE_NORMAL);
}

TEST_F(Win32FileSystemTest, SearchIsIncrementalAndNeverRepeats) {
  Put("b.res", "b");
  Put("d.res", "d");
  auto match = fs_->FindNextArchive("*.res", std::nullopt);
  ASSERT_TRUE(match);
  const std::string first = match->name;
  // Made after the first answer: one after it in the search's order is
  // found, the first is never given again.
  Put("z.res", "z");
  std::vector<std::string> rest;
  std::optional<std::string> after = first;
  while ((match = fs_->FindNextArchive("*.res", after))) {
    rest.push_back(match->name);
    after = match->name;
  }
  EXPECT_EQ(std::count(rest.begin(), rest.end(), first), 0);
  EXPECT_EQ(std::count(rest.begin(), rest.end(), "z.res"), 1);
  // The name last given removed meanwhile: the search still goes on.
  const auto again = fs_->FindNextArchive("*.res", std::nullopt);
  ASSERT_TRUE(again);
  ASSERT_TRUE(DeleteFileA(again->name.c_str()));
  EXPECT_TRUE(fs_->FindNextArchive("*.res", again->name));
}

TEST_F(Win32FileSystemTest, ArchiveHeldUnsharedIsFOpenError) {
  ArchiveWriter writer;
  writer.AddFile("a.txt", "A");
  Put("held.res", writer.Finish());
  // Another program holds the file without sharing it.
  const HANDLE other = CreateFileA("held.res", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fs_->OpenForReading("held.res"), nullptr);
  const auto [code, output] = Run({"held.res"});
  EXPECT_EQ(code, 1);
  const std::string report = "Exception EFOpenError in module qv_win32_tests.exe at ";
  ASSERT_NE(output.find(report), std::string::npos) << output;
  EXPECT_EQ(output.substr(output.find(report) + report.size() + 8),
            ".\nCannot open file held.res.\r\n");
  CloseHandle(other);
  // Shared for writing by its holder, it opens; and it stays open for
  // others to read and write while the tool reads it.
  const HANDLE writer_handle =
      CreateFileA("held.res", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer_handle, INVALID_HANDLE_VALUE);
  auto archive = fs_->OpenForReading("held.res");
  ASSERT_NE(archive, nullptr);
  const HANDLE reader =
      CreateFileA("held.res", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  CloseHandle(reader);
  CloseHandle(writer_handle);
  // Reads at a place leave the read position alone.
  char magic[4];
  EXPECT_EQ(archive->ReadAt(magic, 4, 0), 4u);
  EXPECT_EQ(std::string(magic, 4), "ZWR4");
  char skipped[2];
  archive->Seek(4);
  EXPECT_EQ(archive->ReadAt(magic, 4, 0), 4u);
  EXPECT_EQ(archive->Read(skipped, 2), 2u);
  EXPECT_EQ(archive->Size(), Get("held.res").size());
}

TEST_F(Win32FileSystemTest, DevicesAreNoArchives) {
  // Reading the console would wait for typed input: a device never opens
  // as an archive, so the run ends with EFOpenError, in any folder.
  for (const char* device : {"NUL", "CON", "nul", "CON.res", "sub\\aux", "sub/COM1.txt"}) {
    SCOPED_TRACE(device);
    EXPECT_EQ(fs_->OpenForReading(device), nullptr);
    const auto [code, output] = Run({device});
    EXPECT_EQ(code, 1);
    EXPECT_NE(output.find("Exception EFOpenError in module qv_win32_tests.exe at "),
              std::string::npos)
        << output;
    EXPECT_NE(output.find(std::string("Cannot open file ") + device + ".\r\n"), std::string::npos)
        << output;
    EXPECT_EQ(output.find("Processing"), std::string::npos) << output;
  }
  // A pattern is no device name: it searches as usual.
  const auto [pattern_code, pattern_output] = Run({"CON*"});
  EXPECT_EQ(pattern_code, 0);
  EXPECT_NE(pattern_output.find("File CON* not found\r\n"), std::string::npos) << pattern_output;
}

TEST_F(Win32FileSystemTest, OutputCreationAndItsRefusals) {
  Put("archive.res", "the archive");
  auto archive = fs_->OpenForReading("archive.res");
  ASSERT_NE(archive, nullptr);
  const FileIdentity identity = archive->Identity();
  ASSERT_TRUE(identity.known);

  // A fresh name, and an existing writable file replaced (emptied).
  Put("old.txt", "old contents");
  for (const char* name : {"new.txt", "old.txt"}) {
    CreatedFile created = fs_->CreateFile(name, identity);
    ASSERT_NE(created.file, nullptr) << name;
    EXPECT_EQ(created.file->Size(), 0u);
    EXPECT_EQ(created.file->Write("fresh", 5), 5u);
    EXPECT_TRUE(created.file->CanTruncate());
    // Unshared while it is open.
    const HANDLE other = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE) << name;
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
    created.file.reset();
    EXPECT_EQ(Get(name), "fresh") << name;
  }

  // Never replaced: the open archive under any spelling, a read-only
  // file, a hidden or system one (CreateFileA with normal attributes is
  // denied them), a directory; a missing directory on the way is told apart.
  Put("ro.txt", "keep", FILE_ATTRIBUTE_READONLY);
  Put("hidden.txt", "hidden", FILE_ATTRIBUTE_HIDDEN);
  Put("system.txt", "system", FILE_ATTRIBUTE_SYSTEM);
  ASSERT_TRUE(CreateDirectoryA("dir.txt", nullptr));
  struct Refusal {
    const char* name;
    CreateRefusal refusal;
  };
  const Refusal refusals[] = {
      {"archive.res", CreateRefusal::kOpenArchive},
      {"ARCHIVE.RES", CreateRefusal::kOpenArchive},
      {".\\archive.res", CreateRefusal::kOpenArchive},
      {"ro.txt", CreateRefusal::kReadOnly},
      {"hidden.txt", CreateRefusal::kFailed},
      {"system.txt", CreateRefusal::kFailed},
      {"dir.txt", CreateRefusal::kNotRegularFile},
      {"missing\\x.txt", CreateRefusal::kNoDirectory},
      {"ro.txt\\x.txt", CreateRefusal::kFailed},
      {"name\\", CreateRefusal::kFailed},
      // Names Win32 would take for another name or a device.
      {"CON", CreateRefusal::kUnsafeName},
      {"sub\\nul.txt", CreateRefusal::kUnsafeName},
      {"Aux.dat", CreateRefusal::kUnsafeName},
      {"com1.bin", CreateRefusal::kUnsafeName},
      {"lpt9", CreateRefusal::kUnsafeName},
      {"trailing.", CreateRefusal::kUnsafeName},
      {"trailing ", CreateRefusal::kUnsafeName},
      {"dots.\\x.txt", CreateRefusal::kUnsafeName},
      {"...", CreateRefusal::kUnsafeName},
      {"a<b", CreateRefusal::kUnsafeName},
      {"a>b", CreateRefusal::kUnsafeName},
      {"a\"b", CreateRefusal::kUnsafeName},
      {"a|b", CreateRefusal::kUnsafeName},
      {"a?b", CreateRefusal::kUnsafeName},
      {"a*b", CreateRefusal::kUnsafeName},
      {"a\x01", CreateRefusal::kUnsafeName},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    CreatedFile created = fs_->CreateFile(r.name, identity);
    EXPECT_EQ(created.file, nullptr);
    EXPECT_EQ(created.refusal, r.refusal);
  }
  EXPECT_EQ(Get("archive.res"), "the archive");
  EXPECT_EQ(Get("ro.txt"), "keep");
  EXPECT_EQ(Get("hidden.txt"), "hidden");
  EXPECT_EQ(Get("system.txt"), "system");
  // Another name of the archive's own file (a hard link) is refused too,
  // where the file system has them.
  if (CreateHardLinkA("link.res", "archive.res", nullptr)) {
    EXPECT_EQ(fs_->CreateFile("link.res", identity).refusal, CreateRefusal::kOpenArchive);
  }
  SetFileAttributesA("ro.txt", FILE_ATTRIBUTE_NORMAL);
  SetFileAttributesA("hidden.txt", FILE_ATTRIBUTE_NORMAL);
  SetFileAttributesA("system.txt", FILE_ATTRIBUTE_NORMAL);
}

TEST_F(Win32FileSystemTest, DirectoriesAreNeverMadeUnderNamesWin32WouldChange) {
  for (const char* name : {"dots.", "space ", "con", "LPT1.d", "a|b", "..."}) {
    fs_->CreateDirectory(name);
    EXPECT_FALSE(fs_->IsDirectory(name)) << name;
  }
  EXPECT_EQ(FindOrder("*").size(), 0u);
  WIN32_FIND_DATAA data;
  const HANDLE search = FindFirstFileA("*", &data);
  int entries = 0;
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (std::string(data.cFileName) != "." && std::string(data.cFileName) != "..") ++entries;
    } while (FindNextFileA(search, &data));
    FindClose(search);
  }
  EXPECT_EQ(entries, 0) << "a refused name made a directory";
  fs_->CreateDirectory("ok");
  fs_->CreateDirectory("ok\\deeper");
  EXPECT_TRUE(fs_->IsDirectory("ok\\deeper"));
  EXPECT_TRUE(fs_->IsDirectory(""));
  EXPECT_EQ(fs_->CurrentDirectory().back() == '\\', fs_->CurrentDirectory().size() == 3);
}

TEST_F(Win32FileSystemTest, UnsafeNamesEndTheirStatusLineWithError) {
  ArchiveWriter writer;
  writer.AddFile("con.txt", "x");
  writer.AddFile("dots.\\x.txt", "x");
  writer.AddFile("ok\\fine.txt", "fine");
  Put("w.res", writer.Finish());
  const auto [code, output] = Run({"w.res"});
  EXPECT_EQ(code, 0);
  EXPECT_NE(output.find(StatusText("con.txt") + "Error\r\n" + StatusText("dots.\\x.txt") +
                        "Error\r\n" + StatusText("ok\\fine.txt") + "Ok\r\n"),
            std::string::npos)
      << output;
  EXPECT_EQ(Get("ok\\fine.txt"), "fine");
  EXPECT_FALSE(Exists("dots"));
}

// --- Code page 932 ---------------------------------------------------------------

// Runs with every ANSI code page; its checks need a double-byte one. The
// test command runs it once with code page 932 and says so in
// QV_EXPECT_ACP, which turns a missing code page into a failure.
TEST_F(Win32FileSystemTest, DoubleByteNamesOnTheWin32Calls) {
  const char* expected = std::getenv("QV_EXPECT_ACP");
  if (GetACP() != 932) {
    ASSERT_EQ(expected, nullptr) << "the ANSI code page is " << GetACP();
    GTEST_SKIP() << "needs code page 932";
  }
  ASSERT_TRUE(lead_[0x95]);
  ASSERT_FALSE(lead_[0x5C]);
  // 0x95 0x5C is one character whose second byte is "\": no separator.
  const std::string kanji = "\x95\x5C";
  std::string deep = kanji + "\\";
  for (int i = 0; deep.size() < 80; ++i) deep += "level" + std::to_string(i) + "\\";
  deep += "\x83\x74\x83\x40\x83\x43\x83\x8B.txt";  // katakana for "file"
  ArchiveWriter writer;
  writer.AddFile(kanji + "\\a.txt", "A");
  writer.AddFile(deep, "deep");
  Put("dbcs.res", writer.Finish());
  const auto [code, output] = Run({"dbcs.res"});
  EXPECT_EQ(code, 0);
  // The status text is cut by bytes, as the status line always is.
  const std::string abbreviated = StatusText(deep);
  EXPECT_LT(abbreviated.find("\\.."), 5u);
  EXPECT_NE(output.find(StatusText(kanji + "\\a.txt") + "Ok\r\n" + abbreviated + "Ok\r\n"),
            std::string::npos)
      << output;
  EXPECT_EQ(Get(kanji + "\\a.txt"), "A");
  EXPECT_EQ(Get(deep), "deep");
  EXPECT_TRUE(fs_->IsDirectory(kanji));
  EXPECT_FALSE(Exists("\x95")) << "the second byte of a character was taken for a separator";
  // The directory part stops before the character, not inside it.
  EXPECT_EQ(FindOrder(kanji + "\\*.txt"), std::vector<std::string>{"a.txt"});
  const auto match = fs_->FindNextArchive(kanji + "\\*.txt", std::nullopt);
  ASSERT_TRUE(match);
  EXPECT_EQ(match->path, kanji + "\\a.txt");
  // A byte sequence the code page has no character for is refused.
  EXPECT_EQ(fs_->CreateFile("bad\x81", {}).refusal, CreateRefusal::kUnsafeName);
}

}  // namespace
}  // namespace qv
