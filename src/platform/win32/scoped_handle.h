// Win32 handles closed on every way out.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/scoped_resource.h"

namespace qv {

// A handle closed with `CloseFn` (CloseHandle, FindClose); null and
// INVALID_HANDLE_VALUE hold nothing.
template <BOOL(WINAPI* CloseFn)(HANDLE)>
struct HandleTraits {
  static inline const HANDLE kEmpty = INVALID_HANDLE_VALUE;
  static constexpr BOOL kReleased = TRUE;
  static bool Valid(HANDLE handle) { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }
  static BOOL Release(HANDLE handle) { return CloseFn(handle); }
};

using ScopedHandle = ScopedResource<HandleTraits<CloseHandle>>;
using ScopedFindHandle = ScopedResource<HandleTraits<FindClose>>;

// An OVERLAPPED that names `offset` for a read or write of a handle opened
// without FILE_FLAG_OVERLAPPED: the call is done in place, at that offset.
inline OVERLAPPED OverlappedAt(uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

}  // namespace qv
