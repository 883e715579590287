#include "pack/input_scan.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "pack/entry_names.h"
#include "pack/pack_error.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

class Collector {
 public:
  explicit Collector(std::vector<std::string>* warnings) : warnings_(warnings) {}

  void AddPath(const fs::path& path, const std::string& shown, bool contents_only) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error || !fs::exists(status)) {
      throw PackError("cannot find " + Quoted(shown) +
                      (error ? ": " + error.message() : std::string()));
    }
    std::string top = path.filename().native();
    if (top.empty() || top == "." || top == "..") contents_only = true;
    if (fs::is_directory(status)) {
      if (contents_only) {
        Walk(path, "");
      } else {
        CheckComponent(top, path);
        Walk(path, top + kNameSeparator);
      }
    } else if (fs::is_regular_file(status)) {
      if (contents_only) throw PackError(Quoted(shown) + " is not a directory");
      CheckComponent(top, path);
      AddFile(top, path);
    } else {
      throw PackError(Quoted(shown) + " is not a regular file or directory");
    }
  }

  std::vector<InputFile> Take() { return std::move(files_); }

 private:
  void Walk(const fs::path& directory, const std::string& prefix) {
    std::error_code error;
    fs::directory_iterator it(directory, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
      const fs::directory_entry& entry = *it;
      const std::string component = entry.path().filename().native();
      CheckComponent(component, entry.path());
      std::error_code status_error;
      const bool is_link = entry.is_symlink(status_error);
      const fs::file_status status = fs::status(entry.path(), status_error);
      if (status_error) {
        throw PackError("cannot read " + Quoted(entry.path().native()) + ": " +
                        status_error.message());
      }
      if (fs::is_directory(status)) {
        if (is_link) {
          warnings_->push_back("skipping " + Quoted(entry.path().native()) +
                               ": a symbolic link to a directory");
          continue;
        }
        Walk(entry.path(), prefix + component + kNameSeparator);
      } else if (fs::is_regular_file(status)) {
        AddFile(prefix + component, entry.path());
      } else {
        throw PackError(Quoted(entry.path().native()) +
                        " is not a regular file or directory; it cannot be packed");
      }
    }
    if (error) {
      throw PackError("cannot read directory " + Quoted(directory.native()) + ": " +
                      error.message());
    }
  }

  static void CheckComponent(const std::string& component, const fs::path& path) {
    const std::string reason = UnsafeComponentReason(component);
    if (!reason.empty()) {
      throw PackError("cannot pack " + Quoted(path.native()) + ": " + reason);
    }
  }

  void AddFile(const std::string& name, const fs::path& path) {
    const std::string reason = UnsafeNameReason(name);
    if (!reason.empty()) {
      throw PackError("cannot pack " + Quoted(path.native()) + " as " + Quoted(name) + ": " +
                      reason);
    }
    std::error_code error;
    const uintmax_t size = fs::file_size(path, error);
    if (error) throw PackError("cannot read " + Quoted(path.native()) + ": " + error.message());
    files_.push_back({name, path.native(), static_cast<uint64_t>(size)});
  }

  std::vector<std::string>* warnings_;
  std::vector<InputFile> files_;
};

}  // namespace

std::vector<InputFile> CollectInputs(const std::vector<std::string>& paths,
                                     const std::string& base_dir,
                                     std::vector<std::string>* warnings) {
  Collector collector(warnings);
  for (const std::string& argument : paths) {
    std::string trimmed = argument;
    const bool contents_only = trimmed.size() > 1 && trimmed.back() == '/';
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    fs::path path(trimmed);
    if (!base_dir.empty() && path.is_relative()) path = fs::path(base_dir) / path;
    collector.AddPath(path, argument, contents_only);
  }
  std::vector<InputFile> files = collector.Take();
  // std::string compares as unsigned bytes, which makes the order bytewise.
  std::sort(files.begin(), files.end(),
            [](const InputFile& a, const InputFile& b) { return a.name < b.name; });
  for (size_t i = 1; i < files.size(); ++i) {
    if (files[i].name == files[i - 1].name) {
      throw PackError("two inputs give the entry name " + Quoted(files[i].name) + ": " +
                      Quoted(files[i - 1].path) + " and " + Quoted(files[i].path));
    }
  }
  return files;
}

}  // namespace qv
