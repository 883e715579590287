// An in-memory platform for unit tests: it records what the code asked for
// and can fail on demand.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/fatal_error.h"
#include "memory_files.h"
#include "platform/platform.h"

namespace qv::testing {

// Paths are kept exactly as the code passes them ("\" included), so tests
// see the text of every query and creation. Output paths follow the rules
// of the real file systems: nothing is made through a name in `links`, a
// link at a file's own name is replaced, a file needs its directory, and
// the open archive, read-only files and `special` names (pipes, devices)
// are never opened for output.
class FakeFileSystem : public FileSystem {
 public:
  std::optional<ArchiveMatch> FindNextArchive(const std::string& pattern,
                                              const std::optional<std::string>& after) override {
    ++searches;
    for (const auto& [name, data] : archives) {
      if (after && name <= *after) continue;
      if (pattern == "*" || pattern == name) return ArchiveMatch{name, name};
    }
    return std::nullopt;
  }
  std::unique_ptr<InputFile> OpenForReading(const std::string& path) override {
    auto it = archives.find(path);
    if (it == archives.end() || unopenable.count(path)) return nullptr;
    if (on_open) on_open(path);
    return std::make_unique<MemoryInputFile>(it->second, IdentityOf(path));
  }
  CreatedFile CreateFile(std::string_view view, const FileIdentity& archive) override {
    const std::string path(view);
    created_files.push_back(path);
    if (on_create) on_create(path);
    const CreateRefusal refusal = Refusal(path, archive);
    if (refusal != CreateRefusal::kNone) {
      refusals.emplace_back(path, refusal);
      return {nullptr, refusal};
    }
    links.erase(path);  // a link at the name is replaced, its target untouched
    files[path].clear();
    return {std::make_unique<MemoryOutputFile>(&files[path], &disk_capacity)};
  }
  bool IsDirectory(std::string_view view) override {
    const std::string path(view);
    directory_queries.push_back(path);
    return directories.count(path) > 0 && !ThroughLink(path, true);
  }
  void CreateDirectory(std::string_view view) override {
    const std::string path(view);
    created_directories.push_back(path);
    no_room_ = false;
    if (!ThroughLink(path, true) && !files.count(path) && !UnderFile(path) &&
        !directories.count(path)) {
      if (!TakeRoom()) return;
      directories.insert(path);
    }
  }
  std::string CurrentDirectory() const override { return current_directory; }
  bool KeepsOutputName(std::string_view path) const override {
    return !unkept_names.count(std::string(path));
  }
  CreatedFile CreateNewFile(std::string_view view) override {
    const std::string path(view);
    created_files.push_back(path);
    if (on_create) on_create(path);
    CreateRefusal refusal = CreateRefusal::kNone;
    const size_t slash = path.rfind('\\');
    if (unkept_names.count(path)) {
      refusal = CreateRefusal::kUnsafeName;
    } else if (ThroughLink(path, false)) {
      refusal = CreateRefusal::kLinkInPath;
    } else if (slash != std::string::npos && !directories.count(path.substr(0, slash))) {
      refusal = CreateRefusal::kNoDirectory;
    } else if (Holds(path)) {
      refusal = CreateRefusal::kExists;
    } else if (uncreatable.count(path)) {
      refusal = CreateRefusal::kFailed;
    }
    no_room_ = false;
    if (refusal == CreateRefusal::kNone && !TakeRoom()) refusal = CreateRefusal::kFailed;
    if (refusal != CreateRefusal::kNone) {
      refusals.emplace_back(path, refusal);
      return {nullptr, refusal};
    }
    files[path].clear();
    return {std::make_unique<MemoryOutputFile>(&files[path], &disk_capacity)};
  }
  OutputNameHolder QueryOutputName(std::string_view view, const FileIdentity& archive) override {
    const std::string path(view);
    if (ThroughLink(path, false)) return OutputNameHolder::kLinkInPath;
    if (links.count(path)) return OutputNameHolder::kLink;
    if (directories.count(path) || special.count(path)) return OutputNameHolder::kNotRegularFile;
    if ((archives.count(path) || same_file.count(path)) && IdentityOf(path).SameAs(archive)) {
      return OutputNameHolder::kOpenArchive;
    }
    if (!files.count(path)) return OutputNameHolder::kNothing;
    return read_only.count(path) ? OutputNameHolder::kReadOnlyFile : OutputNameHolder::kFile;
  }
  MoveOutcome MoveOutputFile(std::string_view from_view, std::string_view to_view,
                             bool replace) override {
    const std::string from(from_view);
    const std::string to(to_view);
    moves.emplace_back(from, to);
    if (move_fails || !files.count(from)) return MoveOutcome::kFailed;
    if (move_finds_name_taken) return MoveOutcome::kExists;
    if (!replace && Holds(to)) return MoveOutcome::kExists;
    links.erase(to);  // the link itself is replaced
    files[to] = std::move(files[from]);
    files.erase(from);
    return MoveOutcome::kMoved;
  }
  bool RemoveOutputFile(std::string_view view) override {
    removed_files.emplace_back(view);
    return files.erase(std::string(view)) > 0;
  }
  std::string LastErrorText() const override {
    return no_room_ ? "No space left on device" : "Input/output error";
  }
  bool LastFailureWasNoRoom() const override { return no_room_; }

