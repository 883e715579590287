// Writes an archive from a list of input files: header and directory first
// as placeholders, then each entry's data streamed in order, then the real
// directory. Worker threads read and compress the files in pieces (see
// piece_encoder.h) ahead of the writer, a bounded number of pieces at a
// time; the bytes written never depend on the number of threads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pack/input_scan.h"
#include "platform/pack_platform.h"

namespace qv {

class ArchiveGuard;

inline constexpr int kDefaultLevel = 6;

struct PackSettings {
  int level = kDefaultLevel;  // 0 stores every file, else 1 to kMaxLevel
  // Masks as the unpacker takes them: a file whose entry the masks select
  // is stored (see SelectedByMasks).
  std::vector<std::string> store_patterns;
  // Compression threads; 1 does everything on the caller's. Memory stays
  // near 16 * threads pieces read and compressed ahead, and a compressor per
  // thread.
  int threads = 1;
  bool force = false;  // replace a read-only archive
  // What the archive may replace (see ArchiveGuard); null: whatever is there.
  const ArchiveGuard* guard = nullptr;
  // Called with the input bytes done so far and the total; may be empty.
  std::function<void(uint64_t done, uint64_t total)> progress;
};

struct PackSummary {
  size_t entries = 0;
  size_t compressed_entries = 0;
  uint64_t unpacked_bytes = 0;
  uint64_t archive_size = 0;
};

// Refuses, with PackError, a file of 4 GiB or more or a set of files whose
// archive could pass 4 GiB if nothing compressed.
void CheckSizeLimits(const std::vector<PackInput>& inputs);

// Packs `inputs` (sorted, names checked) into `archive_path`. Checks the
// size limits before anything is written. Throws PackError; after a failure
// no new file is left and an existing archive is unchanged.
PackSummary PackArchive(const PackPlatform& platform, const std::vector<PackInput>& inputs,
                        const std::string& archive_path, const PackSettings& settings);

}  // namespace qv
