// End to end on the built program: what an output file may be. The open
// archive, read-only files, pipes and anything reached through a symbolic
// link are never written; a link at an entry's own name is replaced, and
// so is a file with more than one name (a hard link). With
// QV_TEST_REFUSE_OPENAT2 set (child_limits.h) the same rows check the
// program's way on a kernel without openat2. Each
// row compares the output bytes, the exit code and the whole tree around
// the working folder, links included.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "archive/archive_writer.h"
#include "archive/process_archive.h"
#include "e2e_support.h"

namespace qv {
namespace {

using testing::kBanner;
using testing::MaskAddress;
using testing::ReadFile;
using testing::Report;
using testing::Result;
using testing::StatusLine;
using testing::WriteFile;
namespace fs = std::filesystem;

using Tree = std::map<std::string, std::string>;

// Everything below `root` without following links: a link shows its
// target, a directory "<dir>", a pipe "<fifo>", a file its mode and bytes.
Tree LinkAwareSnapshot(const fs::path& root) {
  Tree tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string relative = it->path().lexically_relative(root).string();
    const fs::file_status status = it->symlink_status();
    if (fs::is_symlink(status)) {
      tree[relative] = "-> " + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(status)) {
      tree[relative] = "<dir>";
    } else if (fs::is_fifo(status)) {
      tree[relative] = "<fifo>";
    } else {
      struct stat st;
      lstat(it->path().c_str(), &st);
      tree[relative] = std::to_string(st.st_mode & 0777) + ":" + ReadFile(it->path());
    }
  }
  return tree;
}

std::string Archive(const std::vector<std::pair<std::string, std::string>>& entries) {
  ArchiveWriter writer;
  for (const auto& [name, data] : entries) writer.AddFile(name, data);
  return writer.Finish();
}

std::string Regular(const std::string& data) { return std::to_string(0644) + ":" + data; }

struct SafetyCase {
  const char* what;
  // Sets up root_ (the scratch area) and work_ (the program's folder, which
  // holds s.res) beyond the archive itself.
  std::function<void(const fs::path& root, const fs::path& work)> arrange;
  std::vector<std::pair<std::string, std::string>> entries;
  std::string output;  // after the banner and the heading
  int exit_code;
  // The tree afterwards: these paths (relative to root_) change to these
  // values; "" removes one. Everything else must be as it was.
  Tree changes;
  std::string pattern = "s.res";
  // Why the row cannot be set up for the Windows build under Wine, if so.
  const char* not_under_wine = nullptr;
};

// Wine shows a Linux symbolic link to a file as the file itself, and one
// that leads nowhere not at all; only links to directories show as
// reparse points. Rows that rest on the others run on Linux only.
constexpr const char* kWineFileLinks =
    "Wine presents Linux links to files as the files themselves";

class OutputSafetyTest : public testing::ScratchTest {};

TEST_F(OutputSafetyTest, OutputsNeverReachThroughLinksOrOverProtectedFiles) {
  const auto create_error = [](const std::string& name) {
    return StatusText(name) + Report("EFCreateError", "Cannot create file " + name);
  };
  const SafetyCase cases[] = {
      {"an entry named as the archive",
       [](const fs::path&, const fs::path&) {},
       {{"first.txt", "1"}, {"s.res", "overwritten"}, {"late.txt", "2"}},
       StatusLine("first.txt", "Ok") + create_error("s.res"),
       1,
       {{"work/first.txt", Regular("1")}}},
      {"a hard link to the archive",
       [](const fs::path&, const fs::path& work) {
         fs::create_hard_link(work / "s.res", work / "h.res");
       },
       {{"h.res", "overwritten"}},
       create_error("h.res"),
       1,
       {}},
      {"a symbolic link to the archive at an entry's name is replaced",
       [](const fs::path&, const fs::path& work) { fs::create_symlink("s.res", work / "l.res"); },
       {{"l.res", "new"}},
       StatusLine("l.res", "Ok"),
       0,
       {{"work/l.res", Regular("new")}},
       "s.res",
       kWineFileLinks},
      {"a read-only file",
       [](const fs::path&, const fs::path& work) {
         WriteFile(work / "ro.txt", "keep");
         chmod((work / "ro.txt").c_str(), 0444);
       },
       {{"ro.txt", "new"}, {"late.txt", "2"}},
       create_error("ro.txt"),
       1,
       {}},
      {"a read-only hard link to a file outside",
       [](const fs::path& root, const fs::path& work) {
         WriteFile(root / "victim.txt", "keep");
         chmod((root / "victim.txt").c_str(), 0444);
         fs::create_hard_link(root / "victim.txt", work / "ro.txt");
       },
       {{"ro.txt", "new"}},
       create_error("ro.txt"),
       1,
       {}},
      {"a hard link to a file outside is replaced, never written through",
       [](const fs::path& root, const fs::path& work) {
         WriteFile(root / "precious.txt", "precious");
         fs::create_hard_link(root / "precious.txt", work / "h.txt");
       },
       {{"h.txt", "new"}},
       StatusLine("h.txt", "Ok"),
       0,
       {{"work/h.txt", Regular("new")}}},
      {"a hard link keeps its permission bits in the new file; a second name inside too",
       [](const fs::path& root, const fs::path& work) {
         WriteFile(root / "precious.txt", "precious");
         chmod((root / "precious.txt").c_str(), 0640);
         fs::create_hard_link(root / "precious.txt", work / "h.txt");
         fs::create_hard_link(root / "precious.txt", work / "twin.txt");
       },
       {{"h.txt", "new"}},
       StatusLine("h.txt", "Ok"),
       0,
       {{"work/h.txt", std::to_string(0640) + ":new"}},
       "s.res",
       "Wine gives a new file the permission bits of the umask"},
      {"links at entries' names: to outside, to /dev/null, dangling",
       [](const fs::path& root, const fs::path& work) {
         WriteFile(root / "victim.txt", "keep");
         fs::create_symlink("../victim.txt", work / "a.txt");
         fs::create_symlink("/dev/null", work / "n.txt");
         fs::create_symlink("nowhere/x", work / "d.txt");
       },
       {{"a.txt", "A"}, {"n.txt", "N"}, {"d.txt", "D"}},
       StatusLine("a.txt", "Ok") + StatusLine("n.txt", "Ok") + StatusLine("d.txt", "Ok"),
       0,
       {{"work/a.txt", Regular("A")}, {"work/n.txt", Regular("N")}, {"work/d.txt", Regular("D")}},
       "s.res",
       kWineFileLinks},
      {"links among the directories: to outside, to inside, dangling",
       [](const fs::path& root, const fs::path& work) {
         fs::create_directories(root / "victimdir");
         fs::create_directories(work / "real");
         fs::create_directory_symlink("../victimdir", work / "sub");
         fs::create_directory_symlink("real", work / "in");
         fs::create_symlink("nowhere", work / "gone");
         fs::create_directory_symlink("../../victimdir", work / "real" / "deep");
       },
       {{"sub\\b.txt", "x"},
        {"in\\new\\c.txt", "x"},
        {"gone\\d.txt", "x"},
        {"real\\deep\\e.txt", "x"},
        {"real\\ok.txt", "fine"}},
       StatusLine("sub\\b.txt", "Error") + StatusLine("in\\new\\c.txt", "Error") +
           StatusLine("gone\\d.txt", "Error") + StatusLine("real\\deep\\e.txt", "Error") +
           StatusLine("real\\ok.txt", "Ok"),
       0,
       {{"work/real/ok.txt", Regular("fine")}},
       "s.res",
       kWineFileLinks},
      {"a link as an entry's last directory, to a directory inside",
       [](const fs::path&, const fs::path& work) {
         fs::create_directories(work / "real");
         fs::create_directory_symlink("real", work / "in");
       },
       {{"in\\c.txt", "x"}, {"real\\ok.txt", "fine"}},
       StatusLine("in\\c.txt", "Error") + StatusLine("real\\ok.txt", "Ok"),
       0,
       {{"work/real/ok.txt", Regular("fine")}}},
      {"links among the directories, as Windows shows them: to outside, to inside",
       [](const fs::path& root, const fs::path& work) {
         fs::create_directories(root / "victimdir");
         fs::create_directories(work / "real");
         fs::create_directory_symlink("../victimdir", work / "sub");
         fs::create_directory_symlink("real", work / "in");
         fs::create_directory_symlink("../../victimdir", work / "real" / "deep");
       },
       {{"sub\\b.txt", "x"},
        {"in\\new\\c.txt", "x"},
        {"real\\deep\\e.txt", "x"},
        {"real\\ok.txt", "fine"}},
       StatusLine("sub\\b.txt", "Error") + StatusLine("in\\new\\c.txt", "Error") +
           StatusLine("real\\deep\\e.txt", "Error") + StatusLine("real\\ok.txt", "Ok"),
       0,
       {{"work/real/ok.txt", Regular("fine")}}},
      {"a pipe at an entry's name is never opened",
       [](const fs::path&, const fs::path& work) { mkfifo((work / "p.bin").c_str(), 0644); },
       {{"p.bin", "data"}},
       create_error("p.bin"),
       1,
       {},
       "s.res",
       "a pipe in a folder is a Linux thing"},
      {"archives that make a later archive and an earlier one",
       [](const fs::path&, const fs::path&) {},
       {{"t.res", Archive({{"t.txt", "from t"}})}, {"a.res", Archive({{"a.txt", "from a"}})}},
       StatusLine("t.res", "Ok") + StatusLine("a.res", "Ok") + "Processing t.res\r\n\r\n" +
           StatusLine("t.txt", "Ok"),
       0,
       {{"work/t.res", Regular(Archive({{"t.txt", "from t"}}))},
        {"work/a.res", Regular(Archive({{"a.txt", "from a"}}))},
        {"work/t.txt", Regular("from t")}},
       "*.res"},
  };
  const mode_t old_mask = umask(022);
  for (const SafetyCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (testing::UnderWine() && c.not_under_wine != nullptr) continue;
    fs::remove_all(root_);
    fs::create_directories(work_);
    WriteFile(work_ / "s.res", Archive(c.entries));
    c.arrange(root_, work_);
    Tree expected = LinkAwareSnapshot(root_);
    for (const auto& [path, value] : c.changes) {
      if (value.empty()) {
        expected.erase(path);
      } else {
        expected[path] = value;
      }
    }
    const Result r = Run({c.pattern});
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(MaskAddress(r.output), kBanner + "Processing s.res\r\n\r\n" + c.output);
    EXPECT_EQ(LinkAwareSnapshot(root_), expected);
  }
  umask(old_mask);
}

// The current directory's own name is never taken apart: a "\" in it is
// just a byte of it, and a folder that is gone gets EFCreateError.
TEST_F(OutputSafetyTest, CurrentDirectoryNameIsNeverReinterpreted) {
  if (testing::UnderWine()) {
    GTEST_SKIP() << "a Windows folder name holds no \"\\\" and a current folder cannot be removed";
  }
  const fs::path odd = work_ / "we\\ird";
  fs::create_directories(odd);
  WriteFile(odd / "s.res", Archive({{"gfx\\a.txt", "A"}}));
  work_ = odd;
  const Result r = Run({"s.res"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, kBanner + "Processing s.res\r\n\r\n" + StatusLine("gfx\\a.txt", "Ok"));
  EXPECT_EQ(ReadFile(odd / "gfx" / "a.txt"), "A");
  EXPECT_FALSE(fs::exists(root_ / "work" / "we"));

  // A folder removed before the run: the archive is reached by its full
  // path, and the first output cannot be created in it.
  const fs::path archive = root_ / "t.res";
  WriteFile(archive, Archive({{"gfx\\b.txt", "B"}, {"c.txt", "C"}}));
  fs::create_directories(root_ / "gone");
  const Result gone = Run({"-c", "cd \"$2\" && rmdir \"$2\" && exec \"$0\" \"$1\"", QV_BINARY,
                           archive.string(), (root_ / "gone").string()},
                          -1, "/bin/sh");
  EXPECT_EQ(gone.exit_code, 1);
  EXPECT_EQ(MaskAddress(gone.output), kBanner + "Processing t.res\r\n\r\n" +
                                          StatusText("gfx\\b.txt") +
                                          Report("EFCreateError", "Cannot create file gfx\\b.txt"));
  EXPECT_FALSE(fs::exists(root_ / "gfx"));
  EXPECT_FALSE(fs::exists("/gfx"));
}

// A name of 80,000 levels costs memory and time in proportion to its
// length: here under a 512 MiB address-space limit (not with the
// sanitizers, which reserve far more address space up front).
TEST_F(OutputSafetyTest, VeryDeepNameStaysLinear) {
  if (testing::UnderWine()) GTEST_SKIP() << "Wine cannot start under a 512 MiB address-space limit";
  std::string name;
  for (int i = 0; i < 80000; ++i) name += "d\\";
  name += "f.txt";
  WriteFile(work_ / "deep.res", Archive({{name, "x"}}));
#if defined(__SANITIZE_ADDRESS__)
  const std::string limit = "";
#else
  const std::string limit = "ulimit -v 524288 && ";
#endif
  const Result r = Run({"-c", limit + "exec \"$0\" deep.res", QV_BINARY}, -1, "/bin/sh");
  // The directories that the system can reach are made; the file cannot be.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(MaskAddress(r.output), kBanner + "Processing deep.res\r\n\r\n" + StatusText(name) +
                                       Report("EFCreateError", "Cannot create file " + name));
  EXPECT_TRUE(fs::is_directory(work_ / "d" / "d" / "d"));
}

}  // namespace
}  // namespace qv
