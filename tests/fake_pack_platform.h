// An in-memory platform for the packer's unit tests: a tree of files,
// directories and links, the archive written through a temporary file, and
// the console. It records what the packer asked for and fails on demand,
// also in ways a real disk will not (a write or a move that fails, a
// directory that fails halfway through its listing).
//
// Paths are kept exactly as the packer passes them, "/" between components;
// a directory's items are its paths joined with "/" and listed in byte
// order. A link's target counts from the link's directory. "." is a
// directory; the tree's top-level names are not listed in it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "memory_files.h"
#include "platform/pack_platform.h"
#include "platform/utf8_text.h"

namespace qv::testing {

// The output folder of extract: every call goes to a FakeFileSystem the
// test keeps.
class FakeFolder : public FileSystem {
 public:
  explicit FakeFolder(FakeFileSystem& fs) : fs_(fs) {}
  std::optional<ArchiveMatch> FindNextArchive(const std::string& pattern,
                                              const std::optional<std::string>& after) override {
    return fs_.FindNextArchive(pattern, after);
  }
  std::unique_ptr<InputFile> OpenForReading(const std::string& path) override {
    return fs_.OpenForReading(path);
  }
  CreatedFile CreateFile(std::string_view path, const FileIdentity& archive) override {
    return fs_.CreateFile(path, archive);
  }
  bool KeepsOutputName(std::string_view path) const override { return fs_.KeepsOutputName(path); }
  bool IsDirectory(std::string_view path) override { return fs_.IsDirectory(path); }
  void CreateDirectory(std::string_view path) override { fs_.CreateDirectory(path); }
  std::string CurrentDirectory() const override { return fs_.CurrentDirectory(); }
  CreatedFile CreateNewFile(std::string_view path) override { return fs_.CreateNewFile(path); }
  OutputNameHolder QueryOutputName(std::string_view path, const FileIdentity& archive) override {
    return fs_.QueryOutputName(path, archive);
  }
  MoveOutcome MoveOutputFile(std::string_view from, std::string_view to, bool replace) override {
    return fs_.MoveOutputFile(from, to, replace);
  }
  bool RemoveOutputFile(std::string_view path) override { return fs_.RemoveOutputFile(path); }
  std::string LastErrorText() const override { return fs_.LastErrorText(); }
  bool LastFailureWasNoRoom() const override { return fs_.LastFailureWasNoRoom(); }

