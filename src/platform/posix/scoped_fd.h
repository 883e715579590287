// A file descriptor closed on every way out.
#pragma once

#include <unistd.h>

#include "platform/scoped_resource.h"

namespace qv {

struct FdTraits {
  static constexpr int kEmpty = -1;
  static constexpr int kReleased = 0;  // what close gives on success
  static bool Valid(int fd) { return fd >= 0; }
  static int Release(int fd) { return close(fd); }
};

using ScopedFd = ScopedResource<FdTraits>;

}  // namespace qv
