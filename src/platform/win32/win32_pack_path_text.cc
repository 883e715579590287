// Path text for the packer's Win32 backend: roots, separators and the last
// component, in the ANSI code page. No system call but the code page's.
// Before <windows.h>, whose macros would rename its methods.
#include "platform/win32/win32_platform.h"

#include "platform/path_text.h"
#include "platform/win32/win32_pack_platform.h"

namespace qv {

const Win32LeadBytes& PackLeadBytes() {
  static const Win32LeadBytes lead = AnsiLeadBytes();
  return lead;
}

bool IsSeparatorAt(std::string_view path, size_t index) {
  return (path[index] == '/' || path[index] == '\\') && !IsTrailByte(path, index, PackLeadBytes());
}

size_t RootLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' && !PackLeadBytes()[static_cast<unsigned char>(path[0])]) {
    return path.size() >= 3 && IsSeparatorAt(path, 2) ? 3 : 2;
  }
  if (path.size() >= 2 && IsSeparatorAt(path, 0) && IsSeparatorAt(path, 1)) {
    // A UNC root runs over the server and the share names.
    size_t at = 2;
    for (int part = 0; part < 2 && at < path.size(); ++part) {
      while (at < path.size() && !IsSeparatorAt(path, at)) ++at;
      if (at < path.size()) ++at;
    }
    return at;
  }
  return !path.empty() && IsSeparatorAt(path, 0) ? 1 : 0;
}

size_t FileNameStart(std::string_view path) {
  const size_t root = RootLength(path);
  for (size_t i = path.size(); i > root; --i) {
    if (IsSeparatorAt(path, i - 1)) return i;
  }
  return root;
}

namespace {

bool EndsWithSeparator(std::string_view path) {
  return !path.empty() && (IsSeparatorAt(path, path.size() - 1) || RootLength(path) == path.size());
}

}  // namespace

std::string Joined(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  return EndsWithSeparator(directory) ? directory + name : directory + "\\" + name;
}

std::string WithBackslashes(std::string path) {
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '/' && IsSeparatorAt(path, i)) path[i] = '\\';
  }
  return path;
}

std::string DirectoryWithSeparator(const std::string& path) {
  return path.substr(0, FileNameStart(path));
}

std::string DirectoryWithoutSeparator(const std::string& path) {
  std::string directory = DirectoryWithSeparator(path);
  if (directory.size() > RootLength(directory)) directory.pop_back();
  return directory;
}

}  // namespace qv
