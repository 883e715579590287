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
#include "pack/piece_encoder.h"
#include "pack/entry_names.h"
#include "pack/pack_error.h"

namespace qv {
namespace {

constexpr uint64_t kSizeLimit = std::numeric_limits<uint32_t>::max();

// One piece of one file: the work of one job.
struct PieceJob {
  size_t input = 0;     // index into the inputs
  uint64_t offset = 0;  // of the piece in its file
  size_t length = 0;
  bool last = false;    // the file's last piece
  bool compress = false;
};

// What a job gives the writer.
struct PieceResult {
  // The compressed piece, or the piece's own bytes for a stored file and
  // for a one-piece file that compressing does not make smaller.
  std::string data;
  bool compressed = false;
  uint32_t adler = 1;  // of the piece's bytes
  std::exception_ptr error;
};

// Reads exactly the piece's bytes; the last piece also checks that the file
// ends there.
std::string ReadPiece(const PackFiles& files, const PackInput& input, const PieceJob& job) {
  SourceFile source(files, input.path);
  if (job.offset > 0) source.SeekTo(job.offset);
  std::string bytes(job.length, '\0');
  uint8_t* data = reinterpret_cast<uint8_t*>(bytes.data());
  if (source.Read(data, job.length) != job.length) ThrowChangedSize(input.path);
  uint8_t extra;
  if (job.last && source.Read(&extra, 1) != 0) ThrowChangedSize(input.path);
  return bytes;
}

PieceResult RunJob(const PackFiles& files, const PackInput& input, const PieceJob& job,
                   std::unique_ptr<PieceEncoder>& encoder, int level) {
  PieceResult result;
  try {
    std::string bytes = ReadPiece(files, input, job);
    if (!job.compress) {
      result.data = std::move(bytes);
      return result;
    }
    const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
    result.adler = UpdateAdler32(1, data, bytes.size());
    if (!encoder) encoder = std::make_unique<PieceEncoder>(level);
    // A piece that alone takes the file's size less the zlib header and
    // trailer can never belong to a stream shorter than the file.
    const size_t limit = static_cast<size_t>(input.size - kZlibOverhead);
    result.compressed = encoder->Encode(data, bytes.size(), job.last, limit, result.data);
    if (!result.compressed) result.data = job.offset == 0 && job.last ? std::move(bytes) : "";
  } catch (...) {
    result.error = std::current_exception();
  }
  return result;
}

// Reads and compresses the jobs in order, at most `window` ahead of the
// writer, on `threads` workers; with no workers Take does the job itself on
// the writer's thread. The window is wide (16 pieces a worker, at most
// 1 MiB each): with a narrow one, a worker that finished the small jobs
// behind a slow piece sat idle until the writer took that piece.
class PiecePool {
 public:
  PiecePool(const PackFiles& files, const std::vector<PackInput>& inputs,
            const std::vector<PieceJob>& jobs, int level, int threads)
      : files_(files),
        inputs_(inputs),
        jobs_(jobs),
        level_(level),
        window_(16 * static_cast<size_t>(threads)),
        results_(jobs_.size()),
        done_(jobs_.size(), false) {
    if (threads < 2 || jobs_.size() < 2) return;
    for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
  }

  ~PiecePool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_workers_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

  // The result of job `job`; jobs are taken in order.
  PieceResult Take(size_t job) {
    if (workers_.empty()) return RunJob(files_, inputs_[jobs_[job].input], jobs_[job], encoder_, level_);
    std::unique_lock<std::mutex> lock(mutex_);
    job_done_.wait(lock, [&] { return done_[job]; });
    PieceResult result = std::move(results_[job]);
    taken_ = job + 1;
    lock.unlock();
    wake_workers_.notify_all();
    return result;
  }

 private:
  void Work() {
    std::unique_ptr<PieceEncoder> encoder;
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      wake_workers_.wait(lock, [&] {
        return stop_ || next_ >= jobs_.size() || next_ < taken_ + window_;
      });
      if (stop_ || next_ >= jobs_.size()) return;
      const size_t job = next_++;
      lock.unlock();
      PieceResult result = RunJob(files_, inputs_[jobs_[job].input], jobs_[job], encoder, level_);
      lock.lock();
      results_[job] = std::move(result);
      done_[job] = true;
      job_done_.notify_all();
    }
  }

