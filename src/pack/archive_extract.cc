#include "pack/archive_extract.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <unordered_map>

#include "archive/archive_format.h"
#include "archive/entry_data.h"
#include "archive/entry_run.h"
#include "archive/output_paths.h"
#include "base/fatal_error.h"
#include "pack/archive_inspect.h"
#include "pack/display_text.h"
#include "pack/entry_names.h"
#include "pack/entry_damage.h"
#include "pack/pack_command.h"
#include "pack/pack_error.h"
#include "pack/pack_options.h"
#include "pack/progress_bar.h"
#include "pack/temp_file_name.h"
#include "platform/path_text.h"

namespace qv {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Output can no longer be written (a full disk, a pipe that fails): the
// run ends at once.
struct OutputStopped {
  std::string message;
};

// Standard output's reader has closed the pipe (`x -p ... | head`): the run
// ends at once, without a word, as it has done what was wanted of it.
struct ReaderGone {};

// Standard output for one entry: its Size is what this entry wrote, which
// is what the unpacker's code checks a stored copy by (the stream's own
// size means nothing on a pipe).
class CountingOutput : public OutputFile {
 public:
  explicit CountingOutput(OutputFile& output) : output_(output) {}
  size_t Write(const void* buffer, size_t count) override {
    const size_t done = output_.Write(buffer, count);
    written_ += done;
    return done;
  }
  uint64_t Size() const override { return written_; }
  bool CanTruncate() const override { return false; }
  void Truncate() override {}
  std::string ErrorText() const override { return output_.ErrorText(); }
  bool ReaderClosed() const override { return output_.ReaderClosed(); }

