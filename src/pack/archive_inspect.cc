#include "pack/archive_inspect.h"

#include <memory>
#include <vector>

#include "archive/entry_data.h"
#include "archive/entry_run.h"
#include "archive/measuring_output.h"
#include "base/fatal_error.h"
#include "pack/display_text.h"
#include "pack/entry_compression.h"
#include "pack/entry_damage.h"
#include "pack/entry_names.h"
#include "pack/pack_error.h"
#include "platform/pack_platform.h"

namespace qv {

// A pipe or device in the archive's place is refused without waiting on it.
// A missing archive whose directory is missing too is said to be so.
std::unique_ptr<InputFile> OpenArchive(const PackFiles& files, const std::string& path) {
  OpenedFile opened = files.OpenArchiveFile(path);
  switch (opened.failure) {
    case OpenFailure::kNone:
      break;
    case OpenFailure::kNotRegularFile:
      throw PackError("cannot open " + Quoted(path) + ": it is not a regular file");
    case OpenFailure::kFailed:
      if (opened.not_found) {
        const std::string directory = files.ParentDirectory(path);
        if (!directory.empty() && files.QueryPath(directory).kind == PathKind::kNone) {
          throw PackError("cannot open " + Quoted(path) + ": the directory " + Quoted(directory) +
                          " does not exist");
        }
      }
      throw PackError("cannot open " + Quoted(path) + ": " + opened.error);
  }
  return std::move(opened.file);
}

namespace {

[[noreturn]] void ThrowReadError(const InputFile& file, const std::string& path) {
  throw PackError("cannot read " + Quoted(path) + ": " + file.ErrorText());
}

void SeekTo(InputFile& file, uint64_t offset, const std::string& path) {
  file.Seek(offset);
  if (file.Failed()) ThrowReadError(file, path);
}

// Reads exactly `count` bytes or throws.
void ReadExactly(InputFile& file, void* buffer, size_t count, const std::string& path) {
  if (file.Read(buffer, count) != count) ThrowReadError(file, path);
}

std::string EntryLabel(const InspectedEntry& entry) {
  return "entry " + std::to_string(entry.number) + " " + Quoted(entry.shown_name);
}

// The name as shown: in the code page when there is one and the name is
// text of it.
void SetShownName(InspectedEntry& entry, const NameCodePage* code_page,
                  std::vector<std::string>& warnings) {
  if (code_page != nullptr &&
      code_page->ToUtf8(entry.name, entry.shown_name) == NameConversion::kOk) {
    return;
  }
  entry.shown_name = entry.name;
  if (code_page != nullptr) {
    warnings.push_back(EntryLabel(entry) + ": the name is not " + code_page->name() +
                       " text; it is shown as stored");
  }
}

std::string MagicText(uint32_t magic) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(magic >> shift) & 0xF];
  return text;
}

// Says what is wrong with the damaged record that CheckDirectory found.
std::string RecordFaultText(const DirectoryCheck& check, uint32_t count, size_t directory_size) {
  const std::string where =
      "entry " + std::to_string(check.index + 1) + " of " + std::to_string(count) + ": ";
  const std::string directory_note =
      " (header field DirectorySize is " + std::to_string(directory_size) + ")";
  const uint64_t left = directory_size - check.position;
  switch (check.fault) {
    case RecordFault::kDirectoryEnds:
      return where + "the directory ends " + std::to_string(left) +
             " bytes into the record, which needs at least " + std::to_string(kMinRecordSize) +
             directory_note + "; header field EntryCount may be wrong";
    case RecordFault::kRecordTooShort:
      return where + "field RecordSize is " + std::to_string(check.record_size) +
             ", below the minimum of " + std::to_string(kMinRecordSize);
    case RecordFault::kRecordPastEnd:
      return where + "field RecordSize is " + std::to_string(check.record_size) + ", but only " +
             std::to_string(left) + " bytes of the directory are left" + directory_note;
    case RecordFault::kNameUnterminated:
      return where + "field Name has no terminating zero byte within the " +
             std::to_string(check.record_size) + "-byte record";
    case RecordFault::kNone:
      break;
  }
  return "";
}

