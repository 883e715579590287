// The packer's backend on Windows: the three interfaces put together, and
// the command line.
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_pack_platform.h"

#include "platform/pending_archive_name.h"

namespace qv {
namespace {

// Extraction: the unpacker's own file system, rooted at the folder.
class Win32Extraction : public PackExtraction {
 public:
  // Creates every missing level of the folder, then judges the folder by its attributes alone: the
  // result carries an error, or not_a_folder, or a file system rooted at it.
  OutputFolder OpenOutputFolder(const std::string& directory) override {
    OutputFolder result;
    const std::string folder = directory.empty() ? "." : directory;
    // Each missing level from the top; a level that exists already fails
    // harmlessly.
    for (size_t i = 0; i <= folder.size(); ++i) {
      // The whole path counts as the last level. For "out\a" this creates "out", then "out\a".
      if (i == folder.size() || folder[i] == '\\' || folder[i] == '/') {
        const std::string level = folder.substr(0, i);
        // A drive alone such as "C:" is skipped; it can only exist already.
        if (!level.empty() && level.back() != ':') CreateDirectoryA(level.c_str(), nullptr);
      }
    }
    // Failures of CreateDirectoryA above are ignored; this lookup decides.
    const DWORD attributes = GetFileAttributesA(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      result.error = SystemWords(GetLastError());
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      result.not_a_folder = true;
    } else {
      result.files = std::make_unique<Win32FileSystem>(AnsiLeadBytes(), folder);
    }
    return result;
  }

  std::unique_ptr<OutputFile> StandardOutput() override { return StandardOutputAsFile(); }

  std::array<bool, 256> LeadBytes() const override { return AnsiLeadBytes(); }

  void SetPendingOutput(const std::string& directory, std::string_view path) override {
    SetInterruptFile(directory.empty() ? std::string(".") : directory, path);
  }

  void HoldInterrupts(const std::function<void()>& step) override { qv::HoldInterrupts(step); }

  void RemoveStaleFiles(const std::string& directory, std::string_view folder,
                        const std::function<bool(std::string_view name)>& stale) override {
    // The text is built with its final "\", as RemoveStaleFilesIn takes it. For "out" and "sub" it
    // is "out\sub\".
    std::string path = directory.empty() ? std::string(".\\") : directory + "\\";
    if (!folder.empty()) path.append(folder).append("\\");
    RemoveStaleFilesIn(path, stale);
  }
};

}  // namespace

std::vector<std::string> PackArguments(int /*argc*/, char** /*argv*/) {
  // argv goes unused. The words come from GetCommandLineA, with the program's own name dropped.
  return CommandLineParameters();
}

PackPlatform SystemPackPlatform() {
  // Statics, so the references handed out stay valid after return.
  static Win32PackFiles files;
  static Win32ArchiveOutput output;
  static Win32PackConsole console;
  static Win32Extraction extraction;
  return {files, output, console, extraction};
}

}  // namespace qv
