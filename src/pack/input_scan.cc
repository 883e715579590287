#include "pack/input_scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "pack/entry_names.h"
#include "pack/pack_error.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMaxEntrySize = std::numeric_limits<uint32_t>::max();

// What is missing on the way to `path`: the first ancestor that does not
// exist, or "" when they all do.
std::string MissingDirectory(const fs::path& path) {
  fs::path missing;
  std::error_code error;
  for (fs::path parent = path.parent_path(); !parent.empty() && parent != parent.parent_path();
       parent = parent.parent_path()) {
    if (!fs::exists(parent, error)) missing = parent;
  }
  return missing.native();
}

class Collector {
 public:
  explicit Collector(CollectedInputs& result) : result_(result) {}

  void AddPath(const fs::path& path, const std::string& shown, bool contents_only) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error || !fs::exists(status)) {
      std::error_code link_error;
      if (fs::is_symlink(fs::symlink_status(path, link_error))) {
        Problem(path, "it is a link to nothing (" + Quoted(fs::read_symlink(path, link_error).native()) +
                          " does not exist)");
        return;
      }
      const std::string missing = MissingDirectory(path);
      if (!missing.empty()) {
        Problem(shown, "the directory " + Quoted(missing) + " does not exist");
      } else {
        Problem(shown, error && error != std::errc::no_such_file_or_directory
                           ? error.message()
                           : "no such file or directory");
      }
      return;
    }
    std::string top = path.filename().native();
    if (top.empty() || top == "." || top == "..") contents_only = true;
    if (fs::is_directory(status)) {
      if (contents_only) {
        Walk(path, "");
      } else if (ComponentOk(top, path)) {
        Walk(path, top + kNameSeparator);
      }
    } else if (fs::is_regular_file(status)) {
      if (contents_only) {
        Problem(shown, "it is not a directory");
      } else if (ComponentOk(top, path)) {
        AddFile(top, path);
      }
    } else {
      Problem(shown, "it is not a regular file or directory");
    }
  }

 private:
  void Walk(const fs::path& directory, const std::string& prefix) {
    std::error_code error;
    fs::directory_iterator it(directory, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
      const fs::directory_entry& entry = *it;
      const std::string component = entry.path().filename().native();
      if (component.starts_with(kTempFilePrefix)) {
        result_.warnings.push_back("leaving out " + Quoted(entry.path().native()) +
                                   ": a temporary file of a stopped quenvadrix-pack run");
        continue;
      }
      std::error_code status_error;
      const bool is_link = entry.is_symlink(status_error);
      const fs::file_status status = fs::status(entry.path(), status_error);
      if (status_error) {
        if (is_link && status_error == std::errc::no_such_file_or_directory) {
          std::error_code link_error;
          Problem(entry.path(), "it is a link to nothing (" +
                                    Quoted(fs::read_symlink(entry.path(), link_error).native()) +
                                    " does not exist)");
        } else {
          Problem(entry.path(), "cannot read it: " + status_error.message());
        }
        continue;
      }
      if (fs::is_directory(status)) {
        if (is_link) {
          result_.warnings.push_back("skipping " + Quoted(entry.path().native()) +
                                     ": a symbolic link to a directory");
          continue;
        }
        if (ComponentOk(component, entry.path())) {
          Walk(entry.path(), prefix + component + kNameSeparator);
        }
      } else if (fs::is_regular_file(status)) {
        if (ComponentOk(component, entry.path())) {
          AddFile(prefix + component, entry.path());
        }
      } else {
        Problem(entry.path(), "it is not a regular file or directory");
      }
    }
    if (error) Problem(directory, "cannot read the directory: " + error.message());
  }

  bool ComponentOk(const std::string& component, const fs::path& path) {
    const std::string reason = UnsafeComponentReason(component);
    if (reason.empty()) return true;
    Problem(path, reason);
    return false;
  }

  void AddFile(const std::string& name, const fs::path& path) {
    std::error_code error;
    const uintmax_t size = fs::file_size(path, error);
    if (error) {
      Problem(path, "cannot read it: " + error.message());
      return;
    }
    // Opened once now, so that a file that cannot be read is found with the
    // other problems rather than halfway through writing.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      Problem(path, std::string("cannot read it: ") + std::strerror(errno));
      return;
    }
    close(fd);
    if (size > kMaxEntrySize) {
      Problem(path, "it is " + std::to_string(size) +
                        " bytes; an entry must be smaller than 4 GiB");
      return;
    }
    result_.files.push_back({name, path.native(), static_cast<uint64_t>(size)});
  }

  void Problem(const fs::path& path, const std::string& reason) {
    result_.problems.push_back(Quoted(path.native()) + ": " + reason);
  }

  CollectedInputs& result_;
};

// Leaves out the files whose names unpacking would refuse or fail on, and
// passes on its warnings; both name the file.
void CheckNames(CollectedInputs& result) {
  std::vector<std::string_view> names;
  names.reserve(result.files.size());
  for (const InputFile& file : result.files) names.push_back(file.name);
  std::vector<bool> refused(result.files.size(), false);
  for (const NameFinding& finding : CheckEntryNames(names)) {
    const InputFile& file = result.files[finding.entry];
    const std::string text =
        Quoted(file.path) + " as entry " + Quoted(file.name) + ": " + finding.text;
    if (finding.problem) {
      refused[finding.entry] = true;
      result.problems.push_back(text);
    } else {
      result.warnings.push_back(text);
    }
  }
  size_t kept = 0;
  for (size_t i = 0; i < result.files.size(); ++i) {
    if (refused[i]) continue;
    if (kept != i) result.files[kept] = std::move(result.files[i]);
    ++kept;
  }
  result.files.resize(kept);
}

}  // namespace

CollectedInputs CollectInputs(const std::vector<std::string>& paths, const std::string& base_dir) {
  CollectedInputs result;
  if (!base_dir.empty()) {
    std::error_code error;
    if (!fs::is_directory(base_dir, error)) {
      result.problems.push_back(
          "-C " + Quoted(base_dir) + ": " +
          (fs::exists(base_dir, error) ? "it is not a directory" : "the directory does not exist"));
      return result;
    }
  }
  Collector collector(result);
  for (const std::string& argument : paths) {
    std::string trimmed = argument;
    const bool contents_only = trimmed.size() > 1 && trimmed.back() == '/';
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    fs::path path(trimmed);
    if (!base_dir.empty() && path.is_relative()) path = fs::path(base_dir) / path;
    collector.AddPath(path, path.native(), contents_only);
  }
  std::vector<InputFile>& files = result.files;
  // std::string compares as unsigned bytes, which makes the order bytewise.
  std::sort(files.begin(), files.end(),
            [](const InputFile& a, const InputFile& b) { return a.name < b.name; });
  // Two inputs under one name: neither is packed, since either could be meant.
  std::vector<InputFile> unique;
  for (size_t i = 0; i < files.size();) {
    size_t end = i + 1;
    while (end < files.size() && files[end].name == files[i].name) ++end;
    if (end - i == 1) {
      unique.push_back(std::move(files[i]));
    } else {
      std::string text = "two inputs give the entry name " + Quoted(files[i].name) + ":";
      for (size_t k = i; k < end; ++k) text += (k == i ? " " : " and ") + Quoted(files[k].path);
      result.problems.push_back(text);
    }
    i = end;
  }
  files = std::move(unique);
  CheckNames(result);
  return result;
}

}  // namespace qv