 private:
  FakeFileSystem& fs_;
};

// A UTF-8 name with each character past ASCII as UnheldCharacterText.
inline std::string ShownOutsideCodePage(std::string_view name) {
  std::string shown;
  for (size_t i = 0; i < name.size();) {
    uint32_t code_point = 0;
    const size_t length = DecodeUtf8(name.substr(i), code_point);
    if (length == 0) {
      shown += name[i++];
    } else {
      shown += code_point < 0x80 ? std::string(1, name[i]) : UnheldCharacterText(code_point);
      i += length;
    }
  }
  return shown;
}

// A pipe whose reader has closed its end: nothing is taken.
class ClosedPipe : public OutputFile {
 public:
  size_t Write(const void*, size_t) override { return 0; }
  uint64_t Size() const override { return 0; }
  bool CanTruncate() const override { return false; }
  void Truncate() override {}
  std::string ErrorText() const override { return "Broken pipe"; }
  bool ReaderClosed() const override { return true; }
};

class FakePackPlatform : public PackFiles,
                         public PackArchiveOutput,
                         public PackConsole,
                         public PackExtraction {
 public:
  enum class Kind { kFile, kDirectory, kLink, kOther };
  struct Node {
    Kind kind = Kind::kFile;
    std::string data;         // a file's bytes
    std::string link_target;  // a link's text
    bool read_only = false;
    uint64_t id = 0;
    std::optional<uint64_t> size;  // a file's size, when not its data's
  };

  // ---- Building the tree (directories on the way are made too).
  void AddFile(const std::string& path, std::string data, bool read_only = false) {
    Node& node = Add(path, Kind::kFile);
    node.data = std::move(data);
    node.read_only = read_only;
  }
  // A file said to be `size` bytes long, whatever its data.
  void AddSizedFile(const std::string& path, uint64_t size) { Add(path, Kind::kFile).size = size; }
  void AddDirectory(const std::string& path) { Add(path, Kind::kDirectory); }
  void AddLink(const std::string& path, const std::string& target) {
    Add(path, Kind::kLink).link_target = target;
  }
  void AddOther(const std::string& path) { Add(path, Kind::kOther); }

  // The file at `path` (links not followed), or null.
  const Node* Find(const std::string& path) const {
    auto it = nodes_.find(path);
    return it == nodes_.end() ? nullptr : &it->second;
  }
  // The names directly in `directory`, in byte order.
  std::vector<std::string> Names(const std::string& directory) const {
    std::vector<std::string> names;
    for (const std::string& path : Children(directory)) names.push_back(path.substr(Parent(path).size() + 1));
    return names;
  }

  PackPlatform platform() { return {*this, *this, *this, *this}; }

  // ---- Failures on demand, with the system's words for them.
  std::map<std::string, std::string> unreadable;      // probe and open fail
  std::map<std::string, size_t> listing_fails_after;  // directory -> names given first
  std::map<std::string, uint64_t> read_fails_at;      // path -> offset where reads fail
  std::set<std::string> seek_fails;                   // files whose Seek is refused
  // Names a listing cannot hold: given with "<U+XXXX>" for each character
  // past ASCII, as in a code page of ASCII alone.
  std::set<std::string> outside_code_page;
  bool fold_case = false;  // names in either letter case are one file (as on Windows)
  std::string create_fails;                            // the temporary file is refused
  std::optional<uint64_t> write_fails_from;           // writes that reach it fail
  bool past_size_limit = false;  // ... as past a file size limit, not on a full disk
  CommitFailure commit_fails = CommitFailure::kNone;  // the commit fails at this step
  std::map<std::string, int> lock_held_for;  // target -> attempts that find another run's hold
  std::string lock_fails;                    // holds fail with these words
  std::function<void()> before_commit;       // another program's doing, as a commit starts

  // ---- What the packer did.
  std::vector<std::string> temp_paths;  // every temporary file made
  std::vector<PendingArchiveOptions> pending_options;
  std::vector<std::string> committed;   // targets the archive was moved over
  std::vector<std::string> locks_taken;  // targets held
  int locks_held = 0;                    // holds not yet let go
  uint64_t copied_bytes = 0;            // moved by PendingArchive::CopyFrom
  std::map<StandardStream, std::string> written;
  // Standard output's reader has closed the pipe: every write to it (the
  // console's and extract -p's) takes nothing, and says so.
  bool output_reader_closed = false;
  bool terminal = false;
  int width = 0;
  bool interrupt_handler = false;

  // ---- PackFiles
  PathStatus QueryPath(const std::string& path) const override {
    PathStatus status;
    const Node* own = Find(path);
    status.link = own != nullptr && own->kind == Kind::kLink;
    const std::optional<std::string> resolved = Resolve(path);
    const Node* node = resolved ? Find(*resolved) : nullptr;
    if (path == ".") {
      status.kind = PathKind::kDirectory;
      return status;
    }
    if (node == nullptr) {
      status.not_found = true;
      status.error = "No such file or directory";
      if (status.link) status.link_target = own->link_target;
      return status;
    }
    status.kind = KindOf(*node);
    return status;
  }

  std::string PathFileName(const std::string& path) const override {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
  }

  std::string ParentDirectory(const std::string& path) const override { return Parent(path); }

  std::string PathFrom(const std::string& base, const std::string& path) const override {
    if (base.empty() || path.starts_with('/')) return path;
    return base.ends_with('/') ? base + path : base + "/" + path;
  }

  std::string FirstMissingAncestor(const std::string& path) const override {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      const std::string ancestor = path.substr(0, slash);
      if (QueryPath(ancestor).kind == PathKind::kNone) return ancestor;
    }
    return "";
  }

