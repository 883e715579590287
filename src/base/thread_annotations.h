// Clang's thread-safety annotations, and a mutex that carries them.
//
// Under clang with -Wthread-safety the compiler checks that every field
// marked QV_GUARDED_BY(m) is touched only with `m` held, and that every
// function marked QV_REQUIRES(m) / QV_EXCLUDES(m) is called with `m` held /
// not held. Other compilers see nothing. std::mutex carries no annotations
// in the standard library we build with, hence the small wrapper.
#pragma once

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define QV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QV_THREAD_ANNOTATION(x)
#endif

#define QV_CAPABILITY(x) QV_THREAD_ANNOTATION(capability(x))
#define QV_SCOPED_CAPABILITY QV_THREAD_ANNOTATION(scoped_lockable)
#define QV_GUARDED_BY(x) QV_THREAD_ANNOTATION(guarded_by(x))
#define QV_REQUIRES(...) QV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define QV_EXCLUDES(...) QV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define QV_ACQUIRE(...) QV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define QV_RELEASE(...) QV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

namespace qv {

// A std::mutex the analysis knows as a lock.
class QV_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() QV_ACQUIRE() { mutex_.lock(); }
  void Unlock() QV_RELEASE() { mutex_.unlock(); }

  // Waits on `condition` with this mutex held: released while asleep, held
  // again on return (which may be spurious: callers wait in a loop).
  void Wait(std::condition_variable& condition) QV_REQUIRES(this) {
    std::unique_lock<std::mutex> lock(mutex_, std::adopt_lock);
    condition.wait(lock);
    lock.release();  // still held: it stays the caller's
  }

 private:
  std::mutex mutex_;
};

// Holds a Mutex for a scope; Unlock and Lock let a scope step out of it for
// a while.
class QV_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) QV_ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() QV_RELEASE() {
    if (held_) mutex_.Unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() QV_RELEASE() {
    mutex_.Unlock();
    held_ = false;
  }
  void Lock() QV_ACQUIRE() {
    mutex_.Lock();
    held_ = true;
  }

 private:
  Mutex& mutex_;
  bool held_ = true;
};

}  // namespace qv
