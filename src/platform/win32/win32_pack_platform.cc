// The packer's backend on Windows: the three interfaces put together.
#include "platform/win32/win32_pack_platform.h"

namespace qv {

PackPlatform SystemPackPlatform() {
  static Win32PackFiles files;
  static Win32ArchiveOutput output;
  static Win32PackConsole console;
  return {files, output, console};
}

}  // namespace qv
