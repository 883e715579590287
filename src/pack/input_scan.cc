/*
 * Turns command-line paths into the files to pack, each with its entry name, and collects problems
 * and warnings instead of stopping at the first. CollectInputs resolves each argument against the
 * -C folder. Collector walks directories depth first and builds names joined by "\". The files are
 * then sorted by name, every name shared by two inputs is dropped, and names the unpacker would
 * refuse are dropped too. StoreNamesInCodePage later converts the kept names to a code page and
 * checks them again. WarnOfUtf8Names suggests a code page for names left as UTF-8. Each reported
 * problem adds to files_left_out.
 */
#include "pack/input_scan.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "pack/entry_names.h"
#include "pack/pack_error.h"
#include "pack/temp_file_name.h"

namespace qv {
namespace {

// 4294967295, the largest value 32 bits hold; a file of exactly that size is taken, one byte more
// is refused.
constexpr uint64_t kMaxEntrySize = std::numeric_limits<uint32_t>::max();

// Holds references to the platform files and to the result it fills; both must outlive it.
class Collector {
 public:
  Collector(const PackFiles& files, CollectedInputs& result) : files_(files), result_(result) {}

  // `path` is what is queried and walked, `shown` what messages about the operand itself name;
  // CollectInputs passes the same string for both.
  void AddPath(const std::string& path, const std::string& shown, bool contents_only) {
    const PathStatus status = files_.QueryPath(path);
    if (status.kind == PathKind::kNone) {
      if (status.link) {
        Problem(path, "it is a link to nothing (" + Quoted(status.link_target) + " does not exist)");
        return;
      }
      // When a folder above the path is missing, that folder is named rather than the path.
      const std::string missing = files_.FirstMissingAncestor(path);
      if (!missing.empty()) {
        Problem(shown, "the directory " + Quoted(missing) + " does not exist");
      } else {
        Problem(shown, status.not_found ? "no such file or directory" : status.error);
      }
      return;
    }
    std::string top = files_.PathFileName(path);
    // A path ending in ".", ".." or nothing gives no name for a top component, so its contents go
    // in at the top level.
    if (top.empty() || top == "." || top == "..") contents_only = true;
    if (status.kind == PathKind::kDirectory) {
      if (contents_only) {
        Walk(path, "");
      } else if (ComponentOk(top, path)) {
        Walk(path, top + kNameSeparator);
      }
    } else if (status.kind == PathKind::kFile) {
      if (contents_only) {
        // A trailing "/" was given on something that is not a directory.
        Problem(shown, "it is not a directory");
      } else if (ComponentOk(top, path)) {
        AddFile(top, path);
      }
    } else {
      Problem(shown, "it is not a regular file or directory");
    }
  }

 private:
  void Walk(const std::string& directory, const std::string& prefix) {
    const std::string error = files_.ListDirectory(directory, [&](const DirectoryItem& entry) {
      const std::string& component = entry.name;
      // A temporary file is left out with only a warning and does not count in files_left_out.
      if (IsTempFileName(component)) {
        result_.warnings.push_back("leaving out " + Quoted(entry.path) +
                                   ": a temporary file of a stopped quenvadrix-pack run");
        return;
      }
      const PathStatus& status = entry.status;
      if (status.kind == PathKind::kNone) {
        if (status.link && status.not_found) {
          Problem(entry.path,
                  "it is a link to nothing (" + Quoted(status.link_target) + " does not exist)");
        } else if (status.name_outside_code_page) {
          std::string reason = "cannot read it: its name has characters that the ANSI code page (" +
                               std::to_string(status.code_page) + ") cannot hold";
          if (status.files_below > 0) {
            // Named once, for every file below it.
            reason += status.files_below == 1
                          ? "; the 1 file in it is left out"
                          : "; the " + std::to_string(status.files_below) +
                                " files in it are left out";
          }
          // The directory's file count goes to files_left_out; Problem counts a count of 0 as 1.
          Problem(entry.path, reason, status.files_below);
        } else {
          Problem(entry.path, "cannot read it: " + status.error);
        }
        return;
      }
      if (status.kind == PathKind::kDirectory) {
        // Directory links are not followed; the skip is a warning only and is not counted as left
        // out.
        if (status.link) {
          result_.warnings.push_back("skipping " + Quoted(entry.path) +
                                     ": a symbolic link to a directory");
          return;
        }
        // A directory whose name is refused is left out with everything below it, yet counts as
        // only 1 in files_left_out.
        if (ComponentOk(component, entry.path)) {
          Walk(entry.path, prefix + component + kNameSeparator);
        }
      } else if (status.kind == PathKind::kFile) {
        if (ComponentOk(component, entry.path)) {
          AddFile(prefix + component, entry.path);
        }
      } else {
        Problem(entry.path, "it is not a regular file or directory");
      }
    });
    // The items the listing gave before it failed have already been taken.
    if (!error.empty()) Problem(directory, "cannot read the directory: " + error);
  }

