#include "pack/archive_packer.h"

#include <condition_variable>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "archive/archive_format.h"
#include "archive/archive_writer.h"
#include "pack/archive_output_file.h"
#include "pack/entry_compression.h"
#include "pack/entry_names.h"
#include "pack/pack_error.h"

namespace qv {
namespace {

constexpr uint64_t kSizeLimit = std::numeric_limits<uint32_t>::max();

// A file compressed in memory ahead of the writer.
struct Compressed {
  bool smaller = false;  // false: store the file
  std::string data;      // the zlib stream when `smaller`
  std::exception_ptr error;
};

Compressed CompressInMemory(const PackFiles& files, const PackInput& input,
                            FileDeflater& deflater) {
  Compressed result;
  try {
    SourceFile source(files, input.path);
    std::string data;
    const DeflateOutcome outcome = deflater.Deflate(
        source, input.size,
        [&data](const uint8_t* bytes, size_t size) {
          data.append(reinterpret_cast<const char*>(bytes), size);
        });
    result.smaller = outcome == DeflateOutcome::kCompressed;
    if (result.smaller) result.data = std::move(data);
  } catch (...) {
    result.error = std::current_exception();
  }
  return result;
}

// Compresses the in-memory jobs in order, at most `window` ahead of the
// writer, on `threads` workers; with no workers Take compresses itself with
// the writer's own `deflater`.
class CompressionPool {
 public:
  CompressionPool(const PackFiles& files, const std::vector<PackInput>& inputs,
                  std::vector<size_t> jobs, int level, int threads, FileDeflater& deflater)
      : files_(files),
        inputs_(inputs),
        jobs_(std::move(jobs)),
        level_(level),
        deflater_(deflater),
        window_(4 * static_cast<size_t>(threads)),
        results_(jobs_.size()),
        done_(jobs_.size(), false) {
    if (threads < 2 || jobs_.size() < 2) return;
    for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
  }

  ~CompressionPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_workers_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

  // The result of job `job`; jobs are taken in order.
  Compressed Take(size_t job) {
    if (workers_.empty()) return CompressInMemory(files_, inputs_[jobs_[job]], deflater_);
    std::unique_lock<std::mutex> lock(mutex_);
    job_done_.wait(lock, [&] { return done_[job]; });
    Compressed result = std::move(results_[job]);
    taken_ = job + 1;
    lock.unlock();
    wake_workers_.notify_all();
    return result;
  }

 private:
  void Work() {
    std::unique_ptr<FileDeflater> deflater;
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      wake_workers_.wait(lock, [&] {
        return stop_ || next_ >= jobs_.size() || next_ < taken_ + window_;
      });
      if (stop_ || next_ >= jobs_.size()) return;
      const size_t job = next_++;
      lock.unlock();
      Compressed result;
      try {
        if (!deflater) deflater = std::make_unique<FileDeflater>(level_);
        result = CompressInMemory(files_, inputs_[jobs_[job]], *deflater);
      } catch (...) {
        result.error = std::current_exception();
      }
      lock.lock();
      results_[job] = std::move(result);
      done_[job] = true;
      job_done_.notify_all();
    }
  }