  FileIdentity IdentifyPath(const std::string& path) const override {
    const std::optional<std::string> resolved = Resolve(path);
    const Node* node = resolved ? Find(*resolved) : nullptr;
    if (node == nullptr) return {};
    return {1, node->id, true};
  }

  std::string ListDirectory(const std::string& directory,
                            const std::function<void(const DirectoryItem&)>& visit) const override {
    // A directory given with its final separator is the same directory.
    const std::string own = directory.size() > 1 && directory.ends_with('/')
                                ? directory.substr(0, directory.size() - 1)
                                : directory;
    const std::optional<std::string> resolved = Resolve(own);
    const Node* node = resolved ? Find(*resolved) : nullptr;
    if (node == nullptr) return "No such file or directory";
    if (node->kind != Kind::kDirectory) return "Not a directory";
    auto fails = listing_fails_after.find(directory);
    size_t given = 0;
    // The names are taken first, so that `visit` may change the tree.
    for (const std::string& child : Children(*resolved)) {
      if (fails != listing_fails_after.end() && given == fails->second) return "Input/output error";
      const std::string name = child.substr(resolved->size() + 1);
      DirectoryItem item{name, PathFrom(directory, name), {}};
      if (outside_code_page.count(name)) {
        // As the Win32 backend gives it, in a code page of ASCII alone.
        item.name = ShownOutsideCodePage(name);
        item.path = PathFrom(directory, item.name);
        item.status.name_outside_code_page = true;
        item.status.code_page = 1252;
        item.status.link = Find(child)->kind == Kind::kLink;
        if (Find(child)->kind == Kind::kDirectory) item.status.files_below = FilesBelow(child);
      } else {
        item.status = QueryPath(item.path);
      }
      visit(item);
      ++given;
    }
    return "";
  }

  std::string ProbeInputFile(const std::string& path, uint64_t& size) const override {
    const Node* node = ReadableNode(path);
    if (node == nullptr) return unreadable.count(path) ? unreadable.at(path) : "No such file";
    size = node->size ? *node->size : node->data.size();
    return "";
  }

  OpenedFile OpenInputFile(const std::string& path) const override { return Open(path); }

  OpenedFile OpenArchiveFile(const std::string& path) const override {
    const PathStatus status = QueryPath(path);
    if (status.kind != PathKind::kFile && status.kind != PathKind::kNone) {
      OpenedFile refused;
      refused.failure = OpenFailure::kNotRegularFile;
      return refused;
    }
    return Open(path);
  }

  bool NamesFoldCase() const override { return fold_case; }

  // ---- PackArchiveOutput
  ArchiveDestination FindArchiveDestination(const std::string& path) const override {
    ArchiveDestination result;
    std::string current = path;
    for (int hop = 0;; ++hop) {
      const Node* node = Find(current);
      if (node == nullptr || node->kind != Kind::kLink) break;
      if (hop == kMaxHops) {
        result.link_loop = true;
        return result;
      }
      current = Target(current, *node);
    }
    result.target = current;
    if (const Node* node = Find(current)) {
      result.kind = KindOf(*node);
      result.read_only = node->kind == Kind::kFile && node->read_only;
    }
    return result;
  }

  LockAttempt TryLockArchive(const std::string& target) override {
    LockAttempt result;
    const Node* node = Find(target);
    if (node == nullptr) {
      result.outcome = LockOutcome::kMissing;
      result.error = "No such file or directory";
    } else if (!lock_fails.empty()) {
      result.error = lock_fails;
    } else if (auto held = lock_held_for.find(target);
               held != lock_held_for.end() && held->second > 0) {
      --held->second;
      result.outcome = LockOutcome::kHeld;
      result.error = "Resource temporarily unavailable";
    } else {
      locks_taken.push_back(target);
      result.outcome = LockOutcome::kLocked;
      result.lock = std::make_unique<Lock>(*this, StampOf(*node));
    }
    return result;
  }

  // A file's stamp: its node (a new one for every file made), its size.
  static FileStamp StampOf(const Node& node) {
    return {{9, node.id, true}, node.size.value_or(node.data.size()), 0};
  }

