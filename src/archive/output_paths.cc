#include "archive/output_paths.h"

#include <cstdint>

namespace qv {

bool IsTrailByte(std::string_view path, size_t index, const LeadByteTable& lead) {
  size_t run = 0;
  while (run < index && lead[static_cast<unsigned char>(path[index - run - 1])]) ++run;
  return run % 2 == 1;
}

size_t DirectoryPartLength(std::string_view path, const LeadByteTable& lead) {
  for (size_t i = path.size(); i > 0; --i) {
    const char c = path[i - 1];
    if ((c == '\\' || c == ':') && !IsTrailByte(path, i - 1, lead)) return i;
  }
  return 0;
}

bool IsDirectory(FileSystem& fs, const std::string& path) { return fs.IsDirectory(path); }

void MakeDirectoryPath(FileSystem& fs, std::string path, const LeadByteTable& lead) {
  if (!path.empty() && path.back() == '\\' && !IsTrailByte(path, path.size() - 1, lead)) {
    path.pop_back();
  }
  if (path.size() < 3) return;
  if (IsDirectory(fs, path)) return;
  const size_t parent_length = DirectoryPartLength(path, lead);
  if (parent_length == path.size()) return;
  MakeDirectoryPath(fs, path.substr(0, parent_length), lead);
  fs.CreateDirectory(path);
}

std::string AbbreviatePath(std::string_view name, int limit) {
  std::string result(name);
  if (static_cast<int64_t>(result.size()) < limit) return result;
  size_t p = std::string::npos;
  bool removed = false;
  while (static_cast<int64_t>(result.size()) > int64_t{limit} - 3) {
    const size_t first = result.find('\\');
    if (first == std::string::npos) break;
    const size_t next = result.find('\\', first + 1);
    if (next == std::string::npos) break;
    result.erase(first, next - first);
    p = first;
    removed = true;
  }
  if (removed) result.insert(p, "\\..");
  return result;
}

bool IsSafeEntryName(std::string_view name) {
  if (name.empty() || name[0] == '\\' || name[0] == '/') return false;
  if (name.find(':') != std::string_view::npos) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace qv
