// Runs the deflate structure check of one entry on a second thread, reading
// the entry's data from the archive on its own, while the calling thread
// inflates the same data. Only the verdict crosses between the threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "archive/deflate_check.h"
#include "platform/platform.h"

namespace qv {

class ParallelCheck {
 public:
  ParallelCheck() = default;
  // Stops and joins the thread.
  ~ParallelCheck();
  ParallelCheck(const ParallelCheck&) = delete;
  ParallelCheck& operator=(const ParallelCheck&) = delete;

  // Starts checking the raw deflate data at `offset`, `size` bytes, of an
  // archive that CanReadAt. The thread is made on first use and kept.
  void Start(InputFile& archive, uint64_t offset, uint64_t size);

  // True once the check has refused the stream (it may still be running).
  bool Rejected() const { return rejected_.load(std::memory_order_relaxed); }

  // Waits for the check to end and gives its verdict: kAccepted, or
  // kRejected (also for data that could not be read).
  DeflateCheck::State Finish();

  // Asks a running check to stop and waits until it has; safe when idle.
  void Cancel();

 private:
  void Work();

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  // Guarded by mutex_.
  bool has_job_ = false;
  bool busy_ = false;
  bool quit_ = false;
  InputFile* archive_ = nullptr;
  uint64_t offset_ = 0;
  uint64_t size_ = 0;
  DeflateCheck::State verdict_ = DeflateCheck::State::kRejected;

  std::atomic<bool> cancel_{false};
  std::atomic<bool> rejected_{false};
  DeflateCheck check_;
  std::unique_ptr<uint8_t[]> chunk_;
};

}  // namespace qv
