#include "pack/pack_options.h"

#include <algorithm>
#include <charconv>

#include "pack/entry_names.h"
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

int ParseStripComponents(const std::string& text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0 ||
      value > kMaxStripComponents) {
    throw UsageError("invalid --strip-components count " + Quoted(text) + " (expected 0 to " +
                     std::to_string(kMaxStripComponents) + ")");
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

// An entry name given with --as, in the archive's spelling: "/" and "\"
// both separate. A name unpacking refuses is refused here.
std::string AsName(const std::string& given) {
  std::string name = given;
  std::replace(name.begin(), name.end(), '/', kNameSeparator);
  if (name.empty() || name.back() == kNameSeparator) {
    throw UsageError("--as " + Quoted(given) + ": not an entry name (a relative path to a file)");
  }
  const std::string reason = UnsafeNameReason(name);
  if (!reason.empty()) throw UsageError("--as " + Quoted(given) + ": " + reason);
  return name;
}

std::string CodePageName(const std::string& name) {
  if (name.empty()) throw UsageError("-O: no code page named (such as cp1252 or cp932)");
  return name;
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
  } else if (command == "update") {
    options.command = PackCommand::kUpdate;
  } else if (command == "delete") {
    options.command = PackCommand::kDelete;
  } else if (command == "diff") {
    options.command = PackCommand::kDiff;
  } else if (command == "list") {
    options.command = PackCommand::kList;
  } else if (command == "verify") {
    options.command = PackCommand::kVerify;
  } else if (command == "extract" || command == "x") {
    options.command = PackCommand::kExtract;
  } else {
    throw UsageError("unknown command " + Quoted(command));
  }
  const PackCommand which = options.command;
  // Which options each command takes.
  const bool packs = which == PackCommand::kCreate || which == PackCommand::kUpdate;
  const bool extracts = which == PackCommand::kExtract;
  const bool selects = which == PackCommand::kList || which == PackCommand::kVerify ||
                       which == PackCommand::kDelete || extracts;
  const bool writes = packs || which == PackCommand::kDelete;
  // The commands that read or store names in another code page (-O).
  const bool converts = which == PackCommand::kCreate || which == PackCommand::kList ||
                        which == PackCommand::kVerify || extracts;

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
    } else if (converts && arg == "-O") {
      options.code_page = CodePageName(reader.ValueFor(arg));
    } else if (converts && arg.rfind("-O", 0) == 0) {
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

  if (positional.empty()) throw UsageError(command + ": no archive given");
  options.archive = positional.front();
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
    if (positional.size() != 2) {
      throw UsageError("diff: takes two archives, OLD and NEW (" +
                       std::to_string(positional.size()) + " given)");
    }
    options.new_archive = positional[1];
  } else {
    options.patterns.assign(positional.begin() + 1, positional.end());
    for (const std::string& pattern : options.patterns) {
      if (pattern.empty()) throw UsageError(command + ": an empty PATTERN selects nothing");
    }
    if (which == PackCommand::kDelete && options.patterns.empty()) {
      throw UsageError("delete: no PATTERN: name the entries to delete");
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

std::string PackHelpText() {
  return R"(Usage: quenvadrix-pack create [OPTIONS] ARCHIVE PATH...
       quenvadrix-pack update [OPTIONS] ARCHIVE PATH...
       quenvadrix-pack delete [--masks] [--allow-empty] [-f] ARCHIVE PATTERN...
       quenvadrix-pack diff [-v] [--stat] OLD NEW
       quenvadrix-pack list [--masks] [-O CODEPAGE] ARCHIVE [PATTERN...]
       quenvadrix-pack verify [--masks] [-O CODEPAGE] ARCHIVE [PATTERN...]
       quenvadrix-pack extract [OPTIONS] ARCHIVE [PATTERN...]
       quenvadrix-pack --help | --version

Creates, changes, compares, lists, verifies and extracts ZWR4 resource
archives, the archives that quenvadrix unpacks.

Commands:
  create   pack files and whole directory trees into a new ARCHIVE (an
           existing one only with --force, once the new one is complete)
  update   add files to ARCHIVE or replace the entries of the same name,
           without packing the other entries again: their stored or
           compressed bytes are copied as they are, in their order
  delete   remove the entries the PATTERNs select; the others are copied
           as they are, in their order
  diff     what changed from OLD to NEW: entries added, removed and
           changed, compared by their unpacked data
  list     one line per selected entry (unpacked size, packed size, method,
           space saved and name), then the totals
  verify   answer "will quenvadrix unpack this, every entry Ok?": checks
           the directory and every name, every selected compressed entry's
           zlib stream against its check value and its size, reads every
           selected stored entry (stored data carry no check value), and
           reports each entry whose name unpacking refuses or
           cannot create (a "/" in it, a file and a directory of the same
           path, a component over 255 bytes), with warnings for duplicate
           names, names that differ only in letter case, names Windows
           refuses or changes, and names that are not ASCII (one line that
           says which code page they are read in)
  extract  write the selected entries below a folder (x is the same):
           with the safety rules of quenvadrix, from its own code (names
           that would leave the folder, links among the folders, the
           archive itself, read-only files, pipes and devices are refused,
           on Windows also the names Win32 changes); each entry goes to a
           temporary file beside its name and takes the name only when
           complete, so a damaged entry leaves nothing behind; an existing
           file is kept and reported unless -o or -n says otherwise

Selecting archives and entries (list, verify, extract; delete takes one
ARCHIVE as it is named):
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
  -f, --force        replace a file already at ARCHIVE (without it, create
                     refuses one: "update" adds to an archive), a
                     read-only one too (also update and delete)
  -O CODEPAGE        store the names in CODEPAGE (see below)
  -h, --help         show this help
  --version          show the version

Options for update (besides -0 ... -12, --best, --store, -C, --skip-bad
and -f of create; --store applies to new entries):
  --as NAME          the entry name of the one file given, "\" or "/"
                     between its components
  --changed-only     leave alone each file whose data equal its entry's
                     (the data are compared: the format keeps no dates)

Options for delete:
  --masks            the PATTERNs are quenvadrix's file-name masks
  --allow-empty      let the PATTERNs select every entry

Options for extract:
  -C DIR             write below DIR, made if missing (default: the
                     current folder)
  -o, --overwrite    replace existing files (the name itself: never through
                     a link, never a read-only file, a folder or a device)
  -n, --no-overwrite skip the entries whose file exists, without failing
  -p, --stdout       write the selected entries' data to standard output,
                     and nothing else
  --junk-paths       write every entry into DIR by its file name alone; two
                     entries of one file name are a reported clash
  -v, --verbose      one line per extracted entry on standard output
  --masks            the PATTERNs are quenvadrix's file-name masks
  -O CODEPAGE        names are bytes in CODEPAGE (below), written in UTF-8
Each problem is one line on stderr with the entry and the reason; standard
output is quiet without -v. A full disk or a closed output stops the run.

Names from other code pages (create, list, verify and extract; on Linux):
  -O CODEPAGE        the archive's names are bytes in CODEPAGE, the ANSI code
                     page of the Windows machine that made the archive or is
                     to unpack it: cp1252 (Western Europe), cp1250 (Central
                     Europe), cp1251 (Cyrillic), cp932 (Japanese), cp936
                     (Simplified Chinese), cp949 (Korean), cp950 (Traditional
                     Chinese), or any other name iconv knows that keeps ASCII
                     as it is. list, verify and extract show the names in
                     UTF-8 (extract also writes them so) and PATTERNs (and
                     --masks) match them so; a name that is no text of
                     CODEPAGE is shown as stored, with a warning.
                     create stores the UTF-8 names of the files in CODEPAGE;
                     a name it cannot hold is a file that cannot be packed.
                     Without -O names are bytes as they are: on Linux, UTF-8.
                     On Windows names are always in the ANSI code page, as
                     Windows takes them, and -O is refused

Options for diff:
  -v, --verbose      also pair the data that moved to another name
                     ("moved  OLD -> NEW") and name the entries whose data
                     are the same but kept the other way ("method")
  --stat             one line of counts and sizes instead of the entries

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

update names entries as create does. A replaced entry keeps its place and
its method: a stored one stays stored, a compressed one is compressed at
the level (default 6; -0 stores it) unless that does not make it smaller.
New entries follow the old ones, in bytewise order of their names. update
and delete write the new archive beside the old one and move it over it
only when it is complete, as create does: a failure or an interrupt leaves
the old archive as it was. Every file update cannot add is reported in one
run, and then nothing is written unless --skip-bad is given. A PATTERN of
delete that selects no entry is named, and nothing is deleted. diff lines
are "added", "removed", "changed" and "damaged" (an entry whose data
cannot be read back, in either archive; what is wrong goes to stderr),
with "moved" and "method" under -v; names are escaped as list escapes
them.

Examples:
  quenvadrix-pack create data.res gfx sounds readme.txt
      entries gfx\..., sounds\... and readme.txt
  quenvadrix-pack create -9 --store '*.ogg' -C mods/mymod data.res ./
      the contents of mods/mymod, with the .ogg files stored
  quenvadrix-pack update data.res --as 'gfx\ui\palette.pal' my_palette.pal
  quenvadrix-pack update --changed-only -C mods/mymod data.res ./
  quenvadrix-pack delete data.res gfx/old
  quenvadrix-pack diff -v data.res.orig data.res
  quenvadrix-pack list data.res '*.dds' gfx/ui
  quenvadrix-pack list --masks data.res '*.dds'
  quenvadrix-pack list -O cp932 data.res
      the names of an archive made on a Japanese Windows, in UTF-8
  quenvadrix-pack create -O cp1252 data.res gfx texts
      names as a Western European Windows reads them
  quenvadrix-pack verify '*.res' && echo "all of them unpack"
  quenvadrix-pack x -C mods/original data.res gfx/ui
  quenvadrix-pack x -p data.res script/level1.txt | less
  quenvadrix-pack x -n data.res
      extract what is missing, keeping the files that are there

Exit status: 0 on success, 1 on failure, a damaged archive or one that will
not unpack cleanly, or a PATTERN that selects nothing, 2 for a usage error.
diff: 0 when the archives hold the same files, 1 when they differ, 2 when
they cannot be compared (a missing archive, a damaged directory).
extract: 0 when every selected entry came out, 1 when one failed or was
skipped (-n aside) or a PATTERN selected nothing, 2 for a usage error, an
archive that cannot be opened or is not valid, a full disk or a closed
output.
)";
}

std::string PackVersionText() { return std::string(kPackProgramName) + " " + QV_VERSION + "\n"; }

}  // namespace qv
