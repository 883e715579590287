// Which file a name leads to, for telling two names of one file from two
// files.
#pragma once

#include <cstdint>

namespace qv {

// What tells two names of one file apart from two files: the volume and the
// file's number on it. `known` is false when the platform cannot tell.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t file = 0;
  bool known = false;
  bool SameAs(const FileIdentity& other) const {
    return known && other.known && volume == other.volume && file == other.file;
  }
};

}  // namespace qv
