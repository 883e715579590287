// Entry names as the packer writes them and as unpacking will treat them:
// relative paths with "\" between components. The unpacker's own rules
// (which names it refuses, which entries a mask selects) are used here from
// the unpacker's code, so the packer can never disagree with it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

inline constexpr char kNameSeparator = '\\';
// The longest file or directory name common file systems take.
inline constexpr size_t kMaxComponentLength = 255;

// Why the unpacker refuses `name`, or "" when it accepts it. Whether a name
// is refused is the unpacker's IsSafeEntryName; this only says why.
std::string UnsafeNameReason(std::string_view name);

// Why Windows would refuse or change a component of `name` ("\" or "/"
// between them), or "" when it keeps every one as it is.
std::string WindowsNameReason(std::string_view name);

// Why a single file or directory name from the file system cannot become a
// component of an entry name, or "" when it can. A "\" inside it would be
// read back as a separator.
std::string UnsafeComponentReason(std::string_view component);

// The part of `name` that masks are matched against: the text after its
// directory part, as the unpacker takes it.
std::string_view EntryFileName(std::string_view name);

// Whether unpacking with `masks` selects the entry `name` (the unpacker's
// MatchesAnyMask on the file-name part).
bool SelectedByMasks(std::string_view name, const std::vector<std::string>& masks);

// What unpacking an archive with these entry names, in this order, would do
// wrong. A problem means the unpacker refuses the entry or cannot write its
// file; a warning means the file is written but may not be what is meant,
// or not on every system (Windows and case-insensitive disks above all).
struct NameFinding {
  size_t entry = 0;  // 0-based index into the names
  bool problem = false;
  std::string text;  // why, without the entry's name
};

std::vector<NameFinding> CheckEntryNames(const std::vector<std::string_view>& names);

}  // namespace qv
