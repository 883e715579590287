#include "pack/entry_names.h"

#include <string>

namespace qv {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char FoldCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Iterative glob match with one backtracking point, the latest "*".
bool MatchesGlob(std::string_view text, std::string_view pattern) {
  size_t t = 0;
  size_t p = 0;
  size_t star = std::string_view::npos;
  size_t star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || FoldCase(pattern[p]) == FoldCase(text[t]))) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

std::string UnsafeNameReason(std::string_view name) {
  if (name.empty()) return "the name is empty";
  if (IsSeparator(name.front())) return "the name is absolute (it begins with a separator)";
  if (name.find(':') != std::string_view::npos) {
    return "the name holds a \":\" (read as a drive or stream name)";
  }
  if (IsSeparator(name.back())) return "the name ends with a separator, not with a file name";
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    if (name.substr(start, end - start) == "..") return "the name has a \"..\" component";
    start = end + 1;
  }
  return "";
}

std::string UnsafeComponentReason(std::string_view component) {
  if (component.find('\\') != std::string_view::npos) {
    return "it holds a \"\\\", which would be read back as a directory separator";
  }
  return "";
}

bool MatchesStorePattern(std::string_view name, std::string_view pattern) {
  if (pattern.find_first_of("\\/") != std::string_view::npos) {
    std::string whole(pattern);
    for (char& c : whole) {
      if (c == '/') c = kNameSeparator;
    }
    return MatchesGlob(name, whole);
  }
  const size_t last = name.find_last_of("\\/");
  return MatchesGlob(last == std::string_view::npos ? name : name.substr(last + 1), pattern);
}

}  // namespace qv
