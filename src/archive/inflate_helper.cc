#include "archive/inflate_helper.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "archive/isal_engine.h"
#include "platform/processor.h"

namespace qv {
namespace {

// A wait first polls with the processor's pause hint: the other thread
// usually makes it end within microseconds.
constexpr auto kPauseTime = std::chrono::microseconds(20);
// Then it polls giving the core away each time, so that on a busy machine
// the thread it waits for can run, and sleeps after a short patience:
// sleeping and waking cost a system call on each side (a few microseconds),
// spinning on a shared machine costs a core someone else could use. Within
// a job the patience covers a hand-off and the step from one entry to the
// next; a longer wait (the calling thread writes a long stored entry, or
// the run has ended) sleeps. The helper's wait for its next job is shorter:
// between batches of work ahead the calling thread mostly creates and
// writes files, often for longer than that (on an archive of 50,000 small
// files, polling for 200 microseconds there took a quarter of the run's
// user time and gained nothing). Much shorter, and the helper would sleep
// at every batch, each needing a system call and a switch to wake it:
// slower where the two threads share one core.
constexpr auto kBusyPatience = std::chrono::microseconds(200);
constexpr auto kIdlePatience = std::chrono::microseconds(50);

}  // namespace

InflateHelper::~InflateHelper() {
  if (!thread_.joinable()) return;
  cancel_ = true;
  quit_ = true;
  Wake();
  thread_.join();
}

template <typename Ready>
void InflateHelper::WaitFor(const Ready& ready, bool busy) {
  if (ready()) return;
  const auto start = std::chrono::steady_clock::now();
  const auto pause_until = start + kPauseTime;
  const auto until = start + (busy ? kBusyPatience : kIdlePatience);
  for (auto now = start; now < until; now = std::chrono::steady_clock::now()) {
    for (int i = 0; i < 64; ++i) {
      if (ready()) return;
      PauseProcessor();
    }
    if (now >= pause_until) {
      std::this_thread::yield();
      if (ready()) return;
    }
  }
  // A thread that changes what `ready` reads and then sees no sleeper has
  // made its change before the sleeper's count, so `ready` sees it here.
  std::unique_lock<std::mutex> lock(mutex_);
  sleepers_.fetch_add(1);
  wake_.wait(lock, ready);
  sleepers_.fetch_sub(1);
}

void InflateHelper::Wake() {
  if (sleepers_.load() == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  wake_.notify_all();
}

// Gives the job or task set up by the caller to the thread; what it set
// before is visible to the thread once it sees `has_job_`.
void InflateHelper::HandOver() {
  cancel_ = false;
  busy_ = true;
  has_job_ = true;
  Wake();
}

bool InflateHelper::Launch(const ThreadFactory& start_thread) {
  if (thread_.joinable()) return true;
  // The helper is a way to be faster, never a condition: where no thread
  // can be had, the caller does the work alone.
  try {
    std::function<void()> body = [this] { Work(); };
    thread_ = start_thread ? start_thread(std::move(body)) : std::thread(std::move(body));
  } catch (const std::system_error&) {
    return false;
  }
  return thread_.joinable();
}

bool InflateHelper::StartTask(void (*task)(void*), void* context,
                              const ThreadFactory& start_thread) {
  if (!Launch(start_thread)) return false;
  task_ = task;
  task_context_ = context;
  HandOver();
  return true;
}

void InflateHelper::WaitTask() { WaitFor([&] { return !busy_.load(); }, /*busy=*/true); }

bool InflateHelper::Start(InputFile& archive, uint64_t offset, uint64_t size, uint64_t input_offset,
                          uint64_t input_size, OutputFile& output, uint64_t split_minimum,
                          const ThreadFactory& start_thread) {
  if (!slots_) slots_.reset(new uint8_t[kSlots * kSlotSize]);
  if (!input_slots_) input_slots_.reset(new uint8_t[kInputSlots * kChunkSize]);
  if (!Launch(start_thread)) return false;
  // The thread never allocates: whatever the check reads with is taken
  // here, where running out of memory is reported as anywhere else.
  check_.Prepare(size, split_minimum);
  task_ = nullptr;
  archive_ = &archive;
  output_ = &output;
  offset_ = offset;
  size_ = size;
  split_minimum_ = split_minimum;
  input_offset_ = input_offset;
  input_end_ = input_offset + input_size;
  inputs_total_ = static_cast<size_t>((input_size + kChunkSize - 1) / kChunkSize);
  inputs_read_ = 0;
  inputs_used_ = 0;
  input_failed_ = false;
  holding_input_ = false;
  submitted_ = 0;
  written_ = 0;
  all_submitted_ = false;
  accepted_ = false;
  failed_ = false;
  HandOver();
  return true;
}

uint8_t* InflateHelper::NextBuffer() {
  const size_t next = submitted_.load();
  WaitFor([&] { return next - written_.load() < kSlots || failed_.load(); }, /*busy=*/true);
  if (failed_) return nullptr;
  return slots_.get() + (next % kSlots) * kSlotSize;
}

const uint8_t* InflateHelper::NextInput(size_t* size) {
  if (holding_input_) {
    holding_input_ = false;
    inputs_used_ = inputs_used_.load() + 1;
    Wake();
  }
  const size_t next = inputs_used_.load();
  if (next == inputs_total_) return nullptr;
  WaitFor([&] { return inputs_read_.load() > next || input_failed_.load() || failed_.load(); },
          /*busy=*/true);
  if (inputs_read_.load() <= next) return nullptr;
  holding_input_ = true;
  *size = input_sizes_[next % kInputSlots];
  return input_slots_.get() + (next % kInputSlots) * kChunkSize;
}

void InflateHelper::ReadAhead() {
  while (CanReadAhead()) {
    const size_t next = inputs_read_.load();
    const uint64_t at = input_offset_ + uint64_t{next} * kChunkSize;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunkSize, input_end_ - at));
    uint8_t* to = input_slots_.get() + (next % kInputSlots) * kChunkSize;
    if (archive_->ReadAt(to, want, at) != want) {
      input_failed_ = true;
      Wake();
      return;
    }
    input_sizes_[next % kInputSlots] = want;
    inputs_read_ = next + 1;
    Wake();
  }
}

