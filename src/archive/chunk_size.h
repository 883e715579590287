// The size of the pieces an entry's data move in: the chunks read from the
// archive, the output buffers, the helper thread's slots and the largest
// piece the structure check takes. Which way an entry goes follows from it
// (one chunk or several, work ahead or not).
//
// The fuzz build may make it 1 KiB (QV_FUZZ_SMALL_CHUNKS, set only by the
// fuzz preset), so that inputs of a few KiB take the ways of long entries
// (several chunks, every slot of the helper thread in use, work ahead that
// does not fit its store) at a small part of the cost; every other build
// uses 64 KiB.
#pragma once

#include <cstddef>

namespace qv {

#ifdef QV_FUZZ_SMALL_CHUNKS
inline constexpr size_t kChunkBytes = 1024;
#else
inline constexpr size_t kChunkBytes = 65536;
#endif

}  // namespace qv
