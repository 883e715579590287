// Changing an archive without packing it again: entries added, replaced or
// deleted, every other entry's stored or compressed bytes copied as they
// are (never unpacked and packed again) and in their order. The new archive
// is written beside the old one and moved over it in one step, as create
// does, so a failure or a kill leaves the old archive as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pack/archive_inspect.h"
#include "pack/archive_packer.h"
#include "pack/input_scan.h"
#include "platform/pack_platform.h"

namespace qv {

class ArchiveGuard;

struct UpdateSettings {
  int level = kDefaultLevel;  // replaced compressed entries and new ones; 0 stores
  // Masks as the unpacker takes them: a new entry they select is stored.
  std::vector<std::string> store_patterns;
  // Files whose data equal their entry's are left alone.
  bool changed_only = false;
  bool force = false;  // replace a read-only archive
  // What the archive may replace (see ArchiveGuard); null: whatever is there.
  const ArchiveGuard* guard = nullptr;
  // Called with the bytes done so far and the total; may be empty.
  std::function<void(uint64_t done, uint64_t total)> progress;
  // The code page the names are stored in (-O), so that names are compared
  // up to letter case as text; null: names are compared as bytes.
  const NameCodePage* code_page = nullptr;
};

// Which entries the files of an update replace. Names are compared as
// Windows compares them: ASCII letters in either case, "/" and "\" alike.
// A file whose name an entry has byte for byte replaces every entry of that
// name; else one that equals an entry's name up to letter case replaces that
// entry, which keeps its own spelling (the game asks for it by that name).
struct UpdateMatch {
  // For each entry of the archive, the file that replaces it, or null.
  std::vector<const PackInput*> replacing;
  // For each file, whether it replaces an entry (else it is added).
  std::vector<bool> replaces;
  // The files that replace an entry whose name differs from theirs only in
  // letter case: the file's entry name and the entry's, as shown (in UTF-8
  // where the code page converts them).
  std::vector<std::pair<std::string, std::string>> by_case;
};

// Throws PackError, naming the names, when a file's name equals the names
// of two entries up to letter case but neither byte for byte (the archive
// holds case-only twins), or when two files would replace one entry.
UpdateMatch MatchInputs(const ArchiveContents& contents, const std::vector<PackInput>& inputs,
                        const NameCodePage* code_page);

// The warnings for the files that `match` adds whose file name (the last
// component, up to ASCII letter case) an entry has in another folder: the
// user may have meant to replace that entry. One line per added file, with
// the command that would replace the entry (update --as, or -C when many
// files of one folder miss the folder above them), at most a few lines and
// then a count. `archive` is the ARCHIVE operand, for those commands.
std::vector<std::string> SameFileNameWarnings(const ArchiveContents& contents,
                                              const std::vector<PackInput>& inputs,
                                              const UpdateMatch& match,
                                              const std::string& archive,
                                              const NameCodePage* code_page);

struct UpdateSummary {
  size_t replaced = 0;   // entries whose data came from a file
  size_t added = 0;      // new entries, at the end
  size_t unchanged = 0;  // files left alone by changed_only
  size_t kept = 0;       // entries copied as they were
  size_t entries = 0;    // in the archive afterwards
  uint64_t archive_size = 0;
  bool written = false;  // false when nothing needed changing
  // Copied entries that the unpacker fails, in verify's words: their bytes
  // were copied as they are.
  std::vector<std::string> damaged;
  // The entries replaced by a file whose name differs from theirs only in
  // letter case (see UpdateMatch::by_case); not those left alone by
  // changed_only.
  std::vector<std::pair<std::string, std::string>> by_case;
};

// Adds `inputs` (sorted bytewise, names checked) to the archive at `path`,
// whose directory `contents` holds (from InspectArchive): a file whose name
// an entry has replaces that entry in its place and keeps its method (a
// stored entry stays stored; a compressed one is compressed at the level,
// unless that does not make it smaller); the others follow at the end, in
// their order. Throws PackError; after a failure the archive is unchanged.
UpdateSummary UpdateArchive(const PackPlatform& platform, const std::string& path,
                            const ArchiveContents& contents, const std::vector<PackInput>& inputs,
                            const UpdateSettings& settings);

// Writes the archive at `path` again without the entries `remove` marks
// (by index into `contents.entries`), the others copied as they are and in
// their order. Throws PackError; after a failure the archive is unchanged.
UpdateSummary DeleteEntries(const PackPlatform& platform, const std::string& path,
                            const ArchiveContents& contents, const std::vector<bool>& remove,
                            bool force, const ArchiveGuard* guard = nullptr);

// Why update and delete refuse the archive that `contents` describes, or ""
// when its directory is sound and every entry's data lie in the file.
std::string RewriteRefusal(const ArchiveContents& contents);

}  // namespace qv
