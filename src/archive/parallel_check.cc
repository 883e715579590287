/*
 * Start and the worker thread meet through mutex_. Start stores the job and sets has_job_ and
 * busy_, then wakes Work. Work reads the entry in 64 KiB chunks, feeds them to check_, stores the
 * verdict and clears busy_. Finish and Cancel wait for busy_ to drop. The thread is made by the
 * first Start and joined only by the destructor.
 */
#include "archive/parallel_check.h"

#include <algorithm>

namespace qv {
namespace {

constexpr size_t kChunk = 65536;

}  // namespace

ParallelCheck::~ParallelCheck() {
  // No Start ever ran, so there is no thread to stop.
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
    // Setting cancel_ as well makes a running check stop at its next chunk, so the join does not
    // wait for the whole entry.
    cancel_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void ParallelCheck::Start(InputFile& archive, uint64_t offset, uint64_t size) {
  if (!thread_.joinable()) {
    chunk_.reset(new uint8_t[kChunk]);
    thread_ = std::thread([this] { Work(); });
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    archive_ = &archive;
    offset_ = offset;
    size_ = size;
    has_job_ = true;
    busy_ = true;
    cancel_ = false;
    // Both flags are reset per job, so Rejected and the chunk loop do not carry over the previous
    // entry's state.
    rejected_ = false;
  }
  wake_.notify_all();
}

DeflateCheck::State ParallelCheck::Finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait(lock, [this] { return !busy_; });
  return verdict_;
}

void ParallelCheck::Cancel() {
  cancel_ = true;
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait(lock, [this] { return !busy_; });
}

void ParallelCheck::Work() {
  for (;;) {
    InputFile* archive;
    uint64_t offset, size;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return has_job_ || quit_; });
      if (quit_) return;
      has_job_ = false;
      archive = archive_;
      offset = offset_;
      size = size_;
    }
    check_.Reset();
    DeflateCheck::State state = DeflateCheck::State::kNeedInput;
    uint64_t done = 0;
    // Cancellation is only seen between chunks; a cancelled job leaves the loop with kNeedInput,
    // which is published as kRejected.
    while (state == DeflateCheck::State::kNeedInput && !cancel_.load(std::memory_order_relaxed)) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, size - done));
      if (archive->ReadAt(chunk_.get(), want, offset + done) != want) {
        state = DeflateCheck::State::kRejected;
        break;
      }
      done += want;
      // The last flag is set on the chunk that reaches size: for 150000 bytes the reads are 65536,
      // 65536 and 18928, and only the third is marked last.
      state = check_.Feed(chunk_.get(), want, done == size);
    }
    if (state != DeflateCheck::State::kAccepted) rejected_ = true;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      verdict_ = state == DeflateCheck::State::kAccepted ? state : DeflateCheck::State::kRejected;
      busy_ = false;
    }
    wake_.notify_all();
  }
}

}  // namespace qv
