#include "pack/entry_selection.h"

#include <algorithm>
#include <memory>

#include "archive/archive_format.h"
#include "base/byte_order.h"
#include "base/wildcard.h"
#include "pack/entry_names.h"
#include "pack/pack_error.h"
#include "platform/pack_platform.h"
#include "platform/platform.h"

namespace qv {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

struct WildcardRules {
  bool fold_case = true;
  // "/" and "\" are one character, which "?" does not stand for.
  bool separators = true;
};

bool SameCharacter(char a, char b, const WildcardRules& rules) {
  if (rules.separators && IsSeparator(a) && IsSeparator(b)) return true;
  return rules.fold_case ? FoldAscii(a) == FoldAscii(b) : a == b;
}

// A wildcard match of the whole text under `rules`.
bool WildcardMatches(std::string_view pattern, std::string_view text,
                     const WildcardRules& rules) {
  return WildcardMatch(pattern, text, [&rules](char p, char t) {
    if (p == '?') return !(rules.separators && IsSeparator(t));
    return SameCharacter(p, t, rules);
  });
}

}  // namespace

bool PatternSelects(std::string_view pattern, std::string_view name) {
  size_t end = pattern.size();
  while (end > 0 && IsSeparator(pattern[end - 1])) --end;
  const bool below_only = end < pattern.size();
  pattern = pattern.substr(0, end);
  if (pattern.empty()) return false;
  const WildcardRules rules;
  if (!below_only && WildcardMatches(pattern, name, rules)) return true;
  // The folders that hold the entry, shortest first.
  for (size_t i = 0; i < name.size(); ++i) {
    if (IsSeparator(name[i]) && WildcardMatches(pattern, name.substr(0, i), rules)) return true;
  }
  return false;
}

EntrySelection::EntrySelection(std::vector<std::string> operands, bool masks)
    : operands_(std::move(operands)), matched_(operands_.size(), false), masks_(masks) {
  for (const std::string& operand : operands_) {
    if (operand.empty()) throw UsageError("an empty PATTERN selects nothing");
  }
}

bool EntrySelection::Selects(std::string_view name) {
  if (operands_.empty()) return true;
  bool selected = false;
  for (size_t i = 0; i < operands_.size(); ++i) {
    const bool hit = masks_ ? SelectedByMasks(name, {operands_[i]})
                            : PatternSelects(operands_[i], name);
    if (hit) {
      matched_[i] = true;
      selected = true;
    }
  }
  return selected;
}

std::vector<std::string> EntrySelection::Unmatched() const {
  std::vector<std::string> unmatched;
  for (size_t i = 0; i < operands_.size(); ++i) {
    if (!matched_[i]) unmatched.push_back(operands_[i]);
  }
  return unmatched;
}

void EntrySelection::Reset() { std::fill(matched_.begin(), matched_.end(), false); }

ArchiveOperand ExpandArchiveOperand(const PackFiles& files, const std::string& operand) {
  ArchiveOperand result;
  const std::string name_pattern = files.PathFileName(operand);
  const bool wildcard = name_pattern.find_first_of("*?") != std::string::npos;
  // Windows answers a name with "*" or "?" with "invalid name", not "not
  // found": only a name that is there is taken as it is.
  const PathStatus status = files.QueryPath(operand);
  if (!wildcard || status.kind != PathKind::kNone || status.link) {
    result.paths.push_back(operand);
    return result;
  }
  const std::string folder = operand.substr(0, operand.size() - name_pattern.size());
  // File names match in either letter case where the system opens them so
  // (Windows); elsewhere they are compared exactly.
  const WildcardRules rules{files.NamesFoldCase(), false};
  std::vector<std::string> names;
  result.error = files.ListDirectory(folder.empty() ? "." : folder, [&](const DirectoryItem& item) {
    if (item.status.kind != PathKind::kFile) return;
    if (item.name.front() == '.' && name_pattern.front() != '.') return;
    if (WildcardMatches(name_pattern, item.name, rules)) names.push_back(item.name);
  });
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) result.paths.push_back(folder + name);
  // A folder that fails part way still gives the names it gave.
  if (!result.paths.empty()) result.error.clear();
  return result;
}

namespace {

// Whether `path` is a regular file that begins with the archive's magic.
bool IsArchiveFile(const PackFiles& files, const std::string& path) {
  if (files.QueryPath(path).kind != PathKind::kFile) return false;
  const OpenedFile opened = files.OpenArchiveFile(path);
  if (!opened.file) return false;
  uint8_t magic[4];
  return opened.file->Read(magic, sizeof(magic)) == sizeof(magic) &&
         LoadLittleEndian32(magic) == kArchiveMagic;
}

// The wildcard a shell most likely expanded into `path`: its folder, "*"
// and the extension of its file name ("data/*.res").
std::string LikelyWildcard(const std::string& path) {
  size_t name = path.size();
  while (name > 0 && !IsSeparator(path[name - 1])) --name;
  const size_t dot = path.rfind('.');
  const bool extension = dot != std::string::npos && dot > name;
  return path.substr(0, name) + "*" + (extension ? path.substr(dot) : "");
}

}  // namespace

std::string ArchiveOperandHint(const PackFiles& files, const std::string& operand,
                               std::string_view verb) {
  if (!IsArchiveFile(files, operand)) return "";
  if (verb == "delete") {
    return ", and it is an archive: delete takes one ARCHIVE (a wildcard that the shell expands "
           "gives several)";
  }
  // Double quotes keep the wildcard whole in a POSIX shell and in cmd.exe.
  return ", and it is an archive: to take several archives, quote the wildcard (" +
         std::string(verb) + " \"" + LikelyWildcard(operand) +
         "\") so that quenvadrix-pack expands it itself";
}

}  // namespace qv