  const PackFiles& files_;
  const std::vector<PackInput>& inputs_;
  const std::vector<size_t> jobs_;  // indices into inputs_
  const int level_;
  FileDeflater& deflater_;
  const size_t window_;
  std::mutex mutex_;
  std::condition_variable wake_workers_;
  std::condition_variable job_done_;
  std::vector<Compressed> results_;
  std::vector<bool> done_;
  size_t next_ = 0;   // next job a worker claims
  size_t taken_ = 0;  // jobs the writer has taken
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

bool MustStore(const PackInput& input, const PackSettings& settings) {
  if (settings.level == 0 || input.size == 0) return true;
  return SelectedByMasks(input.name, settings.store_patterns);
}

}  // namespace

void CheckSizeLimits(const std::vector<PackInput>& inputs) {
  uint64_t total = kHeaderSize;
  for (const PackInput& input : inputs) {
    if (input.size > kSizeLimit) {
      throw PackError(Quoted(input.path) + " is " + std::to_string(input.size) +
                      " bytes; an entry must be smaller than 4 GiB");
    }
    total += RecordSizeFor(input.name) + input.size;
  }
  if (total > kSizeLimit) {
    throw PackError("the archive could be " + std::to_string(total) +
                    " bytes, past the 4 GiB limit of the format; pack fewer files");
  }
}

PackSummary PackArchive(const PackPlatform& platform, const std::vector<PackInput>& inputs,
                        const std::string& archive_path, const PackSettings& settings) {
  CheckSizeLimits(inputs);
  uint64_t directory_size = 0;
  uint64_t total_input = 0;
  std::vector<bool> store(inputs.size());
  std::vector<size_t> jobs;
  for (size_t i = 0; i < inputs.size(); ++i) {
    directory_size += RecordSizeFor(inputs[i].name);
    total_input += inputs[i].size;
    store[i] = MustStore(inputs[i], settings);
    if (!store[i] && inputs[i].size <= settings.in_memory_limit) jobs.push_back(i);
  }

  ArchiveOutputFile out(platform, archive_path, settings.force);
  uint64_t done_input = 0;
  auto report = [&](size_t bytes) {
    done_input += bytes;
    if (settings.progress) settings.progress(done_input, total_input);
  };
  const ByteSink write = [&out](const uint8_t* bytes, size_t size) { out.Write(bytes, size); };

  const uint64_t data_start = kHeaderSize + directory_size;
  out.Seek(data_start);
  std::vector<DirectoryEntry> records(inputs.size());
  PackSummary summary;
  FileDeflater deflater(settings.level);
  CompressionPool pool(platform.files, inputs, jobs, settings.level, settings.threads, deflater);
  size_t next_job = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const PackInput& input = inputs[i];
    const uint64_t offset = out.position();
    bool compressed = false;
    bool stored_after_streaming = false;
    if (next_job < jobs.size() && jobs[next_job] == i) {
      Compressed result = pool.Take(next_job++);
      if (result.error) std::rethrow_exception(result.error);
      if (result.smaller) {
        out.Write(result.data.data(), result.data.size());
        compressed = true;
        report(input.size);
      }
    } else if (!store[i]) {
      SourceFile source(platform.files, input.path);
      const DeflateOutcome outcome = deflater.Deflate(source, input.size, write, report);
      compressed = outcome == DeflateOutcome::kCompressed;
      if (!compressed) {
        // Stored after all: copied over the partial stream, which is shorter.
        // Its bytes were already counted as done.
        out.Seek(offset);
        CopyFile(source, input.size, write);
        stored_after_streaming = true;
      }
    }
    if (!compressed && !stored_after_streaming) {
      SourceFile source(platform.files, input.path);
      CopyFile(source, input.size, write, report);
    }
    const uint64_t packed = out.position() - offset;
    DirectoryEntry& record = records[i];
    record.record_size = RecordSizeFor(input.name);
    record.unpacked_size = static_cast<uint32_t>(input.size);
    record.packed_size = static_cast<uint32_t>(packed);
    record.data_offset = static_cast<uint32_t>(offset);
    record.name = input.name;
    summary.compressed_entries += compressed ? 1 : 0;
  }

  const uint64_t archive_size = out.position();
  ArchiveHeader header;
  header.magic = kArchiveMagic;
  header.archive_size = static_cast<uint32_t>(archive_size);
  header.directory_size = static_cast<uint32_t>(directory_size);
  header.entry_count = static_cast<uint32_t>(inputs.size());
  std::string head = EncodeHeader(header);
  for (const DirectoryEntry& record : records) head += EncodeRecord(record);
  out.Seek(0);
  out.Write(head.data(), head.size());
  out.Commit(archive_size);

  summary.entries = inputs.size();
  summary.unpacked_bytes = total_input;
  summary.archive_size = archive_size;
  return summary;
}

}  // namespace qv
