// Turns the PATH arguments of "create" into the list of files to pack, and
// finds every reason a file cannot be packed in the same pass.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pack/code_page.h"
#include "platform/pack_platform.h"

namespace qv {

// One file to pack: the entry it becomes and where it is read from.
struct PackInput {
  std::string name;  // entry name, "\" between components
  std::string path;  // where the file is read from
  uint64_t size = 0;
};

struct CollectedInputs {
  // The files that can be packed, sorted bytewise by entry name.
  std::vector<PackInput> files;
  // Each file or PATH that cannot be packed, with its path and the reason;
  // none of them is in `files`.
  std::vector<std::string> problems;
  // How many files the problems leave out: one for each file or PATH,
  // every file below a directory that cannot be read by its name.
  uint64_t files_left_out = 0;
  // Left out or packed with a caution (links to directories, temporary
  // files of a stopped run, names that change on Windows).
  std::vector<std::string> warnings;
};

// Collects the regular files given by `paths`, whole trees for directories.
// A path is taken relative to `base_dir` when that is not empty and the path
// is relative. Entry names are relative to each path's parent, or to the
// directory itself when the path ends with "/" (or is ".", ".." or "/").
// Empty directories give no entry. Symbolic links to files are packed as
// the files; links to directories are skipped with a warning. Missing paths,
// unreadable files and directories, links to nothing, special files, names
// that cannot be stored or that unpacking would refuse or fail on, files of
// 4 GiB or more and entry names given by two inputs are problems. Temporary
// files of a stopped run are left out with a warning.
CollectedInputs CollectInputs(const PackFiles& files, const std::vector<std::string>& paths,
                              const std::string& base_dir);

// Gives each file of `collected` (named and checked by CollectInputs) its
// entry name in `code_page`, and sorts them again by those bytes. A name
// that is not UTF-8, has characters the code page lacks, or that unpacking
// refuses in the code page's bytes is a problem, and its file is left out.
void StoreNamesInCodePage(const NameCodePage& code_page, CollectedInputs& collected);

// Where names are UTF-8 (not Windows, whose names are in its ANSI code
// page): adds one warning to `collected` when entry names that are not
// ASCII are to be stored as they are, in UTF-8, which Windows reads in its
// ANSI code page as other characters. It shows the first such name as a
// Western European Windows does and names a code page (-O) that holds
// every one of them, where one of the common ones does.
void WarnOfUtf8Names(CollectedInputs& collected);

}  // namespace qv
