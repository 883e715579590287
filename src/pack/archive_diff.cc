/*
 * Compares two archives by reading each entry's unpacked data once and keeping only a Digest of
 * length, CRC-32 and WordHash, never the data. ReadWhole turns each archive into a name-keyed map
 * where a later entry of a name replaces an earlier one, and collects any entry damage into the
 * diff. CompareArchives then checks the old map against the new one for damaged, changed and
 * method-only entries, and the new map against the old for additions. With find_moves, removed and
 * added entries of equal digest pair up as moves before the final sort by name and kind.
 */
#include "pack/archive_diff.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>

#include "pack/archive_inspect.h"
#include "pack/entry_reader.h"
#include "pack/pack_error.h"

namespace qv {
namespace {

// The read loop takes any read shorter than this as the end of the entry, so an entry of exactly 2
// MiB takes three reads, the last returning 0.
constexpr size_t kChunkSize = size_t{1} << 20;

// What an entry's data are, for comparing them without keeping them.
struct Digest {
  uint64_t size = 0;
  uint32_t crc = 0;
  uint64_t hash = 0;
  bool operator==(const Digest&) const = default;
  // This order exists so a Digest can key the multimap of arrivals in CompareArchives.
  bool operator<(const Digest& other) const {
    return std::tie(size, crc, hash) < std::tie(other.size, other.crc, other.hash);
  }
};

// A 64-bit multiply-and-rotate hash over whole words, then the tail: cheap
// beside inflating, and independent of CRC-32.
class WordHash {
 public:
  void Add(const uint8_t* data, size_t size) {
    // Words are loaded in host byte order, which is enough because both archives are hashed in the
    // same run.
    for (; size >= 8; data += 8, size -= 8) {
      uint64_t word;
      std::memcpy(&word, data, 8);
      Mix(word);
    }
    // Tail bytes are mixed one at a time with bit 8 set, so a tail byte never mixes like a whole
    // word of the same small value.
    for (; size > 0; ++data, --size) Mix(0x100u | *data);
  }
  uint64_t value() const { return state_ ^ (state_ >> 29); }

