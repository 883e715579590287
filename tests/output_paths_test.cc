#include "archive/output_paths.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace qv {
namespace {

using testing::FakeFileSystem;
using Strings = std::vector<std::string>;

TEST(AbbreviatePathTest, Examples) {
  struct Case {
    std::string name;
    int limit;
    std::string result;
  } cases[] = {
      {"docs\\readme.txt", 70, "docs\\readme.txt"},
      {"alpha\\beta\\gamma\\delta.txt", 27, "alpha\\beta\\gamma\\delta.txt"},
      {"alpha\\beta\\gamma\\delta.txt", 26, "alpha\\..\\gamma\\delta.txt"},
      {"alpha\\beta\\gamma\\delta.txt", 23, "alpha\\..\\delta.txt"},
      {"\\beta\\gamma\\delta.txt", 15, "\\..\\delta.txt"},
      {"projects\\2001\\client-reports\\quarterly\\final\\summary-of-all-regional-figures.xls",
       70, "projects\\..\\quarterly\\final\\summary-of-all-regional-figures.xls"},
      {"root\\one\\two\\three\\four\\five\\six\\seven\\eight\\nine\\ten\\eleven\\twelve.dat", 70,
       "root\\..\\two\\three\\four\\five\\six\\seven\\eight\\nine\\ten\\eleven\\twelve.dat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " limit " + std::to_string(c.limit));
    EXPECT_EQ(AbbreviatePath(c.name, c.limit), c.result);
  }
}

TEST(AbbreviatePathTest, LimitBoundary) {
  const std::string fits = "dir\\" + std::string(65, 'f');   // 69 bytes
  const std::string exact = "dir\\sub\\" + std::string(62, 'f');  // 70 bytes
  EXPECT_EQ(AbbreviatePath(fits, 70), fits);
  EXPECT_EQ(AbbreviatePath(exact, 70), "dir\\..\\" + std::string(62, 'f'));
}

// A name that cannot be shortened enough stops once fewer than two "\" are
// left, marking a removal only where one happened.
TEST(AbbreviatePathTest, StopsWhenNoComponentIsLeftToRemove) {
  const std::string tail(75, 't');
  EXPECT_EQ(AbbreviatePath(tail, 70), tail);
  EXPECT_EQ(AbbreviatePath("a\\" + tail, 70), "a\\" + tail);
  EXPECT_EQ(AbbreviatePath("a\\b\\" + tail, 70), "a\\..\\" + tail);
  // Separators far beyond position 255 are found like any other.
  const std::string deep = std::string(300, 'd') + "\\x\\y\\" + tail;
  EXPECT_EQ(AbbreviatePath(deep, 70), std::string(300, 'd') + "\\..\\" + tail);
}

TEST(DirectoryPartTest, PlainAndDoubleByte) {
  const LeadByteTable none = NoLeadBytes();
  EXPECT_EQ(DirectoryPartLength("C:\\a\\b", none), 5u);
  EXPECT_EQ(DirectoryPartLength("C:\\a\\", none), 5u);
  EXPECT_EQ(DirectoryPartLength("C:abc", none), 2u);
  EXPECT_EQ(DirectoryPartLength("abc", none), 0u);
  LeadByteTable lead = NoLeadBytes();
  lead[0x81] = true;
  // 0x81 0x5C is one character; its second byte is no separator, but after
  // an even run of lead bytes 0x5C is one again.
  EXPECT_EQ(DirectoryPartLength("ab\\c\x81\\d", lead), 3u);
  EXPECT_EQ(DirectoryPartLength("ab\\c\x81\x81\\d", lead), 7u);
}

struct MakeCase {
  std::string path;
  Strings existing;
  Strings created;
};

TEST(MakeDirectoryPathTest, Examples) {
  const Strings base = {"C:\\work", "C:\\"};
  const MakeCase cases[] = {
      {"C:\\work\\", base, {}},
      {"C:\\work\\gfx\\ui\\", base, {"C:\\work\\gfx", "C:\\work\\gfx\\ui"}},
      {"C:\\work\\gfx\\ui", base, {"C:\\work\\gfx", "C:\\work\\gfx\\ui"}},
      {"C:\\\\gfx\\", base, {"C:\\\\gfx"}},
      {"C:", base, {}},
      {"C:\\", base, {}},
      {"C:\\work\\new\\\\", base, {}},
      {"\\\\server\\share\\new\\", {"\\\\server\\share"}, {"\\\\server\\share\\new"}},
      {"C:abc", base, {"C:abc"}},
      {"abc\\de", base, {"abc", "abc\\de"}},
      {"ab\\cd", base, {"ab\\cd"}},
      {"abc", base, {"abc"}},
      {"", base, {}},
  };
  for (const MakeCase& c : cases) {
    SCOPED_TRACE(c.path);
    FakeFileSystem fs;
    fs.directories.insert(c.existing.begin(), c.existing.end());
    MakeDirectoryPath(fs, c.path, NoLeadBytes());
    EXPECT_EQ(fs.created_directories, c.created);
  }
}

TEST(MakeDirectoryPathTest, ExistingPathAsksOnce) {
  FakeFileSystem fs;
  fs.directories = {"C:\\work"};
  MakeDirectoryPath(fs, "C:\\work\\", NoLeadBytes());
  EXPECT_EQ(fs.directory_queries, Strings{"C:\\work"});
  fs.directory_queries.clear();
  MakeDirectoryPath(fs, "C:\\", NoLeadBytes());
  EXPECT_TRUE(fs.directory_queries.empty());
}

TEST(MakeDirectoryPathTest, ClimbsUntilAnExistingDirectory) {
  FakeFileSystem fs;
  fs.directories = {"/data/mods"};
  MakeDirectoryPath(fs, "/data/mods\\gfx\\ui\\", NoLeadBytes());
  EXPECT_EQ(fs.directory_queries,
            (Strings{"/data/mods\\gfx\\ui", "/data/mods\\gfx", "/data/mods"}));
  EXPECT_EQ(fs.created_directories, (Strings{"/data/mods\\gfx", "/data/mods\\gfx\\ui"}));
}

TEST(MakeDirectoryPathTest, FinalSecondByteIsNoSeparator) {
  LeadByteTable lead = NoLeadBytes();
  lead[0x81] = true;
  FakeFileSystem fs;
  fs.directories = {"C:\\work"};
  MakeDirectoryPath(fs, "C:\\work\\x\x81\\", lead);
  // The final 0x5C belongs to the character: it is kept, and the parent is
  // found at the "\" before it.
  EXPECT_EQ(fs.directory_queries, (Strings{"C:\\work\\x\x81\\", "C:\\work"}));
  EXPECT_EQ(fs.created_directories, Strings{"C:\\work\\x\x81\\"});
  // Without lead bytes the same path loses its final "\".
  FakeFileSystem plain;
  plain.directories = {"C:\\work"};
  MakeDirectoryPath(plain, "C:\\work\\x\x81\\", NoLeadBytes());
  EXPECT_EQ(plain.created_directories, Strings{"C:\\work\\x\x81"});
}

TEST(MakeDirectoryPathTest, CurrentDirectoryTextIsNeverHandedOn) {
  // The current directory's own name may hold "\" (legal on Linux); the
  // climb stops at it and the file system sees only what lies below it.
  for (const std::string current : {"/tmp/we\\ird", "", "C:\\"}) {
    SCOPED_TRACE(current);
    FakeFileSystem fs;
    const std::string path = current + "\\gfx\\ui\\";
    MakeDirectoryPath(fs, path, NoLeadBytes(), current.size() + 1);
    EXPECT_EQ(fs.directory_queries, (Strings{"gfx\\ui", "gfx"}));
    EXPECT_EQ(fs.created_directories, (Strings{"gfx", "gfx\\ui"}));
  }
}

// Counts what it is asked and how many bytes it is handed, keeping nothing.
class CountingFileSystem : public FakeFileSystem {
 public:
  bool IsDirectory(std::string_view path) override {
    ++queries;
    bytes += path.size();
    return path.empty();
  }
  void CreateDirectory(std::string_view path) override {
    ++created;
    bytes += path.size();
  }
  size_t queries = 0, created = 0, bytes = 0;
};

TEST(MakeDirectoryPathTest, DeepPathsTakeALoopNotTheStack) {
  // 80,000 levels: a recursive climb with a copy per level would take
  // gigabytes; the loop hands on views of the one path.
  std::string path = "/w\\";
  for (int i = 0; i < 80000; ++i) path += "a\\";
  CountingFileSystem fs;
  MakeDirectoryPath(fs, path, NoLeadBytes(), 3);
  EXPECT_EQ(fs.queries, 80000u);
  EXPECT_EQ(fs.created, 80000u);
}

TEST(AbbreviatePathTest, ManyComponentsInOnePass) {
  std::string name = "first";
  for (int i = 0; i < 80000; ++i) name += "\\c";
  name += "\\last.txt";
  // first + "\\.." + the tail that fits in 67 bytes: 26 "\\c" and "\\last.txt".
  std::string expected = "first\\..";
  for (int i = 0; i < 26; ++i) expected += "\\c";
  EXPECT_EQ(AbbreviatePath(name, 70), expected + "\\last.txt");
}

TEST(IsSafeEntryNameTest, RefusedNextToAccepted) {
  const std::pair<const char*, bool> cases[] = {
      {"a.txt", true},        {"gfx\\ui\\a.png", true},  {"a\\..b", true},
      {"..a\\b", true},       {"a\\.\\b", true},         {"", false},
      {"\\a.txt", false},     {"/etc/passwd", false},    {"C:\\a.txt", false},
      {"a:b", false},         {"..", false},             {"..\\a", false},
      {"a\\..\\b", false},    {"a/../b", false},         {"a\\..", false},
      {"a/..\\..\\b", false}, {"a\\b/..", false},
  };
  for (const auto& [name, safe] : cases) {
    EXPECT_EQ(IsSafeEntryName(name), safe) << name;
  }
}

}  // namespace
}  // namespace qv
