// The one wildcard matcher: "*" takes any run of characters, every other
// pattern character must match one character of the text by the caller's
// rule (which also says what "?" stands for).
#pragma once

#include <cstddef>
#include <string_view>

namespace qv {

// True when `pattern` matches the whole of `text`. `matches_one(p, t)` says
// whether pattern character `p` (never '*') matches text character `t`.
// Greedy, with the latest "*" as the one point to come back to, which is
// enough since "*" takes any run.
template <typename MatchesOne>
bool WildcardMatch(std::string_view pattern, std::string_view text, MatchesOne matches_one) {
  size_t p = 0;
  size_t t = 0;
  size_t star = std::string_view::npos;
  size_t star_t = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_t = t;
    } else if (p < pattern.size() && matches_one(pattern[p], text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace qv
