#include "app/run.h"

#include <cstdint>
#include <new>
#include <optional>

#include "base/fatal_error.h"
#include "archive/entry_data.h"
#include "archive/masks.h"
#include "archive/process_archive.h"
#include "messages/message_table.h"

namespace qv {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

// Ends the run early with a message; only for orderly ends (exit code 0).
struct EarlyEnd {};

[[noreturn]] void FatalMessage(Console& console, MessageId pattern,
                               const std::vector<std::string>& arguments) {
  console.Write(FormatMessage(Message(pattern), arguments));
  console.Write(kLineEnd);
  throw EarlyEnd{};
}

void RunSequence(const std::vector<std::string>& parameters, Platform& platform) {
  Console& console = platform.console;
  console.Write(Message(MsgBanner));
  console.Write(kLineEnd);
  console.Write(kLineEnd);
  if (parameters.empty()) FatalMessage(console, MsgUsage, {});

  MaskList masks(parameters.begin() + 1, parameters.end());
  if (masks.empty()) masks.push_back("*.*");

  // The search is incremental: each next match is looked for only after the
  // previous archive is done, in the directory as it is then, so an archive
  // made by an earlier one is found and one removed meanwhile is not.
  std::optional<ArchiveMatch> match = platform.fs.FindNextArchive(parameters[0], std::nullopt);
  if (!match) FatalMessage(console, MsgArchiveNotFound, {parameters[0]});

  EntryWorkspace workspace;
  ExtractionContext context{platform.fs, console, masks, platform.lead_bytes, workspace,
                            platform.fs.CurrentDirectory()};
  while (match) {
    {
      std::unique_ptr<InputFile> archive = platform.fs.OpenForReading(match->path);
      if (!archive) RaiseFatal(FatalKind::EFOpenError, "Cannot open file " + match->path);
      console.Write(Message(MsgArchiveTitle));
      console.Write(match->name);
      console.Write(kLineEnd);
      console.Write(kLineEnd);
      ProcessArchive(*archive, context);
    }
    // An archive's lines go out once it is done, also where the console
    // has no timed flush of its own.
    console.Flush();
    match = platform.fs.FindNextArchive(parameters[0], match->name);
  }
}

void ReportFailure(Platform& platform, const char* kind, const std::string& message,
                   const void* where) {
  // Eight upper-case hexadecimal digits.
  const uint32_t offset = platform.process.CodeOffset(where);
  std::string address(8, '0');
  for (int i = 0; i < 8; ++i) address[7 - i] = "0123456789ABCDEF"[(offset >> (4 * i)) & 15];
  const bool add_period = !message.empty() && message.back() != '.';
  std::string report = FormatMessage("Exception %s in module %s at %s.\n%s%s",
                                     {kind, platform.process.ModuleName(), address, message,
                                      add_period ? "." : ""});
  report.append(kLineEnd);
  try {
    platform.console.Write(report);
    platform.console.Flush();
  } catch (const FatalError&) {
    // The console itself failed; the exit code still tells.
  }
}

}  // namespace

std::string FormatMessage(std::string_view pattern, const std::vector<std::string>& arguments) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's') {
      if (next < arguments.size()) out += arguments[next++];
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

int RunProgram(const std::vector<std::string>& parameters, Platform& platform) {
  try {
    try {
      RunSequence(parameters, platform);
    } catch (const EarlyEnd&) {
    }
    platform.console.Flush();
    return 0;
  } catch (const FatalError& failure) {
    ReportFailure(platform, FatalKindName(failure.kind()), failure.what(), failure.where());
  } catch (const std::bad_alloc&) {
    ReportFailure(platform, FatalKindName(FatalKind::EOutOfMemory), "Out of memory", nullptr);
  }
  return 1;
}

}  // namespace qv
