// The helper thread of the fast path. It runs one job at a time, of two
// kinds:
//   - a long compressed entry going kEngineWithCheck (Start, entry_way.h):
//     while the calling thread does
//     nothing but inflate, the helper reads the entry's chunks ahead for
//     it, writes the output it hands over (in order, keeping the Adler-32
//     of what it wrote), and checks the stream's structure between those
//     jobs; at the end it compares its Adler-32 with the one stored after
//     the stream's last block;
//   - a task (StartTask): a function the calling thread hands over whole,
//     such as inflating the next entry into memory while this one is
//     written (the work ahead), or the pieces of kSplitAtFlushPoints.
// Nothing observable depends on the second thread: the bytes, the writes'
// order and the verdict are those of one thread doing it all. The thread
// never allocates; everything it uses is taken on the calling thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "archive/chunk_size.h"
#include "archive/deflate_check.h"
#include "platform/platform.h"

namespace qv {

class InflateHelper {
 public:
  // Output buffers that can be on their way to the file at once.
  static constexpr size_t kSlots = 8;
  static constexpr size_t kSlotSize = kChunkBytes;
  // Input chunks read ahead at most, and their size.
  static constexpr size_t kInputSlots = 4;
  static constexpr size_t kChunkSize = kChunkBytes;

  // Starts the thread that runs `body`. Tests give one that fails, as
  // std::thread does under a process or memory limit.
  using ThreadFactory = std::function<std::thread(std::function<void()> body)>;

  InflateHelper() = default;
  // Stops and joins the thread.
  ~InflateHelper();
  InflateHelper(const InflateHelper&) = delete;
  InflateHelper& operator=(const InflateHelper&) = delete;

  // Hands the helper a job: the deflate data at `offset`, `size` bytes, of
  // an archive that CanReadAt (a zlib stream without its two header bytes);
  // the calling thread's chunks, the `input_size` bytes from `input_offset`
  // on; and `output`, to which whatever Submit hands over is written.
  // `split_minimum` goes to DeflateCheck::Start. The thread and its buffers
  // are made on first use and kept; false when the thread cannot be
  // started, and then no job runs.
  bool Start(InputFile& archive, uint64_t offset, uint64_t size, uint64_t input_offset,
             uint64_t input_size, OutputFile& output, uint64_t split_minimum,
             const ThreadFactory& start_thread = {});

  // Hands the helper `task(context)` to run; false when the thread cannot
  // be started, and then nothing runs. The task must not throw.
  bool StartTask(void (*task)(void*), void* context, const ThreadFactory& start_thread = {});
  // Waits until the task has run; returns at once when none was started.
  void WaitTask();
  // True when no task or job is running (one started may have ended).
  bool Idle() const { return !busy_.load(); }

  // The next input chunk (`*size` bytes), once it has been read; it stays
  // the caller's until the next call. nullptr once there is none left, or
  // it could not be read in full.
  const uint8_t* NextInput(size_t* size);

  // A buffer of kSlotSize bytes to fill, once one is free; nullptr when the
  // check has refused the stream or a write failed, so that nothing would
  // ever free one. Each buffer goes back with Submit before the next is
  // asked for.
  uint8_t* NextBuffer();

  // Queues the buffer from NextBuffer, its first `size` bytes, for writing.
  void Submit(size_t size);

  // True once the check has refused the stream or a write came up short
  // (the thread may still be running).
  bool Failed() const { return failed_.load(); }

  // Waits for the check's verdict and for every buffer submitted to be
  // written: true when the check accepted the stream, the output handed
  // over has the Adler-32 stored after it and every write was complete.
  bool Finish();

  // Asks a running job to stop and waits until it has; safe when idle.
  void Cancel();

 private:
  // Starts the thread and takes the buffers, on first use; false when no
  // thread can be had.
  bool Launch(const ThreadFactory& start_thread);
  // The thread: waits for a job, runs it, and so on until the end.
  void Work();
  // One job: between the pieces of the check, reads ahead and writes what
  // is queued; after the verdict, writes the rest and compares the check
  // value. Its outcome goes to accepted_ and failed_.
  void RunJob();
  // Writes the buffers queued so far, and reads input ahead; with `to_end`,
  // goes on until Finish or Cancel. False once a write came up short.
  bool Drain(bool to_end);
  // Reads input chunks into the free input slots.
  void ReadAhead();
  bool CanReadAhead() const {
    return inputs_read_.load() < inputs_total_ &&
           inputs_read_.load() - inputs_used_.load() < kInputSlots && !input_failed_.load();
  }
  // Waits until `ready()` holds: it polls first, for a short patience
  // (`busy`, the other thread is at work) or a longer one (waiting for the
  // next job), and sleeps only after that. Putting a thread to sleep and
  // waking it costs a system call on each side.
  template <typename Ready>
  void WaitFor(const Ready& ready, bool busy);
  // Wakes the other thread if it sleeps; after every change it may wait for.
  void Wake();
  // Hands the job or task just set up to the thread.
  void HandOver();

  std::thread thread_;
  std::mutex mutex_;  // only for sleeping and waking
  std::condition_variable wake_;
  std::atomic<int> sleepers_{0};

  // The job: its fields are set before has_job_ and read after it.
  InputFile* archive_ = nullptr;
  OutputFile* output_ = nullptr;
  uint64_t offset_ = 0;
  uint64_t size_ = 0;
  uint64_t split_minimum_ = 0;
  std::atomic<bool> has_job_{false};
  std::atomic<bool> quit_{false};
  std::atomic<bool> busy_{false};
  void (*task_)(void*) = nullptr;  // the job is this task, not an entry
  void* task_context_ = nullptr;

  // The queue: slot i % kSlots holds the i-th buffer; sizes_ of a slot is
  // written before submitted_ moves past it.
  std::atomic<size_t> submitted_{0};
  std::atomic<size_t> written_{0};
  std::atomic<bool> all_submitted_{false};
  size_t sizes_[kSlots] = {};

  // The input: chunk i is read into slot i % kInputSlots, and is the calling
  // thread's from when inputs_read_ passes it until inputs_used_ does.
  uint64_t input_offset_ = 0;
  uint64_t input_end_ = 0;
  size_t inputs_total_ = 0;
  std::atomic<size_t> inputs_read_{0};
  std::atomic<size_t> inputs_used_{0};
  std::atomic<bool> input_failed_{false};  // the chunk at inputs_read_ came up short
  bool holding_input_ = false;             // the calling thread's own
  size_t input_sizes_[kInputSlots] = {};
  std::unique_ptr<uint8_t[]> input_slots_;

  std::atomic<bool> cancel_{false};
  std::atomic<bool> failed_{false};
  std::atomic<bool> accepted_{false};
  uint32_t adler_ = 1;  // of the output written so far
  DeflateCheck check_;
  std::unique_ptr<uint8_t[]> slots_;
};

}  // namespace qv
