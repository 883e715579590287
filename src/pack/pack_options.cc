#include "pack/pack_options.h"

#include <charconv>

#include "pack/pack_error.h"
#include "pack/piece_encoder.h"

#ifndef QV_VERSION
#define QV_VERSION "unknown"
#endif

namespace qv {
namespace {

int ParseThreads(const std::string& text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1 ||
      value > kMaxThreads) {
    throw UsageError("invalid thread count " + Quoted(text) + " (expected 1 to " +
                     std::to_string(kMaxThreads) + ")");
  }
  return value;
}

// The level of "-0" to "-12", or -1 for any other argument.
int ParseLevel(const std::string& arg) {
  if (arg.size() < 2 || arg.size() > 3 || arg[0] != '-') return -1;
  int value = 0;
  const auto [end, error] = std::from_chars(arg.data() + 1, arg.data() + arg.size(), value);
  if (error != std::errc() || end != arg.data() + arg.size() || value > kMaxLevel) return -1;
  if (arg.size() == 3 && arg[1] == '0') return -1;  // "-07" is not a level
  return value;
}

// Hands out the arguments one by one, with the value of an option that takes
// one either attached ("-jN", "--threads=N") or as the next argument.
class ArgumentReader {
 public:
  explicit ArgumentReader(const std::vector<std::string>& args) : args_(args) {}
  bool done() const { return index_ >= args_.size(); }
  const std::string& Next() { return args_[index_++]; }
  std::string ValueFor(const std::string& option) {
    if (done()) throw UsageError("option " + option + " needs a value");
    return Next();
  }

 private:
  const std::vector<std::string>& args_;
  size_t index_ = 0;
};

// A --store mask is matched against file names, as the unpacker's masks
// are, so a directory in it could never match.
std::string StoreMask(const std::string& mask) {
  if (mask.find_first_of("/\\") != std::string::npos) {
    throw UsageError("--store takes a file-name mask, as quenvadrix does, not a path: " +
                     Quoted(mask));
  }
  return mask;
}

}  // namespace

PackOptions ParsePackArguments(const std::vector<std::string>& args) {
  PackOptions options;
  if (args.empty()) throw UsageError("no command given");
  ArgumentReader reader(args);
  const std::string command = reader.Next();
  // "/?" is how cmd.exe's users ask a program for its help.
  if (command == "--help" || command == "-h" || command == "help" || command == "/?") {
    return options;
  }
  if (command == "--version") {
    options.command = PackCommand::kVersion;
    return options;
  }
  if (command == "create") {
    options.command = PackCommand::kCreate;
  } else if (command == "list") {
    options.command = PackCommand::kList;
  } else if (command == "verify") {
    options.command = PackCommand::kVerify;
  } else {
    throw UsageError("unknown command " + Quoted(command));
  }
  const bool create = options.command == PackCommand::kCreate;

  std::vector<std::string> positional;
  bool options_ended = false;
  while (!reader.done()) {
    const std::string arg = reader.Next();
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
    } else if (arg == "--help" || arg == "-h") {
      options.command = PackCommand::kHelp;
      return options;
    } else if (arg == "--version") {
      options.command = PackCommand::kVersion;
      return options;
    } else if (!create) {
      if (arg != "--masks") throw UsageError("unknown option " + Quoted(arg) + " for " + command);
      options.masks = true;
    } else if (const int level = ParseLevel(arg); level >= 0) {
      options.level = level;
    } else if (arg == "--best") {
      options.level = kMaxLevel;
    } else if (arg == "--store") {
      options.store_patterns.push_back(StoreMask(reader.ValueFor(arg)));
    } else if (arg.rfind("--store=", 0) == 0) {
      options.store_patterns.push_back(StoreMask(arg.substr(8)));
    } else if (arg == "--skip-bad") {
      options.skip_bad = true;
    } else if (arg == "--allow-empty") {
      options.allow_empty = true;
    } else if (arg == "--force" || arg == "-f") {
      options.force = true;
    } else if (arg == "-C") {
      options.directory = reader.ValueFor(arg);
    } else if (arg.rfind("-C", 0) == 0) {
      options.directory = arg.substr(2);
    } else if (arg == "-j" || arg == "--threads") {
      options.threads = ParseThreads(reader.ValueFor(arg));
    } else if (arg.rfind("--threads=", 0) == 0) {
      options.threads = ParseThreads(arg.substr(10));
    } else if (arg.rfind("-j", 0) == 0) {
      options.threads = ParseThreads(arg.substr(2));
    } else {
      throw UsageError("unknown option " + Quoted(arg));
    }
  }

  if (positional.empty()) throw UsageError(command + ": no archive given");
  options.archive = positional.front();
  if (create) {
    options.paths.assign(positional.begin() + 1, positional.end());
    if (options.paths.empty()) throw UsageError("create: no files or directories to pack");
  } else {
    options.patterns.assign(positional.begin() + 1, positional.end());
    for (const std::string& pattern : options.patterns) {
      if (pattern.empty()) throw UsageError(command + ": an empty PATTERN selects nothing");
    }
  }
  return options;
}

