#include "archive/process_archive.h"

#include <iterator>
#include <memory>
#include <new>

#include "archive/archive_format.h"
#include "archive/entry_run.h"
#include "base/fatal_error.h"
#include "messages/message_table.h"

namespace qv {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

void PrintLine(Console& console, MessageId id) {
  console.Write(Message(id));
  console.Write(kLineEnd);
}

std::unique_ptr<uint8_t[]> AllocateBlock(size_t size) {
  auto* block = new (std::nothrow) uint8_t[size];
  if (block == nullptr) RaiseFatal(FatalKind::EOutOfMemory, "Out of memory");
  return std::unique_ptr<uint8_t[]>(block);
}

// Makes the directories of an entry whose directory part is `directory`:
// the climb goes over the current directory's text, "\" and that part, and
// stops at the current directory itself.
void MakeEntryDirectory(std::string_view directory, ExtractionContext& context) {
  std::string path;
  path.reserve(context.current_directory.size() + 1 + directory.size());
  path.append(context.current_directory).append("\\").append(directory);
  MakeDirectoryPath(context.fs, path, context.lead_bytes, context.current_directory.size() + 1);
}

// `entry` is the run's entry `index`.
void ExtractEntry(EntryRun& run, size_t index, const FileIdentity& archive_identity,
                  const DirectoryEntry& entry, ExtractionContext& context) {
  context.console.Write(StatusText(entry.name));
  // A name that could reach outside the current directory is refused
  // before anything touches the disk.
  if (!IsSafeEntryName(entry.name)) {
    run.Skip(index);
    PrintLine(context.console, MsgEntryFailed);
    return;
  }
  // So is a name the system would turn into another one or a device, in
  // any of its components: decided on the whole name, so that none of its
  // directories is made.
  if (!context.fs.KeepsOutputName(entry.name)) {
    run.Skip(index);
    PrintLine(context.console, MsgEntryFailed);
    return;
  }
  const std::string_view name = entry.name;
  std::string directory(name.substr(0, DirectoryPartLength(name, context.lead_bytes)));
  bool known = context.known_directories.contains(directory);
  if (!known) MakeEntryDirectory(directory, context);
  CreatedFile created = context.fs.CreateFile(name, archive_identity);
  if (known && created.refusal == CreateRefusal::kNoDirectory) {
    // Made earlier in the run and removed since: made again, as if new.
    context.known_directories.erase(directory);
    known = false;
    MakeEntryDirectory(directory, context);
    created = context.fs.CreateFile(name, archive_identity);
  }
  // A symbolic link among the directories could lead anywhere, and a name
  // the system would turn into another one lands somewhere else: the entry
  // is refused like a name that leaves the current directory.
  if (created.refusal == CreateRefusal::kLinkInPath ||
      created.refusal == CreateRefusal::kUnsafeName) {
    run.Skip(index);
    PrintLine(context.console, MsgEntryFailed);
    return;
  }
  if (!created.file)
    RaiseFatal(FatalKind::EFCreateError, "Cannot create file " + std::string(name));
  // A file was just made in it, so the directory exists.
  if (!known) context.known_directories.insert(std::move(directory));
  PrintLine(context.console, run.Write(index, *created.file).message);
  created.file.reset();
}

}  // namespace

std::string StatusText(std::string_view name) {
  std::string text = AbbreviatePath(name, kStatusNameLimit);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  }
  const size_t length = text.size();
  text.append(length < kStatusColumn ? kStatusColumn - length : 1, ' ');
  return text;
}

void ProcessArchive(InputFile& archive, ExtractionContext& context) {
  uint8_t header_bytes[kHeaderSize];
  if (archive.Read(header_bytes, kHeaderSize) != kHeaderSize) {
    PrintLine(context.console, MsgNotArchive);
    return;
  }
  const ArchiveHeader header = ParseHeader(header_bytes);
  if (header.magic != kArchiveMagic) {
    PrintLine(context.console, MsgNotArchive);
    return;
  }
  // Compared in 64 bits: a file 4 GiB longer than its header says is no match.
  const uint64_t file_size = archive.Size();
  if (file_size != header.archive_size) {
    PrintLine(context.console, MsgBadArchive);
    return;
  }
  // A directory that cannot fit in the file is refused before any memory
  // is taken for it.
  if (file_size < kHeaderSize || header.directory_size > file_size - kHeaderSize) {
    PrintLine(context.console, MsgBadArchive);
    return;
  }
  std::unique_ptr<uint8_t[]> directory;
  if (header.directory_size > 0) {
    directory = AllocateBlock(header.directory_size);
    if (archive.Read(directory.get(), header.directory_size) != header.directory_size) {
      PrintLine(context.console, MsgBadArchive);
      return;
    }
  }
  // Every record is checked before the first entry is touched, so a
  // damaged directory extracts nothing rather than part of the archive.
  if (!ValidateDirectory(directory.get(), header.directory_size, header.entry_count)) {
    PrintLine(context.console, MsgBadArchive);
    return;
  }
  const FileIdentity archive_identity = archive.Identity();
  // The selected entries in order, each known a few steps ahead so that the
  // next ones' data can be made ready while this one is written: the run
  // asks for them, and they are kept here in a ring of as many as it knows.
  size_t position = 0;
  uint32_t index = 0;
  DirectoryEntry selected[1 + kLookahead];
  size_t selected_count = 0;
  auto next_selected = [&](UpcomingEntry* data) {
    while (index < header.entry_count) {
      const DirectoryEntry entry = ParseRecord(directory.get(), position);
      position += entry.record_size;
      ++index;
      const std::string_view file_name =
          entry.name.substr(DirectoryPartLength(entry.name, context.lead_bytes));
      if (MatchesAnyMask(file_name, context.masks)) {
        selected[selected_count++ % std::size(selected)] = entry;
        *data = {entry.data_offset, entry.unpacked_size, entry.packed_size};
        return true;
      }
    }
    return false;
  };
  // Work ahead ends with the archive, on every way out.
  EntryRun run(context.workspace, archive, next_selected);
  for (size_t i = 0; run.Has(i); ++i) {
    ExtractEntry(run, i, archive_identity, selected[i % std::size(selected)], context);
  }
}

}  // namespace qv
