// The Windows program and the names its ANSI code page cannot hold: such a
// file cannot be packed, and the message shows each character the code
// page lacks by its code point, so that it tells which file it is. Run
// under Wine against the Windows program (scripts/test-windows.sh).
#include <gtest/gtest.h>

#include "pack_test_support.h"

namespace qv {
namespace {

using pack_testing::ProgramResult;
using pack_testing::ReadArchive;
using pack_testing::ReadFile;
using pack_testing::RunPackProgram;
using pack_testing::ScratchDir;
using pack_testing::UnderWine;
using pack_testing::WriteFile;

TEST(PackWindowsNamesEndToEnd, NamesTheCodePageCannotHoldAreShownByCodePoint) {
  if (!UnderWine()) GTEST_SKIP() << "names in the ANSI code page are the Windows program's";
  ScratchDir dir;
  // UTF-8 here, UTF-16 to the Windows program. U+0101 (a with macron) and
  // U+D55C (a Hangul syllable) are in neither code page 1252 nor 932.
  WriteFile(dir / "in/ok.txt", "ok");
  WriteFile(dir / "in/x\u0101.txt", "a");
  WriteFile(dir / "in/\uD55C/1.txt", "1");
  WriteFile(dir / "in/\uD55C/2.txt", "2");
  const ProgramResult created =
      RunPackProgram({"create", "--skip-bad", "data.res", "in"}, dir.path());
  if (created.exit_code == 0) GTEST_SKIP() << "the ANSI code page here holds every name";
  EXPECT_EQ(created.exit_code, 1);
  const std::string cannot = "cannot read it: its name has characters that the ANSI code page (";
  EXPECT_NE(created.err.find("\"in\\x<U+0101>.txt\": " + cannot), std::string::npos)
      << created.err;
  EXPECT_NE(created.err.find("\"in\\<U+D55C>\": " + cannot), std::string::npos) << created.err;
  EXPECT_NE(created.err.find(") cannot hold; the 2 files in it are left out\n"), std::string::npos)
      << created.err;
  EXPECT_NE(created.err.find("3 files were left out"), std::string::npos) << created.err;
  const auto entries = ReadArchive(ReadFile(dir / "data.res"));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "in\\ok.txt");
}

}  // namespace
}  // namespace qv
