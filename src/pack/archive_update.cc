#include "pack/archive_update.h"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "archive/archive_format.h"
#include "archive/archive_writer.h"
#include "archive/entry_data.h"
#include "archive/entry_run.h"
#include "archive/measuring_output.h"
#include "base/fatal_error.h"
#include "pack/archive_output_file.h"
#include "pack/entry_compression.h"
#include "pack/entry_damage.h"
#include "pack/entry_names.h"
#include "pack/entry_reader.h"
#include "pack/pack_error.h"

namespace qv {
namespace {

constexpr uint64_t kSizeLimit = std::numeric_limits<uint32_t>::max();
// The piece a copied compressed entry is read and written in.
constexpr uint64_t kCopyPiece = uint64_t{1} << 18;

// One entry of the archive to write, in its place.
struct PlannedEntry {
  std::string name;
  const InspectedEntry* old = nullptr;  // its bytes are copied as they are
  const PackInput* input = nullptr;     // or it is made from this file
  bool store = false;                   // with `input`: stored, not compressed
};

std::unique_ptr<InputFile> OpenOld(const PackFiles& files, const std::string& path) {
  OpenedFile opened = files.OpenArchiveFile(path);
  if (opened.failure == OpenFailure::kNotRegularFile) {
    throw PackError("cannot open " + Quoted(path) + ": it is not a regular file");
  }
  if (!opened.file) throw PackError("cannot open " + Quoted(path) + ": " + opened.error);
  return std::move(opened.file);
}

// Whether the file holds exactly the data of `entry`; damaged data never
// match, so that the file replaces them.
bool FileMatchesEntry(const PackFiles& files, InputFile& archive, const std::string& path,
                      const InspectedEntry& entry, const PackInput& input) {
  if (input.size != entry.unpacked_size) return false;
  EntryReader reader(archive, path, entry);
  SourceFile source(files, input.path);
  return SameBytes([&reader](uint8_t* buffer, size_t size) { return reader.Read(buffer, size); },
                   [&source](uint8_t* buffer, size_t size) { return source.Read(buffer, size); }) &&
         reader.damage().empty();
}

// The old archive as the unpacker's entry-data code reads it, in order
// alone, every byte of the entry's range written to the new archive the
// first time it is read: one reading both copies the entry and gives the
// unpacker's verdict.
class CopyingInput : public InputFile {
 public:
  CopyingInput(InputFile& file, uint64_t size, uint64_t begin, uint64_t end,
               ArchiveOutputFile& out)
      : file_(file), size_(size), position_(begin), copied_(begin), end_(end), out_(out) {}
  size_t Read(void* buffer, size_t count) override {
    const size_t got = file_.Read(buffer, count);
    const uint64_t last = std::min<uint64_t>(position_ + got, end_);
    if (position_ <= copied_ && last > copied_) {
      out_.Write(static_cast<const uint8_t*>(buffer) + (copied_ - position_),
                 static_cast<size_t>(last - copied_));
      copied_ = last;
    }
    position_ += got;
    return got;
  }
  void Seek(uint64_t offset) override {
    file_.Seek(offset);
    position_ = offset;
  }
  uint64_t Size() const override { return size_; }
  bool CanReadAt() const override { return false; }
  size_t ReadAt(void*, size_t, uint64_t) override { return 0; }
  uint64_t copied() const { return copied_; }

