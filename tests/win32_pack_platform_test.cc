// The packer's Win32 backend on the real Win32 calls (run under Wine by the
// test command): path text, the directory walk and the names it gives, the
// archive's destination and its temporary file, opening archives.
// The files read are the unpacker's InputFile: its header comes before
// <windows.h>, whose macros would rename its methods.
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/pack_platform.h"
#include "platform/win32/win32_pack_platform.h"
#include "win32_scratch.h"

namespace qv {
namespace {

const Win32PackFiles files;
Win32ArchiveOutput output;

// Options that name temporary files ".tmp-1", ".tmp-2", ...
PendingArchiveOptions TempOptions(bool replace_read_only) {
  PendingArchiveOptions options;
  options.temp_name = [n = 0]() mutable { return ".tmp-" + std::to_string(++n); };
  options.replace_read_only = replace_read_only;
  return options;
}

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
  for (const Case& c : cases) EXPECT_EQ(files.PathFileName(c.path), c.file_name) << c.path;

  // Every separator of the result is "\", as Windows users read paths.
  EXPECT_EQ(files.PathFrom("", "a"), "a");
  EXPECT_EQ(files.PathFrom("", "a/b/"), "a\\b\\");
  EXPECT_EQ(files.PathFrom("base", "a/b"), "base\\a\\b");
  EXPECT_EQ(files.PathFrom("base/x", "a"), "base\\x\\a");
  EXPECT_EQ(files.PathFrom("base\\", "a"), "base\\a");
  EXPECT_EQ(files.PathFrom("base", "C:\\x"), "C:\\x");
  EXPECT_EQ(files.PathFrom("base", "C:x"), "C:x");  // drive-relative: not under base
  EXPECT_EQ(files.PathFrom("base", "\\x"), "\\x");
  EXPECT_EQ(files.PathFrom("base", "C:/x/y"), "C:\\x\\y");
  EXPECT_EQ(files.PathFrom("C:", "x"), "C:x");

