// The packer's backend on Windows: the three interfaces put together, and
// the command line.
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_pack_platform.h"

namespace qv {

std::vector<std::string> PackArguments(int /*argc*/, char** /*argv*/) {
  return CommandLineParameters();
}

PackPlatform SystemPackPlatform() {
  static Win32PackFiles files;
  static Win32ArchiveOutput output;
  static Win32PackConsole console;
  return {files, output, console};
}

}  // namespace qv
