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
#include "pack/pack_options.h"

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


// A name as Windows compares it: ASCII letters folded to lower case, "/"
// read as "\". `code_page`: the name is stored in it, and compared as the
// text it reads as there (a trail byte of a double-byte character may be
// an ASCII letter, which folding must not touch).
std::string ComparedName(std::string_view name, const NameCodePage* code_page) {
  std::string text;
  if (code_page == nullptr || code_page->ToUtf8(name, text) != NameConversion::kOk) {
    text.assign(name);
  }
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '/') c = kNameSeparator;
  }
  return text;
}

// The name as messages show it: as text of the code page where it is one.
std::string ShownName(const std::string& name, const NameCodePage* code_page) {
  std::string text;
  if (code_page != nullptr && code_page->ToUtf8(name, text) == NameConversion::kOk) return text;
  return name;
}

// The last component of a compared name.
std::string_view FileNameOf(std::string_view name) {
  const size_t separator = name.rfind(kNameSeparator);
  return separator == std::string_view::npos ? name : name.substr(separator + 1);
}

std::vector<std::string> Components(std::string_view name) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      parts.emplace_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// A word of a suggested command line, between double quotes unless it is
// plain; double quotes keep "\" and spaces as they are in both bash and
// cmd.exe.
std::string ShellWord(std::string_view word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("._-/+,=@").find(c) != std::string_view::npos;
  });
  const std::string shown = ShownText(word);
  return plain ? shown : "\"" + shown + "\"";
}

// How the file `input` would have to be given (-C ROOT, then the folder
// FIRST) for its entry name to be `entry`'s, as "ROOT\nFIRST": its path
// must end with the components of the entry's name (up to letter case), of
// which its own entry name is the last few. "" when that is not so.
std::string FolderOperand(const PackInput& input, const std::string& compared_input,
                          const std::string& compared_entry) {
  const std::vector<std::string> entry = Components(compared_entry);
  const std::vector<std::string> added = Components(compared_input);
  std::vector<std::string> path = Components(input.path);
  if (entry.size() <= added.size() || path.size() < entry.size()) return "";
  const size_t skipped = path.size() - entry.size();
  for (size_t i = 0; i < entry.size(); ++i) {
    if (ComparedName(path[skipped + i], nullptr) != entry[i]) return "";
  }
  // ROOT: the path before those components, in its own spelling.
  std::string root;
  size_t seen = 0;
  for (size_t i = 0; i < input.path.size() && seen < skipped; ++i) {
    if (input.path[i] == '/' || input.path[i] == '\\') {
      if (++seen == skipped) root = input.path.substr(0, i == 0 ? 1 : i);
    }
  }
  return root + "\n" + path[skipped];
}

}  // namespace

UpdateMatch MatchInputs(const ArchiveContents& contents, const std::vector<PackInput>& inputs,
                        const NameCodePage* code_page) {
  UpdateMatch match;
  match.replacing.assign(contents.entries.size(), nullptr);
  match.replaces.assign(inputs.size(), false);
  std::map<std::string_view, size_t> by_name;
  for (size_t k = 0; k < inputs.size(); ++k) by_name[inputs[k].name] = k;
  std::multimap<std::string, size_t> by_compared;  // entries by ComparedName
  for (size_t i = 0; i < contents.entries.size(); ++i) {
    const InspectedEntry& entry = contents.entries[i];
    const auto found = by_name.find(entry.name);
    if (found != by_name.end()) {
      match.replacing[i] = &inputs[found->second];
      match.replaces[found->second] = true;
    }
    by_compared.emplace(ComparedName(entry.name, code_page), i);
  }
  for (size_t k = 0; k < inputs.size(); ++k) {
    if (match.replaces[k]) continue;
    const PackInput& input = inputs[k];
    const auto [first, last] = by_compared.equal_range(ComparedName(input.name, code_page));
    if (first == last) continue;
    std::vector<size_t> twins;  // the entries of each spelling
    std::vector<std::string> spellings;
    for (auto it = first; it != last; ++it) {
      const std::string& name = contents.entries[it->second].name;
      if (std::find(spellings.begin(), spellings.end(), name) == spellings.end()) {
        spellings.push_back(name);
      }
      twins.push_back(it->second);
    }
    const std::string shown = Quoted(ShownName(input.name, code_page));
    if (spellings.size() > 1) {
      std::string names;
      for (size_t n = 0; n < spellings.size(); ++n) {
        names += (n == 0 ? "" : n + 1 == spellings.size() ? " and " : ", ") +
                 Quoted(ShownName(spellings[n], code_page));
      }
      throw PackError(shown + " could replace " + std::to_string(spellings.size()) +
                      " entries whose names differ from it only in letter case, " + names +
                      ", and equals none of them exactly; nothing was written (--as with the "
                      "exact name replaces that entry)");
    }
    for (const size_t i : twins) {
      if (match.replacing[i] != nullptr) {
        throw PackError(Quoted(ShownName(match.replacing[i]->name, code_page)) + " and " +
                        shown + " both name the entry " +
                        Quoted(ShownName(contents.entries[i].name, code_page)) +
                        " (names that differ only in letter case are one on Windows); nothing "
                        "was written");
      }
      match.replacing[i] = &input;
    }
    match.replaces[k] = true;
    match.by_case.emplace_back(ShownName(input.name, code_page),
                               ShownName(contents.entries[twins.front()].name, code_page));
  }
  return match;
}