 private:
  InputFile& file_;
  uint64_t size_;
  uint64_t position_;
  uint64_t copied_;  // the entry's bytes before this one are written
  uint64_t end_;
  ArchiveOutputFile& out_;
};

[[noreturn]] void ThrowReadError(const InputFile& archive, const std::string& path) {
  const std::string words = archive.ErrorText();
  throw PackError("cannot read " + Quoted(path) + ": " +
                  (words.empty() ? "it ended early or could not be read" : words));
}

// What checking the compressed entries takes, kept for all of them: the
// unpacker's workspace for its verdict and the reason behind it.
struct EntryCheck {
  EntryWorkspace workspace;
};

// Copies a compressed entry's bytes as they are, reading them once through
// the unpacker's own entry-data code. Returns what is wrong with them, in
// verify's words, or "".
std::string CopyChecked(InputFile& archive, const std::string& path, uint64_t archive_size,
                        const InspectedEntry& entry, EntryCheck& check, ArchiveOutputFile& out) {
  const uint64_t end = uint64_t{entry.data_offset} + entry.packed_size;
  CopyingInput input(archive, archive_size, entry.data_offset, end, out);
  const UpcomingEntry data{entry.data_offset, entry.unpacked_size, entry.packed_size};
  MeasuringOutput measured;
  EntryResult result;
  try {
    EntryRun run(check.workspace, input, std::span(&data, 1));
    result = run.Write(0, measured);
  } catch (const FatalError& failure) {
    if (failure.kind() == FatalKind::EOutOfMemory) throw PackError("out of memory");
    ThrowReadError(archive, path);
  }
  // What the unpacker did not need to read (after the stream's end).
  std::vector<uint8_t> buffer;
  while (input.copied() < end) {
    buffer.resize(static_cast<size_t>(std::min<uint64_t>(end - input.copied(), kCopyPiece)));
    input.Seek(input.copied());
    if (input.Read(buffer.data(), buffer.size()) != buffer.size()) ThrowReadError(archive, path);
  }
  if (result.ok()) return "";
  if (result.fault == EntryFault::kNone) {
    return "entry " + std::to_string(entry.number) + " " + Quoted(entry.name) +
           ": the unpacker reports an error";
  }
  return "entry " + std::to_string(entry.number) + " " + Quoted(entry.shown_name) + ": " +
         EntryDataText(result, entry, DamageWording::kVerify);
}

// Writes the planned entries to a new file and moves it over the archive.
// The old archive is read for the copied entries and closed before the
// move, which Windows refuses over an open file.
UpdateSummary WritePlan(const PackPlatform& platform, const std::string& path,
                        const std::vector<PlannedEntry>& plan, int level, bool force,
                        const ArchiveGuard* guard,
                        const std::function<void(uint64_t, uint64_t)>& progress) {
  uint64_t directory_size = 0;
  uint64_t work = 0;
  for (const PlannedEntry& entry : plan) {
    directory_size += RecordSizeFor(entry.name);
    work += entry.old != nullptr ? entry.old->packed_size : entry.input->size;
  }
  // A file that does not get smaller is stored, so none takes more than its size.
  const uint64_t largest = kHeaderSize + directory_size + work;
  if (largest > kSizeLimit) {
    throw PackError("the archive could be " + std::to_string(largest) +
                    " bytes, past the 4 GiB limit of the format");
  }

  std::unique_ptr<InputFile> old = OpenOld(platform.files, path);
  const uint64_t old_size = old->Size();
  if (old->Failed()) ThrowReadError(*old, path);
  ArchiveOutputFile out(platform, path, force, guard);
  const ByteSink write = [&out](const uint8_t* bytes, size_t size) { out.Write(bytes, size); };
  std::unique_ptr<FileDeflater> deflater;
  std::unique_ptr<EntryCheck> check;
  uint64_t done = 0;
  std::vector<DirectoryEntry> records(plan.size());
  UpdateSummary summary;
  out.Seek(kHeaderSize + directory_size);
  for (size_t i = 0; i < plan.size(); ++i) {
    const PlannedEntry& entry = plan[i];
    DirectoryEntry& record = records[i];
    const uint64_t offset = out.position();
    if (entry.old != nullptr) {
      if (!entry.old->stored()) {
        // Read once: checked on the way, as the unpacker will find them.
        if (!check) check = std::make_unique<EntryCheck>();
        std::string damage = CopyChecked(*old, path, old_size, *entry.old, *check, out);
        if (!damage.empty()) summary.damaged.push_back(std::move(damage));
      } else if (entry.old->packed_size > 0) {
        // Stored data carry no check value: the system copies them.
        out.CopyFrom(*old, path, entry.old->data_offset, entry.old->packed_size);
      }
      record.unpacked_size = entry.old->unpacked_size;
      done += entry.old->packed_size;
    } else {
      const PackInput& input = *entry.input;
      SourceFile source(platform.files, input.path);
      bool compressed = false;
      if (!entry.store && level > 0) {
        if (!deflater) deflater = std::make_unique<FileDeflater>(level);
        compressed = deflater->Deflate(source, input.size, write) == DeflateOutcome::kCompressed;
        if (!compressed) out.Seek(offset);
      }
      if (!compressed) CopyFile(source, input.size, write);
      record.unpacked_size = static_cast<uint32_t>(input.size);
      done += input.size;
    }
    record.record_size = RecordSizeFor(entry.name);
    record.packed_size = static_cast<uint32_t>(out.position() - offset);
    record.data_offset = static_cast<uint32_t>(offset);
    record.name = entry.name;
    if (progress) progress(done, work);
  }
  const uint64_t archive_size = out.WriteHead(directory_size, records);
  old.reset();
  out.Commit(archive_size);
  summary.entries = plan.size();
  summary.archive_size = archive_size;
  summary.written = true;
  return summary;
}

}  // namespace

std::string RewriteRefusal(const ArchiveContents& contents) {
  if (contents.damaged_directory) {
    return contents.problems.empty() ? "its directory is damaged" : contents.problems.front();
  }
  for (const InspectedEntry& entry : contents.entries) {
    if (!entry.data_in_file) {
      return "entry " + std::to_string(entry.number) + " " + Quoted(entry.name) +
             ": its data reach past the end of the file";
    }
  }
  return "";
}

UpdateSummary UpdateArchive(const PackPlatform& platform, const std::string& path,
                            const ArchiveContents& contents, const std::vector<PackInput>& inputs,
                            const UpdateSettings& settings) {
  if (settings.level < 0 || settings.level > kMaxLevel) {
    throw PackError("compression level " + std::to_string(settings.level) + " is not 0 to " +
                    std::to_string(kMaxLevel));
  }
  std::map<std::string_view, const PackInput*> by_name;
  for (const PackInput& input : inputs) by_name[input.name] = &input;

  UpdateSummary summary;
  std::vector<PlannedEntry> plan;
  std::map<std::string_view, bool> in_archive;  // name -> replaced (or left alone)
  std::unique_ptr<InputFile> reading;           // for changed_only
  for (const InspectedEntry& entry : contents.entries) {
    PlannedEntry planned{entry.name, &entry, nullptr, false};
    const auto found = by_name.find(entry.name);
    if (found != by_name.end()) {
      in_archive[found->first] = true;
      const PackInput& input = *found->second;
      bool same = false;
      if (settings.changed_only) {
        if (!reading) reading = OpenOld(platform.files, path);
        same = FileMatchesEntry(platform.files, *reading, path, entry, input);
      }
      if (same) {
        ++summary.unchanged;
      } else {
        planned.old = nullptr;
        planned.input = &input;
        planned.store = entry.stored();
        ++summary.replaced;
      }
    }
    if (planned.old != nullptr) ++summary.kept;
    plan.push_back(std::move(planned));
  }
  reading.reset();
  for (const PackInput& input : inputs) {
    if (in_archive.count(input.name)) continue;
    const bool store =
        input.size <= kZlibOverhead || SelectedByMasks(input.name, settings.store_patterns);
    plan.push_back({input.name, nullptr, &input, store});
    ++summary.added;
  }
  if (summary.replaced + summary.added == 0) {
    summary.entries = contents.entries.size();
    summary.archive_size = contents.file_size;
    return summary;
  }
  UpdateSummary written =
      WritePlan(platform, path, plan, settings.level, settings.force, settings.guard,
                settings.progress);
  written.replaced = summary.replaced;
  written.added = summary.added;
  written.unchanged = summary.unchanged;
  written.kept = summary.kept;
  return written;
}

UpdateSummary DeleteEntries(const PackPlatform& platform, const std::string& path,
                            const ArchiveContents& contents, const std::vector<bool>& remove,
                            bool force, const ArchiveGuard* guard) {
  std::vector<PlannedEntry> plan;
  for (size_t i = 0; i < contents.entries.size(); ++i) {
    if (!remove[i])
      plan.push_back({contents.entries[i].name, &contents.entries[i], nullptr, false});
  }
  UpdateSummary summary = WritePlan(platform, path, plan, 0, force, guard, {});
  summary.kept = plan.size();
  return summary;
}

}  // namespace qv
