// Turns the PATH arguments of "create" into the list of files to pack.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv {

struct InputFile {
  std::string name;  // entry name, "\" between components
  std::string path;  // where the file is read from
  uint64_t size = 0;
};

// Collects the regular files given by `paths`, whole trees for directories,
// sorted bytewise by entry name. A path is taken relative to `base_dir` when
// that is not empty and the path is relative. Entry names are relative to
// each path's parent, or to the directory itself when the path ends with "/"
// (or is ".", ".." or "/"). Empty directories give no entry. Symbolic links
// to files are packed as the files; links to directories are skipped, with a
// line added to `warnings`. Throws PackError for a missing path, a special
// file, an unsafe or a duplicate entry name.
std::vector<InputFile> CollectInputs(const std::vector<std::string>& paths,
                                     const std::string& base_dir,
                                     std::vector<std::string>* warnings);

}  // namespace qv
