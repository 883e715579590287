#include "pack/pack_command.h"

#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <thread>

#include "pack/archive_diff.h"
#include "pack/archive_extract.h"
#include "pack/archive_inspect.h"
#include "pack/archive_output_file.h"
#include "pack/archive_packer.h"
#include "pack/archive_update.h"
#include "pack/code_page.h"
#include "pack/display_text.h"
#include "pack/entry_names.h"
#include "pack/entry_selection.h"
#include "pack/input_scan.h"
#include "pack/pack_error.h"
#include "pack/pack_help.h"
#include "pack/pack_options.h"
#include "pack/progress_bar.h"

namespace qv {
namespace {

constexpr int kMaxDefaultThreads = 8;

int DefaultThreads() {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores, 1, kMaxDefaultThreads);
}

std::string Count(size_t count, const char* singular, const char* plural) {
  return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

// Leaves out the archive being replaced when it lies inside a packed tree,
// however it is reached (a link, a hard link, another spelling of its path),
// so that packing again does not put the old archive into the new one.
void DropArchiveItself(const PackFiles& files, const std::string& archive,
                       std::vector<PackInput>& inputs, std::vector<std::string>& warnings) {
  if (files.QueryPath(archive).kind != PathKind::kFile) return;
  const FileIdentity itself = files.IdentifyPath(archive);
  std::erase_if(inputs, [&](const PackInput& input) {
    if (!files.IdentifyPath(input.path).SameAs(itself)) return false;
    warnings.push_back("leaving out " + Quoted(input.path) + ": it is the archive itself");
    return true;
  });
}

// Prints what collecting the inputs found; false when its problems stop the
// run, which --skip-bad would not (`skip_bad_does` says what it does then).
bool ReportCollected(const CollectedInputs& collected, const PackOptions& options,
                     std::ostream& err, std::string_view skip_bad_does) {
  for (const std::string& warning : collected.warnings) {
    err << kPackProgramName << ": warning: " << warning << "\n";
  }
  for (const std::string& problem : collected.problems) {
    err << kPackProgramName << ": " << problem << "\n";
  }
  const size_t problems = collected.problems.size();
  if (problems == 0 || options.skip_bad) return true;
  err << kPackProgramName << ": " << Count(problems, "problem", "problems")
      << "; nothing was written (--skip-bad " << skip_bad_does << ")\n";
  return false;
}

// The exit code of a run that wrote the archive: a failure when files it
// could not take were left out (--skip-bad), said once more at the end.
int ExitAfterSkipping(const CollectedInputs& collected, std::ostream& err) {
  if (collected.problems.empty()) return kExitOk;
  err << kPackProgramName << ": "
      << Count(static_cast<size_t>(collected.files_left_out), "file was", "files were")
      << " left out (see above)\n";
  return kExitFailure;
}

// Create never replaces an archive, or any other file, unless told to: the
// user may have meant to add to it.
void RefuseExistingFile(const PackFiles& files, const std::string& archive) {
  if (files.QueryPath(archive).kind != PathKind::kFile) return;
  std::optional<ArchiveContents> contents;
  try {
    contents = InspectArchive(files, archive);
  } catch (const PackError&) {
    // Unreadable: not known to be an archive.
  }
  const std::string shown = ShownText(archive);
  if (!contents || contents->header.magic != kArchiveMagic) {
    throw PackError(shown + " exists and is not an archive; use --force to replace it",
                    kExitUsage);
  }
  if (contents->damaged_directory) {
    throw PackError(shown + " exists (a damaged archive); use --force to replace it", kExitUsage);
  }
  throw PackError(shown + " exists (" + Count(contents->entries.size(), "entry", "entries") +
                      "); use update to add files to it, or --force to replace it",
                  kExitUsage);
}

int RunCreate(const PackPlatform& platform, const PackOptions& options,
              const NameCodePage* code_page, std::ostream& out, std::ostream& err,
              bool show_progress) {
  if (!options.force) RefuseExistingFile(platform.files, options.archive);
  const ArchiveGuard guard =
      options.force ? ArchiveGuard::ForReplacedArchive(platform, options.archive, kArchiveLockWait,
                                                       "replaced")
                    : ArchiveGuard::ForNewArchive(options.archive);
  CollectedInputs collected = CollectInputs(platform.files, options.paths, options.directory);
  if (code_page != nullptr) StoreNamesInCodePage(*code_page, collected);
  std::vector<PackInput>& inputs = collected.files;
  DropArchiveItself(platform.files, options.archive, inputs, collected.warnings);
  if (code_page == nullptr) WarnOfUtf8Names(collected);
  if (!ReportCollected(collected, options, err, "packs the other files")) return kExitUsage;
  if (inputs.empty() && !options.allow_empty) {
    err << kPackProgramName << ": no files to pack; nothing was written (--allow-empty writes "
        << "an archive without entries)\n";
    return kExitUsage;
  }
  PackSettings settings;
  settings.level = options.level;
  settings.store_patterns = options.store_patterns;
  settings.threads = options.threads > 0 ? options.threads : DefaultThreads();
  settings.force = options.force;
  settings.guard = &guard;
  ProgressBar bar(platform.console, "packing", show_progress);
  settings.progress = [&bar](uint64_t done, uint64_t total) { bar.Update(done, total); };
  const PackSummary summary = PackArchive(platform, inputs, options.archive, settings);
  bar.Finish();
  if (!options.quiet) {
    out << ShownText(options.archive) << ": " << Count(summary.entries, "entry", "entries")
        << " (" << summary.compressed_entries << " compressed), " << summary.unpacked_bytes
        << " bytes packed into " << summary.archive_size << "\n";
  }
  return ExitAfterSkipping(collected, err);
}

// Problems and warnings go to stderr, each with the archive's name, after
// what has been written to `out`, so the two streams read in order.
void ReportFindings(const std::string& archive, const ArchiveContents& contents,
                    std::ostream& out, std::ostream& err) {
  out.flush();
  const std::string prefix = std::string(kPackProgramName) + ": " + ShownText(archive) + ": ";
  for (const std::string& problem : contents.problems) err << prefix << problem << "\n";
  for (const std::string& warning : contents.warnings) err << prefix << "warning: " << warning << "\n";
  err.flush();
}

// A failure to open or read one archive is reported and the next is taken.
void ReportError(const PackError& error, std::ostream& out, std::ostream& err) {
  out.flush();
  err << kPackProgramName << ": " << error.what() << "\n";
  err.flush();
}

std::string OperandText(const std::vector<std::string>& operands) {
  std::string text;
  for (const std::string& operand : operands) {
    if (!text.empty()) text += ' ';
    text += Quoted(operand);
  }
  return text;
}

// The archives that the ARCHIVE operand names; a wildcard that matches
// nothing is reported and gives none.
std::vector<std::string> NamedArchives(const PackFiles& files, const std::string& operand,
                                       std::ostream& err) {
  ArchiveOperand archives = ExpandArchiveOperand(files, operand);
  if (archives.paths.empty()) {
    err << kPackProgramName << ": no archive matches " << Quoted(operand);
    if (!archives.error.empty()) err << " (" << ShownText(archives.error) << ")";
    err << "\n";
  }
  return std::move(archives.paths);
}

// Which entries of the archive the selection takes; remembers the operands
// that took one.
SelectedEntries SelectEntries(const ArchiveContents& contents, EntrySelection& selection) {
  SelectedEntries selected;
  if (selection.all()) return selected;
  selection.Reset();
  for (const InspectedEntry& entry : contents.entries) {
    selected.push_back(selection.Selects(entry.shown_name));
  }
  return selected;
}

// Names each operand that selected no entry of the archive, with a hint
// where it names an archive (a wildcard the shell expanded, for the command
// `verb`); true when one did not.
bool ReportUnmatched(const PackFiles& files, std::string_view verb, const std::string& archive,
                     const EntrySelection& selection, std::ostream& out, std::ostream& err) {
  const std::vector<std::string> unmatched = selection.Unmatched();
  if (unmatched.empty()) return false;
  out.flush();
  for (const std::string& operand : unmatched) {
    err << kPackProgramName << ": " << ShownText(archive) << ": "
        << (selection.masks() ? "the mask " : "") << Quoted(operand) << " selects no entry"
        << ArchiveOperandHint(files, operand, verb) << "\n";
  }
  err.flush();
  return true;
}

// The exit code one archive's findings give list and verify: 2 when not one
// entry could be read, 1 for any other problem.
int FindingsExitCode(const ArchiveContents& contents) {
  if (contents.directory_unread) return kExitUsage;
  return contents.problems.empty() ? kExitOk : kExitFailure;
}

size_t CountSelected(const ArchiveContents& contents, const SelectedEntries& selected) {
  if (selected.empty()) return contents.entries.size();
  return static_cast<size_t>(std::count(selected.begin(), selected.end(), true));
}

// list and extract without -O, where names are UTF-8 (not Windows, whose
// names are read in the ANSI code page): says once per run that names are
// not UTF-8, and which -O may show them. True when it said so.
bool WarnOfNotUtf8Names(const std::string& archive, const ArchiveContents& contents,
                        std::ostream& err) {
  if (NameCodePageNumber() != 0) return false;
  const std::string text = NotUtf8NamesText(contents);
  if (text.empty()) return false;
  err << kPackProgramName << ": " << ShownText(archive) << ": warning: " << text << "\n";
  err.flush();
  return true;
}

// The heading of one archive in list's output.
void ListHeading(const std::string& archive, const PackOptions& options, std::ostream& out) {
  out << ShownText(archive);
  if (!options.patterns.empty()) {
    out << (options.masks ? ", the entries that quenvadrix extracts with "
                          : ", the entries that match ")
        << OperandText(options.patterns);
  }
  out << ":\n";
}

// The table, or with -1 the names alone, or with --json one JSON document
// with verify's verdict on each entry. A heading names each archive once it
// is open (with -1 only when there are several).
int RunList(const PackFiles& files, const PackOptions& options, const NameCodePage* code_page,
            std::ostream& out, std::ostream& err) {
  const std::vector<std::string> archives = NamedArchives(files, options.archive, err);
  if (archives.empty()) {
    if (options.json) out << "{\"archives\": []}\n";
    return kExitUsage;
  }
  EntrySelection selection(options.patterns, options.masks);
  const bool table = !options.names_only && !options.json;
  const bool headings = table || (options.names_only && archives.size() > 1);
  size_t failed = 0;
  size_t entries = 0;
  int code = kExitOk;
  size_t shown = 0;
  bool said_not_utf8 = false;  // once per run
  if (options.json) out << "{\"archives\": [";
  for (size_t i = 0; i < archives.size(); ++i) {
    const std::string& archive = archives[i];
    if (options.json) out << (i > 0 ? ",\n  " : "\n  ");
    try {
      const std::unique_ptr<InputFile> file = OpenArchive(files, archive);
      if (headings) {
        if (shown++ > 0) out << "\n";
        ListHeading(archive, options, out);
      }
      ArchiveContents contents = InspectArchive(*file, archive, code_page);
      const SelectedEntries selected = SelectEntries(contents, selection);
      if (options.json) {
        VerifyEntryData(files, archive, contents, selected);
        out << FormatJson(archive, contents, selected);
      } else if (options.names_only) {
        out << FormatNames(contents, selected);
      } else if (!contents.damaged_directory || !contents.entries.empty()) {
        // Without a readable directory there is no table to show.
        out << FormatListing(contents, selected);
      }
      entries += CountSelected(contents, selected);
      ReportFindings(archive, contents, out, err);
      if (code_page == nullptr && !said_not_utf8) {
        said_not_utf8 = WarnOfNotUtf8Names(archive, contents, err);
      }
      if (!contents.problems.empty()) ++failed;
      code = std::max(code, FindingsExitCode(contents));
      if (ReportUnmatched(files, "list", archive, selection, out, err)) {
        code = std::max(code, kExitFailure);
      }
    } catch (const PackError& error) {
      if (options.json) {
        out << "{\"archive\": " << JsonString(archive) << ", \"error\": " << JsonString(error.what())
            << "}";
      }
      ReportError(error, out, err);
      ++failed;
      code = std::max(code, error.exit_code());
    }
  }
  if (options.json) out << "\n]}\n";
  if (table && archives.size() > 1) {
    out << "\n"
        << Count(archives.size(), "archive", "archives") << ", "
        << Count(entries, "entry", "entries") << " listed";
    if (failed > 0) out << "; " << failed << " with problems";
    out << "\n";
  }
  return code;
}

// One archive's verdict: whether unpacking gives every entry "Ok", and how
// much of that could be checked.
std::string VerifySummary(const ArchiveContents& contents, const SelectedEntries& selected) {
  std::string text;
  const size_t entries = contents.entries.size();
  const size_t chosen = CountSelected(contents, selected);
  const size_t problems = contents.problems.size();
  const size_t warnings = contents.warnings.size();
  if (problems == 0) {
    if (!selected.empty()) {
      text = chosen == 0 ? "no entry selected"
                         : (chosen == 1 ? "the selected entry" : "the " + std::to_string(chosen) +
                                                                     " selected entries") +
                               " (of " + std::to_string(entries) + ") will unpack";
    } else {
      text = entries == 0 ? "no entries; it unpacks to nothing"
                          : (entries == 1 ? "the entry" : "all " + std::to_string(entries) +
                                                              " entries") +
                                " will unpack";
    }
    if (warnings > 0) text += ", with " + Count(warnings, "warning", "warnings");
  } else {
    text = "will NOT unpack cleanly: " + Count(problems, "problem", "problems");
    if (warnings > 0) text += " and " + Count(warnings, "warning", "warnings");
    text += " in " + Count(entries, "entry", "entries") + " read";
  }
  if (contents.compressed_checked + contents.stored_measured > 0) {
    text += "\n  " + Count(contents.compressed_checked, "compressed entry", "compressed entries") +
            " checked against the zlib check value; " +
            Count(contents.stored_measured, "stored entry", "stored entries") +
            " only measured (stored data carry no check value)";
  }
  return text + "\n";
}

// How many of the archive's names are not ASCII, and so depend on the code
// page they are read in, and which one that is here: a warning, or "".
std::string CodePageWarning(const ArchiveContents& contents, const NameCodePage* code_page) {
  if (code_page == nullptr && NameCodePageNumber() == 0) {
    // Names that are not UTF-8 are bytes of a Windows code page.
    if (std::string text = NotUtf8NamesText(contents); !text.empty()) return text;
  }
  const size_t count = static_cast<size_t>(
      std::count_if(contents.entries.begin(), contents.entries.end(),
                    [](const InspectedEntry& entry) { return !IsAsciiName(entry.name); }));
  if (count == 0) return "";
  std::string text = count == 1
                         ? "1 entry name is not ASCII; it is read"
                         : std::to_string(count) + " entry names are not ASCII; they are read";
  if (code_page != nullptr) return text + " as " + code_page->name() + " (-O)";
  const uint32_t ansi = NameCodePageNumber();
  if (ansi != 0) {
    return text + " in the ANSI code page (" + std::to_string(ansi) +
           "), as quenvadrix unpacks names here";
  }
  return text +
         " as UTF-8, as stored (-O CODEPAGE reads names in the code page of the Windows "
         "machine that made the archive, such as cp1252 or cp932)";
}

int RunVerify(const PackPlatform& platform, const PackOptions& options,
              const NameCodePage* code_page, std::ostream& out, std::ostream& err,
              bool show_progress) {
  const std::vector<std::string> archives = NamedArchives(platform.files, options.archive, err);
  if (archives.empty()) return kExitUsage;
  EntrySelection selection(options.patterns, options.masks);
  size_t failed = 0;
  size_t warned = 0;
  int code = kExitOk;
  bool said_code_page = false;  // once per run, in the first archive it concerns
  for (const std::string& archive : archives) {
    try {
      ArchiveContents contents = InspectArchive(platform.files, archive, code_page);
      if (std::string warning = CodePageWarning(contents, code_page);
          !warning.empty() && !said_code_page) {
        contents.warnings.insert(contents.warnings.begin(), std::move(warning));
        said_code_page = true;
      }
      const SelectedEntries selected = SelectEntries(contents, selection);
      {
        ProgressBar bar(platform.console, "verifying", show_progress);
        uint64_t total = 0;
        for (size_t i = 0; i < contents.entries.size(); ++i) {
          const InspectedEntry& entry = contents.entries[i];
          if (entry.data_in_file && (selected.empty() || selected[i])) total += entry.packed_size;
        }
        uint64_t done = 0;
        VerifyEntryData(platform.files, archive, contents, selected, [&](uint64_t bytes) {
          done += bytes;
          bar.Update(done, total);
        });
      }
      ReportFindings(archive, contents, out, err);
      out << ShownText(archive) << ": " << VerifySummary(contents, selected);
      if (!contents.problems.empty()) ++failed;
      if (!contents.warnings.empty()) ++warned;
      code = std::max(code, FindingsExitCode(contents));
      if (ReportUnmatched(platform.files, "verify", archive, selection, out, err)) {
        code = std::max(code, kExitFailure);
      }
    } catch (const PackError& error) {
      ReportError(error, out, err);
      ++failed;
      code = std::max(code, error.exit_code());
    }
  }
  if (archives.size() > 1) {
    out << Count(archives.size(), "archive", "archives") << " verified: ";
    if (failed == 0) {
      out << (archives.size() == 2 ? "both" : "all") << " will unpack";
      if (warned > 0) out << " (" << warned << " with warnings)";
    } else {
      out << failed << " will not unpack cleanly, " << archives.size() - failed << " will";
    }
    out << "\n";
  }
  return code;
}

int RunExtract(const PackPlatform& platform, const PackOptions& options,
               const NameCodePage* code_page, std::ostream& out, std::ostream& err,
               bool show_progress) {
  const std::vector<std::string> archives = NamedArchives(platform.files, options.archive, err);
  if (archives.empty()) return kExitUsage;
  EntrySelection selection(options.patterns, options.masks);
  ExtractSettings settings;
  settings.directory = options.directory;
  settings.overwrite = options.overwrite      ? OverwriteMode::kReplace
                       : options.no_overwrite ? OverwriteMode::kSkip
                                              : OverwriteMode::kRefuse;
  settings.to_stdout = options.to_stdout;
  settings.junk_paths = options.junk_paths;
  settings.strip_components = options.strip_components;
  settings.verbose = options.verbose;
  settings.quiet = options.quiet;
  settings.code_page = code_page;
  return ExtractArchives(platform, archives, selection, settings, out, err, show_progress);
}

// Warns of the files added beside an entry of their file name in another
// folder. Throws PackError when the names leave it unclear which entry a
// file replaces, before anything is written.
void ReportMatches(const std::string& archive, const ArchiveContents& contents,
                   const std::vector<PackInput>& inputs, const NameCodePage* code_page,
                   std::ostream& err) {
  const UpdateMatch match = MatchInputs(contents, inputs, code_page);
  for (const std::string& line :
       SameFileNameWarnings(contents, inputs, match, archive, code_page)) {
    err << kPackProgramName << ": warning: " << line << "\n";
  }
}

// Gives the one file of "update --as NAME PATH" its entry name; what
// unpacking would do wrong with that name is a problem or a warning, as for
// the names create forms.
void NameTheOneFile(const PackOptions& options, CollectedInputs& collected) {
  if (collected.files.size() != 1) return;
  PackInput& input = collected.files.front();
  input.name = options.as_name;
  const std::vector<std::string_view> names = {input.name};
  for (const NameFinding& finding : CheckEntryNames(names)) {
    const std::string text =
        Quoted(input.path) + " as entry " + Quoted(input.name) + ": " + finding.text;
    (finding.problem ? collected.problems : collected.warnings).push_back(text);
    if (finding.problem && !collected.files.empty()) {
      collected.files.clear();
      ++collected.files_left_out;
    }
  }
}

// The copied entries that will not unpack: one warning each.
void ReportCopiedDamage(const std::string& archive, const UpdateSummary& summary,
                        std::ostream& err) {
  for (const std::string& damage : summary.damaged) {
    err << kPackProgramName << ": " << ShownText(archive) << ": warning: " << damage
        << "; its bytes are copied as they are\n";
  }
}

int RunUpdate(const PackPlatform& platform, const PackOptions& options,
              const NameCodePage* code_page, std::ostream& out, std::ostream& err,
              bool show_progress) {
  const PackFiles& files = platform.files;
  if (!options.as_name.empty()) {
    const std::string path = files.PathFrom(options.directory, options.paths.front());
    if (files.QueryPath(path).kind == PathKind::kDirectory) {
      throw UsageError("update: --as names the entry of one file, but " + Quoted(path) +
                       " is a directory");
    }
  }
  CollectedInputs collected = CollectInputs(files, options.paths, options.directory);
  if (!options.as_name.empty()) NameTheOneFile(options, collected);
  if (code_page != nullptr) StoreNamesInCodePage(*code_page, collected);
  std::vector<PackInput>& inputs = collected.files;
  DropArchiveItself(files, options.archive, inputs, collected.warnings);
  if (code_page == nullptr) WarnOfUtf8Names(collected);
  if (!ReportCollected(collected, options, err, "updates the archive with the other files")) {
    return kExitUsage;
  }
  // Held from before it is read until the new archive is in place.
  const ArchiveGuard guard =
      ArchiveGuard::ForReplacedArchive(platform, options.archive, kArchiveLockWait, "updated");
  const ArchiveContents contents = InspectArchive(files, options.archive, code_page);
  const std::string refusal = RewriteRefusal(contents);
  if (!refusal.empty()) {
    err << kPackProgramName << ": cannot update " << Quoted(options.archive) << ": " << refusal
        << "; nothing was written\n";
    return kExitUsage;
  }
  UpdateSettings settings;
  settings.level = options.level;
  settings.store_patterns = options.store_patterns;
  settings.changed_only = options.changed_only;
  settings.force = options.force;
  settings.guard = &guard;
  settings.code_page = code_page;
  ReportMatches(options.archive, contents, inputs, code_page, err);
  ProgressBar bar(platform.console, "updating", show_progress);
  settings.progress = [&bar](uint64_t done, uint64_t total) { bar.Update(done, total); };
  const UpdateSummary summary = UpdateArchive(platform, options.archive, contents, inputs, settings);
  bar.Finish();
  ReportCopiedDamage(options.archive, summary, err);
  for (const auto& [file_name, entry_name] : summary.by_case) {
    err << kPackProgramName << ": " << Quoted(file_name) << " replaces the entry "
        << Quoted(entry_name)
        << " (names differ only in letter case; the entry keeps its spelling)\n";
  }
  if (options.quiet) return ExitAfterSkipping(collected, err);
  out << ShownText(options.archive) << ": ";
  if (!summary.written) {
    out << "nothing to change";
  } else {
    out << summary.replaced << " replaced, " << summary.added << " added, " << summary.kept
        << " kept as they were; " << Count(summary.entries, "entry", "entries") << ", "
        << summary.archive_size << " bytes";
  }
  if (summary.unchanged > 0) {
    out << " (" << Count(summary.unchanged, "file equals its entry", "files equal their entries")
        << ")";
  }
  out << "\n";
  return ExitAfterSkipping(collected, err);
}

int RunDelete(const PackPlatform& platform, const PackOptions& options,
              const NameCodePage* code_page, std::ostream& out, std::ostream& err) {
  const ArchiveGuard guard =
      ArchiveGuard::ForReplacedArchive(platform, options.archive, kArchiveLockWait, "updated");
  const ArchiveContents contents = InspectArchive(platform.files, options.archive, code_page);
  const std::string refusal = RewriteRefusal(contents);
  if (!refusal.empty()) {
    err << kPackProgramName << ": cannot delete from " << Quoted(options.archive) << ": "
        << refusal << "; nothing was written\n";
    return kExitUsage;
  }
  EntrySelection selection(options.patterns, options.masks);
  const SelectedEntries selected = SelectEntries(contents, selection);
  if (ReportUnmatched(platform.files, "delete", options.archive, selection, out, err)) {
    err << kPackProgramName << ": nothing was deleted\n";
    return kExitFailure;
  }
  const size_t deleted = CountSelected(contents, selected);
  if (deleted == contents.entries.size() && !options.allow_empty) {
    err << kPackProgramName << ": " << ShownText(options.archive)
        << ": the patterns select every entry; nothing was deleted (--allow-empty leaves an "
           "archive without entries)\n";
    return kExitUsage;
  }
  const UpdateSummary summary =
      DeleteEntries(platform, options.archive, contents, selected, options.force, &guard);
  ReportCopiedDamage(options.archive, summary, err);
  if (options.verbose) {
    // -v: the removed entries, once they are gone, before the summary.
    for (size_t i = 0; i < contents.entries.size(); ++i) {
      if (selected[i]) out << ShownText(contents.entries[i].shown_name) << "\n";
    }
  }
  if (!options.quiet) {
    out << ShownText(options.archive) << ": " << Count(deleted, "entry", "entries")
        << " deleted, " << summary.kept << " kept; " << summary.archive_size << " bytes\n";
  }
  return kExitOk;
}

const char* MethodName(bool stored) { return stored ? "stored" : "zlib"; }

// The first column of a line of diff: the kind of change, padded to one width.
const char* ChangeLabel(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::kRemoved: return "removed  ";
    case ChangeKind::kAdded: return "added    ";
    case ChangeKind::kChanged: return "changed  ";
    case ChangeKind::kDamaged: return "damaged  ";
    case ChangeKind::kMoved: return "moved    ";
    case ChangeKind::kMethod: return "method   ";
  }
  return "";
}

int RunDiff(const PackFiles& files, const PackOptions& options, const NameCodePage* code_page,
            std::ostream& out, std::ostream& err) {
  ArchiveDiff diff;
  try {
    diff = CompareArchives(files, options.archive, options.new_archive, options.verbose,
                           code_page);
  } catch (const PackError& error) {
    err << kPackProgramName << ": " << error.what() << "\n";
    return kExitDiffError;
  } catch (const std::bad_alloc&) {
    err << kPackProgramName << ": out of memory\n";
    return kExitDiffError;
  }
  if (options.stat) {
    out << diff.Count(ChangeKind::kChanged) << " changed, " << diff.Count(ChangeKind::kAdded)
        << " added, " << diff.Count(ChangeKind::kRemoved) << " removed";
    if (options.verbose) {
      out << ", " << diff.Count(ChangeKind::kMoved) << " moved, "
          << diff.Count(ChangeKind::kMethod) << " with another method";
    }
    out << ", " << diff.Count(ChangeKind::kDamaged) << " damaged; " << diff.old_entries << " -> "
        << diff.new_entries << " entries, " << diff.old_unpacked << " -> " << diff.new_unpacked
        << " bytes unpacked, " << diff.old_size << " -> " << diff.new_size
        << " bytes of archive\n";
  } else {
    for (const EntryChange& change : diff.changes) {
      out << ChangeLabel(change.kind) << ShownText(change.name);
      if (change.kind == ChangeKind::kMoved) out << " -> " << ShownText(change.new_name);
      if (change.kind == ChangeKind::kMethod) {
        out << ": " << MethodName(change.old_stored) << " -> " << MethodName(change.new_stored);
      }
      out << "\n";
    }
  }
  out.flush();
  for (const std::string& damage : diff.damage) err << kPackProgramName << ": " << damage << "\n";
  return diff.differ() ? kExitFailure : kExitOk;
}

}  // namespace

