// extract: the selected entries of archives written below a folder, or their
// data to standard output, with the unpacker's rules on names and output
// files from the unpacker's own code, and its fast way through the data.
// What the unpacker does not do: an existing file is kept unless asked, and
// a damaged entry leaves nothing under its name (the data go to a temporary
// file beside it, moved into place once complete).
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "pack/code_page.h"
#include "pack/entry_selection.h"
#include "platform/pack_platform.h"

namespace qv {

// What becomes of an entry whose output name is taken.
enum class OverwriteMode {
  kRefuse,   // reported and skipped, a failure
  kReplace,  // -o: replaced, unless read-only or no regular file or link
  kSkip,     // -n: skipped without a word
};

struct ExtractSettings {
  std::string directory;  // -C: the folder written below ("" the current one)
  OverwriteMode overwrite = OverwriteMode::kRefuse;
  bool to_stdout = false;   // -p: the data to standard output, nothing else
  bool junk_paths = false;  // every entry into the folder by its file name
  // --strip-components: the folders dropped from the front of each name;
  // an entry with nothing left is passed over.
  int strip_components = 0;
  bool verbose = false;     // -v: a line per extracted entry
  bool quiet = false;       // -q: no summary line per archive
  // -O: the names are read in this code page and written in UTF-8; a name
  // that is no text of it is written as stored, with a warning.
  const NameCodePage* code_page = nullptr;
};

// The output path below the folder that the entry `name` is written to,
// in the archive's spelling ("\" between components): the name itself, or
// with `junk_paths` its file-name part. Every name goes through here before
// it is judged and written.
std::string OutputNameOf(std::string_view name, bool junk_paths);

// `name` without its first `count` components, each up to and with the
// "\" or "/" that ends it; nothing when nothing is left ("gfx\" and "gfx"
// without one component alike).
std::optional<std::string> StripComponents(std::string_view name, int count);

// Extracts the selected entries of `archives` (each an archive's path; the
// selection remembers which operands took an entry, per archive). Results
// go to `out` (with a folder, a summary line per archive unless quiet),
// problems one a line to `err`. Exit code: 0 every selected entry came
// out, 1 some entry failed or was skipped or an operand selected nothing,
// 2 an archive cannot be opened or is not a valid archive, or output
// cannot be written (the run ends there). A reader that closes standard
// output under -p ends the run quietly, with the code reached before.
int ExtractArchives(const PackPlatform& platform, const std::vector<std::string>& archives,
                    EntrySelection& selection, const ExtractSettings& settings, std::ostream& out,
                    std::ostream& err, bool show_progress);

}  // namespace qv