  // The identity of a file: names in `same_file` share their target's.
  FileIdentity IdentityOf(const std::string& path) const {
    auto alias = same_file.find(path);
    const std::string& target = alias == same_file.end() ? path : alias->second;
    return {7, std::hash<std::string>()(target), true};
  }

  std::map<std::string, std::string> archives;
  std::set<std::string> unopenable;
  std::set<std::string> uncreatable;
  std::set<std::string> directories;
  std::set<std::string> links;
  std::set<std::string> read_only;
  std::set<std::string> special;
  std::set<std::string> unkept_names;  // names the system would change
  std::map<std::string, std::string> same_file;  // other name -> archive name
  std::map<std::string, std::string> files;
  std::string current_directory = "C:\\work";
  size_t disk_capacity = SIZE_MAX;
  // How many more directories and files CreateDirectory and CreateNewFile
  // can make before the disk has no entry left for one (inodes).
  size_t entries_left = SIZE_MAX;
  std::function<void(const std::string&)> on_open;  // runs as an archive is opened
  std::function<void(const std::string&)> on_create;  // runs as an output file is made

  int searches = 0;
  std::vector<std::string> directory_queries;
  std::vector<std::string> created_directories;
  std::vector<std::string> created_files;
  std::vector<std::pair<std::string, CreateRefusal>> refusals;
  bool move_fails = false;
  // The name was taken after it was looked at (another program made it).
  bool move_finds_name_taken = false;
  std::vector<std::pair<std::string, std::string>> moves;
  std::vector<std::string> removed_files;

  // True when a directory on the way to `path` (or `path` itself) is a link.
  bool ThroughLink(const std::string& path, bool including_last) const {
    for (size_t i = path.find('\\'); i != std::string::npos; i = path.find('\\', i + 1)) {
      if (links.count(path.substr(0, i))) return true;
    }
    return including_last && links.count(path) > 0;
  }

 private:
  // Takes one entry of the disk for a new directory or file; false, as a
  // failure for want of room, when none is left.
  bool TakeRoom() {
    if (entries_left == 0) {
      no_room_ = true;
      return false;
    }
    if (entries_left != SIZE_MAX) --entries_left;
    return true;
  }
  bool no_room_ = false;

  // True when anything has the name.
  bool Holds(const std::string& path) const {
    return files.count(path) || links.count(path) || directories.count(path) ||
           special.count(path) || archives.count(path);
  }
  bool UnderFile(const std::string& path) const {
    for (size_t i = path.find('\\'); i != std::string::npos; i = path.find('\\', i + 1)) {
      if (files.count(path.substr(0, i))) return true;
    }
    return false;
  }
  CreateRefusal Refusal(const std::string& path, const FileIdentity& archive) const {
    if (unkept_names.count(path)) return CreateRefusal::kUnsafeName;
    if (ThroughLink(path, false)) return CreateRefusal::kLinkInPath;
    const size_t slash = path.rfind('\\');
    if (slash != std::string::npos && !directories.count(path.substr(0, slash))) {
      return CreateRefusal::kNoDirectory;
    }
    if (links.count(path)) return CreateRefusal::kNone;
    if (directories.count(path) || special.count(path)) return CreateRefusal::kNotRegularFile;
    if ((archives.count(path) || same_file.count(path)) && IdentityOf(path).SameAs(archive)) {
      return CreateRefusal::kOpenArchive;
    }
    if (read_only.count(path)) return CreateRefusal::kReadOnly;
    if (uncreatable.count(path)) return CreateRefusal::kFailed;
    return CreateRefusal::kNone;
  }
};

class FakeConsole : public Console {
 public:
  void Write(std::string_view text) override {
    if (fail) RaiseFatal(FatalKind::EInOutError, "Disk full");
    text_.append(text);
  }
  void Flush() override {}
  const std::string& text() const { return text_; }
  bool fail = false;

 private:
  std::string text_;
};

class FakeProcessInfo : public ProcessInfo {
 public:
  std::string ModuleName() const override { return "quenvadrix"; }
  uint32_t CodeOffset(const void*) const override { return 0x1234ABCD; }
};

}  // namespace qv::testing
