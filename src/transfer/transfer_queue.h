#pragma once
// The transfer queue: copies that run in the background on 1 to 16 plain worker threads (never on
// the async runtime), reported to the page as "transfer-queue-event"s and to a queue log in the
// state folder, and cancellable by id.
//
// Every function here is safe from any thread. The enqueue never waits for a job: it announces
// the job as "queued" first (so the page never sees a job's later status before its "queued"),
// then hands it to the workers. Each job ends with exactly one final event: "completed",
// "cancelled" or "error".
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "util/mutex.h"
#include "util/result.h"

namespace zorvyn::transfer {

// The job kinds, with their arguments exactly as the page sent them (checked when the job runs).
struct LocalCopy {
  std::string source_path, destination_dir;
  std::optional<std::string> dest_name;
};
struct SftpDownload {
  std::string sftp_id, remote_path, local_dest_dir;
  std::optional<std::string> dest_name;
};
struct SftpUpload {
  std::string sftp_id, local_path, remote_dest_dir;
  std::optional<std::string> dest_name;
};
// The S3 key pair lives only here, to build the job's client: never in an event, log line or id.
struct S3Download {
  std::string endpoint, region, access_key, secret_key, bucket, remote_path, local_dest;
};
struct S3Upload {
  std::string endpoint, region, access_key, secret_key, bucket, local_path, remote_dest_dir;
  std::optional<std::string> dest_name;
};
using TransferJobKind = std::variant<LocalCopy, SftpDownload, SftpUpload, S3Download, S3Upload>;

struct TransferJob {
  std::string id;
  TransferJobKind kind;
};

inline constexpr std::string_view kTransferEventName = "transfer-queue-event";
// The error text of a job that stopped on a cancellation request.
inline constexpr std::string_view kCancelled = "CANCELLED";
inline Error cancellation() { return Error{std::string(kCancelled), ErrorKind::Cancelled}; }
inline constexpr unsigned kMaxTransferWorkers = 16;
// The queue log moves to "<name>.1" once it is larger than this.
inline constexpr uint64_t kQueueLogRotateBytes = 5u << 20;
// A running job reports its percentage at most this often (the final 100 always goes out), so a
// fast copy never floods the page.
inline constexpr std::chrono::milliseconds kProgressInterval{100};

// `maxParallelJobTransferQueue` of the configuration, 0 as 1 and above 16 as 16; 1 when the
// configuration cannot be loaded. Read anew at every call.
uint8_t max_parallel_transfer_jobs();

// "tx-{unix ms}-{n}", n counting from 1 per process.
std::string next_transfer_job_id();

// Announces, queues and answers the new job's id; starts workers up to the configured count.
// Fails with "failed to start transfer worker: {}" only when no worker could ever be started.
Result<std::string> enqueue_transfer_job(TransferJobKind kind);

// Marks `job_id` cancelled (any text is accepted) and logs "{id} cancel requested". A queued job
// is dropped when a worker takes it; a running one stops at its next chunk.
Result<void> cancel_transfer_job(std::string_view job_id);
bool is_transfer_job_cancelled(std::string_view job_id);

// At the program's end: drops the queued jobs, cancels the running ones and waits for every
// worker. A later enqueue starts workers again.
void stop_transfer_workers();

// Emits one "transfer-queue-event" (jobId, status, progress, message, resultPath).
void emit_transfer_event(std::string_view job_id, std::string_view status, uint8_t progress,
                         std::optional<std::string_view> message,
                         std::optional<std::string_view> result_path);

// The queue log: "zorvyn-transfer-queue.log" in the state folder, private to the user.
std::filesystem::path transfer_queue_log_path();
// Appends "{unix ms} {message}\n"; never fails (a lost line changes nothing else).
void transfer_queue_log(std::string_view message);

// Percentage of a job: 100 for a total of 0, else done*100/total rounded down, at most 100.
uint8_t transfer_percentage(uint64_t done, uint64_t total);

// One job's progress: rising percentages only, at most one per kProgressInterval except 100.
// Engines may report from helper threads (parallel S3 parts), so it locks.
class TransferProgressReporter final {
 public:
  explicit TransferProgressReporter(std::string job_id) : job_id_(std::move(job_id)) {}
  TransferProgressReporter(const TransferProgressReporter&) = delete;
  TransferProgressReporter& operator=(const TransferProgressReporter&) = delete;

  const std::string& job_id() const { return job_id_; }
  void report(uint8_t percent);
  bool cancelled() const { return is_transfer_job_cancelled(job_id_); }

 private:
  const std::string job_id_;
  Mutex mutex_;
  uint8_t last_ GUARDED_BY(mutex_) = 0;
  std::chrono::steady_clock::time_point last_sent_ GUARDED_BY(mutex_){};
};

void report_transfer_progress(TransferProgressReporter& reporter, uint8_t percent);

}  // namespace zorvyn::transfer
