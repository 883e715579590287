#include "archive/masks.h"

namespace qv {
namespace {

// Only "a" to "z" fold; bytes above 0x7F compare unchanged.
unsigned char Fold(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 0x20 : c; }

// Compares the name's byte at 1-based `pos` with a mask byte. A position
// past the end of the name holds no character: only "?" accepts it.
bool CharMatches(std::string_view name, size_t pos, unsigned char mask_byte) {
  if (mask_byte == '?') return true;
  if (pos > name.size()) return false;
  return Fold(static_cast<unsigned char>(name[pos - 1])) == Fold(mask_byte);
}

// 1-based position of the first "." or 0.
size_t FirstDot(std::string_view s) {
  const size_t at = s.find('.');
  return at == std::string_view::npos ? 0 : at + 1;
}

}  // namespace

bool MatchesMask(std::string_view name, std::string_view mask) {
  if (mask == "*.*") return true;
  if (mask.empty()) return false;
  const size_t m = mask.size();
  const size_t n = name.size();
  const size_t d = FirstDot(mask);
  const size_t e = FirstDot(name);

  // Base comparison: a prefix test that always looks at position 1 and ends
  // at the mask's first "*" or once k reaches the mask's first ".". With no
  // "." in the mask it ends at the mask's end.
  for (size_t k = 1;; ++k) {
    if (k > m) break;  // mask without "." used up: go on with the extension
    const auto c = static_cast<unsigned char>(mask[k - 1]);
    if (c == '*') break;
    if (!CharMatches(name, k, c)) return false;
    if (k + 1 >= d) break;
  }

  // Extension comparison: the mask after its first "." against the name
  // after its first "."; the name running out first is a match.
  for (size_t i = d + 1, j = e + 1;; ++i, ++j) {
    if (i > m) return false;
    const auto c = static_cast<unsigned char>(mask[i - 1]);
    if (c == '*') return true;
    if (!CharMatches(name, j, c)) return false;
    if (j + 1 > n) return true;
  }
}

bool MatchesAnyMask(std::string_view name, const MaskList& masks) {
  bool selected = false;
  for (const std::string& mask : masks) {
    if (MatchesMask(name, mask)) selected = true;
  }
  return selected;
}

}  // namespace qv
