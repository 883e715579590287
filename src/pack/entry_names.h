// Entry names as the packer writes them: relative paths with "\" between
// components. Names the unpacker would refuse or place outside its target
// directory are refused here before anything is written.
#pragma once

#include <string>
#include <string_view>

namespace qv {

inline constexpr char kNameSeparator = '\\';

// Why `name` is not a safe entry name, or "" when it is. Components are split
// at both "\" and "/", since either may act as a separator when extracting.
std::string UnsafeNameReason(std::string_view name);

// Why a single file or directory name from the file system cannot become a
// component of an entry name, or "" when it can. A "\" inside it would be
// read back as a separator.
std::string UnsafeComponentReason(std::string_view component);

// Wildcard match for --store: "*" matches any run of bytes, "?" one byte, and
// "a" to "z" equal their capitals. A pattern with a "\" or "/" is matched
// against the whole name ("/" standing for "\"); any other pattern against the
// name's last component.
bool MatchesStorePattern(std::string_view name, std::string_view pattern);

}  // namespace qv