  PendingCreation CreatePendingArchive(const ArchiveDestination& destination,
                                       const PendingArchiveOptions& options) override {
    pending_options.push_back(options);
    PendingCreation result;
    if (!create_fails.empty()) {
      result.error = create_fails;
      return result;
    }
    const std::string parent = Parent(destination.target);
    std::string temp_path;
    do {
      temp_path = PathFrom(parent, options.temp_name());
    } while (Find(temp_path) != nullptr);
    temp_paths.push_back(temp_path);
    AddFile(temp_path, "");
    result.file = std::make_unique<Pending>(*this, temp_path, destination.target, options);
    return result;
  }

  // ---- PackConsole
  size_t Write(StandardStream stream, const char* data, size_t count) override {
    if (stream == StandardStream::kOutput && output_reader_closed) return 0;
    written[stream].append(data, count);
    return count;
  }
  bool ReaderClosed(StandardStream stream) const override {
    return stream == StandardStream::kOutput && output_reader_closed;
  }
  bool IsInteractive(StandardStream) const override { return terminal; }
  bool IsTerminal(StandardStream) override { return terminal; }
  int TerminalWidth(StandardStream) const override { return width; }
  void RemovePendingArchiveOnInterrupt() override { interrupt_handler = true; }

  // ---- Extraction: archives are the tree's files; the folder is
  // `folder`, whatever the directory asked for (kept in `folders_opened`).
  OutputFolder OpenOutputFolder(const std::string& directory) override {
    folders_opened.push_back(directory);
    OutputFolder result;
    if (folder_not_a_folder || !folder_fails.empty()) {
      result.not_a_folder = folder_not_a_folder;
      result.error = folder_fails;
    } else {
      result.files = std::make_unique<FakeFolder>(folder);
    }
    return result;
  }
  std::unique_ptr<OutputFile> StandardOutput() override {
    if (output_reader_closed) return std::make_unique<ClosedPipe>();
    return std::make_unique<MemoryOutputFile>(&standard_output, &folder.disk_capacity, false);
  }
  LeadByteTable LeadBytes() const override { return NoLeadBytes(); }
  void SetPendingOutput(const std::string& directory, std::string_view path) override {
    EXPECT_TRUE(holding_interrupts) << "the pending output is set outside HoldInterrupts";
    pending_outputs.push_back(path.empty() ? "" : directory + "|" + std::string(path));
  }
  void RemoveStaleFiles(const std::string& directory, std::string_view where,
                        const std::function<bool(std::string_view)>& stale) override {
    EXPECT_TRUE(stale(".quenvadrix-pack-tmp-x") && !stale("x"));
    stale_cleanups.push_back(directory + "|" + std::string(where));
  }
  void HoldInterrupts(const std::function<void()>& step) override {
    EXPECT_FALSE(holding_interrupts) << "HoldInterrupts within HoldInterrupts";
    holding_interrupts = true;
    step();
    holding_interrupts = false;
  }

  FakeFileSystem folder;
  std::string folder_fails;  // the folder cannot be made, with these words
  bool folder_not_a_folder = false;  // something else is at the folder's name
  std::vector<std::string> folders_opened;
  std::string standard_output;  // entry data written there
  std::vector<std::string> pending_outputs;
  bool holding_interrupts = false;
  std::vector<std::string> stale_cleanups;  // directory|folder

 private:
  static constexpr int kMaxHops = 40;

  class Lock : public ArchiveLock {
   public:
    Lock(FakePackPlatform& owner, const FileStamp& stamp) : owner_(owner), stamp_(stamp) {
      ++owner_.locks_held;
    }
    ~Lock() override { --owner_.locks_held; }
    const FileStamp& stamp() const override { return stamp_; }

   private:
    FakePackPlatform& owner_;
    FileStamp stamp_;
  };