// Reads the sound records of the directory block (all of them, or those
// before the first damaged one, which is reported) and checks each entry's
// data range.
void ReadRecords(const std::vector<uint8_t>& block, const NameCodePage* code_page,
                 ArchiveContents& contents) {
  const uint32_t count = contents.header.entry_count;
  const DirectoryCheck check = CheckDirectory(block.data(), block.size(), count);
  const uint32_t sound = check.fault == RecordFault::kNone ? count : check.index;
  size_t position = 0;
  for (uint32_t i = 0; i < sound; ++i) {
    const DirectoryEntry record = ParseRecord(block.data(), position);
    position += record.record_size;
    InspectedEntry entry;
    entry.number = i + 1;
    entry.unpacked_size = record.unpacked_size;
    entry.packed_size = record.packed_size;
    entry.data_offset = record.data_offset;
    entry.name = std::string(record.name);
    SetShownName(entry, code_page, contents.warnings);

    // The unpacker reads PackedSize bytes from DataOffset on and looks at
    // neither field otherwise: bytes past the end of the file end its run,
    // while an entry with no bytes to read, or bytes of the header or
    // directory, unpacks as it reads (a stored one "Ok"), so those are
    // warnings; whether compressed data unpack is for their reading to say.
    const uint64_t end = uint64_t{entry.data_offset} + entry.packed_size;
    if (entry.packed_size == 0) {
      if (entry.data_offset > contents.file_size) {
        contents.warnings.push_back(EntryLabel(entry) + ": field DataOffset (" +
                                    std::to_string(entry.data_offset) +
                                    ") lies past the end of the file (" +
                                    std::to_string(contents.file_size) +
                                    " bytes); the entry has no data, so nothing is read there");
      }
    } else if (end > contents.file_size) {
      entry.data_in_file = false;
      entry.verdict = EntryVerdict::kDamaged;
      entry.verdict_reason = "fields DataOffset (" + std::to_string(entry.data_offset) +
                             ") and PackedSize (" + std::to_string(entry.packed_size) +
                             ") reach past the end of the file (" +
                             std::to_string(contents.file_size) + " bytes)";
      contents.problems.push_back(EntryLabel(entry) + ": " + entry.verdict_reason);
    } else if (entry.data_offset < kHeaderSize + uint64_t{contents.header.directory_size}) {
      contents.warnings.push_back(EntryLabel(entry) + ": field DataOffset (" +
                                  std::to_string(entry.data_offset) +
                                  ") points into the header or directory; those bytes are read "
                                  "as the entry's data");
    }
    contents.entries.push_back(std::move(entry));
  }
  if (check.fault != RecordFault::kNone) {
    contents.problems.push_back(RecordFaultText(check, count, block.size()));
    contents.damaged_directory = true;
    contents.directory_unread = true;
  }
}

// Adds what unpacking would do wrong with the entries' names.
void CheckNames(ArchiveContents& contents) {
  std::vector<std::string_view> names;
  names.reserve(contents.entries.size());
  for (const InspectedEntry& entry : contents.entries) names.push_back(entry.name);
  for (const NameFinding& finding : CheckEntryNames(names)) {
    InspectedEntry& entry = contents.entries[finding.entry];
    const std::string text = EntryLabel(entry) + ": " + finding.text;
    (finding.problem ? contents.problems : contents.warnings).push_back(text);
    if (finding.problem && entry.verdict != EntryVerdict::kRefused) {
      entry.verdict = EntryVerdict::kRefused;
      entry.verdict_reason = finding.text;
    }
  }
}

// The space saved, as unzip's listing shows it: 0% for stored data, and
// below 0% for data that grew.
std::string Saved(uint64_t unpacked, uint64_t packed) {
  if (unpacked == 0) return "-";
  return OneDecimal(100.0 * (static_cast<double>(unpacked) - static_cast<double>(packed)) /
                    static_cast<double>(unpacked)) +
         "%";
}

std::string Row(const std::string& unpacked, const std::string& packed, const std::string& method,
                const std::string& ratio, const std::string& name) {
  return PadLeft(unpacked, 12) + " " + PadLeft(packed, 12) + "  " + PadRight(method, 6) + " " +
         PadLeft(ratio, 7) + "  " + name + "\n";
}

// The archive as verify's verdict reads it: in order alone, on the calling
// thread (not the two-thread ways that reading at any place opens), each
// read the file's own, so that a failed one is the file's to explain; its
// length as InspectArchive found it. A failed read ends in the unpacker's
// EReadError.
class InOrderInput : public InputFile {
 public:
  InOrderInput(InputFile& file, uint64_t size) : file_(file), size_(size) {}
  size_t Read(void* buffer, size_t count) override { return file_.Read(buffer, count); }
  void Seek(uint64_t offset) override { file_.Seek(offset); }
  uint64_t Size() const override { return size_; }
  bool CanReadAt() const override { return false; }
  size_t ReadAt(void*, size_t, uint64_t) override { return 0; }

 private:
  InputFile& file_;
  uint64_t size_;
};

}  // namespace

