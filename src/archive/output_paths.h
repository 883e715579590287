// Path notions and the operations that place an entry's output file:
// directory part, IsDirectory, MakeDirectoryPath, AbbreviatePath, and the
// refusal of entry names that would leave the current directory.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/path_text.h"
#include "platform/platform.h"

namespace qv {

bool IsDirectory(FileSystem& fs, std::string_view path);

// Creates the directory `path` and every missing ancestor, top down. The
// climb stops at an existing directory, a path under 3 bytes, or a path that
// still ends in a separator. Never reports a failure.
//
// The first `root_length` bytes of `path` name the current directory and
// the separator after it: a level shorter than that is the current
// directory itself, which exists, and the file system is handed only the
// part of each level after them. Time and memory are linear in the path.
void MakeDirectoryPath(FileSystem& fs, std::string_view path, const LeadByteTable& lead,
                       size_t root_length = 0);

// Shortens `name` for the status line: the first component, "\..", and as
// many trailing components as fit in limit - 3 bytes. Names shorter than
// the limit come back unchanged; a name that cannot be shortened further
// (fewer than two "\" left) is returned as far as it got.
std::string AbbreviatePath(std::string_view name, int limit);

// False for names that could leave the current directory: empty, starting
// with "\" or "/", holding ":", or with a ".." component (split at both
// separators).
bool IsSafeEntryName(std::string_view name);

}  // namespace qv
