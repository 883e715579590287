// The packer's command line.
#pragma once

#include <string>
#include <vector>

#include "pack/archive_packer.h"

namespace qv {

inline constexpr char kPackProgramName[] = "quenvadrix-pack";
inline constexpr int kMaxThreads = 64;
// The most folders --strip-components drops: more than any archive's names
// have in practice, few enough to be a number that was meant.
inline constexpr int kMaxStripComponents = 255;

enum class PackCommand {
  kCreate, kList, kVerify, kExtract, kUpdate, kDelete, kDiff, kHelp, kVersion
};

struct PackOptions {
  PackCommand command = PackCommand::kHelp;
  // kHelp: the command whose help is asked; kHelp itself for the overview.
  PackCommand help_command = PackCommand::kHelp;
  // The archive; for list and verify a wildcard may stand for several (see
  // ExpandArchiveOperand).
  std::string archive;
  std::vector<std::string> paths;  // create and update
  // list, verify and delete: the operands after the archive, which select
  // entries.
  std::vector<std::string> patterns;
  bool masks = false;  // --masks: `patterns` are the unpacker's masks
  std::string directory;           // -C: base of relative PATHs; extract: the folder
  int level = kDefaultLevel;
  std::vector<std::string> store_patterns;
  int threads = 0;  // 0: one per core
  bool skip_bad = false;     // pack what can be packed, still fail
  bool allow_empty = false;  // an archive without entries is wanted
  bool force = false;        // replace a read-only archive
  std::string as_name;       // update --as: the one file's entry name
  bool changed_only = false;  // update: leave files equal to their entry alone
  std::string new_archive;   // diff: the second archive
  bool verbose = false;      // diff -v: moves and method changes too; extract -v: a line per entry
  // extract: -o replaces existing files, -n leaves them without a word.
  bool overwrite = false;
  bool no_overwrite = false;
  bool to_stdout = false;   // extract -p: the data to standard output
  bool junk_paths = false;  // extract --junk-paths: entries by their file names alone
  // extract --strip-components: the folders dropped from the front of each
  // entry's name.
  int strip_components = 0;
  bool quiet = false;  // -q: create, update, delete and extract without their summary line
  bool stat = false;         // diff --stat: one line of counts and sizes
  // -O: the code page the archive's names are in (see NameCodePage); empty
  // for names taken as they are.
  std::string code_page;
  // (delete -v sets `verbose`: a line per removed entry.)
  bool names_only = false;  // list -1: the names alone, one a line
  bool json = false;        // list --json: a JSON document
};

// Parses the arguments after the program name. Throws UsageError.
PackOptions ParsePackArguments(const std::vector<std::string>& args);

std::string PackVersionText();

}  // namespace qv
