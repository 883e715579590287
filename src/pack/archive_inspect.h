// Reading an archive for "list" and "verify": every field is checked, and a
// problem is described by the entry and field where it was found.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "pack/code_page.h"
#include "platform/pack_platform.h"
#include "platform/platform.h"

namespace qv {

// What unpacking does with an entry, as far as reading the archive tells.
enum class EntryVerdict {
  kOk,       // unpacks "Ok" (its data were read, or are still to be read)
  kDamaged,  // its data are not all in the file, or do not unpack
  kRefused,  // unpacking refuses or cannot create its name
};

struct InspectedEntry {
  uint32_t number = 0;  // from 1, in directory order
  uint32_t unpacked_size = 0;
  uint32_t packed_size = 0;
  uint32_t data_offset = 0;
  std::string name;  // as stored
  // The name as the command shows and selects it: converted to UTF-8 from
  // the code page given to InspectArchive, else (or when it is no text of
  // that code page) as stored. Escaped only when printed.
  std::string shown_name;
  // The PackedSize bytes at DataOffset lie within the file (always so for
  // an entry with none).
  bool data_in_file = true;
  // The entry's own problem, once found: the line of `problems` that names
  // it says the same with the entry's label. A refusal stands over damage,
  // as the name is refused before the data are read.
  EntryVerdict verdict = EntryVerdict::kOk;
  std::string verdict_reason;

  // Equal sizes mean stored data; any others a zlib stream.
  bool stored() const { return unpacked_size == packed_size; }
};

struct ArchiveContents {
  uint64_t file_size = 0;
  ArchiveHeader header;
  // The entries read before any damage to the directory.
  std::vector<InspectedEntry> entries;
  // What is wrong, each naming its entry and field or what unpacking would
  // do; empty for an archive that unpacks with every entry "Ok".
  std::vector<std::string> problems;
  // What unpacking does that may not be what is meant (a later entry of the
  // same name wins, names that collide or change on Windows).
  std::vector<std::string> warnings;
  // True when the header or directory is damaged, so `entries` may be short.
  bool damaged_directory = false;
  // True when the file is not an archive or its directory cannot be read
  // whole: not one entry can be unpacked.
  bool directory_unread = false;
  // Filled by VerifyEntryData: compressed entries whose zlib stream was read
  // to its check value, and stored entries whose bytes were only read (the
  // format keeps no check value for them).
  size_t compressed_checked = 0;
  size_t stored_measured = 0;
};

// NotUtf8NamesText over the archive's stored names: "" when all are UTF-8.
std::string NotUtf8NamesText(const ArchiveContents& contents);

// Reads the header and directory of the archive at `path` and checks them:
// header fields against the file, each record's RecordSize and Name, each
// entry's data range, and the names as unpacking would meet them (see
// CheckEntryNames). Entry data are not read. With `code_page`, the names
// are shown in it, and each name that is no text of it is a warning.
// Throws PackError when the file cannot be opened or read.
ArchiveContents InspectArchive(const PackFiles& files, const std::string& path,
                               const NameCodePage* code_page = nullptr);

// Opens the archive at `path` as InspectArchive does, with its refusals
// (throws PackError).
std::unique_ptr<InputFile> OpenArchive(const PackFiles& files, const std::string& path);

// InspectArchive of the archive just opened as `file` (at `path`, for
// messages), for a command that goes on reading it.
ArchiveContents InspectArchive(InputFile& file, const std::string& path,
                               const NameCodePage* code_page = nullptr);

// Which of `contents.entries` a command works on, by index; every one when
// empty.
using SelectedEntries = std::vector<bool>;

// The "list" table of the selected entries: a heading, one line per entry,
// a rule and the totals. Saved is the space compression saves, as a
// percentage of the unpacked size. Names are escaped for the terminal.
std::string FormatListing(const ArchiveContents& contents, const SelectedEntries& selected);

// The names of the selected entries, one a line, escaped as the listing
// shows them ("list -1").
std::string FormatNames(const ArchiveContents& contents, const SelectedEntries& selected);

// One archive as a JSON object ("list --json"): its name, the selected
// entries (name, sizes, method, data offset and verdict) and every problem
// and warning found. The entries' verdicts are final only after
// VerifyEntryData.
std::string FormatJson(const std::string& archive, const ArchiveContents& contents,
                       const SelectedEntries& selected);

// Reads the selected entries' data in `contents` (from InspectArchive of
// `path`). Whether a compressed entry unpacks "Ok" is the unpacker's own
// verdict, from its entry-data code; one that does not is a line in
// `contents.problems`. A stream that unpacks but does not end at the
// entry's PackedSize-th byte or decompress to UnpackedSize bytes is a line
// in `contents.warnings`. Counts what was checked. `progress` is told the
// packed bytes read; may be empty.
void VerifyEntryData(const PackFiles& files, const std::string& path, ArchiveContents& contents,
                     const SelectedEntries& selected = {},
                     const std::function<void(uint64_t bytes)>& progress = {});

}  // namespace qv