std::string NotUtf8NamesText(const ArchiveContents& contents) {
  std::vector<std::string_view> names;
  names.reserve(contents.entries.size());
  for (const InspectedEntry& entry : contents.entries) names.push_back(entry.name);
  return NotUtf8NamesText(names);
}

ArchiveContents InspectArchive(const PackFiles& files, const std::string& path,
                               const NameCodePage* code_page) {
  const std::unique_ptr<InputFile> file = OpenArchive(files, path);
  return InspectArchive(*file, path, code_page);
}

ArchiveContents InspectArchive(InputFile& file, const std::string& path,
                               const NameCodePage* code_page) {
  ArchiveContents contents;
  contents.file_size = file.Size();
  if (file.Failed()) ThrowReadError(file, path);

  uint8_t head[kHeaderSize];
  if (contents.file_size < kHeaderSize) {
    contents.problems.push_back("not an archive: the file is " +
                                std::to_string(contents.file_size) +
                                " bytes long, shorter than the 16-byte header");
    contents.damaged_directory = true;
    contents.directory_unread = true;
    return contents;
  }
  ReadExactly(file, head, kHeaderSize, path);
  contents.header = ParseHeader(head);
  const ArchiveHeader& header = contents.header;
  if (header.magic != kArchiveMagic) {
    contents.problems.push_back("not an archive: header field Magic is " +
                                MagicText(header.magic) + ", not \"ZWR4\"");
    contents.damaged_directory = true;
    contents.directory_unread = true;
    return contents;
  }
  if (header.archive_size != contents.file_size) {
    contents.problems.push_back("header field ArchiveSize is " +
                                std::to_string(header.archive_size) + ", but the file is " +
                                std::to_string(contents.file_size) + " bytes long");
    contents.damaged_directory = true;
  }
  if (header.directory_size > contents.file_size - kHeaderSize) {
    contents.problems.push_back("header field DirectorySize is " +
                                std::to_string(header.directory_size) + ", but only " +
                                std::to_string(contents.file_size - kHeaderSize) +
                                " bytes follow the header");
    contents.damaged_directory = true;
    contents.directory_unread = true;
    return contents;
  }
  // Bounded by the file's size, checked above.
  std::vector<uint8_t> block(header.directory_size);
  ReadExactly(file, block.data(), block.size(), path);
  ReadRecords(block, code_page, contents);
  CheckNames(contents);
  return contents;
}

std::string FormatListing(const ArchiveContents& contents, const SelectedEntries& selected) {
  std::string text = Row("Unpacked", "Packed", "Method", "Saved", "Name");
  uint64_t unpacked = 0;
  uint64_t packed = 0;
  size_t count = 0;
  for (size_t i = 0; i < contents.entries.size(); ++i) {
    if (!selected.empty() && !selected[i]) continue;
    const InspectedEntry& entry = contents.entries[i];
    text += Row(std::to_string(entry.unpacked_size), std::to_string(entry.packed_size),
                entry.stored() ? "stored" : "zlib", Saved(entry.unpacked_size, entry.packed_size),
                ShownText(entry.shown_name));
    unpacked += entry.unpacked_size;
    packed += entry.packed_size;
    ++count;
  }
  text += Row("------------", "------------", "", "-------", "-----");
  std::string total = std::to_string(count) + (count == 1 ? " entry" : " entries");
  if (count != contents.entries.size()) {
    total = std::to_string(count) + " of " + std::to_string(contents.entries.size()) +
            " entries, selected";
  }
  text += Row(std::to_string(unpacked), std::to_string(packed), "", Saved(unpacked, packed), total);
  return text;
}

std::string FormatNames(const ArchiveContents& contents, const SelectedEntries& selected) {
  std::string text;
  for (size_t i = 0; i < contents.entries.size(); ++i) {
    if (!selected.empty() && !selected[i]) continue;
    text += ShownText(contents.entries[i].shown_name) + "\n";
  }
  return text;
}

namespace {

const char* VerdictName(EntryVerdict verdict) {
  switch (verdict) {
    case EntryVerdict::kOk: return "ok";
    case EntryVerdict::kDamaged: return "damaged";
    case EntryVerdict::kRefused: return "refused";
  }
  return "";
}

// A JSON array of strings, one a line at `indent`.
std::string JsonLines(const std::vector<std::string>& lines, const std::string& indent) {
  if (lines.empty()) return "[]";
  std::string text = "[";
  for (size_t i = 0; i < lines.size(); ++i) {
    text += (i == 0 ? "\n" : ",\n") + indent + "  " + JsonString(lines[i]);
  }
  return text + "\n" + indent + "]";
}

}  // namespace