 private:
  void Mix(uint64_t word) {
    state_ = (state_ ^ word) * 0x9E3779B97F4A7C15ull;
    state_ = (state_ << 27) | (state_ >> 37);
  }
  uint64_t state_ = 0xCBF29CE484222325ull;
};

struct ReadEntry {
  // Points into contents.entries of the same ReadArchive.
  const InspectedEntry* entry = nullptr;
  Digest digest;
  bool damaged = false;
};

struct ReadArchive {
  ArchiveContents contents;
  std::map<std::string, ReadEntry> by_name;  // the last entry of each name
};

ReadArchive ReadWhole(const PackFiles& files, const std::string& path,
                      const NameCodePage* code_page, std::vector<std::string>& damage) {
  ReadArchive result;
  result.contents = InspectArchive(files, path, code_page);
  // A damaged directory ends the comparison with its first problem, while damaged entry data only
  // add a line to `damage`.
  if (result.contents.damaged_directory) {
    throw PackError(ShownText(path) + ": " + result.contents.problems.front());
  }
  OpenedFile opened = files.OpenArchiveFile(path);
  if (!opened.file) throw PackError("cannot open " + Quoted(path) + ": " + opened.error);
  std::vector<uint8_t> chunk(kChunkSize);
  for (const InspectedEntry& entry : result.contents.entries) {
    EntryReader reader(*opened.file, path, entry);
    ReadEntry read;
    read.entry = &entry;
    WordHash hash;
    // This is zlib's starting CRC value.
    uLong crc = crc32(0, nullptr, 0);
    while (true) {
      const size_t got = reader.Read(chunk.data(), chunk.size());
      crc = crc32_z(crc, chunk.data(), got);
      hash.Add(chunk.data(), got);
      read.digest.size += got;
      // Empty data end at once with size 0 and the starting CRC and hash, so two empty entries
      // compare equal.
      if (got < chunk.size()) break;
    }
    read.digest.crc = static_cast<uint32_t>(crc);
    read.digest.hash = hash.value();
    if (!reader.damage().empty()) {
      read.damaged = true;
      damage.push_back(ShownText(path) + ": " + reader.damage());
    }
    // A later entry of the same name hides this one, as unpacking does.
    // Names are compared and shown as the code page reads them (-O).
    result.by_name[entry.shown_name] = read;
  }
  return result;
}

}  // namespace

bool ArchiveDiff::differ() const {
  return std::any_of(changes.begin(), changes.end(),
                     [](const EntryChange& change) { return change.kind != ChangeKind::kMethod; });
}

size_t ArchiveDiff::Count(ChangeKind kind) const {
  return static_cast<size_t>(std::count_if(
      changes.begin(), changes.end(), [kind](const EntryChange& c) { return c.kind == kind; }));
}

ArchiveDiff CompareArchives(const PackFiles& files, const std::string& old_path,
                            const std::string& new_path, bool find_moves,
                            const NameCodePage* code_page) {
  ArchiveDiff diff;
  // The old archive is read in full before the new one, so an error in the new one is thrown only
  // after that work.
  const ReadArchive old_archive = ReadWhole(files, old_path, code_page, diff.damage);
  const ReadArchive new_archive = ReadWhole(files, new_path, code_page, diff.damage);
  diff.old_size = old_archive.contents.file_size;
  diff.new_size = new_archive.contents.file_size;
  // These count distinct names, so a name stored twice counts once.
  diff.old_entries = old_archive.by_name.size();
  diff.new_entries = new_archive.by_name.size();

  std::vector<const ReadEntry*> removed;
  std::vector<const ReadEntry*> added;
  for (const auto& [name, old_entry] : old_archive.by_name) {
    diff.old_unpacked += old_entry.digest.size;
    const auto found = new_archive.by_name.find(name);
    if (found == new_archive.by_name.end()) {
      removed.push_back(&old_entry);
      continue;
    }
    const ReadEntry& new_entry = found->second;
    EntryChange change;
    change.name = name;
    // Damage comes before the digest test because a digest over partly read data does not describe
    // the entry.
    if (old_entry.damaged || new_entry.damaged) {
      change.kind = ChangeKind::kDamaged;
    } else if (!(old_entry.digest == new_entry.digest)) {
      change.kind = ChangeKind::kChanged;
    } else if (find_moves && old_entry.entry->stored() != new_entry.entry->stored()) {
      change.kind = ChangeKind::kMethod;
      change.old_stored = old_entry.entry->stored();
      change.new_stored = new_entry.entry->stored();
    } else {
      continue;
    }
    diff.changes.push_back(std::move(change));
  }
  for (const auto& [name, new_entry] : new_archive.by_name) {
    diff.new_unpacked += new_entry.digest.size;
    if (!old_archive.by_name.count(name)) added.push_back(&new_entry);
  }

  if (find_moves) {
    // Each removed entry pairs with the first added one of the same data,
    // in name order; damaged data pair with nothing.
    std::multimap<Digest, const ReadEntry*> arrivals;
    for (const ReadEntry* entry : added) {
      if (!entry->damaged) arrivals.emplace(entry->digest, entry);
    }
    std::vector<const ReadEntry*> still_removed;
    for (const ReadEntry* entry : removed) {
      // multimap::find returns the earliest inserted entry of equal keys, and `added` is in name
      // order. For example, if a.txt is removed and b.txt and c.txt arrive with its data, a.txt
      // moves to b.txt and c.txt stays kAdded.
      const auto match = entry->damaged ? arrivals.end() : arrivals.find(entry->digest);
      if (match == arrivals.end()) {
        still_removed.push_back(entry);
        continue;
      }
      EntryChange change;
      change.kind = ChangeKind::kMoved;
      change.name = entry->entry->shown_name;
      change.new_name = match->second->entry->shown_name;
      diff.changes.push_back(std::move(change));
      // The pair is taken out of `added` so it is not also reported as kAdded, and out of
      // `arrivals` so it cannot pair twice.
      std::erase(added, match->second);
      arrivals.erase(match);
    }
    removed = std::move(still_removed);
  }
  for (const ReadEntry* entry : removed) {
    // The fields are in member order: kind, name, new_name, old_stored, new_stored.
    diff.changes.push_back({ChangeKind::kRemoved, entry->entry->shown_name, "", false, false});
  }
  for (const ReadEntry* entry : added) {
    diff.changes.push_back({ChangeKind::kAdded, entry->entry->shown_name, "", false, false});
  }
  // A kMoved change sorts under its old name.
  std::sort(diff.changes.begin(), diff.changes.end(),
            [](const EntryChange& a, const EntryChange& b) {
              return std::tie(a.name, a.kind) < std::tie(b.name, b.kind);
            });
  return diff;
}

}  // namespace qv