 private:
  OutputFile& output_;
  uint64_t written_ = 0;
};

std::string EntryLabel(const InspectedEntry& entry) {
  return "entry " + std::to_string(entry.number) + " " + Quoted(entry.shown_name);
}

// What is wrong with the data of an entry that did not unpack, in words
// (zlib's own among them), to follow the entry's label.
std::string DamageText(const EntryResult& result, const InspectedEntry& entry) {
  return EntryDataText(result, entry, DamageWording::kExtract);
}

// The key under which an output name is remembered in a run: names that
// are one file (in either letter case, where the system's names fold case)
// have one key.
std::string ClashKey(std::string_view name, bool fold_case) {
  std::string key(name);
  for (char& c : key) {
    if (c == '/') c = '\\';
    if (fold_case && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return key;
}

class Extractor {
 public:
  Extractor(const PackPlatform& platform, const ExtractSettings& settings, std::ostream& out,
            std::ostream& err, bool show_progress, bool many_archives)
      : many_archives_(many_archives),
        platform_(platform),
        settings_(settings),
        out_(out),
        err_(err),
        show_progress_(show_progress && !settings.verbose),
        lead_(platform.extraction.LeadBytes()) {}

  int Run(const std::vector<std::string>& archives, EntrySelection& selection) {
    try {
      for (const std::string& archive : archives) {
        try {
          ExtractArchive(archive, selection);
        } catch (const PackError& error) {
          Say(error.what());
          Worst(kExitUsage);
        }
      }
    } catch (const OutputStopped& stopped) {
      Say(stopped.message + "; stopped");
      return kExitUsage;
    } catch (const ReaderGone&) {
    }
    return code_;
  }

 private:
  void Worst(int code) { code_ = std::max(code_, code); }

  // One line on standard error, after everything written to standard output.
  void Say(const std::string& text) {
    if (bar_ != nullptr) bar_->Clear();
    out_.flush();
    err_ << kPackProgramName << ": " << text << "\n";
    err_.flush();
  }

  // Without -O, where names are UTF-8 (not Windows, whose names are read in
  // the ANSI code page): once per run, that names are not UTF-8 and which
  // -O may show them. Their bytes are written as they are.
  void WarnOfNotUtf8Names(const std::string& archive, const ArchiveContents& contents) {
    if (said_not_utf8_ || settings_.code_page != nullptr || NameCodePageNumber() != 0) return;
    const std::string text = NotUtf8NamesText(contents);
    if (text.empty()) return;
    Say(ShownText(archive) + ": warning: " + text);
    said_not_utf8_ = true;
  }

  void Problem(const std::string& archive, const InspectedEntry& entry, const std::string& why) {
    Say(ShownText(archive) + ": " + EntryLabel(entry) + ": " + why);
    Worst(kExitFailure);
  }

  // The archive's directory must be whole for anything to be extracted; an
  // archive cut short gives the entries whose data are still there.
  bool CheckWhole(const std::string& archive, const ArchiveContents& contents) {
    const ArchiveHeader& header = contents.header;
    const bool whole = contents.file_size >= kHeaderSize && header.magic == kArchiveMagic &&
                       header.directory_size <= contents.file_size - kHeaderSize &&
                       contents.entries.size() == header.entry_count;
    if (!whole) {
      std::string why;
      if (contents.file_size < kHeaderSize) {
        why = "the file is " + std::to_string(contents.file_size) +
              " bytes long, shorter than the 16-byte header";
      } else if (header.magic != kArchiveMagic) {
        why = "it does not begin with \"ZWR4\"";
      } else if (header.directory_size > contents.file_size - kHeaderSize) {
        why = "header field DirectorySize is " + std::to_string(header.directory_size) +
              ", but only " + std::to_string(contents.file_size - kHeaderSize) +
              " bytes follow the header";
      } else {
        why = "its directory is damaged at entry " + std::to_string(contents.entries.size() + 1) +
              " of " + std::to_string(header.entry_count) + " (verify says more)";
      }
      Say(ShownText(archive) + ": not a valid archive: " + why + "; nothing was extracted from it");
      Worst(kExitUsage);
      return false;
    }
    if (header.archive_size > contents.file_size) {
      Say(ShownText(archive) + ": the archive is truncated: header field ArchiveSize is " +
          std::to_string(header.archive_size) + ", but the file is " +
          std::to_string(contents.file_size) + " bytes long");
      Worst(kExitFailure);
    } else if (header.archive_size < contents.file_size) {
      Say(ShownText(archive) + ": warning: header field ArchiveSize is " +
          std::to_string(header.archive_size) + ", but the file is " +
          std::to_string(contents.file_size) + " bytes long; the bytes after it are not read");
    }
    return true;
  }

  void ExtractArchive(const std::string& archive, EntrySelection& selection) {
    // One opening, for the directory and then the entries' data.
    const std::unique_ptr<InputFile> input = OpenArchive(platform_.files, archive);
    const ArchiveContents contents = InspectArchive(*input, archive, settings_.code_page);
    WarnOfNotUtf8Names(archive, contents);
    if (!CheckWhole(archive, contents)) return;
    if (settings_.to_stdout) {
      if (!stdout_) stdout_ = platform_.extraction.StandardOutput();
      if (!stdout_) throw OutputStopped{"cannot write to standard output"};
    } else if (!folder_) {
      OutputFolder opened = platform_.extraction.OpenOutputFolder(settings_.directory);
      folder_ = std::move(opened.files);
      if (!folder_) {
        throw OutputStopped{"cannot make or open the folder " +
                            Quoted(settings_.directory.empty() ? "." : settings_.directory) +
                            ": " + (opened.not_a_folder ? "it is not a folder" : opened.error)};
      }
      root_text_ = folder_->CurrentDirectory();
    }
    selection.Reset();
    // Names clash within one archive; a later archive meets the files of
    // an earlier one as existing files (-o lets a patch replace them).
    written_.clear();
    std::vector<size_t> chosen;
    uint64_t total = 0;
    extracted_ = 0;
    extracted_bytes_ = 0;
    kept_ = 0;
    for (size_t i = 0; i < contents.entries.size(); ++i) {
      const InspectedEntry& entry = contents.entries[i];
      if (!selection.Selects(entry.shown_name)) continue;
      // Selected, but nothing of its name is left to write it to.
      if (!OutputName(entry)) continue;
      if (settings_.code_page != nullptr && entry.shown_name == entry.name &&
          !IsAsciiName(entry.name)) {
        Say(ShownText(archive) + ": " + EntryLabel(entry) + ": the name is not " +
            settings_.code_page->name() + " text; it is written as stored");
      }
      chosen.push_back(i);
      total += contents.entries[i].packed_size;
    }
    if (settings_.verbose && !settings_.to_stdout && many_archives_) {
      out_ << ShownText(archive) << ":\n";
    }
    {
      ProgressBar bar(platform_.console, "extracting", show_progress_);
      // Known to Say only while it is there, also when a failure leaves.
      struct Shown {
        ProgressBar*& shown;
        ~Shown() { shown = nullptr; }
      } shown{bar_};
      bar_ = &bar;
      uint64_t done = 0;
      const FileIdentity identity = input->Identity();
      // The entries whose data are there go to the unpacker's code, in order.
      std::vector<UpcomingEntry> with_data;
      for (const size_t i : chosen) {
        const InspectedEntry& entry = contents.entries[i];
        if (entry.data_in_file) {
          with_data.push_back({entry.data_offset, entry.unpacked_size, entry.packed_size});
        }
      }
      // Work ahead ends before the archive closes, on every way out.
      EntryRun run(workspace_, *input, with_data);
      size_t in_run = 0;
      for (size_t k = 0; k < chosen.size(); ++k) {
        const InspectedEntry& entry = contents.entries[chosen[k]];
        if (!entry.data_in_file) {
          Problem(archive, entry,
                  "its data lie past the end of the file (fields DataOffset " +
                      std::to_string(entry.data_offset) + " and PackedSize " +
                      std::to_string(entry.packed_size) + "); not extracted");
        } else if (settings_.to_stdout) {
          ToStandardOutput(run, in_run++, archive, entry);
        } else {
          ToFolder(run, in_run++, identity, archive, entry);
        }
        done += entry.packed_size;
        bar.Update(done, total);
      }
    }
    if (kept_ > 0) {
      Say(ShownText(archive) + ": " +
          (kept_ == 1 ? "1 file exists and was kept: -o replaces it, -n keeps it quietly"
                      : std::to_string(kept_) +
                            " files exist and were kept: -o replaces them, -n keeps them quietly"));
    }
    const std::vector<std::string> unmatched = selection.Unmatched();
    for (const std::string& operand : unmatched) {
      Say(ShownText(archive) + ": " + (selection.masks() ? "the mask " : "") + Quoted(operand) +
          " selects no entry" + ArchiveOperandHint(platform_.files, operand, "extract"));
      Worst(kExitFailure);
    }
    if (!settings_.to_stdout && !settings_.quiet) {
      out_ << ShownText(archive) << ": ";
      if (extracted_ < chosen.size()) out_ << extracted_ << " of ";
      out_ << (chosen.size() == 1 ? "1 entry" : std::to_string(chosen.size()) + " entries") << ", "
           << extracted_bytes_ << (extracted_bytes_ == 1 ? " byte" : " bytes") << " extracted to "
           << (settings_.directory.empty() ? std::string("the current folder")
                                           : ShownText(settings_.directory))
           << "\n";
    }
  }

  // The name below the folder that `entry` is written to, or nothing when
  // --strip-components leaves none.
  std::optional<std::string> OutputName(const InspectedEntry& entry) const {
    const std::optional<std::string> stripped =
        StripComponents(entry.shown_name, settings_.strip_components);
    if (!stripped) return std::nullopt;
    return OutputNameOf(*stripped, settings_.junk_paths);
  }

  // An existing file kept under the name: a failure, reported one by one
  // under -v and counted for one line at the end of the archive.
  void Kept(const std::string& path, const InspectedEntry& entry, const std::string& name) {
    ++kept_;
    if (settings_.verbose) {
      Problem(path, entry, TheFile(entry, name) + " exists; use --overwrite to replace it");
    } else {
      Worst(kExitFailure);
    }
  }

  // The unpacker's verdict on the run's entry `index`, written to `output`;
  // a failure to write ends the run, naming `target`.
  static EntryResult WriteData(EntryRun& run, size_t index, const std::string& path,
                               OutputFile& output, const std::string& target,
                               const std::function<void()>& give_up) {
    try {
      return run.Write(index, output);
    } catch (const FatalError& failure) {
      const std::string words = output.ErrorText();
      const bool reader_closed = output.ReaderClosed();
      give_up();  // which may close `output`
      switch (failure.kind()) {
        case FatalKind::EWriteError:
          if (reader_closed) throw ReaderGone{};
          throw OutputStopped{"cannot write " + target + ": " +
                              (words.empty() ? std::string("write error") : words)};
        case FatalKind::EOutOfMemory:
          throw PackError("out of memory");
        default:
          throw PackError("cannot read " + Quoted(path) + ": " + failure.what());
      }
    }
  }

  void Extracted(const std::string& name) {
    if (!settings_.verbose) return;
    if (settings_.to_stdout) {
      Say("extracted " + ShownText(name));
    } else {
      out_ << ShownText(name) << "\n";
    }
  }

  void ToStandardOutput(EntryRun& run, size_t index, const std::string& path,
                        const InspectedEntry& entry) {
    CountingOutput output(*stdout_);
    const EntryResult result = WriteData(run, index, path, output, "to standard output", [] {});
    if (!result.ok()) {
      Problem(path, entry, DamageText(result, entry));
      return;
    }
    ++extracted_;
    extracted_bytes_ += entry.unpacked_size;
    Extracted(entry.shown_name);
  }

  // Makes the directories of `directory` (an output path's directory part)
  // below the folder, as the unpacker makes them; why the last one could
  // not be made is kept for when the entry's file then finds no folder.
  void MakeDirectories(const std::string& directory) {
    std::string path = root_text_;
    path.append("\\").append(directory);
    MakeDirectoryPath(*folder_, path, lead_, root_text_.size() + 1);
    folder_no_room_ = folder_->LastFailureWasNoRoom();
    folder_error_ = folder_->LastErrorText();
  }

  std::string FolderText() const {
    return Quoted(settings_.directory.empty() ? "." : settings_.directory);
  }

  // The output file in a message after the entry's label.
  static std::string TheFile(const InspectedEntry& entry, const std::string& name) {
    return name == entry.shown_name ? "the file" : "the file " + Quoted(name);
  }

  // Why an output name is refused before anything is written, or "".
  std::string RefusedName(const std::string& name) {
    if (!IsSafeEntryName(name)) {
      return "refused, as it could lead out of the folder: " + UnsafeNameReason(name);
    }
    if (IsSeparator(name.back())) return "refused: the name ends with a separator, so no file has it";
    if (!folder_->KeepsOutputName(name)) {
      std::string reason = WindowsNameReason(name);
      if (reason.empty()) reason = "Windows would give the file another name";
      return "refused: " + reason;
    }
    return "";
  }

  // The run's entry `index`, `entry`, into the folder; the run skips it
  // where it is not written.
  void ToFolder(EntryRun& run, size_t index, const FileIdentity& identity, const std::string& path,
                const InspectedEntry& entry) {
    bool wrote = false;
    struct SkipUnlessWritten {
      EntryRun& run;
      size_t index;
      const bool& wrote;
      ~SkipUnlessWritten() {
        if (!wrote) run.Skip(index);
      }
    } skip_unless_written{run, index, wrote};
    const std::string name = *OutputName(entry);
    const std::string refused = RefusedName(name);
    if (!refused.empty()) return Problem(path, entry, refused);
    const std::string key = ClashKey(name, platform_.files.NamesFoldCase());
    if (const auto earlier = written_.find(key); earlier != written_.end()) {
      return Problem(path, entry,
                     "skipped: entry " + std::to_string(earlier->second) +
                         " was extracted to the same name " + Quoted(name));
    }
    const OutputNameHolder holder = folder_->QueryOutputName(name, identity);
    const bool skip = settings_.overwrite == OverwriteMode::kSkip;
    bool replace = false;
    switch (holder) {
      case OutputNameHolder::kNothing:
      case OutputNameHolder::kUnknown:
        break;
      case OutputNameHolder::kLinkInPath:
        return Problem(path, entry, "refused: a folder on its way is a symbolic link");
      case OutputNameHolder::kFile:
      case OutputNameHolder::kLink:
        if (skip) return;
        if (settings_.overwrite == OverwriteMode::kRefuse) return Kept(path, entry, name);
        replace = true;
        break;
      case OutputNameHolder::kReadOnlyFile:
        if (skip) return;
        return Problem(path, entry, TheFile(entry, name) + " exists and is read-only; not replaced");
      case OutputNameHolder::kHiddenOrSystem:
        if (skip) return;
        return Problem(path, entry,
                       TheFile(entry, name) + " exists and is a hidden or system file; not replaced");
      case OutputNameHolder::kOpenArchive:
        if (skip) return;
        return Problem(path, entry, TheFile(entry, name) + " is the archive being read; not replaced");
      case OutputNameHolder::kNotRegularFile:
        if (skip) return;
        return Problem(path, entry,
                       TheFile(entry, name) + " exists and is no regular file (a folder, pipe or "
                                              "device); not replaced");
    }
    const std::string directory(name.substr(0, DirectoryPartLength(name, lead_)));
    bool known = known_directories_.contains(directory);
    if (!known) MakeDirectories(directory);

    // The data go to a fresh name beside the target, which no entry and no
    // packing ever takes (see temp_file_name.h).
    std::string temp;
    CreatedFile created;
    // Named to the interrupt handler and made in one moment, so that an
    // interrupt at any time removes it.
    auto create = [&] {
      platform_.extraction.HoldInterrupts([&] {
        platform_.extraction.SetPendingOutput(settings_.directory, temp);
        created = folder_->CreateNewFile(temp);
        if (!created.file) platform_.extraction.SetPendingOutput(settings_.directory, "");
      });
    };
    if (!known) {
      // What runs killed outright left in the folder, the first time the
      // run writes there.
      platform_.extraction.RemoveStaleFiles(settings_.directory, directory, IsTempFileName);
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
      temp = directory + NewTempFileName();
      create();
      if (created.refusal == CreateRefusal::kNoDirectory && known) {
        // Made earlier in the run and removed since: made again.
        known_directories_.erase(directory);
        known = false;
        MakeDirectories(directory);
        create();
      }
      if (created.refusal != CreateRefusal::kExists) break;
    }
    switch (created.refusal) {
      case CreateRefusal::kNone:
        break;
      case CreateRefusal::kLinkInPath:
        return Problem(path, entry, "refused: a folder on its way is a symbolic link");
      case CreateRefusal::kNoDirectory:
        // A disk with no room left for a new folder or file ends the run,
        // as a full disk does: every later entry would fail the same way.
        if (folder_no_room_) {
          throw OutputStopped{"cannot make the folder " + Quoted(directory) + " in " +
                              FolderText() + ": " + folder_error_};
        }
        return Problem(path, entry,
                       "cannot make its folder " + Quoted(directory) + " (a file is in the way?)");
      default:
        if (folder_->LastFailureWasNoRoom()) {
          throw OutputStopped{"cannot create " + Quoted(name) + " in " + FolderText() + ": " +
                              folder_->LastErrorText()};
        }
        return Problem(path, entry, "cannot create " + Quoted(name) + ": " +
                                        folder_->LastErrorText());
    }
    if (!known) known_directories_.insert(directory);
    auto give_up = [&] {
      created.file.reset();
      platform_.extraction.HoldInterrupts([&] {
        folder_->RemoveOutputFile(temp);
        platform_.extraction.SetPendingOutput(settings_.directory, "");
      });
    };
    const std::string target = Quoted(name) + " in " +
                               Quoted(settings_.directory.empty() ? "." : settings_.directory);
    wrote = true;
    const EntryResult result = WriteData(run, index, path, *created.file, target, give_up);
    // Closed before the move, which Windows needs.
    created.file.reset();
    if (!result.ok()) {
      give_up();
      return Problem(path, entry, DamageText(result, entry) + "; nothing was written");
    }
    MoveOutcome moved = MoveOutcome::kFailed;
    platform_.extraction.HoldInterrupts([&] {
      moved = folder_->MoveOutputFile(temp, name, replace);
      if (moved == MoveOutcome::kMoved) {
        platform_.extraction.SetPendingOutput(settings_.directory, "");
      }
    });
    if (moved != MoveOutcome::kMoved) {
      const std::string words = folder_->LastErrorText();
      give_up();
      if (moved == MoveOutcome::kExists) {
        // Made by someone else while the data were unpacked: kept, as any
        // existing file.
        if (settings_.overwrite == OverwriteMode::kSkip) return;
        return Kept(path, entry, name);
      }
      return Problem(path, entry, "cannot create " + Quoted(name) + ": " + words);
    }
    written_[key] = entry.number;
    ++extracted_;
    extracted_bytes_ += entry.unpacked_size;
    Extracted(name);
  }

 private:
  const bool many_archives_;  // -v then names each archive before its entries
  const PackPlatform& platform_;
  const ExtractSettings& settings_;
  std::ostream& out_;
  std::ostream& err_;
  const bool show_progress_;
  const LeadByteTable lead_;
  int code_ = kExitOk;
  ProgressBar* bar_ = nullptr;
  EntryWorkspace workspace_;
  std::unique_ptr<FileSystem> folder_;
  bool folder_no_room_ = false;  // the last MakeDirectories found no room
  std::string folder_error_;     // and the system's words for it
  std::string root_text_;
  std::unique_ptr<OutputFile> stdout_;
  std::set<std::string> known_directories_;
  // Output names written from the archive at hand, with their entries.
  std::unordered_map<std::string, uint32_t> written_;
  bool said_not_utf8_ = false;  // WarnOfNotUtf8Names spoke
  // Of the archive at hand: the entries written and their bytes, and the
  // existing files kept.
  size_t extracted_ = 0;
  uint64_t extracted_bytes_ = 0;
  size_t kept_ = 0;
};

}  // namespace

std::string OutputNameOf(std::string_view name, bool junk_paths) {
  if (!junk_paths) return std::string(name);
  size_t start = name.size();
  while (start > 0 && !IsSeparator(name[start - 1])) --start;
  return std::string(name.substr(start));
}

std::optional<std::string> StripComponents(std::string_view name, int count) {
  if (count <= 0) return std::string(name);
  size_t start = 0;
  for (int i = 0; i < count; ++i) {
    while (start < name.size() && !IsSeparator(name[start])) ++start;
    if (start == name.size()) return std::nullopt;
    ++start;
  }
  if (start == name.size()) return std::nullopt;
  return std::string(name.substr(start));
}

int ExtractArchives(const PackPlatform& platform, const std::vector<std::string>& archives,
                    EntrySelection& selection, const ExtractSettings& settings, std::ostream& out,
                    std::ostream& err, bool show_progress) {
  Extractor extractor(platform, settings, out, err, show_progress, archives.size() > 1);
  try {
    return extractor.Run(archives, selection);
  } catch (const std::bad_alloc&) {
    err << kPackProgramName << ": out of memory\n";
    return kExitUsage;
  }
}

}  // namespace qv
