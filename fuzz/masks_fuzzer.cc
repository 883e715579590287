// MatchesMask and MatchesAnyMask on arbitrary names and masks, compared
// with a second, deliberately plain implementation of the matching rules:
// 1-based positions, one helper for "the name's character at j", and the
// steps in the order the rules give them.
//
// Input: the name, a zero byte, then the masks separated by zero bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "archive/masks.h"

namespace {

// A byte compared after folding; -1 is "no character" (past the name's end).
int Fold(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

bool ReferenceMatch(std::string_view name, std::string_view mask) {
  if (mask == "*.*") return true;
  if (mask.empty()) return false;
  const size_t m = mask.size();
  const size_t n = name.size();
  const size_t d = mask.find('.') == std::string_view::npos ? 0 : mask.find('.') + 1;
  const size_t e = name.find('.') == std::string_view::npos ? 0 : name.find('.') + 1;
  auto mask_at = [&](size_t i) { return static_cast<unsigned char>(mask[i - 1]); };
  auto name_at = [&](size_t j) {
    return j >= 1 && j <= n ? Fold(static_cast<unsigned char>(name[j - 1])) : -1;
  };
  auto accepts = [&](size_t i, size_t j) {
    return mask_at(i) == '?' || name_at(j) == Fold(mask_at(i));
  };

  // Base: position 1 always; then on while k stays below the mask's "."
  // (with no "." in the mask, d is 0 and only position 1 is compared).
  size_t k = 1;
  while (true) {
    if (mask_at(k) == '*') break;
    if (!accepts(k, k)) return false;
    ++k;
    if (k >= d) break;
  }

  // Extension: the mask after its first "." against the name after its
  // first "."; each side from its first byte when it has no ".".
  size_t i = d + 1;
  size_t j = e + 1;
  while (true) {
    if (i > m) return false;
    if (mask_at(i) == '*') return true;
    if (!accepts(i, j)) return false;
    ++i;
    ++j;
    if (j > n) return true;
  }
}

[[noreturn]] void Mismatch(std::string_view name, std::string_view mask, bool got) {
  std::fprintf(stderr, "masks_fuzzer: MatchesMask(name \"%.*s\", mask \"%.*s\") gave %d\n",
               static_cast<int>(name.size()), name.data(), static_cast<int>(mask.size()),
               mask.data(), got);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string_view name = input.substr(0, split);
  qv::MaskList masks;
  if (split != std::string_view::npos) {
    size_t start = split + 1;
    while (start <= input.size()) {
      size_t end = input.find('\0', start);
      if (end == std::string_view::npos) end = input.size();
      masks.emplace_back(input.substr(start, end - start));
      start = end + 1;
    }
  }
  // Each mask alone, on exact-size copies so that ASan sees a read past
  // either end.
  const std::vector<char> name_copy(name.begin(), name.end());
  bool any = false;
  for (const std::string& mask : masks) {
    const std::vector<char> mask_copy(mask.begin(), mask.end());
    const bool got = qv::MatchesMask(std::string_view(name_copy.data(), name_copy.size()),
                                     std::string_view(mask_copy.data(), mask_copy.size()));
    if (got != ReferenceMatch(name, mask)) Mismatch(name, mask, got);
    any = any || got;
  }
  if (qv::MatchesAnyMask(name, masks) != any) Mismatch(name, "(any of the list)", !any);
  return 0;
}