  // The temporary file: its bytes live in the tree under its name.
  class Pending : public PendingArchive {
   public:
    Pending(FakePackPlatform& owner, std::string temp_path, std::string target,
            const PendingArchiveOptions& options)
        : owner_(owner),
          temp_path_(std::move(temp_path)),
          target_(std::move(target)),
          replace_read_only_(options.replace_read_only),
          expected_(options.expected_target),
          no_replace_(options.no_replace) {}
    ~Pending() override {
      if (!committed_) owner_.nodes_.erase(temp_path_);
    }

    bool WriteAt(const void* data, size_t count, uint64_t offset) override {
      if (owner_.write_fails_from && offset + count > *owner_.write_fails_from) {
        error_ = owner_.past_size_limit ? "File too large" : "No space left on device";
        return false;
      }
      std::string& bytes = owner_.nodes_.at(temp_path_).data;
      if (bytes.size() < offset + count) bytes.resize(offset + count, '\0');
      std::memcpy(bytes.data() + offset, data, count);
      return true;
    }

    // Through the source's own reads, counted, so that a test can tell
    // copied bytes from bytes written anew.
    CopyFailure CopyFrom(InputFile& source, uint64_t source_offset, uint64_t count,
                         uint64_t offset) override {
      source.Seek(source_offset);
      if (source.Failed()) return CopyFailure::kRead;
      std::string bytes(static_cast<size_t>(count), '\0');
      if (source.Read(bytes.data(), bytes.size()) != bytes.size()) {
        error_ = "";
        return CopyFailure::kRead;
      }
      if (!WriteAt(bytes.data(), bytes.size(), offset)) return CopyFailure::kWrite;
      owner_.copied_bytes += count;
      return CopyFailure::kNone;
    }

    CommitFailure Commit(uint64_t size) override {
      if (owner_.before_commit) owner_.before_commit();
      const Node* now = owner_.Find(target_);
      if ((expected_ && (now == nullptr || !StampOf(*now).SameAs(*expected_))) ||
          (no_replace_ && now != nullptr)) {
        error_ = "";
        return CommitFailure::kChanged;
      }
      if (owner_.commit_fails != CommitFailure::kNone) {
        error_ = owner_.commit_fails == CommitFailure::kWrite ? "Input/output error"
                                                              : "Permission denied";
        return owner_.commit_fails;
      }
      const Node* old = owner_.Find(target_);
      const bool read_only = old != nullptr && old->read_only;
      if (read_only && !replace_read_only_) {
        error_ = "Access is denied";
        return CommitFailure::kCreate;
      }
      Node node = owner_.nodes_.at(temp_path_);
      node.data.resize(size, '\0');
      node.read_only = read_only;
      owner_.nodes_.erase(temp_path_);
      owner_.nodes_[target_] = std::move(node);
      owner_.committed.push_back(target_);
      committed_ = true;
      return CommitFailure::kNone;
    }

    std::string ErrorText() const override { return error_; }

   private:
    FakePackPlatform& owner_;
    std::string temp_path_;
    std::string target_;
    bool replace_read_only_;
    std::optional<FileStamp> expected_;
    bool no_replace_;
    bool committed_ = false;
    std::string error_;
  };

  // A file read from memory; reads fail from `fail_at` on (ReadAt's too,
  // which keeps no state, for another thread), seeks always when
  // `seek_fails`. Its identity is its node's, as extract's output sees it.
  class MemoryReadable : public InputFile {
   public:
    MemoryReadable(std::string data, std::optional<uint64_t> fail_at, bool seek_fails,
                   FileIdentity identity)
        : data_(std::move(data)),
          fail_at_(fail_at),
          seek_fails_(seek_fails),
          identity_(identity) {}
    size_t Read(void* buffer, size_t count) override {
      const size_t got = ReadAt(buffer, count, position_);
      if (fail_at_ && std::min<uint64_t>(data_.size(), position_ + count) > *fail_at_) {
        failed_ = true;
      }
      position_ += got;
      return got;
    }
    size_t ReadAt(void* buffer, size_t count, uint64_t offset) override {
      uint64_t end = std::min<uint64_t>(data_.size(), offset + count);
      if (fail_at_ && end > *fail_at_) end = std::max(offset, *fail_at_);
      const size_t got = offset < end ? static_cast<size_t>(end - offset) : 0;
      if (got > 0) std::memcpy(buffer, data_.data() + offset, got);
      return got;
    }
    bool CanReadAt() const override { return true; }
    bool Failed() const override { return failed_ || refused_; }
    void Seek(uint64_t offset) override {
      if (seek_fails_) {
        error_ = "Invalid argument";
        refused_ = true;
        return;
      }
      failed_ = false;
      refused_ = false;
      position_ = offset;
    }
    uint64_t Size() const override { return data_.size(); }
    std::string ErrorText() const override { return failed_ ? "Input/output error" : error_; }
    FileIdentity Identity() const override { return identity_; }