void InflateHelper::Submit(size_t size) {
  const size_t next = submitted_.load();
  sizes_[next % kSlots] = size;
  submitted_ = next + 1;
  Wake();
}

bool InflateHelper::Finish() {
  all_submitted_ = true;
  Wake();
  WaitFor([&] { return !busy_.load(); }, /*busy=*/true);
  return accepted_ && !failed_;
}

void InflateHelper::Cancel() {
  cancel_ = true;
  Wake();
  WaitFor([&] { return !busy_.load(); }, /*busy=*/true);
}

bool InflateHelper::Drain(bool to_end) {
  for (;;) {
    if (to_end) {
      WaitFor(
          [&] {
            return written_.load() < submitted_.load() || all_submitted_.load() || cancel_.load() ||
                   CanReadAhead();
          },
          /*busy=*/true);
    }
    if (cancel_) return true;
    ReadAhead();
    const size_t next = written_.load();
    if (next == submitted_.load()) {
      if (!to_end || all_submitted_) return true;
      continue;
    }
    // The buffer is this thread's until written_ moves past it.
    const size_t slot = next % kSlots;
    const size_t size = sizes_[slot];
    const uint8_t* data = slots_.get() + slot * kSlotSize;
    adler_ = IsalEngine::Adler32(adler_, data, size);
    const bool complete = output_->Write(data, size) == size;
    written_ = next + 1;
    Wake();
    if (!complete) return false;
  }
}

void InflateHelper::Work() {
  for (;;) {
    WaitFor([&] { return has_job_.load() || quit_.load(); }, /*busy=*/false);
    if (quit_) return;
    has_job_ = false;
    if (task_ != nullptr) {
      task_(task_context_);
    } else {
      RunJob();
    }
    busy_ = false;
    Wake();
  }
}

void InflateHelper::RunJob() {
  adler_ = 1;
  // Writes wait for no verdict: a stream refused later is taken back by the
  // calling thread. Before each piece of the check, the chunks the calling
  // thread will want are read and whatever it has handed over is written.
  bool writes_ok = true;
  check_.Start(size_, split_minimum_);
  DeflateCheck::Piece piece;
  for (;;) {
    if (cancel_) break;
    if (writes_ok && !Drain(false)) {
      writes_ok = false;
      failed_ = true;
      Wake();
    }
    if (!check_.Wants(&piece)) break;
    check_.Loaded(archive_->ReadAt(piece.to, piece.size, offset_ + piece.offset));
  }
  bool accepted = !cancel_ && check_.state() == DeflateCheck::State::kAccepted;
  if (accepted && writes_ok) writes_ok = Drain(true);
  // The stream's Adler-32 follows its last block, at the next whole byte,
  // and has to lie within the entry's data.
  if (accepted && writes_ok && !cancel_) {
    const uint64_t at = (check_.end() + 7) / 8;
    uint8_t stored[4];
    accepted = at + 4 <= size_ && archive_->ReadAt(stored, 4, offset_ + at) == 4 &&
               (uint32_t{stored[0]} << 24 | uint32_t{stored[1]} << 16 | uint32_t{stored[2]} << 8 |
                uint32_t{stored[3]}) == adler_;
  }
  if (!accepted || !writes_ok) failed_ = true;
  accepted_ = accepted;
}

}  // namespace qv
