/*
 * Turns the packer's argument list into a PackOptions, throwing UsageError for anything it cannot
 * accept. ParsePackArguments reads the command word first, then walks the remaining arguments once
 * with an ArgumentReader. Each option is accepted only for the commands whose flags allow it, and
 * flags are tested in a fixed order, so an earlier branch takes an argument before a later one
 * can. Operands are gathered and only checked against the command once the walk ends, together
 * with the options that exclude each other.
 */
#include "pack/pack_options.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "pack/entry_names.h"
#include "pack/pack_error.h"
#include "pack/piece_encoder.h"

#ifndef QV_VERSION
// A build that does not define QV_VERSION reports its version as "unknown".
#define QV_VERSION "unknown"
#endif

namespace qv {
namespace {

// An option's whole number from `low` to `high`; `what` names it in the
// usage error.
int ParseCount(const std::string& text, int low, int high, const std::string& what) {
  // The whole text must be the number. "8x" stops early, "" fails to parse, and "-1" parses but
  // falls below `low`; each gives the same message with the allowed range.
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    throw UsageError("invalid " + what + " " + Quoted(text) + " (expected " + std::to_string(low) +
                     " to " + std::to_string(high) + ")");
  }
  return value;
}

int ParseThreads(const std::string& text) { return ParseCount(text, 1, kMaxThreads, "thread count"); }

int ParseStripComponents(const std::string& text) {
  return ParseCount(text, 0, kMaxStripComponents, "--strip-components count");
}

// The level of "-0" to "-12", or -1 for any other argument.
int ParseLevel(const std::string& arg) {
  // Only "-N" and "-NN" are candidates. The digits after the dash are parsed, so "-5" gives 5 and
  // "-13" exceeds kMaxLevel and gives -1.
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
  // Keeps a reference, so the vector handed in must outlive the reader.
  explicit ArgumentReader(const std::vector<std::string>& args) : args_(args) {}
  bool done() const { return index_ >= args_.size(); }
  const std::string& Next() { return args_[index_++]; }
  // The next argument becomes the value whatever it looks like: "-C --force" sets the folder to
  // "--force". Only running out of arguments is an error.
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

// An entry name given with --as, in the archive's spelling: "/" and "\"
// both separate. A name unpacking refuses is refused here.
std::string AsName(const std::string& given) {
  std::string name = given;
  // After this only kNameSeparator separates, so the trailing-separator test below catches names
  // given with either slash.
  std::replace(name.begin(), name.end(), '/', kNameSeparator);
  if (name.empty() || name.back() == kNameSeparator) {
    throw UsageError("--as " + Quoted(given) + ": not an entry name (a relative path to a file)");
  }
  // An empty reason means UnsafeNameReason found nothing against the name.
  const std::string reason = UnsafeNameReason(name);
  if (!reason.empty()) throw UsageError("--as " + Quoted(given) + ": " + reason);
  return name;
}

std::string CodePageName(const std::string& name) {
  // Attached "-Ox" always has text after "-O", so this is reached by an empty separate argument
  // such as -O "".
  if (name.empty()) throw UsageError("-O: no code page named (such as cp1252 or cp932)");
  return name;
}

// The command of a name on the command line ("x" is extract).
PackCommand CommandNamed(const std::string& name) {
  // Searched in order; unknown names, including "help" given as the command of "help help", throw.
  static const std::pair<const char*, PackCommand> kNames[] = {
      {"create", PackCommand::kCreate}, {"update", PackCommand::kUpdate},
      {"delete", PackCommand::kDelete}, {"diff", PackCommand::kDiff},
      {"list", PackCommand::kList},     {"verify", PackCommand::kVerify},
      {"extract", PackCommand::kExtract}, {"x", PackCommand::kExtract},
  };
  for (const auto& [spelling, command] : kNames) {
    if (name == spelling) return command;
  }
  throw UsageError("unknown command " + Quoted(name));
}

}  // namespace

PackOptions ParsePackArguments(const std::vector<std::string>& args) {
  PackOptions options;
  // With no arguments there is neither a command nor help to give.
  if (args.empty()) throw UsageError("no command given");
  ArgumentReader reader(args);
  const std::string command = reader.Next();
  // "/?" is how cmd.exe's users ask a program for its help.
  if (command == "--help" || command == "-h" || command == "/?") return options;
  if (command == "help") {
    // "help COMMAND": that command's help, as "COMMAND --help" gives it.
    if (args.size() > 2) throw UsageError("help: takes one command at most");
    if (args.size() == 2) options.help_command = CommandNamed(args[1]);
    return options;
  }
  if (command == "--version") {
    options.command = PackCommand::kVersion;
    return options;
  }
  options.command = CommandNamed(command);
  const PackCommand which = options.command;
  // Which options each command takes.
  const bool packs = which == PackCommand::kCreate || which == PackCommand::kUpdate;
  const bool extracts = which == PackCommand::kExtract;
  const bool selects = which == PackCommand::kList || which == PackCommand::kVerify ||
                       which == PackCommand::kDelete || extracts;
  // Delete rewrites the archive, so it shares --force and -q with create and update.
  const bool writes = packs || which == PackCommand::kDelete;

  std::vector<std::string> positional;
  bool options_ended = false;
  while (!reader.done()) {
    const std::string arg = reader.Next();
    // Help asked anywhere before "--" wins at once, and the arguments after it are not checked.
    // After "--" these spellings are operands.
    if (!options_ended && (arg == "--help" || arg == "-h" || arg == "/?")) {
      options.command = PackCommand::kHelp;
      options.help_command = which;
      return options;
    }
    // A lone "-" is shorter than two characters and so is an operand, not an option.
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
    } else if (arg == "--version") {
      options.command = PackCommand::kVersion;
      return options;
    } else if (arg == "-O") {
      options.code_page = CodePageName(reader.ValueFor(arg));
    } else if (arg.rfind("-O", 0) == 0) {
      options.code_page = CodePageName(arg.substr(2));
    } else if (selects && arg == "--masks") {
      options.masks = true;
    } else if (writes && (arg == "--force" || arg == "-f")) {
      options.force = true;
    } else if ((which == PackCommand::kCreate || which == PackCommand::kDelete) &&
               arg == "--allow-empty") {
      options.allow_empty = true;
    } else if ((which == PackCommand::kDiff || extracts) && (arg == "-v" || arg == "--verbose")) {
      options.verbose = true;
    } else if (extracts && (arg == "-o" || arg == "--overwrite")) {
      options.overwrite = true;
    } else if (extracts && (arg == "-n" || arg == "--no-overwrite")) {
      options.no_overwrite = true;
    } else if (extracts && (arg == "-p" || arg == "--stdout")) {
      options.to_stdout = true;
    } else if (extracts && arg == "--junk-paths") {
      options.junk_paths = true;
    } else if (extracts && arg == "--strip-components") {
      options.strip_components = ParseStripComponents(reader.ValueFor(arg));
    } else if (extracts && arg.rfind("--strip-components=", 0) == 0) {
      options.strip_components = ParseStripComponents(arg.substr(19));
    } else if ((writes || extracts) && (arg == "-q" || arg == "--quiet")) {
      options.quiet = true;
    } else if (extracts && arg.size() >= 2 && arg[1] == 'd') {
      // "-d DIR" is how other tools name the folder to extract into.
      throw UsageError("unknown option " + Quoted(arg) + " for " + command +
                       " (to extract below a folder: -C DIR)");
    } else if (extracts && arg == "-C") {
      options.directory = reader.ValueFor(arg);
    } else if (extracts && arg.rfind("-C", 0) == 0) {
      options.directory = arg.substr(2);
    } else if (which == PackCommand::kDelete && (arg == "-v" || arg == "--verbose")) {
      options.verbose = true;
    } else if (which == PackCommand::kList && arg == "-1") {
      options.names_only = true;
    } else if (which == PackCommand::kList && arg == "--json") {
      options.json = true;
    } else if (which == PackCommand::kDiff && arg == "--stat") {
      options.stat = true;
    } else if (!packs) {
      throw UsageError("unknown option " + Quoted(arg) + " for " + command);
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
    } else if (arg == "-C") {
      options.directory = reader.ValueFor(arg);
    } else if (arg.rfind("-C", 0) == 0) {
      options.directory = arg.substr(2);
    } else if (which == PackCommand::kUpdate && arg == "--as") {
      options.as_name = AsName(reader.ValueFor(arg));
    } else if (which == PackCommand::kUpdate && arg.rfind("--as=", 0) == 0) {
      options.as_name = AsName(arg.substr(5));
    } else if (which == PackCommand::kUpdate && arg == "--changed-only") {
      options.changed_only = true;
    } else if (which == PackCommand::kCreate && (arg == "-j" || arg == "--threads")) {
      options.threads = ParseThreads(reader.ValueFor(arg));
    } else if (which == PackCommand::kCreate && arg.rfind("--threads=", 0) == 0) {
      options.threads = ParseThreads(arg.substr(10));
    } else if (which == PackCommand::kCreate && arg.rfind("-j", 0) == 0) {
      options.threads = ParseThreads(arg.substr(2));
    } else {
      throw UsageError("unknown option " + Quoted(arg) + " for " + command);
    }
  }