  const PackFiles& files_;
  const std::vector<PackInput>& inputs_;
  const std::vector<PieceJob>& jobs_;
  const int level_;
  const size_t window_;
  std::unique_ptr<PieceEncoder> encoder_;  // the writer's own, without workers
  std::mutex mutex_;
  std::condition_variable wake_workers_;
  std::condition_variable job_done_;
  std::vector<PieceResult> results_;
  std::vector<bool> done_;
  size_t next_ = 0;   // next job a worker claims
  size_t taken_ = 0;  // jobs the writer has taken
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

bool MustStore(const PackInput& input, const PackSettings& settings) {
  // A stream holds at least its header, one byte of deflate and its trailer.
  if (settings.level == 0 || input.size <= kZlibOverhead) return true;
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
  if (settings.level < 0 || settings.level > kMaxLevel) {
    throw PackError("compression level " + std::to_string(settings.level) + " is not 0 to " +
                    std::to_string(kMaxLevel));
  }
  uint64_t directory_size = 0;
  uint64_t total_input = 0;
  std::vector<PieceJob> jobs;
  std::vector<size_t> first_job(inputs.size() + 1);
  for (size_t i = 0; i < inputs.size(); ++i) {
    directory_size += RecordSizeFor(inputs[i].name);
    total_input += inputs[i].size;
    first_job[i] = jobs.size();
    const bool compress = !MustStore(inputs[i], settings);
    for (uint64_t offset = 0; offset < inputs[i].size; offset += kPieceSize) {
      const uint64_t left = inputs[i].size - offset;
      const size_t length = left < kPieceSize ? static_cast<size_t>(left) : kPieceSize;
      jobs.push_back({i, offset, length, left == length, compress});
    }
  }
  first_job[inputs.size()] = jobs.size();

  ArchiveOutputFile out(platform, archive_path, settings.force, settings.guard);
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
  PiecePool pool(platform.files, inputs, jobs, settings.level, settings.threads);
  const std::string zlib_header = settings.level > 0 ? ZlibHeader(settings.level) : "";
  for (size_t i = 0; i < inputs.size(); ++i) {
    const PackInput& input = inputs[i];
    const uint64_t offset = out.position();
    const size_t pieces = first_job[i + 1] - first_job[i];
    const bool compress = pieces > 0 && jobs[first_job[i]].compress;
    bool compressed = compress;
    bool copy_again = false;  // stored after pieces were written compressed
    uint32_t adler = 1;
    if (compress) out.Write(zlib_header.data(), zlib_header.size());
    for (size_t job = first_job[i]; job < first_job[i + 1]; ++job) {
      PieceResult result = pool.Take(job);
      if (result.error) std::rethrow_exception(result.error);
      report(jobs[job].length);
      if (!compressed) {
        if (!copy_again) out.Write(result.data.data(), result.data.size());
        continue;
      }
      const uint64_t written = out.position() - offset;
      if (!result.compressed || written + result.data.size() + 4 >= input.size) {
        // Not smaller after all: stored over what was written, which is shorter.
        compressed = false;
        out.Seek(offset);
        copy_again = pieces > 1 || result.compressed;
        if (!copy_again) out.Write(result.data.data(), result.data.size());
        continue;
      }
      out.Write(result.data.data(), result.data.size());
      adler = CombineAdler32(adler, result.adler, jobs[job].length);
    }
    if (compressed) {
      const std::string trailer = ZlibTrailer(adler);
      out.Write(trailer.data(), trailer.size());
    }
    if (copy_again) {
      SourceFile source(platform.files, input.path);
      CopyFile(source, input.size, write);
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

  const uint64_t archive_size = out.WriteHead(directory_size, records);
  out.Commit(archive_size);

  summary.entries = inputs.size();
  summary.unpacked_bytes = total_input;
  summary.archive_size = archive_size;
  return summary;
}

}  // namespace qv
