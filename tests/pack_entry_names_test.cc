// Entry-name safety and --store patterns.
#include <gtest/gtest.h>

#include <string>

#include "pack/entry_names.h"

namespace qv {
namespace {

TEST(PackEntryNamesTest, RefusesNamesThatEscapeAndAcceptsTheirNeighbours) {
  struct Case {
    std::string name;
    bool safe;
  };
  const Case kCases[] = {
      {"a.txt", true},
      {"gfx\\ui\\button.png", true},
      {"", false},
      {"\\a.txt", false},
      {"/a.txt", false},
      {"c:a.txt", false},
      {"gfx\\c:a.txt", false},
      {"a\\..\\b", false},
      {"a\\..b", true},
      {"a/../b", false},  // "/" separates components too
      {"a/..b", true},
      {"..", false},
      {"..\\a", false},
      {"a\\..", false},
      {"...", true},
      {"a..", true},
      {"gfx\\", false},
      {"gfx/", false},
      {"caf\xC3\xA9 menu.txt", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE("name: \"" + c.name + "\"");
    EXPECT_EQ(UnsafeNameReason(c.name).empty(), c.safe) << UnsafeNameReason(c.name);
  }
}

TEST(PackEntryNamesTest, ComponentWithBackslashIsRefused) {
  EXPECT_FALSE(UnsafeComponentReason("a\\b").empty());
  EXPECT_TRUE(UnsafeComponentReason("a b.txt").empty());
}

TEST(PackEntryNamesTest, StorePatterns) {
  struct Case {
    std::string name;
    std::string pattern;
    bool matches;
  };
  const Case kCases[] = {
      {"music\\theme.ogg", "*.ogg", true},
      {"music\\theme.OGG", "*.ogg", true},  // a-z equal A-Z
      {"music\\theme.oggx", "*.ogg", false},
      {"ogg\\readme.txt", "ogg*", false},  // only the file name without a separator
      {"music\\theme.ogg", "music/*.ogg", true},
      {"music\\theme.ogg", "music\\*.ogg", true},
      {"mods\\music\\theme.ogg", "music/*.ogg", false},  // a path pattern matches whole names
      {"mods\\music\\theme.ogg", "*/music/*", true},
      {"a1c", "a?c", true},
      {"ac", "a?c", false},
      {"axbyc", "a*b*c", true},
      {"axbyd", "a*b*c", false},
      {"abcbc", "a*bc", true},  // needs the match to move past the first "bc"
      {"x", "*", true},
      {"\xC3\xA9.dat", "\xC3\x89.dat", false},  // only ASCII letters fold
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE("name \"" + c.name + "\", pattern \"" + c.pattern + "\"");
    EXPECT_EQ(MatchesStorePattern(c.name, c.pattern), c.matches);
  }
}

}  // namespace
}  // namespace qv
