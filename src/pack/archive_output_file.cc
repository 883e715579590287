/*
 * Writes an archive through a pending file from the platform layer, keeping written bytes in a
 * memory buffer that is flushed at its own file offset. ArchiveGuard is made before the archive is
 * read: for a replaced archive it tries to take a lock on the existing file, for a new one it
 * marks that nothing may appear at the name, and Apply turns either into options for the pending
 * file. ArchiveOutputFile checks the destination when constructed, then takes Write, Seek and
 * CopyFrom calls. WriteHead returns to offset 0 for the header and directory, and Commit flushes
 * and moves the file into place. Every failure throws PackError.
 */
#include "pack/archive_output_file.h"

#include <algorithm>
#include <thread>

#include "archive/archive_writer.h"
#include "pack/pack_error.h"
#include "pack/temp_file_name.h"

namespace qv {
namespace {

// Buffered bytes reach the file in 1 MiB writes, except at Seek, CopyFrom and Commit, which flush
// whatever is held.
constexpr size_t kBufferSize = 1 << 20;

}  // namespace

ArchiveGuard ArchiveGuard::ForNewArchive(const std::string& path) {
  ArchiveGuard guard(path, "created");
  guard.new_archive_ = true;
  return guard;
}

ArchiveGuard ArchiveGuard::ForReplacedArchive(const PackPlatform& platform,
                                              const std::string& path,
                                              std::chrono::milliseconds wait, std::string doing) {
  ArchiveGuard guard(path, std::move(doing));
  const ArchiveDestination destination = platform.output.FindArchiveDestination(path);
  // A link loop or a path that is not a regular file gets a guard with no lock; the
  // ArchiveOutputFile constructor reports those cases itself.
  if (destination.link_loop || destination.kind != PathKind::kFile) return guard;
  const auto give_up = std::chrono::steady_clock::now() + wait;
  // kLocked keeps the lock, kHeld retries every 20 ms until `wait` has passed (about 250 tries for
  // 5000 ms), and any other outcome goes on unlocked.
  for (;;) {
    LockAttempt attempt = platform.output.TryLockArchive(destination.target);
    if (attempt.outcome == LockOutcome::kLocked) {
      guard.lock_ = std::move(attempt.lock);
      return guard;
    }
    if (attempt.outcome != LockOutcome::kHeld) return guard;
    if (std::chrono::steady_clock::now() >= give_up) {
      throw PackError(ShownText(path) + " is being changed by another run; nothing written");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void ArchiveGuard::Apply(PendingArchiveOptions& options) const {
  // no_replace stops the move if something appeared at the name; expected_target is the locked
  // file's stamp, so a file changed meanwhile makes Commit report kChanged.
  options.no_replace = new_archive_;
  if (lock_) options.expected_target = lock_->stamp();
}

std::string ArchiveGuard::ChangedText() const {
  return ShownText(path_) + (new_archive_ ? " was made by another program" : " changed") +
         " while it was being " + doing_ + "; nothing written";
}

ArchiveOutputFile::ArchiveOutputFile(const PackPlatform& platform, const std::string& final_path,
                                     bool force, const ArchiveGuard* guard)
    : final_path_(final_path), guard_(guard) {
  const ArchiveDestination destination = platform.output.FindArchiveDestination(final_path);
  if (destination.link_loop) {
    throw PackError("cannot create " + Quoted(final_path) + ": too many levels of symbolic links");
  }
  target_path_ = destination.target;
  // A link "a.qv" to "b.qv" is shown as "a.qv" (a link to "b.qv") in every failure below.
  const std::string shown = target_path_ == final_path
                                ? Quoted(final_path)
                                : Quoted(final_path) + " (a link to " + Quoted(target_path_) + ")";
  switch (destination.kind) {
    case PathKind::kDirectory:
      throw PackError("cannot create " + shown + ": it is a directory");
    case PathKind::kOther:
      throw PackError("cannot create " + shown + ": it is not a regular file");
    case PathKind::kFile:
      if (destination.read_only && !force) {
        throw PackError("not replacing " + shown +
                        ": it is read-only (use --force to replace it)");
      }
      break;
    case PathKind::kNone: {
      const std::string parent = platform.files.ParentDirectory(target_path_);
      // A target with no directory part, such as "a.qv", is checked against the current directory
      // ".".
      const std::string directory = parent.empty() ? std::string(".") : parent;
      const PathKind directory_kind = platform.files.QueryPath(directory).kind;
      if (directory_kind == PathKind::kNone) {
        throw PackError("cannot create " + shown + ": the directory " + Quoted(directory) +
                        " does not exist");
      }
      if (directory_kind != PathKind::kDirectory) {
        throw PackError("cannot create " + shown + ": " + Quoted(directory) +
                        " is not a directory");
      }
      break;
    }
  }
  PendingArchiveOptions options;
  options.temp_name = NewTempFileName;
  options.replace_read_only = force;
  options.stale_name = IsTempFileName;
  if (guard_ != nullptr) guard_->Apply(options);
  PendingCreation created = platform.output.CreatePendingArchive(destination, options);
  if (!created.file) throw PackError("cannot create " + shown + ": " + created.error);
  file_ = std::move(created.file);
  buffer_.reserve(kBufferSize);
}

// The pending file removes itself unless it was committed.
ArchiveOutputFile::~ArchiveOutputFile() = default;

void ArchiveOutputFile::Write(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // The flush comes before the insert, so the buffer never grows past kBufferSize: with 10 bytes
    // free, a 30-byte write takes 10, flushes, then takes 20.
    if (buffer_.size() == kBufferSize) FlushBuffer();
    const size_t take = std::min(size, kBufferSize - buffer_.size());
    buffer_.insert(buffer_.end(), bytes, bytes + take);
    bytes += take;
    size -= take;
    position_ += take;
  }
}

void ArchiveOutputFile::Seek(uint64_t offset) {
  // The buffered bytes belong at buffer_start_, so they must be written before it moves to the new
  // offset.
  FlushBuffer();
  position_ = offset;
  buffer_start_ = offset;
}

void ArchiveOutputFile::CopyFrom(InputFile& source, const std::string& source_path,
                                 uint64_t source_offset, uint64_t count) {
  FlushBuffer();
  // The copy writes straight to the file at position_, bypassing the buffer, so buffer_start_ is
  // moved past the copied bytes afterwards.
  switch (file_->CopyFrom(source, source_offset, count, position_)) {
    case CopyFailure::kNone:
      break;
    case CopyFailure::kRead: {
      const std::string words = file_->ErrorText();
      throw PackError("cannot read " + Quoted(source_path) + ": " +
                      (words.empty() ? "it ended early or could not be read" : words));
    }
    case CopyFailure::kWrite:
      Fail("cannot write");
  }
  position_ += count;
  buffer_start_ = position_;
}

void ArchiveOutputFile::FlushBuffer() {
  // An empty buffer writes nothing; either way buffer_start_ moves to just past the flushed bytes.
  if (!buffer_.empty() && !file_->WriteAt(buffer_.data(), buffer_.size(), buffer_start_)) {
    Fail("cannot write");
  }
  buffer_start_ += buffer_.size();
  buffer_.clear();
}

uint64_t ArchiveOutputFile::WriteHead(uint64_t directory_size,
                                      const std::vector<DirectoryEntry>& records) {
  // The position at the call is taken as the archive's end, so all entry data must already be
  // written.
  const uint64_t archive_size = position_;
  ArchiveHeader header;
  header.magic = kArchiveMagic;
  header.archive_size = static_cast<uint32_t>(archive_size);
  header.directory_size = static_cast<uint32_t>(directory_size);
  header.entry_count = static_cast<uint32_t>(records.size());
  std::string head = EncodeHeader(header);
  for (const DirectoryEntry& record : records) head += EncodeRecord(record);
  // After this the position is just past the head, not at the end, which is why the size is
  // returned for Commit.
  Seek(0);
  Write(head.data(), head.size());
  return archive_size;
}

void ArchiveOutputFile::Commit(uint64_t size) {
  // The head written by WriteHead may still be in the buffer; it must reach the file before it is
  // cut to `size`.
  FlushBuffer();
  switch (file_->Commit(size)) {
    case CommitFailure::kNone:
      return;
    case CommitFailure::kWrite:
      Fail("cannot write");
    case CommitFailure::kCreate:
      Fail("cannot create");
    case CommitFailure::kChanged:
      // With a guard the text says whether the archive was new or being replaced.
      throw PackError(guard_ != nullptr ? guard_->ChangedText()
                                        : ShownText(final_path_) + " changed; nothing written");
  }
}

void ArchiveOutputFile::Fail(const std::string& what) const {
  throw PackError(what + " " + Quoted(final_path_) + ": " + file_->ErrorText());
}

}  // namespace qv
