// The name of the archive's temporary file, where the system cannot keep it
// nameless while it is written, and the rule that never packs such a file.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// Every temporary file's name starts with this.
inline constexpr char kTempFilePrefix[] = ".quenvadrix-pack-tmp-";

// A fresh name: the prefix and twelve random letters and digits.
std::string NewTempFileName();

// True for a name a temporary file of a stopped run may have; such files are
// never packed.
inline bool IsTempFileName(std::string_view name) { return name.starts_with(kTempFilePrefix); }

}  // namespace qv
