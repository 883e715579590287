/*
 * Checks the file-mask matcher against a table of masks, names and expected verdicts, then checks
 * matching over a list of masks. Each row runs under a trace that names both strings, so a failing
 * row shows which pair broke. The rows fix behaviour that plain wildcard matching would not give:
 * a mask's name part shorter or longer than the name, a lone "?" against an empty name, and case
 * folding of ASCII letters only.
 */
#include "archive/masks.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// One table row: `match` is the verdict MatchesMask must give for `name` under `mask`, and the
// empty string is a valid value for either.
struct MaskCase {
  const char* mask;
  const char* name;
  bool match;
};

TEST(MatchesMaskTest, WorkedTable) {
  const MaskCase cases[] = {
      {"*.*", "README", true},        {"*.*", "a.b.c", true},
      {"*.*", "", true},              {"*", "setup.exe", true},
      {"*.txt", "notes.txt", true},   {"*.TXT", "Notes.txt", true},
      {"*.txt", "notes.txt2", false}, {"*.txt", "notes.tx", true},
      {"*.htm", "index.html", false}, {"*.html", "index.htm", true},
      {"*.txt", "notes.", false},     {"*.txt", "notes", false},
      {"*.txt", "txt", true},         {"*.txt", "old.notes.txt", false},
      {"*.t*", "a.tgz", true},        {"*.t*x", "a.tgz", true},
      {"read.txt", "readme.txt", true}, {"r.txt", "readme.txt", true},
      {"readme.txt", "read.txt", false}, {"abcd.txt", "ab", false},
      {"ab?.txt", "ab.txt", true},    {"ab??.txt", "ab.txt", true},
      {"a?c.txt", "a.txt", false},    {"a*b.txt", "a.txt", true},
      {"????????.txt", "a.txt", true}, {"abc", "abc", true},
      {"abc", "ab", true},            {"abc", "abcd", false},
      {"abc", "abc.txt", false},      {"abc", "a.abc", true},
      {"a*", "abc", true},            {"a*", "abc.txt", false},
      {"?", "xyz.b", true},           {".txt", ".txt", true},
      {".txt", "a.txt", false},       {"abc.", "abc.", false},
      {"abc.*", "abc", true},         {"*.?", "a.", true},
      {"*.?", "a", true},             {"", "abc", false},
      {"?", "", true},                {"?.*", "", true},
      {"*.?", "", true},              {"*.txt", "", false},
      {"a*.*", "", false},            {".x", "", false},
      // Only "a" to "z" fold: an accented capital never selects its small letter.
      {"\xC4*.*", "\xE4rger.txt", false}, {"\xC4*.*", "\xC4rger.txt", true},
  };
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(std::string("mask '") + c.mask + "' name '" + c.name + "'");
    // MatchesMask takes the name first and the mask second, the reverse of the row's field order.
    EXPECT_EQ(MatchesMask(c.name, c.mask), c.match);
  }
}

TEST(MatchesAnyMaskTest, UnionOfMasksAndEmptyList) {
  const MaskList masks = {"*.txt", "*.bmp", "*.txt"};
  EXPECT_TRUE(MatchesAnyMask("a.txt", masks));
  EXPECT_TRUE(MatchesAnyMask("logo.bmp", masks));
  EXPECT_FALSE(MatchesAnyMask("song.ogg", masks));
  // An empty list selects nothing, and so does a list holding only the empty mask; the repeated
  // "*.txt" in `masks` changes no verdict.
  EXPECT_FALSE(MatchesAnyMask("a.txt", MaskList{}));
  EXPECT_FALSE(MatchesAnyMask("a.txt", MaskList{""}));
  // The default list selects everything, an empty file name included.
  for (const char* name : {"README", "a.b.c", "", ".hidden"}) {
    EXPECT_TRUE(MatchesAnyMask(name, MaskList{"*.*"})) << name;
  }
}

}  // namespace
}  // namespace qv