std::vector<std::string> SameFileNameWarnings(const ArchiveContents& contents,
                                              const std::vector<PackInput>& inputs,
                                              const UpdateMatch& match,
                                              const std::string& archive,
                                              const NameCodePage* code_page) {
  constexpr size_t kMostLines = 5;
  std::multimap<std::string, const InspectedEntry*> by_file_name;
  for (const InspectedEntry& entry : contents.entries) {
    by_file_name.emplace(std::string(FileNameOf(ComparedName(entry.name, code_page))), &entry);
  }
  struct Found {
    const PackInput* input;
    std::vector<const InspectedEntry*> entries;
    std::string folder;  // FolderOperand of the first entry
  };
  std::vector<Found> found;
  for (size_t k = 0; k < inputs.size(); ++k) {
    if (match.replaces[k]) continue;
    const std::string compared = ComparedName(inputs[k].name, code_page);
    const auto [first, last] = by_file_name.equal_range(std::string(FileNameOf(compared)));
    if (first == last) continue;
    Found item{&inputs[k], {}, ""};
    for (auto it = first; it != last; ++it) item.entries.push_back(it->second);
    item.folder = FolderOperand(inputs[k], compared,
                                ComparedName(item.entries.front()->name, code_page));
    found.push_back(std::move(item));
  }
  if (found.empty()) return {};
  const std::string program = std::string(kPackProgramName) + " update ";
  const std::string option = code_page != nullptr ? "-O " + ShellWord(code_page->name()) + " " : "";
  // Many files of one folder given below the folder their entries are in:
  // one -C for all of them.
  const bool one_folder =
      found.size() > 1 && !found.front().folder.empty() &&
      std::all_of(found.begin(), found.end(),
                  [&](const Found& item) { return item.folder == found.front().folder; });
  std::vector<std::string> lines;
  for (const Found& item : found) {
    if (lines.size() == kMostLines) break;
    const std::string added = ShownName(item.input->name, code_page);
    const std::string entry = ShownName(item.entries.front()->name, code_page);
    std::string line = Quoted(added) +
                       (added.find(kNameSeparator) == std::string::npos ? " is added at the top"
                                                                        : " is added as a new entry") +
                       ", while " + Quoted(entry);
    if (item.entries.size() == 1) {
      line += " exists";
    } else {
      line += " and " + std::to_string(item.entries.size() - 1) + " other " +
              (item.entries.size() == 2 ? "entry" : "entries") + " of that file name exist";
    }
    if (!one_folder) {
      line += item.entries.size() == 1 ? "; to replace that entry: " : "; to replace the first: ";
      line += program + option + ShellWord(archive) + " --as " + ShellWord(entry) + " " +
              ShellWord(item.input->path);
    }
    lines.push_back(std::move(line));
  }
  if (found.size() > lines.size()) {
    lines.push_back("and " + std::to_string(found.size() - lines.size()) +
                    " more added entries have the file name of an entry in another folder");
  }
  if (one_folder) {
    const std::string& folder = found.front().folder;
    const size_t split = folder.find('\n');
    const std::string root = folder.substr(0, split);
    lines.push_back("to replace those entries instead: " + program + option +
                    (root.empty() ? "" : "-C " + ShellWord(root) + " ") + ShellWord(archive) +
                    " " + ShellWord(folder.substr(split + 1)));
  }
  return lines;
}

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
  const UpdateMatch match = MatchInputs(contents, inputs, settings.code_page);

  UpdateSummary summary;
  std::vector<PlannedEntry> plan;
  std::unique_ptr<InputFile> reading;  // for changed_only
  for (size_t i = 0; i < contents.entries.size(); ++i) {
    const InspectedEntry& entry = contents.entries[i];
    // A replaced entry keeps its name, also when the file's differs in case.
    PlannedEntry planned{entry.name, &entry, nullptr, false};
    if (const PackInput* found = match.replacing[i]; found != nullptr) {
      const PackInput& input = *found;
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
        if (input.name != entry.name) {
          summary.by_case.emplace_back(ShownName(input.name, settings.code_page),
                                       ShownName(entry.name, settings.code_page));
        }
      }
    }
    if (planned.old != nullptr) ++summary.kept;
    plan.push_back(std::move(planned));
  }
  reading.reset();
  for (size_t k = 0; k < inputs.size(); ++k) {
    if (match.replaces[k]) continue;
    const PackInput& input = inputs[k];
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
  written.by_case = std::move(summary.by_case);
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
