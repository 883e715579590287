#include "pack/pack_command.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <new>
#include <thread>

#include "pack/archive_inspect.h"
#include "pack/archive_packer.h"
#include "pack/input_scan.h"
#include "pack/pack_error.h"
#include "pack/pack_options.h"
#include "pack/progress_bar.h"

namespace qv {
namespace {

constexpr int kMaxDefaultThreads = 8;

int DefaultThreads() {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores, 1, kMaxDefaultThreads);
}

// Leaves out the archive being replaced when it lies inside a packed tree,
// so that packing again does not put the old archive into the new one.
void DropArchiveItself(const std::string& archive, std::vector<InputFile>& inputs,
                       std::vector<std::string>& warnings) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(archive, error)) return;
  std::erase_if(inputs, [&](const InputFile& input) {
    if (!std::filesystem::equivalent(input.path, archive, error)) return false;
    warnings.push_back("leaving out " + Quoted(input.path) + ": it is the archive itself");
    return true;
  });
}

int RunCreate(const PackOptions& options, std::ostream& out, std::ostream& err,
              bool show_progress) {
  std::vector<std::string> warnings;
  std::vector<InputFile> inputs = CollectInputs(options.paths, options.directory, &warnings);
  DropArchiveItself(options.archive, inputs, warnings);
  for (const std::string& warning : warnings) {
    err << kPackProgramName << ": warning: " << warning << "\n";
  }
  PackSettings settings;
  settings.level = options.level;
  settings.store_patterns = options.store_patterns;
  settings.threads = options.threads > 0 ? options.threads : DefaultThreads();
  ProgressBar bar("packing", show_progress);
  settings.progress = [&bar](uint64_t done, uint64_t total) { bar.Update(done, total); };
  const PackSummary summary = PackArchive(inputs, options.archive, settings);
  bar.Finish();
  out << options.archive << ": " << summary.entries
      << (summary.entries == 1 ? " entry" : " entries") << " (" << summary.compressed_entries
      << " compressed), " << summary.unpacked_bytes << " bytes packed into "
      << summary.archive_size << "\n";
  return kExitOk;
}

void ReportProblems(const std::string& archive, const ArchiveContents& contents,
                    std::ostream& err) {
  for (const std::string& problem : contents.problems) {
    err << kPackProgramName << ": " << archive << ": " << problem << "\n";
  }
}

int RunList(const PackOptions& options, std::ostream& out, std::ostream& err) {
  const ArchiveContents contents = InspectArchive(options.archive);
  // Without a readable directory there is no table to show.
  if (!contents.damaged_directory || !contents.entries.empty()) out << FormatListing(contents);
  ReportProblems(options.archive, contents, err);
  return contents.problems.empty() ? kExitOk : kExitFailure;
}

int RunVerify(const PackOptions& options, std::ostream& out, std::ostream& err,
              bool show_progress) {
  ArchiveContents contents = InspectArchive(options.archive);
  {
    ProgressBar bar("verifying", show_progress);
    uint64_t total = 0;
    for (const InspectedEntry& entry : contents.entries) {
      if (entry.data_in_file) total += entry.packed_size;
    }
    uint64_t done = 0;
    VerifyEntryData(options.archive, contents, [&](uint64_t bytes) {
      done += bytes;
      bar.Update(done, total);
    });
  }
  ReportProblems(options.archive, contents, err);
  const size_t count = contents.entries.size();
  out << options.archive << ": " << count << (count == 1 ? " entry" : " entries");
  if (contents.problems.empty()) {
    out << ", all good\n";
    return kExitOk;
  }
  const size_t problems = contents.problems.size();
  out << " read, " << problems << (problems == 1 ? " problem" : " problems") << " found\n";
  return kExitFailure;
}

}  // namespace

int RunPackCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   bool show_progress) {
  try {
    const PackOptions options = ParsePackArguments(args);
    switch (options.command) {
      case PackCommand::kHelp:
        out << PackHelpText();
        return kExitOk;
      case PackCommand::kVersion:
        out << PackVersionText();
        return kExitOk;
      case PackCommand::kCreate:
        return RunCreate(options, out, err, show_progress);
      case PackCommand::kList:
        return RunList(options, out, err);
      case PackCommand::kVerify:
        return RunVerify(options, out, err, show_progress);
    }
  } catch (const UsageError& error) {
    err << kPackProgramName << ": " << error.what() << "\nTry '" << kPackProgramName
        << " --help' for more information.\n";
    return kExitUsage;
  } catch (const PackError& error) {
    err << kPackProgramName << ": " << error.what() << "\n";
  } catch (const std::bad_alloc&) {
    err << kPackProgramName << ": out of memory\n";
  } catch (const std::exception& error) {
    err << kPackProgramName << ": " << error.what() << "\n";
  }
  return kExitFailure;
}

}  // namespace qv