   private:
    std::string data_;
    std::optional<uint64_t> fail_at_;
    bool seek_fails_;
    FileIdentity identity_;
    uint64_t position_ = 0;
    bool failed_ = false;
    bool refused_ = false;
    std::string error_ = "Success";
  };

  static PathKind KindOf(const Node& node) {
    switch (node.kind) {
      case Kind::kFile:
        return PathKind::kFile;
      case Kind::kDirectory:
        return PathKind::kDirectory;
      default:
        return PathKind::kOther;
    }
  }

  static std::string Parent(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : path.substr(0, slash);
  }

  std::string Target(const std::string& link, const Node& node) const {
    return node.link_target.starts_with('/') ? node.link_target
                                             : PathFrom(Parent(link), node.link_target);
  }

  // `path` with links followed, or nullopt when they loop.
  std::optional<std::string> Resolve(const std::string& path) const {
    std::string current = path;
    for (int hop = 0; hop <= kMaxHops; ++hop) {
      const Node* node = Find(current);
      if (node == nullptr || node->kind != Kind::kLink) return current;
      current = Target(current, *node);
    }
    return std::nullopt;
  }

  uint64_t FilesBelow(const std::string& directory) const {
    uint64_t files = 0;
    for (const std::string& child : Children(directory)) {
      const Kind kind = Find(child)->kind;
      if (kind == Kind::kFile) ++files;
      if (kind == Kind::kDirectory) files += FilesBelow(child);
    }
    return files;
  }

  std::vector<std::string> Children(const std::string& directory) const {
    std::vector<std::string> children;
    const std::string prefix = directory + "/";
    for (auto it = nodes_.lower_bound(prefix); it != nodes_.end() && it->first.starts_with(prefix);
         ++it) {
      if (it->first.find('/', prefix.size()) == std::string::npos) children.push_back(it->first);
    }
    return children;
  }

  const Node* ReadableNode(const std::string& path) const {
    if (unreadable.count(path)) return nullptr;
    const std::optional<std::string> resolved = Resolve(path);
    const Node* node = resolved ? Find(*resolved) : nullptr;
    return node != nullptr && node->kind == Kind::kFile ? node : nullptr;
  }

  OpenedFile Open(const std::string& path) const {
    OpenedFile result;
    const Node* node = ReadableNode(path);
    if (node == nullptr) {
      result.failure = OpenFailure::kFailed;
      result.not_found = !unreadable.count(path);
      result.error = unreadable.count(path) ? unreadable.at(path) : "No such file or directory";
      return result;
    }
    auto fail = read_fails_at.find(path);
    result.file = std::make_unique<MemoryReadable>(
        node->data, fail == read_fails_at.end() ? std::nullopt : std::optional(fail->second),
        seek_fails.count(path) > 0, FileIdentity{9, node->id, true});
    return result;
  }

  Node& Add(const std::string& path, Kind kind) {
    const std::string parent = Parent(path);
    if (!parent.empty() && parent != "/" && !nodes_.count(parent)) AddDirectory(parent);
    Node& node = nodes_[path];
    node = Node{};
    node.kind = kind;
    node.id = ++last_id_;
    return node;
  }

  std::map<std::string, Node> nodes_;
  uint64_t last_id_ = 0;
};

}  // namespace qv::testing