int RunPackCommand(const PackPlatform& platform, const std::vector<std::string>& args,
                   std::ostream& out, std::ostream& err, bool show_progress) {
  try {
    PackOptions options = ParsePackArguments(args);
    // Opened once for the run; a code page the system cannot convert ends
    // the run as a usage error before anything is read.
    std::optional<NameCodePage> opened_code_page;
    if (!options.code_page.empty() && options.command != PackCommand::kHelp &&
        options.command != PackCommand::kVersion) {
      opened_code_page.emplace(options.code_page);
    }
    const NameCodePage* code_page = opened_code_page ? &*opened_code_page : nullptr;
    // The archive and -C in the system's own spelling (on Windows with "\"
    // for every separator), so that every message names paths one way.
    if (!options.archive.empty()) options.archive = platform.files.PathFrom("", options.archive);
    if (!options.directory.empty()) {
      options.directory = platform.files.PathFrom("", options.directory);
    }
    switch (options.command) {
      case PackCommand::kHelp:
        out << (options.help_command == PackCommand::kHelp
                    ? PackOverviewHelp(kSystemHelpFlavour)
                    : PackCommandHelp(options.help_command, kSystemHelpFlavour));
        return kExitOk;
      case PackCommand::kVersion:
        out << PackVersionText();
        return kExitOk;
      case PackCommand::kCreate:
        return RunCreate(platform, options, code_page, out, err, show_progress);
      case PackCommand::kList:
        return RunList(platform.files, options, code_page, out, err);
      case PackCommand::kVerify:
        return RunVerify(platform, options, code_page, out, err, show_progress);
      case PackCommand::kExtract:
        return RunExtract(platform, options, code_page, out, err, show_progress);
      case PackCommand::kUpdate:
        return RunUpdate(platform, options, code_page, out, err, show_progress);
      case PackCommand::kDelete:
        return RunDelete(platform, options, code_page, out, err);
      case PackCommand::kDiff:
        return RunDiff(platform.files, options, code_page, out, err);
    }
  } catch (const UsageError& error) {
    err << kPackProgramName << ": " << error.what() << "\n"
        << UsageErrorHint(kSystemHelpFlavour);
    return kExitUsage;
  } catch (const PackError& error) {
    err << kPackProgramName << ": " << error.what() << "\n";
    return error.exit_code();
  } catch (const std::bad_alloc&) {
    err << kPackProgramName << ": out of memory\n";
  } catch (const std::exception& error) {
    err << kPackProgramName << ": " << ShownText(error.what()) << "\n";
  }
  return kExitUsage;
}

}  // namespace qv