std::string FormatJson(const std::string& archive, const ArchiveContents& contents,
                       const SelectedEntries& selected) {
  std::string text = "{\"archive\": " + JsonString(archive) + ",\n   \"entries\": [";
  bool first = true;
  for (size_t i = 0; i < contents.entries.size(); ++i) {
    if (!selected.empty() && !selected[i]) continue;
    const InspectedEntry& entry = contents.entries[i];
    text += first ? "\n" : ",\n";
    first = false;
    text += "    {\"number\": " + std::to_string(entry.number) +
            ", \"name\": " + JsonString(entry.shown_name) +
            ", \"unpacked_size\": " + std::to_string(entry.unpacked_size) +
            ", \"packed_size\": " + std::to_string(entry.packed_size) +
            ", \"method\": \"" + (entry.stored() ? "stored" : "zlib") +
            "\", \"offset\": " + std::to_string(entry.data_offset) + ", \"verdict\": \"" +
            VerdictName(entry.verdict) + "\", \"reason\": " + JsonString(entry.verdict_reason) +
            "}";
  }
  text += first ? "]" : "\n   ]";
  text += ",\n   \"problems\": " + JsonLines(contents.problems, "   ");
  text += ",\n   \"warnings\": " + JsonLines(contents.warnings, "   ");
  return text + "}";
}

void VerifyEntryData(const PackFiles& files, const std::string& path, ArchiveContents& contents,
                     const SelectedEntries& selected,
                     const std::function<void(uint64_t bytes)>& progress) {
  const std::unique_ptr<InputFile> file = OpenArchive(files, path);
  // Taken once: an archive of many small entries spends its time per entry.
  std::vector<uint8_t> buffer(kPieceSize);
  // The compressed entries go through the unpacker's own entry-data code,
  // with zlib doing the work: the unpacker's faster ways stand only where
  // zlib's result is theirs, so the verdict is the unpacker's, and zlib's
  // pass tells at once why an entry fails and where its stream ends.
  EntryWorkspace workspace;
  workspace.options.engine = InflateEngine::kZlib;
  InOrderInput input(*file, contents.file_size);
  std::vector<UpcomingEntry> compressed;
  for (size_t i = 0; i < contents.entries.size(); ++i) {
    const InspectedEntry& entry = contents.entries[i];
    if ((selected.empty() || selected[i]) && entry.data_in_file && !entry.stored()) {
      compressed.push_back({entry.data_offset, entry.unpacked_size, entry.packed_size});
    }
  }
  EntryRun run(workspace, input, compressed);
  size_t in_run = 0;
  // Reads the entry's packed bytes in pieces, each handed to `take`.
  auto read_data = [&](const InspectedEntry& entry, const auto& take) {
    SeekTo(*file, entry.data_offset, path);
    uint64_t remaining = entry.packed_size;
    while (remaining > 0) {
      const size_t want = remaining < buffer.size() ? static_cast<size_t>(remaining) : buffer.size();
      ReadExactly(*file, buffer.data(), want, path);
      take(buffer.data(), want);
      if (progress) progress(want);
      remaining -= want;
    }
  };
  for (size_t i = 0; i < contents.entries.size(); ++i) {
    InspectedEntry& entry = contents.entries[i];
    if (!selected.empty() && !selected[i]) continue;
    if (!entry.data_in_file) continue;  // already reported
    if (entry.stored()) {
      // Read to make sure the bytes can be read; there is no check value.
      ++contents.stored_measured;
      read_data(entry, [](const uint8_t*, size_t) {});
      continue;
    }
    ++contents.compressed_checked;
    // Bytes after the stream or an UnpackedSize other than the data's
    // length unpack "Ok": warnings.
    MeasuringOutput output;
    EntryResult result;
    // A place that cannot be reached is a read failure of its own.
    SeekTo(*file, entry.data_offset, path);
    try {
      result = run.Write(in_run++, output);
    } catch (const FatalError& failure) {
      if (failure.kind() == FatalKind::EOutOfMemory) throw PackError("out of memory");
      ThrowReadError(*file, path);
    }
    if (progress) {
      for (uint64_t left = entry.packed_size; left > 0;) {
        const size_t piece = left < buffer.size() ? static_cast<size_t>(left) : buffer.size();
        progress(piece);
        left -= piece;
      }
    }
    const std::string text = EntryDataText(result, entry, DamageWording::kVerify);
    if (result.ok()) {
      if (!text.empty()) contents.warnings.push_back(EntryLabel(entry) + ": " + text);
    } else {
      contents.problems.push_back(EntryLabel(entry) + ": " + text);
      if (entry.verdict == EntryVerdict::kOk) {
        entry.verdict = EntryVerdict::kDamaged;
        entry.verdict_reason = text;
      }
    }
  }
}

}  // namespace qv
