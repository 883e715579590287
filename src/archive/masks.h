// Selection of entries by file-name masks: a positional comparison of its
// own (base part, then extension part), not a general wildcard matcher.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The masks from the command line, in order, duplicates kept.
using MaskList = std::vector<std::string>;

// Whether the file name (no directory part) matches one mask.
bool MatchesMask(std::string_view name, std::string_view mask);

// Whether the file name matches at least one mask of the list.
bool MatchesAnyMask(std::string_view name, const MaskList& masks);

}  // namespace qv
