// What a patch changed: two archives compared entry by entry, by their
// unpacked data, so that an entry packed again another way but holding the
// same bytes is the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pack/code_page.h"
#include "platform/pack_platform.h"

namespace qv {

enum class ChangeKind {
  kRemoved,  // in the old archive only
  kAdded,    // in the new archive only
  kChanged,  // in both, other data
  kDamaged,  // in both, and the data of one or both cannot be read back
  kMoved,    // the same data under another name (looked for when asked)
  kMethod,   // the same data, stored in one and compressed in the other
};

struct EntryChange {
  ChangeKind kind = ChangeKind::kChanged;
  std::string name;         // the entry's name (kMoved: in the old archive)
  std::string new_name;     // kMoved: in the new archive
  bool old_stored = false;  // kMethod: how each archive keeps the data
  bool new_stored = false;
};

struct ArchiveDiff {
  // Sorted bytewise by name, then by kind.
  std::vector<EntryChange> changes;
  // Each damaged entry of either archive, naming the archive and the entry.
  std::vector<std::string> damage;
  uint64_t old_unpacked = 0, new_unpacked = 0;  // the data of the entries
  uint64_t old_size = 0, new_size = 0;          // the archive files
  size_t old_entries = 0, new_entries = 0;

  // Everything but kMethod makes the archives differ.
  bool differ() const;
  size_t Count(ChangeKind kind) const;
};

// Compares the archives at `old_path` and `new_path`. Where a name is in an
// archive more than once, its last entry counts, as unpacking leaves it.
// With `find_moves`, data that left one name and arrived under another are
// kMoved rather than a kRemoved and a kAdded, and an entry kept with the
// other method is a kMethod. Data are compared by length, CRC-32 and a
// 64-bit hash of their own. With `code_page` (-O), names are compared and
// given as the text they are in it. Throws PackError when an archive cannot
// be read or its directory is damaged.
ArchiveDiff CompareArchives(const PackFiles& files, const std::string& old_path,
                            const std::string& new_path, bool find_moves,
                            const NameCodePage* code_page = nullptr);

}  // namespace qv