  EXPECT_EQ(files.ParentDirectory("a"), "");
  EXPECT_EQ(files.ParentDirectory("out/a.res"), "out");
  EXPECT_EQ(files.ParentDirectory("out\\sub/a.res"), "out\\sub");
  EXPECT_EQ(files.ParentDirectory("C:\\a.res"), "C:\\");
  EXPECT_EQ(files.ParentDirectory("C:a.res"), "C:");
  EXPECT_EQ(files.ParentDirectory("\\\\srv\\share\\a.res"), "\\\\srv\\share\\");
}

class Win32PackTest : public testing::Win32ScratchTest {
 protected:
  static std::string Get(const std::string& path) {
    OpenedFile opened = files.OpenInputFile(path);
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
  const std::string error = files.ListDirectory("d", [&](const DirectoryItem& item) {
    const char* kind = item.status.kind == PathKind::kFile        ? "file"
                       : item.status.kind == PathKind::kDirectory ? "dir"
                                                                  : "other";
    seen.insert(item.name + " " + item.path + " " + kind);
  });
  EXPECT_EQ(error, "");
  EXPECT_EQ(seen, (std::set<std::string>{"hidden.txt d\\hidden.txt file",
                                         "plain.txt d\\plain.txt file", "sub d\\sub dir"}));
  EXPECT_NE(files.ListDirectory("missing", [](const DirectoryItem&) {}), "");
  EXPECT_EQ(files.QueryPath("d").kind, PathKind::kDirectory);
  EXPECT_EQ(files.QueryPath("d\\sub\\deep.txt").kind, PathKind::kFile);
  const PathStatus missing = files.QueryPath("d/none");
  EXPECT_EQ(missing.kind, PathKind::kNone);
  EXPECT_TRUE(missing.not_found);
  EXPECT_EQ(files.FirstMissingAncestor("d/x/y/z.txt"), "d/x");
  EXPECT_EQ(files.FirstMissingAncestor("d\\sub\\z.txt"), "");
  EXPECT_TRUE(files.IdentifyPath("d/plain.txt").SameAs(files.IdentifyPath("d\\plain.txt")));
  EXPECT_FALSE(files.IdentifyPath("d/plain.txt").SameAs(files.IdentifyPath("d/hidden.txt")));
}

// A name the ANSI code page cannot hold exactly is given with "<U+XXXX>" in
// place of each character it lacks, so that it tells which file it is, and
// as nothing to pack, never under a look-alike name.
TEST_F(Win32PackTest, WalkReportsNamesTheCodePageCannotHold) {
  if (GetACP() == CP_UTF8) GTEST_SKIP() << "the ANSI code page holds every name";
  ASSERT_TRUE(CreateDirectoryA("d", nullptr));
  // U+0101 (a with macron), U+D55C (a Hangul syllable) and U+1F600 (a
  // surrogate pair): in neither code page 1252 nor 932; the first has the
  // look-alike "a" in 1252. A folder of such a name is not looked into by
  // it, but the files below it are counted, since they are left out with it.
  ASSERT_TRUE(CreateDirectoryW(L"d\\\uD55C", nullptr));
  ASSERT_TRUE(CreateDirectoryW(L"d\\\uD55C\\sub", nullptr));
  for (const wchar_t* name : {L"d\\x\u0101.txt", L"d\\\uD55C.txt", L"d\\\U0001F600x\uD55C",
                              L"d\\\uD55C\\1.txt", L"d\\\uD55C\\2.txt",
                              L"d\\\uD55C\\sub\\3.txt"}) {
    const HANDLE h =
        CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
  }
  Put("d/a.txt", "plain");
  std::vector<DirectoryItem> items;
  EXPECT_EQ(files.ListDirectory("d", [&](const DirectoryItem& item) { items.push_back(item); }), "");
  ASSERT_EQ(items.size(), 5u);
  std::set<std::string> refused;
  for (const DirectoryItem& item : items) {
    if (item.name == "a.txt") {
      EXPECT_EQ(item.status.kind, PathKind::kFile);
      continue;
    }
    refused.insert(item.name);
    EXPECT_EQ(item.path, "d\\" + item.name);
    EXPECT_EQ(item.status.files_below, item.name == "<U+D55C>" ? 3u : 0u) << item.name;
    EXPECT_EQ(item.status.kind, PathKind::kNone);
    EXPECT_FALSE(item.status.not_found);
    EXPECT_TRUE(item.status.name_outside_code_page);
    EXPECT_EQ(item.status.code_page, GetACP());
  }
  EXPECT_EQ(refused, (std::set<std::string>{"<U+D55C>", "x<U+0101>.txt", "<U+D55C>.txt",
                                            "<U+1F600>x<U+D55C>"}));
}

TEST_F(Win32PackTest, ArchivesOpenOnlyAsFiles) {
  ASSERT_TRUE(CreateDirectoryA("d", nullptr));
  Put("d/a.res", "0123456789");
  OpenedFile opened = files.OpenArchiveFile("d/a.res");
  ASSERT_TRUE(opened.file);
  // Reads and seeks through the buffer; a read past the end is the end,
  // not a failure. Asking the size keeps the read position; reading at a
  // place keeps it too.
  char bytes[4] = {};
  opened.file->Seek(6);
  EXPECT_EQ(opened.file->Size(), 10u);
  EXPECT_FALSE(opened.file->Failed());
  EXPECT_EQ(opened.file->Read(bytes, 4), 4u);
  EXPECT_EQ(std::string(bytes, 4), "6789");
  opened.file->Seek(2);
  ASSERT_TRUE(opened.file->CanReadAt());
  EXPECT_EQ(opened.file->ReadAt(bytes, 4, 7), 3u);
  EXPECT_EQ(std::string(bytes, 3), "789");
  EXPECT_EQ(opened.file->Read(bytes, 2), 2u);
  EXPECT_EQ(std::string(bytes, 2), "23");
  opened.file->Seek(9);
  EXPECT_EQ(opened.file->Read(bytes, 4), 1u);
  EXPECT_FALSE(opened.file->Failed());
  // The file the unpacker's output checks refuse to write over.
  const FileIdentity identity = opened.file->Identity();
  EXPECT_TRUE(identity.known);
  EXPECT_TRUE(identity.SameAs(files.IdentifyPath("d/a.res")));

  EXPECT_EQ(files.OpenArchiveFile("d").failure, OpenFailure::kNotRegularFile);
  EXPECT_EQ(files.OpenArchiveFile("NUL").failure, OpenFailure::kNotRegularFile);
  for (const char* missing : {"nowhere/a.res", "d/none.res"}) {
    const OpenedFile no_file = files.OpenArchiveFile(missing);
    EXPECT_EQ(no_file.failure, OpenFailure::kFailed) << missing;
    EXPECT_TRUE(no_file.not_found) << missing;
    EXPECT_FALSE(no_file.error.empty()) << missing;
  }
}

TEST_F(Win32PackTest, ArchiveIsWrittenBesideItsTargetAndMovedOverIt) {
  ASSERT_TRUE(CreateDirectoryA("out", nullptr));
  Put("out/a.res", "old contents");
  SetFileAttributesA("out/a.res", FILE_ATTRIBUTE_READONLY);
  const ArchiveDestination destination = output.FindArchiveDestination("out/a.res");
  EXPECT_EQ(destination.kind, PathKind::kFile);
  EXPECT_TRUE(destination.read_only);
  {
    PendingCreation created = output.CreatePendingArchive(destination, TempOptions(true));
    ASSERT_TRUE(created.file) << created.error;
    ASSERT_TRUE(created.file->WriteAt("new data and more", 17, 0));
    ASSERT_TRUE(created.file->WriteAt("NEW", 3, 0));
    // Written, not yet in place: a temporary name beside the target.
    int temporary = 0;
    files.ListDirectory("out", [&](const DirectoryItem& item) {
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
  files.ListDirectory("out", [&](const DirectoryItem& item) { names.push_back(item.name); });
  EXPECT_EQ(names, std::vector<std::string>{"a.res"});
  SetFileAttributesA("out/a.res", FILE_ATTRIBUTE_NORMAL);

  // Given up before the commit: the temporary file goes, the target stays.
  {
    PendingCreation created =
        output.CreatePendingArchive(output.FindArchiveDestination("out/a.res"), TempOptions(false));
    ASSERT_TRUE(created.file);
    ASSERT_TRUE(created.file->WriteAt("xyz", 3, 0));
  }
  names.clear();
  files.ListDirectory("out", [&](const DirectoryItem& item) { names.push_back(item.name); });
  EXPECT_EQ(names, std::vector<std::string>{"a.res"});
  EXPECT_EQ(Get("out/a.res"), "NEW data");

  EXPECT_EQ(output.FindArchiveDestination("out/new.res").kind, PathKind::kNone);
  EXPECT_EQ(output.FindArchiveDestination("nowhere/new.res").kind, PathKind::kNone);
  EXPECT_EQ(output.FindArchiveDestination("out").kind, PathKind::kDirectory);
}

// An old archive's bytes copied into the new one: a range larger than one
// piece of the copy, at another offset, then the move over the old file
// once it is closed; a source that ends early is a failure to read.
TEST_F(Win32PackTest, RangesOfAnOpenArchiveAreCopiedIntoTheNewOne) {
  std::string old_bytes(9 << 20, '\0');
  for (size_t i = 0; i < old_bytes.size(); ++i) old_bytes[i] = static_cast<char>(i * 7 + i / 251);
  Put("a.res", old_bytes);
  PendingCreation created =
      output.CreatePendingArchive(output.FindArchiveDestination("a.res"), TempOptions(false));
  ASSERT_TRUE(created.file) << created.error;
  {
    OpenedFile old = files.OpenArchiveFile("a.res");
    ASSERT_TRUE(old.file);
    ASSERT_TRUE(created.file->WriteAt("head", 4, 0));
    const uint64_t count = old_bytes.size() - 100;
    EXPECT_EQ(created.file->CopyFrom(*old.file, 100, count, 4), CopyFailure::kNone)
        << created.file->ErrorText();
    EXPECT_EQ(created.file->CopyFrom(*old.file, old_bytes.size() - 10, 20, 4 + count + 16),
              CopyFailure::kRead);
  }
  const uint64_t size = 4 + old_bytes.size() - 100;
  EXPECT_EQ(created.file->Commit(size), CommitFailure::kNone) << created.file->ErrorText();
  OpenedFile result = files.OpenArchiveFile("a.res");
  ASSERT_TRUE(result.file);
  std::string bytes(static_cast<size_t>(size), '\0');
  ASSERT_EQ(result.file->Read(bytes.data(), bytes.size()), bytes.size());
  EXPECT_TRUE(bytes == "head" + old_bytes.substr(100));
}

}  // namespace
}  // namespace qv
