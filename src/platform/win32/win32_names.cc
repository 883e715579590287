/*
 * Applies Win32 naming rules as plain text: splitting a command line into words, finding the
 * directory part of an archive pattern, splitting output paths, and refusing components that Win32
 * would alter or take as devices. A separator or reserved character counts only where IsTrailByte,
 * under the given lead-byte table, finds it is not the second byte of a double-byte character.
 * Letter case is folded for ASCII letters only.
 */
#include "platform/win32/win32_names.h"

#include "platform/path_text.h"

namespace qv {
namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

}  // namespace

// The name before its first "." with trailing blanks removed is what
// Win32 compares with its device names.
bool IsDeviceName(std::string_view component) {
  // With no "." in the component, find gives npos and the whole component is the base, so "nul
  // .txt" becomes "nul " and then "nul", a device.
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (EqualsIgnoringCase(base, device)) return true;
  }
  if (base.size() == 4 && (EqualsIgnoringCase(base.substr(0, 3), "COM") ||
                           EqualsIgnoringCase(base.substr(0, 3), "LPT"))) {
    // 1 to 9, and the superscript digits that some code pages have there.
    const unsigned char digit = static_cast<unsigned char>(base[3]);
    return (digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
  }
  return false;
}

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> words;
  // at gives 0 past the end, so the lookahead at(i + 1) on the last byte reads as no quote and as
  // a separator.
  const auto at = [&](size_t i) -> unsigned char {
    return i < line.size() ? static_cast<unsigned char>(line[i]) : 0;
  };
  size_t i = 0;
  for (;;) {
    // Separators, and empty pairs of quotes, before a word.
    for (;;) {
      while (i < line.size() && at(i) <= ' ') ++i;
      if (at(i) == '"' && at(i + 1) == '"') {
        i += 2;
      } else {
        break;
      }
    }
    if (i >= line.size()) break;
    std::string word;
    while (i < line.size() && at(i) > ' ') {
      if (at(i) == '"') {
        ++i;
        while (i < line.size() && at(i) != '"') word += line[i++];
        if (i < line.size()) ++i;
      } else {
        word += line[i++];
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

size_t ArchiveDirectoryPartLength(std::string_view pattern, const Win32LeadBytes& lead) {
  for (size_t i = pattern.size(); i > 0; --i) {
    const char c = pattern[i - 1];
    // The scan runs from the end, so the first unmasked separator found is the last one; returning
    // i includes it, so "a\b.qv" gives 2.
    if ((c == '\\' || c == '/' || c == ':') && !IsTrailByte(pattern, i - 1, lead)) return i;
  }
  return 0;
}

std::vector<std::string> SplitOutputPath(std::string_view path, const Win32LeadBytes& lead) {
  std::vector<std::string> components;
  size_t start = 0;
  // i runs one past the end so that the final component is kept even without a trailing separator;
  // "a//./b\" gives "a", "b" and an empty last component.
  for (size_t i = 0; i <= path.size(); ++i) {
    const bool end = i == path.size();
    if (!end && !((path[i] == '\\' || path[i] == '/') && !IsTrailByte(path, i, lead))) continue;
    const std::string_view component = path.substr(start, i - start);
    if (end) {
      components.emplace_back(component);
    } else if (!component.empty() && component != ".") {
      components.emplace_back(component);
    }
    start = i + 1;
  }
  return components;
}

bool IsRefusedComponent(std::string_view component, const Win32LeadBytes& lead) {
  if (component.empty() || component == ".") return false;
  if (component.back() == '.' || component.back() == ' ') return true;
  if (IsDeviceName(component)) return true;
  for (size_t i = 0; i < component.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(component[i]);
    // Control bytes are refused even as trail bytes, unlike the reserved punctuation below.
    if (c < 32) return true;
    switch (c) {
      case '<': case '>': case '"': case '|': case '?': case '*': case ':':
        if (!IsTrailByte(component, i, lead)) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

}  // namespace qv
