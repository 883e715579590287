// The name of a temporary file while the packer has one (the archive's, or
// an extracted entry's), for both backends: handed to the interrupt handler
// (a signal handler on POSIX, the console's control handler thread on
// Windows) in the same moment as the file is made, and taken back in the
// same moment as it is moved into place or removed, so that no interrupt
// falls between the two. Names of any length.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qv {

// How many fresh names a backend tries while the ones it picks are taken.
inline constexpr int kTempNameAttempts = 100;

// Each backend's own. Runs `step` as one moment for an interrupt: one that
// comes meanwhile takes effect once `step` is done. Nothing in `step` may
// wait for long.
void HoldInterrupts(const std::function<void()>& step);

// Each backend's own: the file an interrupt removes, `name` below the
// folder `directory` ("" for the current one; `name` may have folders in
// front, and may be absolute when `directory` is ""); an empty `name` for
// none. Called only within HoldInterrupts.
void SetInterruptFile(const std::string& directory, std::string_view name);

// The temporary file's name, owned: an interrupt removes it while it is
// set, and so does dropping it before it is kept. `remove` is the system's
// call for removing a name.
class PendingName {
 public:
  using Remove = void (*)(const char* path);
  explicit PendingName(Remove remove) : remove_(remove) {}
  ~PendingName() {
    HoldInterrupts([this] {
      if (!kept_ && !path_.empty()) remove_(path_.c_str());
      SetInterruptFile("", "");
    });
  }
  PendingName(const PendingName&) = delete;
  PendingName& operator=(const PendingName&) = delete;

  // Calls `make` with `path` (it makes the file or links it there); once
  // it gives true, the file has this name and an interrupt removes it.
  bool Make(std::string path, const std::function<bool(const std::string&)>& make) {
    bool made = false;
    HoldInterrupts([&] {
      made = make(path);
      if (!made) return;
      path_ = std::move(path);
      SetInterruptFile("", path_);
    });
    return made;
  }
  // Calls `move` with the name (it moves the file into place); once it
  // gives true, the name is no longer the temporary one.
  bool Keep(const std::function<bool(const std::string&)>& move) {
    HoldInterrupts([&] {
      kept_ = move(path_);
      if (kept_) SetInterruptFile("", "");
    });
    return kept_;
  }
  const std::string& path() const { return path_; }
  bool empty() const { return path_.empty(); }

 private:
  Remove remove_;
  std::string path_;
  bool kept_ = false;
};

}  // namespace qv