  bool ComponentOk(const std::string& component, const std::string& path) {
    const std::string reason = UnsafeComponentReason(component);
    if (reason.empty()) return true;
    Problem(path, reason);
    return false;
  }

  void AddFile(const std::string& name, const std::string& path) {
    uint64_t size = 0;
    const std::string error = files_.ProbeInputFile(path, size);
    if (!error.empty()) {
      Problem(path, "cannot read it: " + error);
      return;
    }
    if (size > kMaxEntrySize) {
      Problem(path, "it is " + std::to_string(size) +
                        " bytes; an entry must be smaller than 4 GiB");
      return;
    }
    result_.files.push_back({name, path, size});
  }

  // `files`: how many files the problem leaves out (a directory's count
  // where it is known, else the one file or PATH named).
  void Problem(const std::string& path, const std::string& reason, uint64_t files = 1) {
    result_.problems.push_back(Quoted(path) + ": " + reason);
    // A count of 0 still counts the one path the problem names.
    result_.files_left_out += files == 0 ? 1 : files;
  }

  const PackFiles& files_;
  CollectedInputs& result_;
};

// Leaves out the files whose names unpacking would refuse or fail on, and
// passes on its warnings; both name the file.
void CheckNames(CollectedInputs& result) {
  // These views point into result.files, which stays untouched until the findings have all been
  // read.
  std::vector<std::string_view> names;
  names.reserve(result.files.size());
  for (const PackInput& file : result.files) names.push_back(file.name);
  std::vector<bool> refused(result.files.size(), false);
  for (const NameFinding& finding : CheckEntryNames(names)) {
    const PackInput& file = result.files[finding.entry];
    const std::string text =
        Quoted(file.path) + " as entry " + Quoted(file.name) + ": " + finding.text;
    if (finding.problem) {
      refused[finding.entry] = true;
      result.problems.push_back(text);
      ++result.files_left_out;
    } else {
      result.warnings.push_back(text);
    }
  }
  // Compacts in place and keeps the sorted order of the files that stay.
  size_t kept = 0;
  for (size_t i = 0; i < result.files.size(); ++i) {
    if (refused[i]) continue;
    if (kept != i) result.files[kept] = std::move(result.files[i]);
    ++kept;
  }
  result.files.resize(kept);
}

void SortByName(std::vector<PackInput>& files) {
  // std::string compares as unsigned bytes, which makes the order bytewise.
  std::sort(files.begin(), files.end(),
            [](const PackInput& a, const PackInput& b) { return a.name < b.name; });
}

}  // namespace

CollectedInputs CollectInputs(const PackFiles& files, const std::vector<std::string>& paths,
                              const std::string& base_dir) {
  CollectedInputs result;
  if (!base_dir.empty()) {
    const PathKind kind = files.QueryPath(base_dir).kind;
    if (kind != PathKind::kDirectory) {
      result.problems.push_back(
          "-C " + Quoted(base_dir) + ": " +
          (kind != PathKind::kNone ? "it is not a directory" : "the directory does not exist"));
      result.files_left_out = 1;
      return result;
    }
  }
  Collector collector(files, result);
  for (const std::string& argument : paths) {
    std::string trimmed = argument;
    // "gfx//" becomes "gfx" with contents only; the size check keeps "/" alone whole.
    const bool contents_only = trimmed.size() > 1 && trimmed.back() == '/';
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const std::string path = files.PathFrom(base_dir, trimmed);
    collector.AddPath(path, path, contents_only);
  }
  std::vector<PackInput>& found = result.files;
  SortByName(found);
  // Two inputs under one name: neither is packed, since either could be meant.
  std::vector<PackInput> unique;
  // Sorting puts equal names side by side. Three inputs named "a" give one problem and add 3 to
  // files_left_out.
  for (size_t i = 0; i < found.size();) {
    size_t end = i + 1;
    while (end < found.size() && found[end].name == found[i].name) ++end;
    if (end - i == 1) {
      unique.push_back(std::move(found[i]));
    } else {
      std::string text = "two inputs give the entry name " + Quoted(found[i].name) + ":";
      for (size_t k = i; k < end; ++k) text += (k == i ? " " : " and ") + Quoted(found[k].path);
      result.problems.push_back(text);
      result.files_left_out += end - i;
    }
    i = end;
  }
  found = std::move(unique);
  // Run after duplicates are gone, so a finding's index points into the final sorted list.
  CheckNames(result);
  return result;
}

void StoreNamesInCodePage(const NameCodePage& code_page, CollectedInputs& collected) {
  std::vector<PackInput> kept;
  kept.reserve(collected.files.size());
  for (PackInput& file : collected.files) {
    std::string stored;
    std::string reason;
    switch (code_page.FromUtf8(file.name, stored)) {
      case NameConversion::kOk:
        // Where a character's second byte is that of "\" (cp932 and the
        // other double-byte code pages), the bytes can read as a ".."
        // component that the UTF-8 name does not have.
        reason = UnsafeNameReason(stored);
        // Only names that converted are checked again; the UTF-8 name passed the same check
        // earlier.
        if (!reason.empty())
          reason = "in " + code_page.name() + " the unpacker refuses it: " + reason;
        break;
      case NameConversion::kNotText:
        reason = "the name is not UTF-8, so it cannot be converted to " + code_page.name();
        break;
      case NameConversion::kNotInCodePage:
        reason = "the name has characters that " + code_page.name() + " cannot hold";
        break;
    }
    if (!reason.empty()) {
      collected.problems.push_back(Quoted(file.path) + " as entry " + Quoted(file.name) + ": " +
                                   reason);
      ++collected.files_left_out;
      continue;
    }
    // The entry keeps its code-page bytes from here on.
    file.name = std::move(stored);
    kept.push_back(std::move(file));
  }
  // FromUtf8 is exact, so two names never meet in one.
  SortByName(kept);
  // Converted bytes can sort differently from their UTF-8 form, so the list is sorted again.
  collected.files = std::move(kept);
}

// Shows the first non-ASCII UTF-8 name as cp1252 would show it, then offers the first listed code
// page that holds every such name. When none does, it offers the general -O CODEPAGE form.
void WarnOfUtf8Names(CollectedInputs& collected) {
  if (NameCodePageNumber() != 0) return;
  std::vector<const std::string*> names;
  for (const PackInput& file : collected.files) {
    if (!IsAsciiName(file.name) && IsUtf8Name(file.name)) names.push_back(&file.name);
  }
  if (names.empty()) return;
  // The ANSI code pages of Windows, the commonest first.
  static constexpr std::pair<const char*, const char*> kCodePages[] = {
      {"cp1252", "a Western European"}, {"cp1250", "a Central European"},
      {"cp1251", "a Cyrillic"},         {"cp1253", "a Greek"},
      {"cp932", "a Japanese"},          {"cp936", "a Simplified Chinese"},
      {"cp949", "a Korean"},            {"cp950", "a Traditional Chinese"},
  };
  const bool one = names.size() == 1;
  std::string text = one ? "1 name is not ASCII and is stored as UTF-8, which Windows shows as "
                         : std::to_string(names.size()) +
                               " names are not ASCII and are stored as UTF-8, which Windows "
                               "shows as ";
  // Only the first such name is shown as an example.
  text += Quoted(ReadAsCp1252(*names.front())) + "; ";
  for (const auto& [name, windows] : kCodePages) {
    std::optional<NameCodePage> code_page;
    try {
      code_page.emplace(name);
    } catch (const UsageError&) {
      continue;  // not known to this system's iconv
    }
    std::string stored;
    // `stored` is scratch space here; all_of stops at the first name the code page cannot hold.
    if (std::all_of(names.begin(), names.end(), [&](const std::string* text_name) {
          return code_page->FromUtf8(*text_name, stored) == NameConversion::kOk;
        })) {
      collected.warnings.push_back(text + "-O " + name + " stores " + (one ? "it" : "them") +
                                   " as " + windows + " Windows reads " + (one ? "it" : "them"));
      return;
    }
  }
  // Reached when no listed code page is known to the system and holds every name.
  collected.warnings.push_back(text + "-O CODEPAGE stores " + (one ? "it" : "them") +
                               " in the code page of the Windows that is to read " +
                               (one ? "it" : "them"));
}

}  // namespace qv
