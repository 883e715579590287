// End to end on the built program when the machine fails under it: a full
// disk, a console that cannot be written, an archive that vanishes after
// the search, a directory in the way, and archives full of hostile names.
#include <errno.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstring>

#include "archive/archive_writer.h"
#include "archive/process_archive.h"
#include "e2e_support.h"
#include "test_data.h"

namespace qv {
namespace {

using testing::Noise;
using testing::kBanner;
using testing::MaskAddress;
using testing::ReadFile;
using testing::Report;
using testing::Result;
using testing::Snapshot;
using testing::StatusLine;
using testing::WriteFile;
namespace fs = std::filesystem;
using Method = ArchiveWriter::Method;


// Bytes that compress well but still take many inflate calls.
std::string Text(size_t size) {
  std::string s;
  for (int line = 0; s.size() < size; ++line) s += "spawn goblin " + std::to_string(line) + "\n";
  s.resize(size);
  return s;
}

bool IsPrefix(const std::string& part, const std::string& whole) {
  return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
}

class FaultTest : public testing::ScratchTest {};

// --- A full disk ------------------------------------------------------------

struct FullDiskCase {
  const char* label;
  Method method;
  std::string (*contents)(size_t);
};

class FullDiskTest : public testing::ScratchTest,
                     public ::testing::WithParamInterface<FullDiskCase> {
 protected:
  void TearDown() override {
    if (mounted_) umount2(disk_.c_str(), MNT_DETACH);
    ScratchTest::TearDown();
  }
  fs::path disk_;
  bool mounted_ = false;
};

TEST_P(FullDiskTest, WriteErrorKeepsEarlierFiles) {
  disk_ = root_ / "disk";
  fs::create_directories(disk_);
  if (mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "cannot mount a 256 KiB tmpfs for the full-disk test (" << std::strerror(errno)
                 << "); it needs root with CAP_SYS_ADMIN";
  }
  mounted_ = true;
  const std::string first = Noise(5000);
  const std::string big = GetParam().contents(1 << 20);  // four times the disk
  ArchiveWriter writer;
  writer.AddFile("first.bin", first, Method::kStore);
  writer.AddFile("data\\big.bin", big, GetParam().method);
  writer.AddFile("after.txt", "never written");
  // The archive lies outside the small disk; the program runs on it.
  WriteFile(root_ / "d.res", writer.Finish());
  work_ = disk_;
  const Result r = Run({testing::ProgramPath((root_ / "d.res").string())});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(MaskAddress(r.output), kBanner + "Processing d.res\r\n\r\n" +
                                       StatusLine("first.bin", "Ok") +
                                       std::string("data\\big.bin") + std::string(60, ' ') +
                                       Report("EWriteError", "Stream write error"));
  EXPECT_EQ(r.errors, "");
  EXPECT_EQ(ReadFile(disk_ / "first.bin"), first);
  const std::string partial = ReadFile(disk_ / "data" / "big.bin");
  EXPECT_GT(partial.size(), 0u);
  EXPECT_LT(partial.size(), big.size());
  EXPECT_TRUE(IsPrefix(partial, big)) << "the partly written file holds other bytes";
  EXPECT_FALSE(fs::exists(disk_ / "after.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, FullDiskTest,
    ::testing::Values(FullDiskCase{"Stored", Method::kStore, Noise},
                      FullDiskCase{"Compressed", Method::kCompress, Text}),
    [](const ::testing::TestParamInfo<FullDiskCase>& param_info) { return param_info.param.label; });

// --- A machine that limits the program --------------------------------------

// Limits that end the run with its report, or that it lives with: a file
// size limit is a failed write (the signal it raises is no end of the
// process), and without a thread to be had the output is still flushed
// and every entry extracted the one-thread way.
TEST_F(FaultTest, MachineLimitsEndInTheReportOrAreLivedWith) {
  if (testing::UnderWine()) GTEST_SKIP() << "resource limits and system-call filters are Linux's";
  struct Case {
    const char* what;
    testing::ChildLimits limits;
    Method method;
    int exit_code;
  };
  testing::ChildLimits file_size;
  file_size.file_size = 100000;
  testing::ChildLimits no_threads;
  no_threads.refuse_threads = true;
  const Case cases[] = {
      {"a file size limit, stored", file_size, Method::kStore, 1},
      {"a file size limit, compressed over several chunks", file_size, Method::kCompress, 1},
      {"no thread can be started", no_threads, Method::kCompress, 0},
  };
  const std::string first = Noise(5000);
  const std::string big = Text(1 << 20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(work_);
    fs::create_directories(work_);
    ArchiveWriter writer;
    writer.AddFile("first.bin", first, Method::kStore);
    writer.AddFile("data\\big.bin", big, c.method);
    writer.AddFile("after.txt", "after");
    WriteFile(root_ / "d.res", writer.Finish());
    const Result r = Run({(root_ / "d.res").string()}, -1, QV_BINARY, {}, c.limits);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(ReadFile(work_ / "first.bin"), first);
    const std::string head = kBanner + "Processing d.res\r\n\r\n" + StatusLine("first.bin", "Ok");
    if (c.exit_code == 0) {
      EXPECT_EQ(r.output, head + StatusLine("data\\big.bin", "Ok") + StatusLine("after.txt", "Ok"));
      EXPECT_EQ(ReadFile(work_ / "data" / "big.bin"), big);
      EXPECT_EQ(ReadFile(work_ / "after.txt"), "after");
    } else {
      EXPECT_EQ(MaskAddress(r.output), head + "data\\big.bin" + std::string(60, ' ') +
                                           Report("EWriteError", "Stream write error"));
      const std::string partial = ReadFile(work_ / "data" / "big.bin");
      EXPECT_EQ(partial.size(), c.limits.file_size);
      EXPECT_TRUE(IsPrefix(partial, big)) << "the partly written file holds other bytes";
      EXPECT_FALSE(fs::exists(work_ / "after.txt"));
    }
  }
}

// --- Standard output that cannot be written --------------------------------

TEST_F(FaultTest, ConsoleWriteFailureIsInOutErrorWithoutHang) {
  WriteFile(work_ / "small.res", [] {
    ArchiveWriter writer;
    writer.AddFile("a.txt", "a");
    return writer.Finish();
  }());
  // More than the console's buffer, so a write fails in the middle of the
  // walk and not only at the final flush, even before the first timed flush.
  WriteFile(work_ / "large.res", [] {
    ArchiveWriter writer;
    for (int i = 0; i < 1500; ++i) {
      std::string name = std::to_string(i);
      name.insert(0, 1, 'f');
      name.append(".txt");
      writer.AddFile(name, "x");
    }
    return writer.Finish();
  }());
  const std::vector<std::vector<std::string>> runs = {
      {}, {"missing.res"}, {"small.res"}, {"large.res"}};
  for (const char* target : {"/dev/full", "closed pipe"}) {
    for (const auto& parameters : runs) {
      SCOPED_TRACE(std::string(target) + " with " +
                   (parameters.empty() ? "no parameters" : parameters[0]));
      int fd = -1;
      if (std::string(target) == "/dev/full") {
        fd = open("/dev/full", O_WRONLY);
      } else {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        close(ends[0]);  // nobody will ever read
        fd = ends[1];
      }
      ASSERT_GE(fd, 0);
      const Result r = Run(parameters, fd);
      close(fd);
      EXPECT_EQ(r.exit_code, 1);  // -2 would be a hang, -1 a signal (SIGPIPE)
      EXPECT_EQ(r.errors, "");
    }
  }
  // The failed console write stopped the walk of the large archive: a
  // failure of the timed flush is raised by the next write, and one of a full
  // buffer at once.
  EXPECT_FALSE(fs::exists(work_ / "f1499.txt"));
}

// --- A directory or file in the way ---------------------------------------

TEST_F(FaultTest, EntryBlockedIsFCreateErrorWithEarlierEntriesIntact) {
  struct Case {
    const char* label;
    const char* blocked_name;   // the entry that cannot be created
    void (*arrange)(const fs::path& work);
  };
  const Case cases[] = {
      {"directory of the entry's name", "data\\sub\\blocked.dat",
       [](const fs::path& work) { fs::create_directories(work / "data" / "sub" / "blocked.dat"); }},
      {"file where a directory must go", "data\\note.txt\\x.dat",
       [](const fs::path& work) {
         fs::create_directories(work / "data");
         WriteFile(work / "data" / "note.txt", "a file, not a directory");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(work_);
    fs::create_directories(work_);
    c.arrange(work_);
    const std::string stored = Noise(70000);
    const std::string packed = Text(200000);
    ArchiveWriter writer;
    writer.AddFile("data\\stored.bin", stored, Method::kStore);
    writer.AddFile("data\\packed.txt", packed, Method::kCompress);
    writer.AddFile(c.blocked_name, "blocked");
    writer.AddFile("later.txt", "later");
    WriteFile(work_ / "d.res", writer.Finish());
    const Result r = Run({"d.res"});
    EXPECT_EQ(r.exit_code, 1);
    const std::string name = c.blocked_name;
    EXPECT_EQ(MaskAddress(r.output),
              kBanner + "Processing d.res\r\n\r\n" + StatusLine("data\\stored.bin", "Ok") +
                  StatusLine("data\\packed.txt", "Ok") + name + std::string(72 - name.size(), ' ') +
                  Report("EFCreateError", "Cannot create file " + name));
    EXPECT_EQ(ReadFile(work_ / "data" / "stored.bin"), stored);
    EXPECT_EQ(ReadFile(work_ / "data" / "packed.txt"), packed);
    EXPECT_FALSE(fs::exists(work_ / "later.txt"));
  }
}

// --- Hostile names ----------------------------------------------------------

// The program runs three levels down in the scratch tree, so that climbing
// out of its current directory by up to three levels still lands in
// territory the test watches; everything outside work_ must stay unchanged.
TEST_F(FaultTest, HostileNamesWriteNothingOutside) {
  const fs::path outer = root_ / "outer";
  work_ = outer / "mid" / "work";
  fs::create_directories(work_);
  fs::create_directories(outer / "mid" / "sibling");
  WriteFile(outer / "mid" / "sibling" / "keep.txt", "keep");
  WriteFile(outer / "keep.txt", "keep");
  const std::string absolute = outer.string() + "/abs.txt";
  std::string absolute_backslashed = absolute;
  std::replace(absolute_backslashed.begin(), absolute_backslashed.end(), '/', '\\');

  struct Name {
    std::string name;
    bool refused;
    // Windows would keep these under another name (a trailing "."), or
    // cannot hold them (control bytes): refused there.
    bool refused_on_windows = false;
  };
  std::vector<Name> names;
  // ".." in every position of a three-component name, with either
  // separator and with both mixed.
  for (const char* separator : {"\\", "/"}) {
    const std::string s = separator;
    for (int at = 0; at < 3; ++at) {
      std::string parts[] = {"a", "b", "c.txt"};
      parts[at] = "..";
      names.push_back({parts[0] + s + parts[1] + s + parts[2], true});
    }
    names.push_back({".." + s + ".." + s + ".." + s + "up3.txt", true});
    names.push_back({"a" + s + ".." + s + ".." + s + "up1.txt", true});
    names.push_back({s + "lead.txt", true});
    names.push_back({s + s + "server" + s + "share" + s + "unc.txt", true});
  }
  names.push_back({"a/..\\..\\mixed.txt", true});
  names.push_back({"a\\b/../../../mixed2.txt", true});
  names.push_back({"..", true});
  names.push_back({absolute, true});
  names.push_back({absolute_backslashed, true});
  // Drives and ":" anywhere.
  for (const char* name : {"C:\\drive.txt", "C:drive.txt", "c:/drive.txt", "Z:..\\drive.txt",
                           "a:b.txt", "dir\\a:b", "dir:\\x.txt", ":"}) {
    names.push_back({name, true});
  }
  // Allowed neighbours: dots that are not a ".." component.
  for (const char* name : {"a\\..b\\ok1.txt", "a\\.\\ok3.txt", "..ok4"}) {
    names.push_back({name, false});
  }
  for (const char* name : {"...", "a..\\ok2.txt"}) names.push_back({name, false, true});
  // Control bytes, alone and as directory names.
  for (int byte = 0x01; byte <= 0x1F; ++byte) {
    names.push_back({std::string(1, char(byte)), false, true});
  }
  names.push_back({"\x01\x02\\\x1F\x1E\\ctl.txt", false, true});
  if (testing::UnderWine()) {
    for (Name& n : names) n.refused = n.refused || n.refused_on_windows;
  }

  ArchiveWriter writer;
  std::string expected = kBanner + "Processing evil.res\r\n\r\n";
  for (const Name& n : names) {
    writer.AddFile(n.name, "evil", Method::kStore);
    expected += StatusText(n.name) + (n.refused ? "Error" : "Ok") + "\r\n";
  }
  WriteFile(work_ / "evil.res", writer.Finish());

  // Very long names in an archive of their own: a refused one whose ".."
  // lies beyond what the status line shows, then one longer than the OS
  // takes, which ends the run when its file cannot be created.
  std::string deep_escape;
  for (int i = 0; i < 100; ++i) deep_escape += "d\\";
  for (int i = 0; i < 105; ++i) deep_escape += "..\\";
  deep_escape += "deep.txt";
  const std::string too_long = std::string(300, 'n') + ".txt";  // beyond NAME_MAX
  ArchiveWriter long_writer;
  long_writer.AddFile(deep_escape, "evil", Method::kStore);
  long_writer.AddFile(too_long, "evil", Method::kStore);
  long_writer.AddFile("after.txt", "never written", Method::kStore);
  WriteFile(work_ / "z_long.res", long_writer.Finish());

  const auto before = Snapshot(root_, work_);
  const Result r = Run({"evil.res"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, expected);
  EXPECT_EQ(r.errors, "");

  const Result long_run = Run({"z_long.res"});
  EXPECT_EQ(long_run.exit_code, 1);
  EXPECT_EQ(MaskAddress(long_run.output),
            kBanner + "Processing z_long.res\r\n\r\n" + StatusText(deep_escape) + "Error\r\n" +
                StatusText(too_long) + Report("EFCreateError", "Cannot create file " + too_long));

  EXPECT_EQ(Snapshot(root_, work_), before);
  EXPECT_FALSE(fs::exists(outer / "abs.txt"));
  EXPECT_FALSE(fs::exists(work_ / "after.txt"));
  // What was allowed landed inside.
  for (const char* inside : {"a/..b/ok1.txt", "a/ok3.txt", "..ok4"}) {
    EXPECT_EQ(ReadFile(work_ / inside), "evil") << inside;
  }
  for (const char* inside : {"...", "a../ok2.txt", "\x01\x02/\x1F\x1E/ctl.txt", "\x1F"}) {
    EXPECT_EQ(fs::exists(work_ / inside), !testing::UnderWine()) << inside;
  }
}

}  // namespace
}  // namespace qv
