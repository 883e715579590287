// The run sequence against the in-memory platform: banner, usage, search,
// headings, and the failure report.
#include "app/run.h"

#include <gtest/gtest.h>

#include "archive/archive_writer.h"
#include "fake_platform.h"

namespace qv {
namespace {

using testing::FakeConsole;
using testing::FakeFileSystem;
using testing::FakeProcessInfo;

// Every expected output starts with this banner and its blank line, the usage and not-found cases
// included.
const std::string kBanner =
    "Drevinkolath (aka Halvintorrack) resource unpacker v1.0.0     (c) qv-team26\r\n\r\n";

struct Outcome {
  int exit_code;
  std::string output;
};

// Each call gets a fresh console and process info but shares the caller's file system, so its
// records, such as created_files, pile up across calls unless cleared.
Outcome RunWith(FakeFileSystem& fs, const std::vector<std::string>& parameters) {
  FakeConsole console;
  FakeProcessInfo process;
  Platform platform{fs, console, process};
  const int code = RunProgram(parameters, platform);
  return {code, console.text()};
}

TEST(RunProgramTest, UsageAndNotFound) {
  FakeFileSystem fs;
  Outcome usage = RunWith(fs, {});
  EXPECT_EQ(usage.exit_code, 0);
  EXPECT_EQ(usage.output, kBanner + "Usage : quenvadrix <resource_file> [<filemask> ...]\r\n");
  // The archive name holds %s and %d yet is printed as given: it is an argument to the message,
  // and only the message's own %s is expanded.
  Outcome missing = RunWith(fs, {"x%s%d*.res", "*.txt"});
  EXPECT_EQ(missing.exit_code, 0);
  EXPECT_EQ(missing.output, kBanner + "File x%s%d*.res not found\r\n");
}

TEST(RunProgramTest, MaskListComesFromParametersTwoToN) {
  FakeFileSystem fs;
  fs.directories = {"C:\\work"};
  ArchiveWriter writer;
  writer.AddFile("a.txt", "a");
  writer.AddFile("b.bmp", "b");
  writer.AddFile("c.ogg", "c");
  fs.archives["d.res"] = writer.Finish();
  // The repeated "*.txt" does not make a.txt twice, and c.ogg matches no mask; with no masks at
  // all, the second run makes all three files.
  EXPECT_EQ(RunWith(fs, {"d.res", "*.txt", "*.bmp", "*.txt"}).exit_code, 0);
  EXPECT_EQ(fs.created_files, (std::vector<std::string>{"a.txt", "b.bmp"}));
  fs.created_files.clear();
  RunWith(fs, {"d.res"});
  EXPECT_EQ(fs.created_files.size(), 3u);
}

TEST(RunProgramTest, ArchiveThatCannotBeOpenedEndsTheRun) {
  FakeFileSystem fs;
  fs.archives["a.res"] = ArchiveWriter().Finish();
  fs.archives["b.res"] = ArchiveWriter().Finish();
  fs.archives["c.res"] = ArchiveWriter().Finish();
  fs.unopenable = {"b.res"};
  // a.res is processed, the failure on b.res ends the run with exit code 1, and c.res is never
  // reached; the report adds a period after "Cannot open file b.res".
  Outcome run = RunWith(fs, {"*"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.output, kBanner + "Processing a.res\r\n\r\n" +
                            "Exception EFOpenError in module quenvadrix at 1234ABCD.\n"
                            "Cannot open file b.res.\r\n");
}

TEST(RunProgramTest, SearchIsIncrementalInNameOrder) {
  FakeFileSystem fs;
  fs.archives["b.res"] = ArchiveWriter().Finish();
  fs.archives["d.res"] = ArchiveWriter().Finish();
  fs.archives["e.res"] = ArchiveWriter().Finish();
  // While b.res is open another program adds a.res (before it) and c.res
  // (after it) and removes d.res: the search sees the folder as it is then.
  fs.on_open = [&fs](const std::string& name) {
    if (name != "b.res") return;
    fs.archives["a.res"] = ArchiveWriter().Finish();
    fs.archives["c.res"] = ArchiveWriter().Finish();
    fs.archives.erase("d.res");
  };
  Outcome run = RunWith(fs, {"*"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, kBanner + "Processing b.res\r\n\r\n" + "Processing c.res\r\n\r\n" +
                            "Processing e.res\r\n\r\n");
  EXPECT_EQ(fs.searches, 4);  // one per archive, and one that finds no more
}

TEST(RunProgramTest, ReportAddsAPeriodOnlyWhenMissing) {
  FakeFileSystem fs;
  fs.directories = {"C:\\work"};
  fs.uncreatable = {"name."};
  ArchiveWriter writer;
  writer.AddFile("name.", "x");
  fs.archives["d.res"] = writer.Finish();
  Outcome run = RunWith(fs, {"d.res"});
  EXPECT_EQ(run.exit_code, 1);
  // The message already ends in a period, so none is added; the report follows the padded status
  // text "name." (5 + 67 bytes) with no line break.
  EXPECT_EQ(run.output, kBanner + "Processing d.res\r\n\r\nname." + std::string(67, ' ') +
                            "Exception EFCreateError in module quenvadrix at 1234ABCD.\n"
                            "Cannot create file name.\r\n");
}

TEST(RunProgramTest, FailingConsoleEndsWithExitCodeOne) {
  FakeFileSystem fs;
  FakeConsole console;
  console.fail = true;
  FakeProcessInfo process;
  Platform platform{fs, console, process};
  // Even the usage text cannot be written here, and a failed console write still ends the run with
  // exit code 1.
  EXPECT_EQ(RunProgram({}, platform), 1);
}

TEST(FormatMessageTest, ExpandsOnlyPercentS) {
  // A %s inside an argument is left alone, a lone % is kept, and a %s with no argument left
  // becomes empty.
  EXPECT_EQ(FormatMessage("File %s not found", {"a%sb"}), "File a%sb not found");
  EXPECT_EQ(FormatMessage("100% %s", {"x"}), "100% x");
  EXPECT_EQ(FormatMessage("%s and %s", {"one"}), "one and ");
}

}  // namespace
}  // namespace qv
