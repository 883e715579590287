#include "pack/pack_options.h"

#include <charconv>

#include "pack/pack_error.h"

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

}  // namespace

PackOptions ParsePackArguments(const std::vector<std::string>& args) {
  PackOptions options;
  if (args.empty()) throw UsageError("no command given");
  ArgumentReader reader(args);
  const std::string command = reader.Next();
  if (command == "--help" || command == "-h" || command == "help") return options;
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
      throw UsageError("unknown option " + Quoted(arg) + " for " + command);
    } else if (arg.size() == 2 && arg[1] >= '0' && arg[1] <= '9') {
      options.level = arg[1] - '0';
    } else if (arg == "--store") {
      options.store_patterns.push_back(reader.ValueFor(arg));
    } else if (arg.rfind("--store=", 0) == 0) {
      options.store_patterns.push_back(arg.substr(8));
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
  } else if (positional.size() > 1) {
    throw UsageError(command + ": takes one archive, not " + Quoted(positional[1]));
  }
  return options;
}

std::string PackHelpText() {
  return R"(Usage: quenvadrix-pack create [OPTIONS] ARCHIVE PATH...
       quenvadrix-pack list ARCHIVE
       quenvadrix-pack verify ARCHIVE
       quenvadrix-pack --help | --version

Creates, lists and verifies ZWR4 resource archives, the archives that
quenvadrix unpacks.

Commands:
  create   pack files and whole directory trees into ARCHIVE, replacing it
           only once the new archive is complete
  list     one line per entry (unpacked size, packed size, method, ratio and
           name), then the totals; ratio is the packed size as a percentage
           of the unpacked size
  verify   read every entry and check that it unpacks to exactly its size
           with a complete zlib stream and a good check value

Options for create:
  -0 ... -9          compression level, default 6; -0 stores every file
  --store PATTERN    store the entries whose names match PATTERN, with "*"
                     and "?" as wildcards and a-z matching A-Z; a PATTERN
                     without "/" or "\" is matched against the file name
                     alone; repeatable
  -C DIR             read relative PATHs from DIR (ARCHIVE stays relative
                     to the current directory)
  -j N, --threads N  compression threads, 1 to 64; default one per core
  -h, --help         show this help
  --version          show the version

An entry's name is its path relative to the parent of the PATH it came from,
or to PATH itself when PATH ends with "/", with "\" between the components.
Entries are sorted bytewise, so the same files always give the same archive.
Empty directories are not kept. Each file is compressed with zlib unless
that does not make it smaller. Names that unpacking would refuse ("..",
absolute paths, ":", a "\" inside a file or directory name), files of 4 GiB
or more, and files that would make the archive pass 4 GiB if none of them
compressed, are refused before anything is written. ARCHIVE itself is left
out when it lies inside a packed directory.

Examples:
  quenvadrix-pack create data.res gfx sounds readme.txt
      entries gfx\..., sounds\... and readme.txt
  quenvadrix-pack create -9 --store '*.ogg' -C mods/mymod data.res ./
      the contents of mods/mymod, with the .ogg files stored
  quenvadrix-pack list data.res
  quenvadrix-pack verify data.res && echo "data.res is sound"

Exit status: 0 on success, 1 on failure or a damaged archive, 2 for a usage
error.
)";
}

std::string PackVersionText() { return std::string(kPackProgramName) + " " + QV_VERSION + "\n"; }

}  // namespace qv
