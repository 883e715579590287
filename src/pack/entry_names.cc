/*
 * Checks archive entry names against what the unpacker refuses and what file systems, Windows
 * above all, refuse or change. It also finds entries that would clash once written.
 * CheckEntryNames runs CheckOneName on each name for its own faults, then compares the name with
 * earlier entries. It does so through two maps keyed by case-folded path, one of files and one of
 * the directories they go into. Each finding is either a problem, where the file cannot be made,
 * or a warning. The reason functions return "" when there is nothing to say.
 */
#include "pack/entry_names.h"

#include <array>
#include <string>
#include <unordered_map>

#include "archive/masks.h"
#include "archive/output_paths.h"
#include "pack/pack_error.h"

namespace qv {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Only "a" to "z" fold, as in mask matching.
std::string FoldCase(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    // Bytes above ASCII are left as they are, so accented letters in two cases stay different
    // keys.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return folded;
}

std::string EntryRef(size_t index, std::string_view name) {
  // The index is zero-based and shown one-based: index 0 gives "entry 1" followed by the quoted
  // name.
  return "entry " + std::to_string(index + 1) + " " + Quoted(name);
}

bool IsDeviceName(std::string_view component) {
  // Windows takes the part before the first "." (trailing spaces dropped)
  // as the device, whatever the extension.
  std::string base = FoldCase(component.substr(0, component.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  // Example: "con .txt" is cut at the "." to "con ", folded and trimmed to "CON", and matches.
  static constexpr std::array<std::string_view, 4> kDevices = {"CON", "PRN", "AUX", "NUL"};
  for (std::string_view device : kDevices) {
    if (base == device) return true;
  }
  // COM and LPT count only with one digit from 1 to 9: "lpt1.log" is a device, "COM0" and "COM10"
  // are not.
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
         base[3] >= '1' && base[3] <= '9';
}

// Why Windows refuses or changes one component, or "".
std::string WindowsComponentReason(std::string_view component) {
  // The reasons are tried in this order and only the first is given; callers pass only non-empty
  // components, which back() below needs.
  if (IsDeviceName(component)) {
    return "Windows takes " + Quoted(component) + " for a device, not a file";
  }
  for (char c : component) {
    if (static_cast<unsigned char>(c) < 32) {
      return "Windows refuses control characters (bytes below 32) in names";
    }
  }
  const size_t bad = component.find_first_of("<>\"|?*");
  if (bad != std::string_view::npos) {
    return "Windows refuses the character " + Quoted(component.substr(bad, 1)) + " in names";
  }
  // A lone "." is let through here; "a." and "a " are renamed by Windows.
  if (component != "." && (component.back() == '.' || component.back() == ' ')) {
    return "Windows drops the \".\" or space at the end of " + Quoted(component) +
           ", so the file gets another name there";
  }
  return "";
}

}  // namespace

std::string WindowsNameReason(std::string_view name) {
  size_t start = 0;
  // Splits at both "\" and "/", skips empty components and gives the first component's reason.
  while (start < name.size()) {
    size_t end = name.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = name.size();
    if (end > start) {
      std::string reason = WindowsComponentReason(name.substr(start, end - start));
      if (!reason.empty()) return reason;
    }
    start = end + 1;
  }
  return "";
}

namespace {

// Whether a "/" in `name` starts a directory the unpacker does not make. A
// "/" straight after a "\" (or after such a "/") only adds an empty
// component after a directory the unpacker makes, which both systems pass
// over: "d\/a.txt" is written as "d\a.txt".
bool HasDirectoryMakingSlash(std::string_view name) {
  // Walks back over a run of "/" from each one: "d\/a.txt" reaches a "\" and passes, while
  // "d/a.txt" or a leading "/" counts.
  for (size_t i = name.find('/'); i != std::string_view::npos; i = name.find('/', i + 1)) {
    size_t before = i;
    while (before > 0 && name[before - 1] == '/') --before;
    if (before == 0 || name[before - 1] != '\\') return true;
  }
  return false;
}

// The problems and warnings of one name on its own.
void CheckOneName(size_t index, std::string_view name, std::vector<NameFinding>& findings) {
  auto add = [&](bool problem, std::string text) {
    findings.push_back({index, problem, std::move(text)});
  };
  // A refused name gets this one finding and no other check.
  const std::string refused = UnsafeNameReason(name);
  if (!refused.empty()) {
    add(true, "the unpacker refuses this name: " + refused);
    return;
  }
  if (name.back() == '\\') {
    add(true, "the name ends with \"\\\": there is no file name, so no file can be created");
    return;
  }
  if (HasDirectoryMakingSlash(name)) {
    add(true,
        "the name holds a \"/\": the file system takes it as a directory separator, but the "
        "unpacker makes directories only at \"\\\", so the file cannot be created");
  }
  if (name.find("\\\\") != std::string_view::npos) {
    add(true,
        "the name has an empty component (\"\\\\\"): the unpacker does not make the "
        "directories in front of it, so the file cannot be created");
  }
  // Components are split only at "\" here, since "/" was dealt with above. Every over-long
  // component is a problem; only the first Windows reason is kept, and only as a warning.
  size_t start = 0;
  std::string windows;
  while (start < name.size()) {
    size_t end = name.find('\\', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view component = name.substr(start, end - start);
    if (component.size() > kMaxComponentLength) {
      add(true, "a component is " + std::to_string(component.size()) +
                    " bytes long; file systems take at most " +
                    std::to_string(kMaxComponentLength));
    } else if (!component.empty() && windows.empty()) {
      windows = WindowsComponentReason(component);
    }
    start = end + 1;
  }
  if (!windows.empty()) add(false, windows);
}

// The first entry under a path: its index, and the path as it wrote it.
struct Seen {
  size_t entry;
  std::string name;
};

}  // namespace

std::string UnsafeNameReason(std::string_view name) {
  // Past IsSafeEntryName the reasons are tried in order, and a refusal that none of the earlier
  // ones explains is worded as a ".." component.
  if (IsSafeEntryName(name)) return "";
  if (name.empty()) return "the name is empty";
  if (IsSeparator(name.front())) return "it is absolute (it begins with a separator)";
  if (name.find(':') != std::string_view::npos) {
    return "it holds a \":\" (read as a drive or stream name)";
  }
  return "it has a \"..\" component";
}

std::string UnsafeComponentReason(std::string_view component) {
  if (component.find('\\') != std::string_view::npos) {
    return "it holds a \"\\\", which would be read back as a directory separator";
  }
  return "";
}

std::string_view EntryFileName(std::string_view name) {
  return name.substr(DirectoryPartLength(name, NoLeadBytes()));
}

bool SelectedByMasks(std::string_view name, const std::vector<std::string>& masks) {
  // Masks are matched against the file name alone, so the directories in the name never decide a
  // match.
  return MatchesAnyMask(EntryFileName(name), masks);
}

std::vector<NameFinding> CheckEntryNames(const std::vector<std::string_view>& names) {
  std::vector<NameFinding> findings;
  // Keyed by the case-folded path; the first entry that made it.
  std::unordered_map<std::string, Seen> files;
  std::unordered_map<std::string, Seen> directories;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string_view name = names[i];
    // Findings from `before` on are this entry's own; `broken` below reads them before any finding
    // against other entries is added.
    const size_t before = findings.size();
    CheckOneName(i, name, findings);
    // A refused name is never written, so it meets no other entry.
    if (!UnsafeNameReason(name).empty()) continue;
    // An entry whose file cannot be created leaves no file behind for later
    // entries to meet.
    bool broken = false;
    for (size_t k = before; k < findings.size(); ++k) broken = broken || findings[k].problem;

    // Example: entry 1 "a\b.txt" makes directory "a". Entry 2 "A" then meets that directory with
    // other case and gets a warning, yet still registers as a file. Entry 3 "a\c.txt" then finds
    // its directory "a" to be entry 2's file "A", again a warning.
    const std::string folded = FoldCase(name);
    // A second file at the same folded path is only a warning: an exact duplicate and a case
    // variant both leave the later file.
    if (const auto it = files.find(folded); it != files.end()) {
      const Seen& earlier = it->second;
      if (earlier.name == name) {
        findings.push_back({i, false, "the same name as " + EntryRef(earlier.entry, name) +
                                          ": both are written, and this later one remains"});
      } else {
        findings.push_back({i, false, "differs from " + EntryRef(earlier.entry, earlier.name) +
                                          " only in letter case: on Windows and other "
                                          "case-insensitive disks they are one file, and this "
                                          "later one remains"});
      }
    }
    // A file where an earlier entry made a directory: a problem when spelled the same, a warning
    // when only letter case differs, since only case-insensitive disks see the clash.
    if (const auto it = directories.find(folded); it != directories.end()) {
      const Seen& earlier = it->second;
      const bool exact = earlier.name == name;
      findings.push_back(
          {i, exact,
           std::string(exact ? "a directory" : "on Windows and other case-insensitive disks, a "
                                               "directory") +
               " of this name is made for " + EntryRef(earlier.entry, names[earlier.entry]) +
               ", so this file cannot be created"});
    }
    // Each directory the entry's file goes into.
    for (size_t slash = name.find('\\'); slash != std::string_view::npos;
         slash = name.find('\\', slash + 1)) {
      // Every prefix before a "\" is a directory: "a\b\c.txt" gives "a" and "a\b".
      const std::string_view directory = name.substr(0, slash);
      const std::string folded_directory = FoldCase(directory);
      // A directory where an earlier entry wrote a file is judged exact or by case in the same
      // way.
      if (const auto it = files.find(folded_directory); it != files.end()) {
        const Seen& earlier = it->second;
        const bool exact = earlier.name == directory;
        findings.push_back(
            {i, exact,
             std::string(exact ? "" : "on Windows and other case-insensitive disks, ") +
                 "its directory " + Quoted(directory) + " is the file of " +
                 EntryRef(earlier.entry, earlier.name) + ", so this file cannot be created"});
      }
      // try_emplace keeps the first entry for each path, and a broken entry registers nothing in
      // either map.
      if (!broken) directories.try_emplace(folded_directory, Seen{i, std::string(directory)});
    }
    if (!broken) files.try_emplace(folded, Seen{i, std::string(name)});
  }
  return findings;
}

}  // namespace qv
