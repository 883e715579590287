// Runs one compressed entry through the zlib path or the fast path over
// in-memory files and records everything observable: the status, the output
// file's bytes, and a fatal failure if one ended the entry. Shared by the
// differential unit test and the differential fuzzer.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>

#include "base/fatal_error.h"
#include "archive/entry_data.h"
#include "memory_files.h"
#include "platform/platform.h"

namespace qv::testing {

struct InflateRun {
  int status = 0;                       // meaningful when no fatal failure
  std::optional<FatalKind> fatal;       // the failure that ended the entry
  std::string output;                   // the output file's bytes at the end
  bool restarted = false;               // the archive was moved back to the data
  bool operator==(const InflateRun& other) const {
    return status == other.status && fatal == other.fatal && output == other.output;
  }
};

inline std::ostream& operator<<(std::ostream& os, const InflateRun& run) {
  os << "{status " << run.status << ", fatal "
     << (run.fatal ? static_cast<int>(*run.fatal) : -1) << ", " << run.output.size()
     << " bytes, adler " << adler32(1, reinterpret_cast<const Bytef*>(run.output.data()),
                                  static_cast<uInt>(run.output.size()))
     << "}";
  return os;
}

struct InflateCase {
  std::string data;          // the entry's bytes present in the archive
  uint32_t packed_size = 0;  // may exceed data.size(): the entry runs past the end
  size_t disk_capacity = SIZE_MAX;
  bool truncatable = true;
};

// `buffers` is reused across runs, as in a real run; so is `run`'s output,
// whose room stays for the next run (the fuzzer keeps two).
inline void RunInflateInto(const InflateCase& c, bool fast, EntryWorkspace& buffers,
                           InflateRun& run) {
  // A few bytes in front, so that starting over has to move back to the data.
  const std::string kLead = "ZWR4lead";
  MemoryInputFile archive(kLead + c.data);
  archive.Seek(kLead.size());
  run.output.clear();
  run.status = 0;
  run.fatal.reset();
  MemoryOutputFile output(&run.output, &c.disk_capacity, c.truncatable);
  buffers.options.fast_path_minimum = 0;  // every stream through the ISA-L engine
  try {
    run.status = fast ? InflateEntryFast(archive, output, c.packed_size, kLead.size(), buffers)
                      : InflateEntry(archive, output, c.packed_size, buffers);
  } catch (const FatalError& e) {
    run.fatal = e.kind();
  }
  run.restarted = archive.seeks > 1;
}

inline InflateRun RunInflate(const InflateCase& c, bool fast, EntryWorkspace& buffers) {
  InflateRun run;
  RunInflateInto(c, fast, buffers, run);
  return run;
}

}  // namespace qv::testing
