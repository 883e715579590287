// Names in another code page (-O): the conversion both ways, and create,
// list, verify and extract end to end. The end-to-end rows run the Linux program,
// or with QV_TEST_WINE naming Wine and QV_TEST_PACK_PROGRAM the Windows
// build's quenvadrix-pack.exe, that program under Wine, where -O is refused
// and names stay in the ANSI code page (scripts/test-windows.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "archive/archive_writer.h"
#include "pack/code_page.h"
#include "pack/pack_error.h"
#include "pack_test_support.h"

namespace qv {
namespace {

using pack_testing::ListedNames;
using pack_testing::ProgramResult;
using pack_testing::ReadArchive;
using pack_testing::ReadFile;
using pack_testing::ScratchDir;
using pack_testing::WriteFile;
namespace fs = std::filesystem;

// The names of the tests, UTF-8 and as each code page stores them.
const std::string kResumeUtf8 = "R\xC3\xA9sum\xC3\xA9.pal";  // Résumé.pal
const std::string kResume1252 = "R\xE9sum\xE9.pal";
const std::string kUberUtf8 =
    "\xC3\x9C"
    "ber.txt";  // Über.txt
const std::string kUber1252 =
    "\xDC"
    "ber.txt";
const std::string kNihongoUtf8 = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";  // 日本語
const std::string kNihongo932 = "\x93\xFA\x96\x7B\x8C\xEA";
// 表: in cp932 its second byte is 0x5C, the byte of "\".
const std::string kHyouUtf8 = "\xE8\xA1\xA8";
const std::string kHyou932 = "\x95\x5C";

TEST(NameCodePageTest, ConvertsBothWaysExactly) {
  struct Case {
    const char* code_page;
    std::string utf8;
    std::string stored;
  };
  const Case kCases[] = {
      {"cp1252", kResumeUtf8, kResume1252},
      {"CP1252", "\xE2\x82\xAC 5\\" + kUberUtf8, "\x80 5\\" + kUber1252},  // €
      {"windows-1252", "plain\\ascii.txt", "plain\\ascii.txt"},
      {"cp932", kNihongoUtf8 + "\\" + kHyouUtf8 + ".txt", kNihongo932 + "\\" + kHyou932 + ".txt"},
      {"cp1251", "\xD0\x9F\xD1\x80\xD0\xB8.txt", "\xCF\xF0\xE8.txt"},  // При.txt
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.code_page + (" " + c.utf8));
    const NameCodePage code_page(c.code_page);
    std::string stored;
    std::string text;
    EXPECT_EQ(code_page.FromUtf8(c.utf8, stored), NameConversion::kOk);
    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(code_page.ToUtf8(c.stored, text), NameConversion::kOk);
    EXPECT_EQ(text, c.utf8);
  }
}

TEST(NameCodePageTest, ReportsWhatItCannotConvert) {
  struct Case {
    const char* label;
    const char* code_page;
    bool to_utf8;  // else from UTF-8
    std::string input;
    NameConversion expected;
  };
  const Case kCases[] = {
      {"Japanese in cp1252", "cp1252", false, kNihongoUtf8 + ".txt",
       NameConversion::kNotInCodePage},
      {"accents in cp932", "cp932", false, kResumeUtf8, NameConversion::kNotInCodePage},
      // glibc's cp932 gives the byte of "\" for the yen sign, silently: the
      // name would gain a separator.
      {"yen sign in cp932", "cp932", false,
       "a\xC2\xA5"
       "b.txt",
       NameConversion::kNotInCodePage},
      {"a Linux name that is not UTF-8", "cp1252", false, "\xFF\x80 raw", NameConversion::kNotText},
      {"a byte cp1252 leaves undefined", "cp1252", true, "a\x81.txt", NameConversion::kNotText},
      {"a name ending inside a character", "cp932", true, "a\x95", NameConversion::kNotText},
      {"cp1252 bytes read as cp932", "cp932", true, kResume1252, NameConversion::kNotText},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    const NameCodePage code_page(c.code_page);
    std::string out = "left over";
    EXPECT_EQ(c.to_utf8 ? code_page.ToUtf8(c.input, out) : code_page.FromUtf8(c.input, out),
              c.expected);
    EXPECT_EQ(out, "");
  }
}

TEST(NameCodePageTest, RefusesCodePagesNamesCannotUse) {
  const std::pair<const char*, const char*> kCases[] = {
      {"cp9999", "-O \"cp9999\": unknown code page"},
      {"", "-O: no code page named"},
      // iconv would replace what cp1252 lacks by look-alikes.
      {"cp1252//TRANSLIT", "a code page's name, without \"/\""},
      // A yen sign where "\" should be, an overline for "~".
      {"SHIFT_JIS", "-O \"SHIFT_JIS\": it does not keep ASCII as it is"},
      {"UTF-16", "-O \"UTF-16\": it does not keep ASCII as it is"},
  };
  for (const auto& [name, message] : kCases) {
    SCOPED_TRACE(name);
    try {
      NameCodePage code_page(name);
      ADD_FAILURE() << "opened";
    } catch (const UsageError& error) {
      EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
    }
  }
}

using pack_testing::RunPackProgram;
using pack_testing::UnderWine;

// How the Windows program refuses -O.
constexpr char kRefusedOnWindows[] =
    "-O is for systems whose names are UTF-8: here names are read and written in the ANSI code "
    "page (";

// create -O stores the names in the code page, and list -O shows them as
// they were; what the code page cannot take is a problem of the run.
TEST(PackCodePageEndToEnd, CreateStoresNamesThatListShowsBack) {
  struct Row {
    const char* label;
    std::vector<std::string> options;  // of create; list gets the -O of them
    std::vector<std::string> files;    // below "in", "/" between components
    int exit_code;
    std::string err_has;
    std::vector<std::string> stored;  // the archive's names; empty: none written
    std::vector<std::string> listed;  // by list with the same -O
  };
  const std::vector<Row> kRows = {
      // Sorted by the stored bytes: "\x80" (the euro sign) before "\xDC"
      // ("Ü"), where UTF-8 has them the other way round.
      {"Latin-1 accents and the euro sign in cp1252",
       {"-O", "cp1252"},
       {kResumeUtf8, kUberUtf8, "\xE2\x82\xAC.txt", "gfx/plain.txt"},
       0,
       "",
       {"in\\" + kResume1252, "in\\gfx\\plain.txt", "in\\\x80.txt", "in\\" + kUber1252},
       {"in\\" + kResumeUtf8, "in\\gfx\\plain.txt", "in\\\xE2\x82\xAC.txt", "in\\" + kUberUtf8}},
      {"Japanese in cp932, a second byte of 0x5C",
       {"-O", "cp932"},
       {kNihongoUtf8 + "/" + kHyouUtf8 + ".txt", "a.txt"},
       0,
       "",
       {"in\\a.txt", "in\\" + kNihongo932 + "\\" + kHyou932 + ".txt"},
       {"in\\a.txt", "in\\" + kNihongoUtf8 + "\\" + kHyouUtf8 + ".txt"}},
      {"a name cp1252 cannot hold: nothing written",
       {"-O", "cp1252"},
       {kNihongoUtf8 + ".txt", "ok.txt"},
       2,
       "\"in/" + kNihongoUtf8 + ".txt\" as entry \"in\\" + kNihongoUtf8 +
           ".txt\": the name has characters that cp1252 cannot hold\n"
           "quenvadrix-pack: 1 problem; nothing was written",
       {},
       {}},
      {"the same with --skip-bad",
       {"-O", "cp1252", "--skip-bad"},
       {kNihongoUtf8 + ".txt", "ok.txt"},
       1,
       "the name has characters that cp1252 cannot hold\nquenvadrix-pack: 1 file was left out",
       {"in\\ok.txt"},
       {"in\\ok.txt"}},
      // The UTF-8 name is harmless; its cp932 bytes read "\x95", "..".
      {"a second byte that makes a \"..\" component",
       {"-O", "cp932"},
       {kHyouUtf8 + "../x.txt"},
       2,
       "in cp932 the unpacker refuses it: it has a \"..\" component",
       {},
       {}},
      {"an unknown code page",
       {"-O", "cp9999"},
       {"a.txt"},
       2,
       "-O \"cp9999\": unknown code page",
       {},
       {}},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.label);
    ScratchDir dir;
    for (const std::string& file : row.files) WriteFile(dir / ("in/" + file), "data of " + file);
    std::vector<std::string> args = {"create"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    args.insert(args.end(), {"data.res", "in"});
    const ProgramResult created = RunPackProgram(args, dir.path());
    if (UnderWine()) {
      EXPECT_EQ(created.exit_code, 2);
      EXPECT_NE(created.err.find(kRefusedOnWindows), std::string::npos) << created.err;
      EXPECT_FALSE(fs::exists(dir / "data.res"));
      continue;
    }
    EXPECT_EQ(created.exit_code, row.exit_code) << created.err;
    EXPECT_NE(created.err.find(row.err_has), std::string::npos) << created.err;
    if (row.stored.empty()) {
      EXPECT_FALSE(fs::exists(dir / "data.res"));
      continue;
    }
    std::vector<std::string> stored;
    for (const auto& entry : ReadArchive(ReadFile(dir / "data.res"))) {
      stored.push_back(entry.name);
    }
    EXPECT_EQ(stored, row.stored);
    const ProgramResult listed =
        RunPackProgram({"list", row.options[0], row.options[1], "data.res"}, dir.path());
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(ListedNames(listed.out), row.listed);
  }
}

// An archive made on Windows machines of two code pages.
std::string MixedArchive() {
  ArchiveWriter writer;
  writer.AddFile("a.txt", "ascii");
  writer.AddFile(kResume1252, "cp1252");
  writer.AddFile(kNihongo932 + "\\" + kHyou932 + ".txt", "cp932");
  return writer.Finish();
}

// verify names the code page the names are read in, in one line; -O
// also shows the names in it, and a name that is no text of it is said
// to be shown as stored.
TEST(PackCodePageEndToEnd, VerifySaysWhichCodePageItAssumed) {
  struct Row {
    std::vector<std::string> options;
    std::vector<std::string> err_has;
    std::string out_has;
  };
  const std::string prefix = "quenvadrix-pack: mixed.res: warning: ";
  const std::vector<Row> kRows = {
      {{},
       {prefix + "2 entry names are not ASCII; they are read " +
        (UnderWine() ? "in the ANSI code page (" : "as UTF-8, as stored (-O CODEPAGE")},
       "mixed.res: all 3 entries will unpack, with 1 warning\n"},
      {{"-O", "cp1252"},
       {prefix + "2 entry names are not ASCII; they are read as cp1252 (-O)\n"},
       "mixed.res: all 3 entries will unpack, with 1 warning\n"},
      {{"-O", "cp932"},
       {prefix + "2 entry names are not ASCII; they are read as cp932 (-O)\n",
        prefix + "entry 2 \"R\\xe9sum\\xe9.pal\": the name is not cp932 text; it is shown as "
                 "stored\n"},
       "mixed.res: all 3 entries will unpack, with 2 warnings\n"},
  };
  ScratchDir dir;
  WriteFile(dir / "mixed.res", MixedArchive());
  for (const Row& row : kRows) {
    SCOPED_TRACE(::testing::PrintToString(row.options));
    std::vector<std::string> args = {"verify"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    args.push_back("mixed.res");
    const ProgramResult verified = RunPackProgram(args, dir.path());
    if (UnderWine() && !row.options.empty()) {
      EXPECT_EQ(verified.exit_code, 2);
      EXPECT_NE(verified.err.find(kRefusedOnWindows), std::string::npos) << verified.err;
      EXPECT_EQ(verified.out, "");
      continue;
    }
    EXPECT_EQ(verified.exit_code, 0) << verified.err;
    for (const std::string& line : row.err_has) {
      EXPECT_NE(verified.err.find(line), std::string::npos) << verified.err;
    }
    EXPECT_EQ(std::count(verified.err.begin(), verified.err.end(), '\n'),
              static_cast<long>(row.err_has.size()))
        << verified.err;
    EXPECT_NE(verified.out.find(row.out_has), std::string::npos) << verified.out;
  }
  // An archive of ASCII names gets no such line.
  ArchiveWriter writer;
  writer.AddFile("gfx\\a.txt", "ascii");
  WriteFile(dir / "ascii.res", writer.Finish());
  const ProgramResult ascii = RunPackProgram({"verify", "ascii.res"}, dir.path());
  EXPECT_EQ(ascii.exit_code, 0);
  EXPECT_EQ(ascii.err, "");
}

// PATTERNs match the names as -O shows them: the 0x5C that is part of a
// character in cp932 is no separator there.
TEST(PackCodePageEndToEnd, PatternsMatchTheConvertedNames) {
  if (UnderWine()) GTEST_SKIP() << "-O is refused on Windows (see the other rows)";
  ScratchDir dir;
  WriteFile(dir / "mixed.res", MixedArchive());
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::vector<std::string> listed;
  };
  const Case kCases[] = {
      {{"list", "-O", "cp932", "mixed.res", kNihongoUtf8 + "/" + kHyouUtf8 + ".txt"},
       0,
       {kNihongoUtf8 + "\\" + kHyouUtf8 + ".txt"}},
      {{"list", "-O", "cp932", "mixed.res", kNihongoUtf8},
       0,
       {kNihongoUtf8 + "\\" + kHyouUtf8 + ".txt"}},
      {{"list", "-Ocp1252", "mixed.res", "r*sum*"}, 0, {kResumeUtf8}},
      // The stored bytes are no pattern's text under -O.
      {{"list", "-O", "cp1252", "mixed.res", kResume1252}, 1, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ProgramResult listed = RunPackProgram(c.args, dir.path());
    EXPECT_EQ(listed.exit_code, c.exit_code) << listed.err;
    EXPECT_EQ(ListedNames(listed.out), c.listed);
  }
}

// extract -O writes each selected entry under its name in UTF-8: the
// cp932 character whose second byte is 0x5C stays one character of one
// file name, not a folder; a name that is no text of the code page is
// written as stored and said so.
TEST(PackCodePageEndToEnd, ExtractWritesTheConvertedNames) {
  if (UnderWine()) GTEST_SKIP() << "-O is refused on Windows (see the other rows)";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> files;  // below out/, with their contents' words
    std::string err_has;
  };
  const Case kCases[] = {
      {{"x", "-C", "out", "-O", "cp932", "mixed.res", kNihongoUtf8},
       {kNihongoUtf8 + "/" + kHyouUtf8 + ".txt"},
       ""},
      {{"x", "-C", "out", "-Ocp1252", "mixed.res", "r*sum*", "a.txt"},
       {kResumeUtf8, "a.txt"},
       ""},
      {{"x", "-C", "out", "-O", "utf-8", "mixed.res", "*.pal"},
       {kResume1252},
       "is not utf-8 text; it is written as stored"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ScratchDir dir;
    WriteFile(dir / "mixed.res", MixedArchive());
    const ProgramResult extracted = RunPackProgram(c.args, dir.path());
    EXPECT_EQ(extracted.exit_code, 0) << extracted.err;
    EXPECT_NE(extracted.err.find(c.err_has), std::string::npos) << extracted.err;
    std::vector<std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(dir / "out")) {
      if (item.is_regular_file()) found.push_back(item.path().lexically_relative(dir / "out"));
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> expected = c.files;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
  }
}

}  // namespace
}  // namespace qv
