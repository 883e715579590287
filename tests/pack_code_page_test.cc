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

// The guess sees the bytes above ASCII of the names that are not UTF-8.
TEST(NameCodePageTest, GuessesTheCodePageOfNamesThatAreNotUtf8) {
  struct Case {
    const char* label;
    std::vector<std::string> names;
    std::vector<std::string> code_pages;  // empty: no guess
  };
  const std::string konnichiwa = "\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD.txt";  // こんにちは
  const std::string privet = "\xCF\xF0\xE8\xE2\xE5\xF2.txt";                      // Привет
  const std::string hangugeo = "\xC7\xD1\xB1\xB9\xBE\xEE.txt";                    // 한국어 (cp949)
  const std::string nihongo_txt = kNihongo932 + ".txt";
  const std::string groesse = "Gr\xF6\xDF" "e.txt";  // Größe: two accented bytes in a row
  const Case kCases[] = {
      {"accented letters between ASCII ones", {kResume1252, kUber1252}, {"cp1252"}},
      {"accented letters side by side in a Latin word", {groesse}, {"cp1252"}},
      {"Cyrillic words", {privet}, {"cp1251"}},
      {"kana in Shift-JIS", {konnichiwa, "gfx\\" + kNihongo932}, {"cp932"}},
      // Kanji alone are valid GBK and Big5 as well.
      {"kanji alone", {nihongo_txt}, {"cp932", "cp936"}},
      {"Korean, which Shift-JIS does not read", {hangugeo}, {"cp936", "cp949"}},
      {"names of two code pages", {kResume1252, kNihongo932 + "\\" + kHyou932}, {}},
      {"bytes of no text", {"a\x80\x81" "b"}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    const CodePageGuess guess = GuessCodePage({c.names.begin(), c.names.end()});
    EXPECT_EQ(guess.code_pages, c.code_pages);
    EXPECT_EQ(guess.looks_like.empty(), c.code_pages.empty()) << guess.looks_like;
  }
  // What a Western European Windows shows for UTF-8: each byte a character,
  // the five that cp1252 leaves undefined the C1 controls of their number.
  EXPECT_EQ(ReadAsCp1252(kResumeUtf8), "R\xC3\x83\xC2\xA9sum\xC3\x83\xC2\xA9.pal");
  EXPECT_EQ(ReadAsCp1252("\xE2\x82\xAC"), "\xC3\xA2\xE2\x80\x9A\xC2\xAC");  // € as â‚¬
  EXPECT_EQ(ReadAsCp1252("\xC3\x81"), "\xC3\x83\xC2\x81");                   // Á as Ã, U+0081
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
      // Names of two code pages: no guess fits both.
      {{},
       {prefix + (UnderWine() ? "2 entry names are not ASCII; they are read in the ANSI code "
                                "page ("
                              : "2 entry names are not UTF-8; they are bytes in the code page "
                                "of the Windows machine that made the archive: -O CODEPAGE "
                                "(such as cp1252 or cp932) shows them as text\n")},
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

// An archive of these names, each entry holding a few words.
std::string ArchiveOf(const std::vector<std::string>& names) {
  ArchiveWriter writer;
  for (const std::string& name : names) writer.AddFile(name, "data of " + name);
  return writer.Finish();
}

// Without -O, names that are not UTF-8 are said once per run, with the code
// page they look like and the -O that shows them; their bytes are kept.
// Windows reads names in its ANSI code page, and says nothing new.
TEST(PackCodePageEndToEnd, NamesThatAreNotUtf8AreSaidOncePerRun) {
  const std::string kana1 = "\x82\xB1\x82\xF1.txt";           // こん.txt
  const std::string kana2 = "gfx\\\x82\xC9\x82\xBF.dds";       // gfx\にち.dds
  const std::string katakana = "\x83\x41\x83\x43.txt";        // アイ.txt
  ScratchDir dir;
  WriteFile(dir / "jp1.res", ArchiveOf({"a.txt", kana1, kana2}));
  WriteFile(dir / "jp2.res", ArchiveOf({"b.txt", katakana}));
  WriteFile(dir / "latin.res", ArchiveOf({"a.txt", kResume1252}));
  const std::string jp1 =
      "quenvadrix-pack: jp1.res: warning: 2 entry names are not UTF-8; they look like cp932 "
      "(Japanese): -O cp932 shows them as text\n";
  struct Row {
    std::vector<std::string> args;
    std::string err;     // on Linux, exactly
    std::string out_has;
  };
  const Row kRows[] = {
      {{"list", "jp1.res"}, jp1, ""},
      {{"list", "jp*.res"}, jp1, "2 archives, 5 entries listed"},
      {{"list", "latin.res"},
       "quenvadrix-pack: latin.res: warning: 1 entry name is not UTF-8; it looks like cp1252 "
       "(Western European): -O cp1252 shows it as text\n",
       ""},
      {{"list", "-O", "cp932", "jp*.res"}, "", ""},
      {{"x", "-C", "out", "jp*.res"}, jp1, ""},
      // The second archive's verdict counts no warning it did not get.
      {{"verify", "jp*.res"},
       jp1,
       "2 archives verified: both will unpack (1 with warnings)\n"},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    const ProgramResult result = RunPackProgram(row.args, dir.path());
    const bool with_o = std::find(row.args.begin(), row.args.end(), "-O") != row.args.end();
    if (UnderWine()) {
      if (with_o) continue;
      EXPECT_EQ(result.err.find("not UTF-8"), std::string::npos) << result.err;
      // verify's line of the ANSI code page, once for the run.
      const size_t first = result.err.find("are not ASCII");
      EXPECT_EQ(row.args[0] == "verify", first != std::string::npos) << result.err;
      if (first != std::string::npos) {
        EXPECT_EQ(result.err.find("are not ASCII", first + 1), std::string::npos) << result.err;
      }
      continue;
    }
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, row.err);
    EXPECT_NE(result.out.find(row.out_has), std::string::npos) << result.out;
  }
  if (UnderWine()) return;
  // extract wrote the stored bytes as the names.
  EXPECT_TRUE(fs::exists(dir / "out" / kana1));
  EXPECT_TRUE(fs::exists(dir / "out/gfx" / kana2.substr(4)));
  EXPECT_TRUE(fs::exists(dir / "out" / katakana));
}

// Without -O, create and update say once that names that are not ASCII go
// into the archive in UTF-8, how Windows shows the first, and which -O
// holds them all. Not on Windows, whose names are in the ANSI code page.
TEST(PackCodePageEndToEnd, StoringUtf8NamesIsSaidOnce) {
  // 日本語.txt as cp1252 shows its UTF-8: æ—¥æœ¬èªž.txt
  const std::string nihongo_shown =
      "\xC3\xA6\xE2\x80\x94\xC2\xA5\xC3\xA6\xC5\x93\xC2\xAC\xC3\xA8\xC2\xAA\xC5\xBE.txt";
  struct Row {
    std::vector<std::string> args;
    std::vector<std::string> files;
    std::string err;  // on Linux, exactly
  };
  const Row kRows[] = {
      {{"create", "new.res", "in"},
       {kResumeUtf8, kUberUtf8, "plain.txt"},
       "quenvadrix-pack: warning: 2 names are not ASCII and are stored as UTF-8, which Windows "
       "shows as \"in\\R\xC3\x83\xC2\xA9sum\xC3\x83\xC2\xA9.pal\"; -O cp1252 stores them as a "
       "Western European Windows reads them\n"},
      {{"create", "new.res", "in"},
       {kNihongoUtf8 + ".txt"},
       "quenvadrix-pack: warning: 1 name is not ASCII and is stored as UTF-8, which Windows "
       "shows as \"in\\" + nihongo_shown + "\"; -O cp932 stores it as a Japanese Windows reads "
       "it\n"},
      // Hebrew, which none of the common code pages holds; the byte cp1252
      // leaves undefined shows as the C1 control it becomes, escaped.
      {{"create", "new.res", "in"},
       {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D.txt"},  // שלום.txt
       "quenvadrix-pack: warning: 1 name is not ASCII and is stored as UTF-8, which Windows "
       "shows as \"in\\\xC3\x97\xC2\xA9\xC3\x97\xC5\x93\xC3\x97\xE2\x80\xA2\xC3\x97\\xc2\\x9d.txt\"; "
       "-O CODEPAGE stores it in the code page of the Windows that is to read it\n"},
      {{"create", "-O", "cp1252", "new.res", "in"}, {kResumeUtf8}, ""},
      {{"update", "old.res", "in"},
       {kResumeUtf8},
       "quenvadrix-pack: warning: 1 name is not ASCII and is stored as UTF-8, which Windows "
       "shows as \"in\\R\xC3\x83\xC2\xA9sum\xC3\x83\xC2\xA9.pal\"; -O cp1252 stores it as a "
       "Western European Windows reads it\n"},
      {{"create", "new.res", "in"}, {"plain.txt"}, ""},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(::testing::PrintToString(row.args) + " " + row.files.front());
    ScratchDir dir;
    ArchiveWriter writer;
    writer.AddFile("a.txt", "ascii");
    WriteFile(dir / "old.res", writer.Finish());
    for (const std::string& file : row.files) WriteFile(dir / ("in/" + file), "data");
    const ProgramResult result = RunPackProgram(row.args, dir.path());
    if (UnderWine()) {
      EXPECT_EQ(result.err.find("stored as UTF-8"), std::string::npos) << result.err;
      continue;
    }
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, row.err);
  }
}

// update, delete and diff take -O as the other verbs do: update stores the
// names in the code page and finds the entries of the same name in it,
// delete's PATTERNs and diff's lines are the converted names.
TEST(PackCodePageEndToEnd, UpdateDeleteAndDiffTakeTheCodePage) {
  struct Row {
    std::vector<std::string> args;
    std::vector<std::string> files;  // below "in"
    int exit_code;
    std::string out_has;
    std::string err;                  // exactly
    std::vector<std::string> stored;  // data.res's names afterwards
  };
  const std::vector<Row> kRows = {
      {{"update", "-O", "cp1252", "data.res", "in/"},
       {kResumeUtf8, kUberUtf8},
       0,
       "data.res: 1 replaced, 1 added, 1 kept as they were; 3 entries",
       "",
       {"a.txt", kResume1252, kUber1252}},
      // Only ASCII letters fold: the accented ones are the same characters.
      {{"update", "-Ocp1252", "data.res", "--as", "r\xC3\xA9SUM\xC3\xA9.PAL", "in/x"},
       {"x"},
       0,
       "data.res: 1 replaced, 0 added, 1 kept as they were; 2 entries",
       "quenvadrix-pack: \"r\xC3\xA9SUM\xC3\xA9.PAL\" replaces the entry \"" + kResumeUtf8 +
           "\" (names differ only in letter case; the entry keeps its spelling)\n",
       {"a.txt", kResume1252}},
      {{"delete", "-O", "cp1252", "data.res", "r*sum*"}, {}, 0, "1 entry deleted", "", {"a.txt"}},
      {{"diff", "-O", "cp1252", "data.res", "other.res"},
       {},
       1,
       "changed  " + kResumeUtf8 + "\nadded    " + kUberUtf8 + "\n",
       "",
       {"a.txt", kResume1252}},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    ScratchDir dir;
    ArchiveWriter writer;
    writer.AddFile("a.txt", "ascii");
    writer.AddFile(kResume1252, "old");
    WriteFile(dir / "data.res", writer.Finish());
    ArchiveWriter other;
    other.AddFile("a.txt", "ascii");
    other.AddFile(kResume1252, "new");
    other.AddFile(kUber1252, "added");
    WriteFile(dir / "other.res", other.Finish());
    for (const std::string& file : row.files) WriteFile(dir / ("in/" + file), "data of " + file);
    const ProgramResult result = RunPackProgram(row.args, dir.path());
    if (UnderWine()) {
      EXPECT_EQ(result.exit_code, 2);
      EXPECT_NE(result.err.find(kRefusedOnWindows), std::string::npos) << result.err;
      continue;
    }
    EXPECT_EQ(result.exit_code, row.exit_code) << result.err;
    EXPECT_NE(result.out.find(row.out_has), std::string::npos) << result.out;
    EXPECT_EQ(result.err, row.err);
    std::vector<std::string> stored;
    for (const auto& entry : ReadArchive(ReadFile(dir / "data.res"))) stored.push_back(entry.name);
    EXPECT_EQ(stored, row.stored);
  }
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
