// The name of the archive's temporary file while it has one, for both
// backends: kept where an interrupt handler can read it at any moment (a
// signal handler on POSIX, the console's control handler thread on
// Windows), and removed when the file is given up.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// How many fresh names a backend tries while the ones it picks are taken.
inline constexpr int kTempNameAttempts = 100;

// Sets the name an interrupt removes; "" for none. A name too long for the
// fixed buffer is not kept (an interrupt then leaves the file behind, and
// the next run leaves it out of the archive by its name).
void SetInterruptPath(std::string_view path);

// The name set, or ""; safe to call from a signal handler.
const char* InterruptPath();

// The temporary file's name, owned: an interrupt removes it while it is
// set, and so does dropping it before Keep. `remove` is the system's call
// for removing a name.
class PendingName {
 public:
  using Remove = void (*)(const char* path);
  explicit PendingName(Remove remove) : remove_(remove) {}
  ~PendingName() {
    if (!kept_ && !path_.empty()) remove_(path_.c_str());
    SetInterruptPath("");
  }
  PendingName(const PendingName&) = delete;
  PendingName& operator=(const PendingName&) = delete;

  // The file has this name now (made or linked by the caller).
  void Set(std::string path) {
    path_ = std::move(path);
    SetInterruptPath(path_);
  }
  // The name was not made after all.
  void Clear() {
    path_.clear();
    SetInterruptPath("");
  }
  // The file was moved into place: its name is no longer the temporary one.
  void Keep() {
    kept_ = true;
    SetInterruptPath("");
  }
  const std::string& path() const { return path_; }
  bool empty() const { return path_.empty(); }

 private:
  Remove remove_;
  std::string path_;
  bool kept_ = false;
};

}  // namespace qv
