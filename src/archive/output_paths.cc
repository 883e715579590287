#include "archive/output_paths.h"

#include <cstdint>
#include <vector>

namespace qv {

bool IsDirectory(FileSystem& fs, std::string_view path) { return fs.IsDirectory(path); }

namespace {

// The level a path stands for once one final separator is dropped.
size_t WithoutFinalSeparator(std::string_view path, size_t length, const LeadByteTable& lead) {
  if (length > 0 && path[length - 1] == '\\' && !IsTrailByte(path, length - 1, lead)) {
    return length - 1;
  }
  return length;
}

}  // namespace

void MakeDirectoryPath(FileSystem& fs, std::string_view path, const LeadByteTable& lead,
                       size_t root_length) {
  // Climb: each level is a prefix of `path`, kept as its length. A level
  // that stops the climb is not made; every level passed on the way up is
  // made afterwards, the highest first.
  std::vector<size_t> missing;
  size_t level = WithoutFinalSeparator(path, path.size(), lead);
  while (level >= 3 && level >= root_length) {
    if (IsDirectory(fs, path.substr(root_length, level - root_length))) break;
    const size_t parent = DirectoryPartLength(path.substr(0, level), lead);
    if (parent == level) break;
    missing.push_back(level);
    level = WithoutFinalSeparator(path, parent, lead);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    fs.CreateDirectory(path.substr(root_length, *it - root_length));
  }
}

std::string AbbreviatePath(std::string_view name, int limit) {
  if (static_cast<int64_t>(name.size()) < limit) return std::string(name);
  // Removing the component after the first "\" again and again leaves the
  // first component followed by the name's tail from one of its later "\".
  // The tail kept starts at the first "\" after which the rest fits in
  // limit - 3 bytes, or at the last "\" when none does.
  const size_t first = name.find('\\');
  if (first == std::string_view::npos) return std::string(name);
  const int64_t room = int64_t{limit} - 3;
  size_t tail = std::string_view::npos;
  for (size_t q = name.find('\\', first + 1); q != std::string_view::npos;
       q = name.find('\\', q + 1)) {
    tail = q;
    if (static_cast<int64_t>(first + name.size() - q) <= room) break;
  }
  if (tail == std::string_view::npos) return std::string(name);
  std::string result;
  result.reserve(first + 3 + name.size() - tail);
  result.append(name.substr(0, first));
  result.append("\\..");
  result.append(name.substr(tail));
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
