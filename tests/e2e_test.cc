// End to end: the built program in a scratch directory, with stdout bytes,
// exit code and the resulting tree compared.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive/archive_writer.h"
#include "e2e_support.h"
#include "flushed_stream.h"
#include "test_data.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

using testing::kBanner;
using testing::MaskAddress;
using testing::ReadFile;
using testing::Result;
using testing::StatusLine;
using testing::WriteFile;
using testing::ChildResult;
using testing::RunChild;

// Every regular file below `root`, relative path to contents.
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) tree[fs::relative(entry.path(), root).string()] =
        ReadFile(entry.path());
  }
  return tree;
}

class EndToEndTest : public testing::ScratchTest {
 protected:
  // Runs the program with stdout on the file at `stdout_path`.
  Result RunWithOutputTo(const std::vector<std::string>& parameters, const char* stdout_path) {
    const int out = open(stdout_path, O_WRONLY | O_CLOEXEC);
    EXPECT_GE(out, 0) << stdout_path;
    const Result result = Run(parameters, out);
    close(out);
    return result;
  }
};

std::string SmallArchive(const std::string& tag) {
  ArchiveWriter writer;
  writer.AddFile(tag + ".txt", "contents of " + tag);
  return writer.Finish();
}

TEST_F(EndToEndTest, NoParametersPrintsUsage) {
  const Result r = Run({});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, kBanner + "Usage : quenvadrix <resource_file> [<filemask> ...]\r\n");
}

TEST_F(EndToEndTest, NothingMatches) {
  fs::create_directories(work_ / "sub");
  WriteFile(work_ / "fifo-free.txt", "x");
  for (const std::string parameter : {"*.res", "missing\\%s.res", "sub", "sub/", "nodir/*.res",
                                        ""}) {
    SCOPED_TRACE(parameter);
    const Result r = Run({parameter});
    EXPECT_EQ(r.exit_code, 0);
    if (testing::UnderWine() && parameter.empty()) {
      // On Windows an empty parameter reaches the program as an empty pair
      // of quotes, which makes no parameter.
      EXPECT_EQ(r.output, kBanner + "Usage : quenvadrix <resource_file> [<filemask> ...]\r\n");
      continue;
    }
    EXPECT_EQ(r.output, kBanner + "File " + parameter + " not found\r\n");
  }
}

