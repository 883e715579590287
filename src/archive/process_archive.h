// Processing of one open archive: header and size checks, the directory,
// and the walk that extracts every selected entry.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "archive/entry_data.h"
#include "archive/masks.h"
#include "archive/output_paths.h"
#include "platform/platform.h"

namespace qv {

// What ProcessArchive works with besides the archive itself.
struct ExtractionContext {
  FileSystem& fs;
  Console& console;
  const MaskList& masks;
  const LeadByteTable& lead_bytes;
  EntryWorkspace& workspace;
  // Asked once per run; entry directories are made below it. Its text
  // starts the path that the directory climb goes over, but the file
  // system is only ever handed paths relative to it.
  std::string current_directory;
  // Directory parts of entry names that held a newly created output file
  // earlier in this run: they exist and are not asked for again, unless
  // a file can no longer be created in one (it was removed meanwhile).
  std::unordered_set<std::string> known_directories = {};
};

inline constexpr int kStatusNameLimit = 70;
inline constexpr int kStatusColumn = 72;

// Handles the archive open as `archive`, positioned at its start. Problems
// with the archive are printed and the function returns; fatal failures
// are raised.
void ProcessArchive(InputFile& archive, ExtractionContext& context);

// The padded status text for an entry: the abbreviated name, then spaces
// up to column 72 (at least one). A byte below 32 or 127 is shown as "?",
// so that a name cannot move the cursor or change the terminal's state.
std::string StatusText(std::string_view name);

}  // namespace qv