  // The first operand is always the archive, for every command that reaches here.
  if (positional.empty()) throw UsageError(command + ": no archive given");
  options.archive = positional.front();
  // Create and update: every operand after the archive is a path, and at least one is required.
  if (packs) {
    options.paths.assign(positional.begin() + 1, positional.end());
    if (options.paths.empty()) {
      throw UsageError(command + ": no files or directories to " +
                       (which == PackCommand::kCreate ? "pack" : "add"));
    }
    if (!options.as_name.empty() && options.paths.size() != 1) {
      throw UsageError("update: --as names the entry of one file, but " +
                       std::to_string(options.paths.size()) + " PATHs are given");
    }
  } else if (which == PackCommand::kDiff) {
    // Diff has no patterns: "diff A.qv" and "diff A B C" both fail here.
    if (positional.size() != 2) {
      throw UsageError("diff: takes two archives, OLD and NEW (" +
                       std::to_string(positional.size()) + " given)");
    }
    options.new_archive = positional[1];
  } else {
    options.patterns.assign(positional.begin() + 1, positional.end());
    // List, verify, delete and extract: the operands after the archive select entries. An empty
    // one is refused, not taken as matching nothing.
    for (const std::string& pattern : options.patterns) {
      if (pattern.empty()) throw UsageError(command + ": an empty PATTERN selects nothing");
    }
    if (which == PackCommand::kDelete && options.patterns.empty()) {
      throw UsageError("delete: no PATTERN: name the entries to delete");
    }
    // These flags can only have been set for the commands that accept them, so each test here
    // applies to list or extract alone.
    if (options.names_only && options.json) {
      throw UsageError("list: -1 and --json exclude each other");
    }
    if (options.overwrite && options.no_overwrite) {
      throw UsageError("extract: -o (--overwrite) and -n (--no-overwrite) exclude each other");
    }
    if (options.to_stdout &&
        (!options.directory.empty() || options.junk_paths || options.overwrite ||
         options.no_overwrite)) {
      throw UsageError(
          "extract: -p writes to standard output; -C, --junk-paths, -o and -n have no use with it");
    }
    if (options.to_stdout && options.strip_components > 0) {
      throw UsageError("extract: -p writes to standard output; --strip-components has no use with it");
    }

  }
  return options;
}

// The program name, a space, the version and a newline.
std::string PackVersionText() { return std::string(kPackProgramName) + " " + QV_VERSION + "\n"; }

}  // namespace qv