TEST_F(EndToEndTest, ExtractsATree) {
  ArchiveWriter writer;
  std::string big(300000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * i % 251);
  writer.AddFile("readme.txt", "hello\r\n");
  writer.AddFile("gfx\\ui\\button.png", big);
  writer.AddFile("gfx\\ui\\empty.dat", "");
  writer.AddFile("scripts\\a b\\caf\xE9.lua", std::string(5000, 's'));
  WriteFile(work_ / "data.res", writer.Finish());
  const Result r = Run({"data.res"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, kBanner + "Processing data.res\r\n\r\n" + StatusLine("readme.txt", "Ok") +
                          StatusLine("gfx\\ui\\button.png", "Ok") +
                          StatusLine("gfx\\ui\\empty.dat", "Ok") +
                          StatusLine("scripts\\a b\\caf\xE9.lua", "Ok"));
  const auto tree = Tree(work_);
  EXPECT_EQ(tree.size(), 5u);
  EXPECT_EQ(tree.at("readme.txt"), "hello\r\n");
  EXPECT_EQ(tree.at("gfx/ui/button.png"), big);
  EXPECT_EQ(tree.at("gfx/ui/empty.dat"), "");
  // Wine keeps names in UTF-8 on Linux: code page 1252's 0xE9 is U+00E9.
  EXPECT_EQ(tree.at(testing::UnderWine() ? "scripts/a b/caf\xC3\xA9.lua" : "scripts/a b/caf\xE9.lua"),
            std::string(5000, 's'));
}

// A long entry written in pieces, as the packer writes every file, goes to
// both threads a piece each; a damaged copy fails, as with zlib alone.
TEST_F(EndToEndTest, LongEntryInPieces) {
  std::string data;
  for (uint32_t piece = 0; piece < 8; ++piece) {
    data += testing::Text(1 << 19, piece) + testing::Noise(1 << 19);
  }
  const std::string stream = testing::Flushed(data, 6, Z_FULL_FLUSH, 1 << 20);
  ASSERT_GE(stream.size(), 4u << 20);  // long enough to be split
  std::string damaged = stream;
  damaged[stream.size() * 3 / 4] ^= 0x5A;
  ArchiveWriter writer;
  writer.AddRaw("pieces.bin", static_cast<uint32_t>(data.size()), stream);
  writer.AddRaw("damaged.bin", static_cast<uint32_t>(data.size()), damaged);
  WriteFile(work_ / "long.res", writer.Finish());
  const Result r = Run({"long.res"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, kBanner + "Processing long.res\r\n\r\n" + StatusLine("pieces.bin", "Ok") +
                          StatusLine("damaged.bin", "Error"));
  EXPECT_TRUE(Tree(work_).at("pieces.bin") == data);
}

TEST_F(EndToEndTest, HiddenFilesTwoArchivesAndOrder) {
  WriteFile(work_ / "b.res", SmallArchive("b"));
  WriteFile(work_ / ".hidden.res", SmallArchive("h"));
  WriteFile(work_ / "a.res", SmallArchive("a"));
  fs::create_directories(work_ / "dir.res");
  const Result r = Run({"*.res"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, kBanner + "Processing .hidden.res\r\n\r\n" + StatusLine("h.txt", "Ok") +
                          "Processing a.res\r\n\r\n" + StatusLine("a.txt", "Ok") +
                          "Processing b.res\r\n\r\n" + StatusLine("b.txt", "Ok"));
  EXPECT_EQ(ReadFile(work_ / "a.txt"), "contents of a");
}

TEST_F(EndToEndTest, PatternWithDirectoryPart) {
  fs::create_directories(work_ / "sub");
  WriteFile(work_ / "sub" / "x.res", SmallArchive("x"));
  WriteFile(work_ / "sub" / "y.dat", SmallArchive("y"));
  const Result r = Run({testing::ProgramPath("sub/?.r*")});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, kBanner + "Processing x.res\r\n\r\n" + StatusLine("x.txt", "Ok"));
  EXPECT_EQ(ReadFile(work_ / "x.txt"), "contents of x");  // below the current directory
}

TEST_F(EndToEndTest, InvalidArchivesKeepExitCodeZero) {
  WriteFile(work_ / "a.res", "too short");
  WriteFile(work_ / "b.res", SmallArchive("b") + "!");
  const Result r = Run({"*.res"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, kBanner + "Processing a.res\r\n\r\nUnknown file format\r\n" +
                          "Processing b.res\r\n\r\nInvalid file format\r\n");
}

TEST_F(EndToEndTest, ArchiveThatCannotBeOpened) {
  // Root may read any ordinary file, but not a write-only kernel setting.
  const char* path = "/proc/sys/vm/compact_memory";
  const int fd = open(path, O_RDONLY);
  if (fd >= 0 || access(path, F_OK) != 0) {
    if (fd >= 0) close(fd);
    GTEST_SKIP() << "no unreadable regular file available here";
  }
  const std::string parameter = testing::ProgramPath(path);
  const Result r = Run({parameter});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(MaskAddress(r.output), kBanner + testing::Report("EFOpenError",
                                                             "Cannot open file " + parameter));
}

TEST_F(EndToEndTest, OutputThatCannotBeCreated) {
  ArchiveWriter writer;
  writer.AddFile("first.txt", "1");
  writer.AddFile("blocked.txt", "2");
  writer.AddFile("last.txt", "3");
  WriteFile(work_ / "d.res", writer.Finish());
  fs::create_directories(work_ / "blocked.txt");
  const Result r = Run({"d.res"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(MaskAddress(r.output),
            kBanner + "Processing d.res\r\n\r\n" + StatusLine("first.txt", "Ok") +
                "blocked.txt" + std::string(61, ' ') +
                testing::Report("EFCreateError", "Cannot create file blocked.txt"));
  EXPECT_EQ(ReadFile(work_ / "first.txt"), "1");
  EXPECT_FALSE(fs::exists(work_ / "last.txt"));
}

TEST_F(EndToEndTest, StdoutToDevFull) {
  WriteFile(work_ / "d.res", SmallArchive("d"));
  const std::vector<std::vector<std::string>> runs = {{"d.res"}, {}};
  // Every write fails, the report's too: the exit code tells, and nothing
  // goes to standard error instead.
  for (const auto& parameters : runs) {
    SCOPED_TRACE(parameters.empty() ? "no parameters" : parameters[0]);
    const Result r = RunWithOutputTo(parameters, "/dev/full");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.errors, "");
  }
  if (testing::UnderWine()) return;  // the room in a pipe below is Linux's
  // A pipe left with room for the report and not for the banner, which every
  // first write begins with: that write fails and the report, alone, arrives.
  // A non-blocking write of at most PIPE_BUF bytes is all or nothing.
  const std::string report = testing::Report("EInOutError", "I/O error " + std::to_string(EAGAIN));
  ASSERT_LT(report.size(), kBanner.size());
  for (const auto& parameters : runs) {
    SCOPED_TRACE(parameters.empty() ? "no parameters" : parameters[0]);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    const int capacity = fcntl(ends[1], F_GETPIPE_SZ);
    ASSERT_GT(capacity, static_cast<int>(report.size()));
    ASSERT_EQ(fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
    const std::string fill(static_cast<size_t>(capacity) - report.size(), 'f');
    ASSERT_EQ(write(ends[1], fill.data(), fill.size()), static_cast<ssize_t>(fill.size()));
    const Result r = Run(parameters, ends[1]);
    close(ends[1]);
    std::string arrived;
    char buffer[4096];
    for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) {
      arrived.append(buffer, static_cast<size_t>(got));
    }
    close(ends[0]);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.errors, "");
    ASSERT_GE(arrived.size(), fill.size());
    EXPECT_EQ(arrived.substr(0, fill.size()), fill);
    EXPECT_EQ(MaskAddress(arrived.substr(fill.size())), report);
  }
}

TEST_F(EndToEndTest, UnsafeNamesWriteNothingOutside) {
  fs::create_directories(work_ / "inner");
  std::string absolute = root_.string();
  absolute += "/escape4.txt";
  const std::vector<std::string> names = {
      "..\\escape1.txt", "a\\..\\..\\escape2.txt", "\\escape3.txt", absolute,
      "a/../../escape5.txt", "C:\\escape6.txt", "..", "a\\b\\..\\..\\..\\e7"};
  ArchiveWriter writer;
  std::string expected = kBanner + "Processing evil.res\r\n\r\n";
  for (const std::string& name : names) {
    writer.AddFile(name, "evil");
    expected += StatusLine(name, "Error");
  }
  writer.AddFile("safe\\ok.txt", "fine");
  expected += StatusLine("safe\\ok.txt", "Ok");
  WriteFile(work_ / "inner" / "evil.res", writer.Finish());
  // Run from inner/ so that one level up is still inside the scratch area.
  work_ = work_ / "inner";
  const Result r = Run({"evil.res"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, expected);
  const auto tree = Tree(root_);
  std::vector<std::string> files;
  for (const auto& [path, data] : tree) files.push_back(path);
  EXPECT_EQ(files, (std::vector<std::string>{"work/inner/evil.res", "work/inner/safe/ok.txt"}));
}

TEST_F(EndToEndTest, NamesWin32WouldRewriteMakeNothing) {
  // Every component counts: a trailing dot or blank, a device name, a byte
  // Win32 gives a meaning of its own. Windows refuses each whole name before
  // any of its folders is made; Linux keeps them as named.
  const std::vector<std::string> names = {"deep5\\yCcAB.", "p\\CON\\y.txt", "k\\q?.txt",
                                          "t\\trail \\x.txt", "n\\nul.tar.gz", "s\\a<b>.txt",
                                          "c\\ctl\x1b[31mred.txt"};
  ArchiveWriter writer;
  for (const std::string& name : names) writer.AddFile(name, "data");
  writer.AddFile("ok\\fine.txt", "fine");
  WriteFile(work_ / "names.res", writer.Finish());
  const Result r = Run({"names.res"});
  EXPECT_EQ(r.exit_code, 0);
  std::string expected = kBanner + "Processing names.res\r\n\r\n";
  for (std::string name : names) {
    for (char& c : name) {
      if (static_cast<unsigned char>(c) < 32) c = '?';
    }
    expected += StatusLine(name, testing::UnderWine() ? "Error" : "Ok");
  }
  expected += StatusLine("ok\\fine.txt", "Ok");
  EXPECT_EQ(r.output, expected);
  std::map<std::string, std::string> want = {{"names.res", ReadFile(work_ / "names.res")},
                                             {"ok/fine.txt", "fine"}};
  if (!testing::UnderWine()) {
    for (std::string name : names) {
      std::replace(name.begin(), name.end(), '\\', '/');
      want[name] = "data";
    }
  }
  EXPECT_EQ(Tree(work_), want);
  if (testing::UnderWine()) {
    for (const char* folder : {"deep5", "p", "k", "t", "n", "s", "c"}) {
      EXPECT_FALSE(fs::exists(work_ / folder)) << folder << " was made for a refused name";
    }
  }
}

TEST_F(EndToEndTest, ArchivePathWithSlashesAndMixedSeparators) {
  // The directory part of the archive's path ends at its last separator:
  // "/" on both systems, "\" too on Windows, which takes either in a path.
  fs::create_directories(root_ / "mods" / "data dir");
  WriteFile(root_ / "mods" / "data dir" / "a.res", SmallArchive("a"));
  WriteFile(root_ / "m2.res", SmallArchive("m"));
  struct Case {
    std::string parameter;
    std::string heading;  // the name found; empty when Linux finds nothing
    bool linux_finds;
  };
  const std::string absolute = (root_ / "mods" / "data dir").string();
  const Case cases[] = {
      {"../m2.res", "m2.res", true},
      {"../mods/data dir/a.*", "a.res", true},
      {"..\\mods/data dir\\a.res", "a.res", false},
      {"../mods\\data dir/*.res", "a.res", false},
      {testing::UnderWine() ? "Z:" + absolute + "/a.res" : absolute + "/a.res", "a.res", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameter);
    const Result r = Run({c.parameter});
    EXPECT_EQ(r.exit_code, 0);
    if (testing::UnderWine() || c.linux_finds) {
      const std::string tag = c.heading.substr(0, 1);
      EXPECT_EQ(r.output, kBanner + "Processing " + c.heading + "\r\n\r\n" +
                              StatusLine(tag + ".txt", "Ok"));
      EXPECT_EQ(ReadFile(work_ / (tag + ".txt")), "contents of " + tag);
    } else {
      EXPECT_EQ(r.output, kBanner + "File " + c.parameter + " not found\r\n");
    }
  }
}

// Sets Windows attributes ("+h", "+s") on a file of the program's current
// directory, through Wine's own attrib.
void SetWindowsAttribute(const fs::path& directory, const std::string& name,
                         const std::string& flag) {
  const ChildResult set =
      RunChild({std::getenv("QV_TEST_WINE"), "attrib", flag, name}, directory);
  ASSERT_EQ(set.exit_code, 0) << set.out << set.err;
}

TEST_F(EndToEndTest, HiddenOrSystemOutputFileIsNotReplaced) {
  if (!testing::UnderWine()) GTEST_SKIP() << "hidden and system files are Windows's";
  for (const std::string flag : {"+h", "+s"}) {
    SCOPED_TRACE(flag);
    fs::remove_all(work_);
    fs::create_directories(work_);
    ArchiveWriter writer;
    writer.AddFile("first.txt", "1");
    writer.AddFile("kept.txt", "new");
    writer.AddFile("last.txt", "3");
    WriteFile(work_ / "d.res", writer.Finish());
    WriteFile(work_ / "kept.txt", "old");
    SetWindowsAttribute(work_, "kept.txt", flag);
    const Result r = Run({"d.res"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(MaskAddress(r.output),
              kBanner + "Processing d.res\r\n\r\n" + StatusLine("first.txt", "Ok") +
                  "kept.txt" + std::string(64, ' ') +
                  testing::Report("EFCreateError", "Cannot create file kept.txt"));
    EXPECT_EQ(ReadFile(work_ / "kept.txt"), "old");
    EXPECT_FALSE(fs::exists(work_ / "last.txt"));
  }
}

}  // namespace
}  // namespace qv
