// The packer's Win32 backend on the real Win32 calls (run under Wine by the
// test command): path text, the directory walk and the names it gives, the
// archive's destination and its temporary file, opening archives.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/pack_platform.h"
#include "win32_scratch.h"

namespace qv {
namespace {

TEST(Win32PackPaths, TakesPathsApartAtEitherSeparator) {
  struct Case {
    const char* path;
    const char* file_name;
  };
  const Case cases[] = {
      {"a", "a"},
      {"dir/a.txt", "a.txt"},
      {"dir\\a.txt", "a.txt"},
      {"dir/", ""},
      {"dir\\", ""},
      {"C:\\", ""},
      {"C:", ""},
      {"C:x", "x"},
      {"\\", ""},
      {".", "."},
      {"a/..", ".."},
      {"\\\\srv\\share\\", ""},
      {"\\\\srv\\share\\f", "f"},
  };
  for (const Case& c : cases) EXPECT_EQ(PathFileName(c.path), c.file_name) << c.path;

  EXPECT_EQ(PathFrom("", "a"), "a");
  EXPECT_EQ(PathFrom("base", "a/b"), "base/a/b");
  EXPECT_EQ(PathFrom("base\\", "a"), "base\\a");
  EXPECT_EQ(PathFrom("base", "C:\\x"), "C:\\x");
  EXPECT_EQ(PathFrom("base", "C:x"), "C:x");  // drive-relative: not under base
  EXPECT_EQ(PathFrom("base", "\\x"), "\\x");
  EXPECT_EQ(PathFrom("C:", "x"), "C:x");
}

class Win32PackTest : public testing::Win32ScratchTest {
 protected:
  static std::string Get(const std::string& path) {
    OpenedFile opened = OpenInputFile(path);
    if (!opened.file) return "<" + opened.error + ">";
    std::string data(1 << 16, '\0');
    data.resize(opened.file->Read(data.data(), data.size()));
    return data;
  }
};

TEST_F(Win32PackTest, WalkGivesEveryNameWithItsKind) {
  ASSERT_TRUE(CreateDirectoryA("d", nullptr));
  ASSERT_TRUE(CreateDirectoryA("d/sub", nullptr));
  Put("d/plain.txt", "x");
  Put("d/hidden.txt", "x");
  SetFileAttributesA("d/hidden.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  Put("d/sub/deep.txt", "x");
  std::set<std::string> seen;
  const std::string error = ListDirectory("d", [&](const DirectoryItem& item) {
    const char* kind = item.status.kind == PathKind::kFile        ? "file"
                       : item.status.kind == PathKind::kDirectory ? "dir"
                                                                  : "other";
    seen.insert(item.name + " " + item.path + " " + kind);
  });
  EXPECT_EQ(error, "");
  EXPECT_EQ(seen, (std::set<std::string>{"hidden.txt d/hidden.txt file",
                                         "plain.txt d/plain.txt file", "sub d/sub dir"}));
  EXPECT_NE(ListDirectory("missing", [](const DirectoryItem&) {}), "");
  EXPECT_EQ(QueryPath("d").kind, PathKind::kDirectory);
  EXPECT_EQ(QueryPath("d\\sub\\deep.txt").kind, PathKind::kFile);
  const PathStatus missing = QueryPath("d/none");
  EXPECT_EQ(missing.kind, PathKind::kNone);
  EXPECT_TRUE(missing.not_found);
  EXPECT_EQ(FirstMissingAncestor("d/x/y/z.txt"), "d/x");
  EXPECT_EQ(FirstMissingAncestor("d\\sub\\z.txt"), "");
  EXPECT_TRUE(IdentifyPath("d/plain.txt").SameAs(IdentifyPath("d\\plain.txt")));
  EXPECT_FALSE(IdentifyPath("d/plain.txt").SameAs(IdentifyPath("d/hidden.txt")));
}

// A name the ANSI code page cannot hold exactly is given with "?" in place
// of what it lacks and as nothing to pack, never under a look-alike name.
TEST_F(Win32PackTest, WalkReportsNamesTheCodePageCannotHold) {
  if (GetACP() == CP_UTF8) GTEST_SKIP() << "the ANSI code page holds every name";
  ASSERT_TRUE(CreateDirectoryA("d", nullptr));
  // U+0101 (a with macron) and U+D55C (a Hangul syllable): in neither code
  // page 1252 nor 932; the first has the look-alike "a" in 1252.
  for (const wchar_t* name : {L"d\\\u0101.txt", L"d\\\uD55C.txt"}) {
    const HANDLE h =
        CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
  }
  Put("d/a.txt", "plain");
  std::vector<DirectoryItem> items;
  EXPECT_EQ(ListDirectory("d", [&](const DirectoryItem& item) { items.push_back(item); }), "");
  ASSERT_EQ(items.size(), 3u);
  int refused = 0;
  for (const DirectoryItem& item : items) {
    if (item.name == "a.txt") {
      EXPECT_EQ(item.status.kind, PathKind::kFile);
      continue;
    }
    ++refused;
    EXPECT_EQ(item.name, "?.txt");
    EXPECT_EQ(item.status.kind, PathKind::kNone);
    EXPECT_FALSE(item.status.not_found);
    EXPECT_NE(item.status.error.find("ANSI code page"), std::string::npos) << item.status.error;
  }
  EXPECT_EQ(refused, 2);
}

TEST_F(Win32PackTest, ArchivesOpenOnlyAsFiles) {
  ASSERT_TRUE(CreateDirectoryA("d", nullptr));
  Put("d/a.res", "0123456789");
  OpenedFile opened = OpenArchiveFile("d/a.res");
  ASSERT_TRUE(opened.file);
  uint64_t size = 0;
  ASSERT_TRUE(opened.file->Size(size));
  EXPECT_EQ(size, 10u);
  // Reads and seeks through the buffer; a read past the end is the end,
  // not a failure.
  char bytes[4] = {};
  ASSERT_TRUE(opened.file->Seek(6));
  EXPECT_EQ(opened.file->Read(bytes, 4), 4u);
  EXPECT_EQ(std::string(bytes, 4), "6789");
  ASSERT_TRUE(opened.file->Seek(2));
  EXPECT_EQ(opened.file->Read(bytes, 2), 2u);
  EXPECT_EQ(std::string(bytes, 2), "23");
  ASSERT_TRUE(opened.file->Seek(9));
  EXPECT_EQ(opened.file->Read(bytes, 4), 1u);
  EXPECT_FALSE(opened.file->Failed());

  EXPECT_EQ(OpenArchiveFile("d").failure, OpenFailure::kNotRegularFile);
  EXPECT_EQ(OpenArchiveFile("NUL").failure, OpenFailure::kNotRegularFile);
  const OpenedFile no_directory = OpenArchiveFile("nowhere/a.res");
  EXPECT_EQ(no_directory.failure, OpenFailure::kMissingDirectory);
  EXPECT_EQ(no_directory.directory, "nowhere");
  const OpenedFile no_file = OpenArchiveFile("d/none.res");
  EXPECT_EQ(no_file.failure, OpenFailure::kFailed);
  EXPECT_FALSE(no_file.error.empty());
}

TEST_F(Win32PackTest, ArchiveIsWrittenBesideItsTargetAndMovedOverIt) {
  ASSERT_TRUE(CreateDirectoryA("out", nullptr));
  Put("out/a.res", "old contents");
  SetFileAttributesA("out/a.res", FILE_ATTRIBUTE_READONLY);
  const ArchiveDestination destination = FindArchiveDestination("out/a.res");
  EXPECT_EQ(destination.kind, PathKind::kFile);
  EXPECT_TRUE(destination.read_only);
  {
    PendingCreation created = CreatePendingArchive(destination, ".tmp-");
    ASSERT_TRUE(created.file) << created.error;
    ASSERT_TRUE(created.file->WriteAt("new data and more", 17, 0));
    ASSERT_TRUE(created.file->WriteAt("NEW", 3, 0));
    // Written, not yet in place: a temporary name beside the target.
    int temporary = 0;
    ListDirectory("out", [&](const DirectoryItem& item) {
      temporary += item.name.starts_with(".tmp-") ? 1 : 0;
    });
    EXPECT_EQ(temporary, 1);
    EXPECT_EQ(Get("out/a.res"), "old contents");
    EXPECT_EQ(created.file->Commit(8), CommitFailure::kNone) << created.file->ErrorText();
  }
  EXPECT_EQ(Get("out/a.res"), "NEW data");
  // It stays read-only, and nothing else is left in the folder.
  EXPECT_NE(GetFileAttributesA("out/a.res") & FILE_ATTRIBUTE_READONLY, 0u);
  std::vector<std::string> names;
  ListDirectory("out", [&](const DirectoryItem& item) { names.push_back(item.name); });
  EXPECT_EQ(names, std::vector<std::string>{"a.res"});
  SetFileAttributesA("out/a.res", FILE_ATTRIBUTE_NORMAL);

  // Given up before the commit: the temporary file goes, the target stays.
  {
    PendingCreation created = CreatePendingArchive(FindArchiveDestination("out/a.res"), ".tmp-");
    ASSERT_TRUE(created.file);
    ASSERT_TRUE(created.file->WriteAt("xyz", 3, 0));
  }
  names.clear();
  ListDirectory("out", [&](const DirectoryItem& item) { names.push_back(item.name); });
  EXPECT_EQ(names, std::vector<std::string>{"a.res"});
  EXPECT_EQ(Get("out/a.res"), "NEW data");

  const ArchiveDestination fresh = FindArchiveDestination("out/new.res");
  EXPECT_EQ(fresh.kind, PathKind::kNone);
  EXPECT_EQ(fresh.directory, "out");
  EXPECT_EQ(fresh.directory_kind, PathKind::kDirectory);
  const ArchiveDestination nowhere = FindArchiveDestination("nowhere/new.res");
  EXPECT_EQ(nowhere.directory, "nowhere");
  EXPECT_EQ(nowhere.directory_kind, PathKind::kNone);
  EXPECT_EQ(FindArchiveDestination("new.res").directory, ".");
  EXPECT_EQ(FindArchiveDestination("out").kind, PathKind::kDirectory);
}

}  // namespace
}  // namespace qv
