// The queue and its workers. The queue owns its worker threads; stop_transfer_workers (the
// program's end) cancels the running jobs and waits for the workers. A worker whose index is at
// or above the wanted count idles, so lowering the setting never kills a running job.
#include "transfer/transfer_queue.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "config/config_file.h"
#include "runtime/runtime.h"
#include "transfer/transfer_internal.h"
#include "util/mutex.h"
#include "util/no_destructor.h"

namespace zorvyn::transfer {
namespace {

// How often an idle worker above the wanted count looks at the count again.
constexpr std::chrono::milliseconds kIdleWorkerPoll{120};

struct Queue {
  Mutex mutex;
  CondVar arrived;
  CondVar roster;  // the wanted count changed, or a stop: for idle extra workers
  std::deque<TransferJob> jobs GUARDED_BY(mutex);
  unsigned started GUARDED_BY(mutex) = 0;  // workers started so far, only grows until a stop
  std::vector<std::thread> workers GUARDED_BY(mutex);
  std::vector<std::string> running GUARDED_BY(mutex);  // ids of the jobs being run
  bool stopping GUARDED_BY(mutex) = false;
};

Queue& queue() {
  static util::NoDestructor<Queue> q;  // never torn down: enqueue may be called to the very end
  return *q;
}

std::atomic<unsigned> g_workers_wanted{1};
std::atomic<uint64_t> g_job_counter{1};

void finish(const TransferJob& job, const Result<std::string>& outcome) {
  if (outcome) {
    emit_transfer_event(job.id, "completed", 100, "Transfer completed", *outcome);
    transfer_queue_log(fmt::format("{} completed", job.id));
  } else if (outcome.error().is(ErrorKind::Cancelled)) {
    emit_transfer_event(job.id, "cancelled", 0, "Transfer cancelled", std::nullopt);
    transfer_queue_log(fmt::format("{} cancelled", job.id));
  } else {
    emit_transfer_event(job.id, "error", 0, outcome.error().message, std::nullopt);
    transfer_queue_log(fmt::format("{} failed: {}", job.id, outcome.error().message));
  }
}

void run_one(const TransferJob& job) {
  emit_transfer_event(job.id, "copying", 0, "Transfer started", std::nullopt);
  transfer_queue_log(fmt::format("{} started", job.id));
  if (is_transfer_job_cancelled(job.id)) {
    emit_transfer_event(job.id, "cancelled", 0, "Transfer cancelled", std::nullopt);
    transfer_queue_log(fmt::format("{} cancelled before start", job.id));
  } else {
    Result<std::string> outcome = fail("transfer task panicked: unknown exception");
    try {
      outcome = run_transfer_job(job);
    } catch (...) {
      // One final event per job, also when the engine threw.
      outcome = fail(runtime::panicked_text("transfer", std::current_exception()));
    }
    finish(job, outcome);
  }
  forget_transfer_job_cancel(job.id);
}

unsigned workers_wanted() { return std::max(1u, g_workers_wanted.load(std::memory_order_relaxed)); }

void transfer_worker_main(unsigned index) {
  Queue& q = queue();
  MutexLock lock(q.mutex);
  while (!q.stopping) {
    if (index >= workers_wanted()) {
      q.roster.wait_for(q.mutex, kIdleWorkerPoll,
                        [&]() REQUIRES(q.mutex) { return q.stopping || index < workers_wanted(); });
      continue;
    }
    // Waking now and then lets a worker notice that the wanted count dropped below its index.
    q.arrived.wait_for(q.mutex, kIdleWorkerPoll * 4,
                       [&]() REQUIRES(q.mutex) { return q.stopping || !q.jobs.empty(); });
    if (q.stopping) break;
    // The setting may have dropped while this worker waited: leave the job to a wanted one.
    if (q.jobs.empty() || index >= workers_wanted()) {
      if (!q.jobs.empty()) q.arrived.notify_one();
      continue;
    }
    TransferJob job = std::move(q.jobs.front());
    q.jobs.pop_front();
    q.running.push_back(job.id);
    lock.unlock();
    run_one(job);
    lock.lock();
    std::erase(q.running, job.id);
  }
}

// Starts workers up to `wanted`; a thread that cannot be started is not counted, and a later
// enqueue tries again.
Result<void> ensure_workers(unsigned wanted) {
  Queue& q = queue();
  MutexLock lock(q.mutex);
  if (g_workers_wanted.exchange(wanted, std::memory_order_relaxed) != wanted) q.roster.notify_all();
  std::string last_error;
  while (q.started < wanted) {
    try {
      q.workers.emplace_back(transfer_worker_main, q.started);
      ++q.started;
    } catch (const std::system_error& e) {
      last_error = e.what();
      break;
    }
  }
  if (q.started == 0) return fail("failed to start transfer worker: " + last_error);
  return {};
}

}  // namespace

void stop_transfer_workers() {
  Queue& q = queue();
  std::vector<std::thread> workers;
  std::vector<std::string> running;
  {
    MutexLock lock(q.mutex);
    q.stopping = true;
    q.jobs.clear();  // nobody is left to see them run
    workers = std::move(q.workers);
    q.workers.clear();
    running = q.running;
    q.started = 0;
  }
  q.arrived.notify_all();
  q.roster.notify_all();
  for (const auto& id : running) (void)cancel_transfer_job(id);
  for (auto& t : workers) t.join();
  MutexLock lock(q.mutex);
  q.stopping = false;
}

uint8_t max_parallel_transfer_jobs() {
  auto config = config::load_config();
  if (!config) return 1;
  const unsigned v = config->fileTransferSettings.maxParallelJobTransferQueue;
  if (v == 0) return 1;
  return static_cast<uint8_t>(std::min(v, kMaxTransferWorkers));
}

std::string next_transfer_job_id() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  const uint64_t n = g_job_counter.fetch_add(1, std::memory_order_relaxed);
  return fmt::format("tx-{}-{}", ms < 0 ? 0 : ms, n);
}

Result<std::string> enqueue_transfer_job(TransferJobKind kind) {
  if (auto started = ensure_workers(max_parallel_transfer_jobs()); !started)
    return std::unexpected(started.error());
  TransferJob job{next_transfer_job_id(), std::move(kind)};
  std::string id = job.id;
  // "queued" goes out before any worker can see the job, so the page never sees a job's later
  // status overtaken by its "queued".
  emit_transfer_event(id, "queued", 0, "Queued", std::nullopt);
  transfer_queue_log(fmt::format("{} queued", id));
  Queue& q = queue();
  {
    MutexLock lock(q.mutex);
    q.jobs.push_back(std::move(job));
  }
  q.arrived.notify_one();
  return id;
}

}  // namespace zorvyn::transfer
