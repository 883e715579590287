// Entry names: the unpacker's refusals, what unpacking a set of names would
// do wrong, masks for --store and list, and names made safe to print.
#include <gtest/gtest.h>

#include <string>

#include "archive/output_paths.h"
#include "pack/display_text.h"
#include "pack/entry_names.h"

namespace qv {
namespace {

TEST(PackEntryNamesTest, RefusesExactlyWhatTheUnpackerRefuses) {
  const std::string kNames[] = {
      "a.txt", "gfx\\ui\\button.png", "", "\\a.txt", "/a.txt", "c:a.txt", "gfx\\c:a.txt",
      "a\\..\\b", "a\\..b", "a/../b", "a/..b", "..", "..\\a", "a\\..", "...", "a..", "gfx\\",
      "caf\xC3\xA9 menu.txt"};
  for (const std::string& name : kNames) {
    SCOPED_TRACE("name: \"" + name + "\"");
    const std::string reason = UnsafeNameReason(name);
    EXPECT_EQ(reason.empty(), IsSafeEntryName(name)) << reason;
  }
  EXPECT_EQ(UnsafeNameReason("a\\..\\b"), "it has a \"..\" component");
  EXPECT_EQ(UnsafeNameReason("/a"), "it is absolute (it begins with a separator)");
}

TEST(PackEntryNamesTest, ComponentWithBackslashIsRefused) {
  EXPECT_FALSE(UnsafeComponentReason("a\\b").empty());
  EXPECT_TRUE(UnsafeComponentReason("a b.txt").empty());
}

// The unpacker's masks, matched against the file-name part of the entry.
TEST(PackEntryNamesTest, MasksSelectAsTheUnpackerDoes) {
  struct Case {
    std::string name;
    std::string mask;
    bool selected;
  };
  const Case kCases[] = {
      {"music\\theme.ogg", "*.ogg", true},
      {"music\\theme.OGG", "*.ogg", true},      // a-z fold
      {"music\\theme.oggx", "*.ogg", false},    // the name's extension is longer
      {"docs\\tex.readme.txt", "*.txt", false},  // its extension starts at the first "."
      {"docs\\readme.txt", "read.txt", true},   // the base is a prefix test
      {"ogg\\readme.txt", "ogg*", false},       // only the file-name part
      {"a\\b\\notes", "*.*", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE("name \"" + c.name + "\", mask \"" + c.mask + "\"");
    EXPECT_EQ(SelectedByMasks(c.name, {c.mask}), c.selected);
  }
  EXPECT_TRUE(SelectedByMasks("x\\a.dds", {"*.txt", "*.dds"}));
  EXPECT_EQ(EntryFileName("gfx\\ui\\b.png"), "b.png");
}

// Every byte class a name can hold, as list and verify show it.
TEST(PackEntryNamesTest, ShownTextEscapesEverythingATerminalActsOn) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case kCases[] = {
      {"plain\\name.txt", "plain\\name.txt"},
      {"esc\x1b[2Jx", "esc\\x1b[2Jx"},
      {"cr\rlf\ntab\t", "cr\\rlf\\ntab\\t"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"bell\x07 del\x7f us\x1f", "bell\\x07 del\\x7f us\\x1f"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAE", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAE"},
      {"cp1252 caf\xE9", "cp1252 caf\\xe9"},             // not UTF-8
      {"csi \xC2\x9B" "2J", "csi \\xc2\\x9b2J"},          // C1 control
      {"rlo \xE2\x80\xAE" "txt", "rlo \\xe2\\x80\\xaetxt"},  // reorders text
      {"cut \xE2\x82", "cut \\xe2\\x82"},                  // sequence cut short
      {"overlong \xC0\xAF", "overlong \\xc0\\xaf"},
      {"surrogate \xED\xA0\x80", "surrogate \\xed\\xa0\\x80"},
      {"too big \xF4\x90\x80\x80", "too big \\xf4\\x90\\x80\\x80"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(ShownText(c.text), c.shown);
  }
}

}  // namespace
}  // namespace qv
