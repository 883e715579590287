// What a path leads to on Windows, for the packer: its kind with links
// followed, the path a link ends at, and the text stored in a link.
#include <cstring>
#include <vector>

#include "platform/win32/scoped_handle.h"
#include "platform/win32/win32_pack_platform.h"

namespace qv {

HANDLE OpenFollowing(const std::string& path) {
  return CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

PathStatus NoneStatus(DWORD error, bool link) {
  PathStatus status;
  status.link = link;
  status.not_found = IsNotFound(error);
  status.error = SystemWords(error);
  return status;
}

PathKind KindOf(HANDLE handle, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::kDirectory;
  return GetFileType(handle) == FILE_TYPE_DISK ? PathKind::kFile : PathKind::kOther;
}

PathStatus StatusOf(const std::string& path, bool link) {
  ScopedHandle handle(OpenFollowing(path));
  if (!handle.valid()) return NoneStatus(GetLastError(), link);
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle.get(), &info)) return NoneStatus(GetLastError(), link);
  PathStatus status;
  status.link = link;
  status.kind = KindOf(handle.get(), info.dwFileAttributes);
  return status;
}

std::string FinalPath(const std::string& path, DWORD& error) {
  ScopedHandle handle(OpenFollowing(path));
  if (!handle.valid()) {
    error = GetLastError();
    return "";
  }
  std::string final_path(MAX_PATH, '\0');
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleA(handle.get(), final_path.data(),
                                                   static_cast<DWORD>(final_path.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      error = GetLastError();
      return "";
    }
    if (length < final_path.size()) {
      final_path.resize(length);
      break;
    }
    final_path.resize(length);
  }
  // "\\?\C:\dir" and "\\?\UNC\server\share" in the forms the A calls take.
  if (final_path.starts_with("\\\\?\\UNC\\")) return "\\\\" + final_path.substr(8);
  if (final_path.starts_with("\\\\?\\")) return final_path.substr(4);
  return final_path;
}

std::string LinkText(const std::string& path) {
  ScopedHandle handle(CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                  OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr));
  if (!handle.valid()) return "";
  std::vector<uint8_t> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  if (!DeviceIoControl(handle.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                       static_cast<DWORD>(data.size()), &got, nullptr)) {
    return "";
  }
  // The reparse data: a tag, two lengths, then for a symbolic link four
  // name offsets and lengths and a flags word, for a junction the same
  // without the flags, then the names in UTF-16.
  auto word = [&](size_t at) -> size_t {
    return at + 2 <= got ? size_t{data[at]} | size_t{data[at + 1]} << 8 : 0;
  };
  uint32_t tag = 0;
  if (got < 16) return "";
  std::memcpy(&tag, data.data(), sizeof(tag));
  size_t names;
  if (tag == IO_REPARSE_TAG_SYMLINK) {
    names = 20;
  } else if (tag == IO_REPARSE_TAG_MOUNT_POINT) {
    names = 16;
  } else {
    return "";
  }
  size_t offset = word(12);
  size_t length = word(14);
  if (length == 0) {
    offset = word(8);
    length = word(10);
  }
  if (names + offset + length > got || length % 2 != 0) return "";
  std::wstring text(length / 2, L'\0');
  std::memcpy(text.data(), data.data() + names + offset, length);
  bool exact = true;
  return ToAnsiShown(text, exact);
}

}  // namespace qv
