// What a transfer job tells the world: its events, its log lines and the cancellation marks it
// looks for.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/data_dirs.h"
#include "platform/private_file.h"
#include "runtime/events.h"
#include "transfer/transfer_internal.h"
#include "transfer/transfer_queue.h"
#include "util/no_destructor.h"

namespace zorvyn::transfer {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogName = "zorvyn-transfer-queue.log";

struct CancelledJobs {
  Mutex mutex;
  std::unordered_set<std::string> ids GUARDED_BY(mutex);
};

CancelledJobs& cancelled_jobs() {
  static util::NoDestructor<CancelledJobs> jobs;  // lives to the end: workers may outlast static teardown
  return *jobs;
}

// One log writer at a time, so the size check, the rotation and the append of one line are not
// interleaved with another job's (two rotations would throw away the older generation).
Mutex& log_mutex() {
  static util::NoDestructor<Mutex> m;
  return *m;
}

uint64_t unix_ms() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace

void emit_transfer_event(std::string_view job_id, std::string_view status, uint8_t progress,
                         std::optional<std::string_view> message,
                         std::optional<std::string_view> result_path) {
  nlohmann::json event = {{"jobId", job_id},
                          {"status", status},
                          {"progress", progress},
                          {"message", nullptr},
                          {"resultPath", nullptr}};
  if (message) event["message"] = *message;
  if (result_path) event["resultPath"] = *result_path;
  try {
    runtime::emit(kTransferEventName, event);
  } catch (...) {
    // An event that cannot be delivered is dropped; the job goes on.
  }
}

fs::path transfer_queue_log_path() { return platform::DataDirs::state_dir() / kLogName; }

void transfer_queue_log(std::string_view message) {
  try {
    const fs::path path = transfer_queue_log_path();
    if (!platform::ensure_private_dir(path.parent_path())) return;
    const std::string line = fmt::format("{} {}\n", unix_ms(), message);
    MutexLock lock(log_mutex());
    std::error_code ec;
    const auto st = fs::symlink_status(path, ec);
    if (!ec && fs::is_regular_file(st) && fs::file_size(path, ec) > kQueueLogRotateBytes && !ec) {
      fs::path older = path;
      older += ".1";
      fs::rename(path, older, ec);
    }
    (void)platform::append_private_file(path, line);
  } catch (...) {
    // The log never fails its caller.
  }
}

Result<void> cancel_transfer_job(std::string_view job_id) {
  {
    CancelledJobs& jobs = cancelled_jobs();
    MutexLock lock(jobs.mutex);
    jobs.ids.emplace(job_id);
  }
  transfer_queue_log(fmt::format("{} cancel requested", job_id));
  return {};
}

bool is_transfer_job_cancelled(std::string_view job_id) {
  CancelledJobs& jobs = cancelled_jobs();
  MutexLock lock(jobs.mutex);
  return jobs.ids.contains(std::string(job_id));
}

// The worker forgets a job's mark when the job ends, whatever its outcome.
void forget_transfer_job_cancel(std::string_view job_id) {
  CancelledJobs& jobs = cancelled_jobs();
  MutexLock lock(jobs.mutex);
  jobs.ids.erase(std::string(job_id));
}

uint8_t transfer_percentage(uint64_t done, uint64_t total) {
  if (total == 0) return 100;
  // done*100 saturates like every other count of a job; the quotient is capped at 100.
  const uint64_t scaled = done > UINT64_MAX / 100 ? UINT64_MAX : done * 100;
  return static_cast<uint8_t>(std::min<uint64_t>(scaled / total, 100));
}

void TransferProgressReporter::report(uint8_t percent) {
  const auto now = std::chrono::steady_clock::now();
  // Emitted under the lock so that reports from several threads still reach the page rising.
  MutexLock lock(mutex_);
  if (percent <= last_) return;
  if (percent < 100 && last_sent_ != std::chrono::steady_clock::time_point{} &&
      now - last_sent_ < kProgressInterval)
    return;
  last_ = percent;
  last_sent_ = now;
  emit_transfer_event(job_id_, "copying", percent, std::nullopt, std::nullopt);
}

void report_transfer_progress(TransferProgressReporter& reporter, uint8_t percent) {
  reporter.report(percent);
}

}  // namespace zorvyn::transfer