std::string PackHelpText() {
  return R"(Usage: quenvadrix-pack create [OPTIONS] ARCHIVE PATH...
       quenvadrix-pack list [--masks] ARCHIVE [PATTERN...]
       quenvadrix-pack verify [--masks] ARCHIVE [PATTERN...]
       quenvadrix-pack --help | --version

Creates, lists and verifies ZWR4 resource archives, the archives that
quenvadrix unpacks.

Commands:
  create   pack files and whole directory trees into ARCHIVE, replacing it
           only once the new archive is complete
  list     one line per selected entry (unpacked size, packed size, method,
           space saved and name), then the totals
  verify   answer "will quenvadrix unpack this, every entry Ok?": checks
           the directory and every name, every selected compressed entry's
           zlib stream against its check value and its size, reads every
           selected stored entry (stored data carry no check value), and
           reports each entry whose name unpacking refuses or
           cannot create (a "/" in it, a file and a directory of the same
           path, a component over 255 bytes), with warnings for duplicate
           names, names that differ only in letter case and names Windows
           refuses or changes

Selecting archives and entries (list, verify):
  ARCHIVE            an archive, or a wildcard in its last component
                     ("data/*.res", quoted in a shell) that the tool
                     expands itself: each archive in name order, under its
                     own heading. A name that exists is always taken as it
                     is
  PATTERN            selects the entries whose whole path it matches: "/"
                     and "\" both separate, ASCII letters match either
                     case, "*" any run of characters ("/" included), "?"
                     one character. A PATTERN that names a folder selects
                     everything below it ("gfx", "gfx/ui/"). Without one,
                     every entry is selected. A PATTERN that selects no
                     entry is named on stderr and the exit status is 1
  --masks            the operands are quenvadrix's own file-name masks, so
                     "list --masks ARCHIVE MASK..." shows what
                     "quenvadrix ARCHIVE MASK..." extracts

Options for create:
  -0 ... -12         compression level, default 6; -0 stores every file.
                     Each level N from 1 to 12 is libdeflate's level N:
                     -1 to -9 from fastest to smallest with greedy and lazy
                     matching, -10 to -12 (near-optimal parsing) smaller
                     still and several times slower (README: time and size
                     of each)
  --best             the same as -12
  --store MASK       store the files whose entries MASK selects, with the
                     masks of quenvadrix ("*.ogg" does not select
                     "a.b.ogg": the extension starts at the first "."); a
                     file-name mask, without "/" or "\"; repeatable
  -C DIR             read relative PATHs from DIR (ARCHIVE stays relative
                     to the current directory)
  -j N, --threads N  compression threads, 1 to 64; default one per core
  --skip-bad         pack the files that can be packed, report the others
                     and still exit with 1
  --allow-empty      write an archive without entries when there are no files
  -f, --force        replace ARCHIVE even when it is read-only
  -h, --help         show this help
  --version          show the version

An entry's name is its path relative to the parent of the PATH it came from,
or to PATH itself when PATH ends with "/", with "\" between the components.
Entries are sorted bytewise, so the same files always give the same archive.
Empty directories are not kept. Each file is compressed into one zlib stream
unless that does not make it smaller; files are compressed on every thread,
a large file in pieces of 1 MiB that still form one stream, and the archive
is the same whatever the number of threads. Every file that cannot be packed is reported
in one run: missing or unreadable files, links to nothing, special files,
names unpacking would refuse or fail on ("..", absolute paths, ":", a "\"
inside a file or directory name), files of 4 GiB or more. Then nothing is
written, unless --skip-bad is given. ARCHIVE itself is left out when it lies
inside a packed directory; a link at ARCHIVE's path is followed, and an
existing archive keeps its permissions.

Examples:
  quenvadrix-pack create data.res gfx sounds readme.txt
      entries gfx\..., sounds\... and readme.txt
  quenvadrix-pack create -9 --store '*.ogg' -C mods/mymod data.res ./
      the contents of mods/mymod, with the .ogg files stored
  quenvadrix-pack list data.res '*.dds' gfx/ui
  quenvadrix-pack list --masks data.res '*.dds'
  quenvadrix-pack verify '*.res' && echo "all of them unpack"

Exit status: 0 on success, 1 on failure, a damaged archive or one that will
not unpack cleanly, or a PATTERN that selects nothing, 2 for a usage error.
)";
}

std::string PackVersionText() { return std::string(kPackProgramName) + " " + QV_VERSION + "\n"; }

}  // namespace qv
