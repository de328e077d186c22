#pragma once
// The elastic pool for work that blocks (file systems, sockets without async I/O, git, database
// drivers, key generation). A job never waits for a free thread while the pool is below its cap:
// an idle thread takes it, or a new thread is started; threads idle for `keep_alive` retire.
// A bounded pool would let a handful of slow SFTP listings starve every other command.
//
// submit() is safe from any thread. A job that throws is caught and logged on standard error
// ("[zorvyn] ..."); jobs are expected to catch their own errors and answer their caller.
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <thread>
#include <vector>

#include "util/mutex.h"

namespace zorvyn::runtime {

// Enough threads for many slow remote operations at once, few enough to stay far below the
// process's thread limit; past it, jobs queue until a thread is free.
inline constexpr std::size_t kDefaultMaxBlockingThreads = 512;
// An idle thread lingers this long so bursts reuse threads instead of creating them per job.
inline constexpr std::chrono::seconds kDefaultBlockingKeepAlive{10};

class BlockingPool final {
 public:
  using Job = std::move_only_function<void()>;

  explicit BlockingPool(std::size_t max_threads = kDefaultMaxBlockingThreads,
                        std::chrono::milliseconds keep_alive = kDefaultBlockingKeepAlive);
  // Runs the jobs already queued, then joins every thread.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void submit(Job job);

  // Runs `job`; an exception escaping it is reported on standard error as "[zorvyn] {what}: {cause}".
  static void run_logging_failure(Job& job, const char* what) noexcept;

  // True on a thread of any BlockingPool (work there may block).
  static bool on_pool_thread();

  std::size_t thread_count() const;
  std::size_t idle_count() const;

 private:
  using Slot = std::list<std::thread>::iterator;
  void worker_main(Slot self) EXCLUDES(mutex_);
  // Joins the threads that have retired (they are past their last use of the pool's state).
  void join_retired() EXCLUDES(mutex_);

  const std::size_t max_threads_;
  const std::chrono::milliseconds keep_alive_;
  mutable Mutex mutex_;
  CondVar work_cv_;
  CondVar done_cv_;
  std::deque<Job> queue_ GUARDED_BY(mutex_);
  std::size_t threads_ GUARDED_BY(mutex_) = 0;  // started and not yet ended
  std::size_t idle_ GUARDED_BY(mutex_) = 0;     // waiting and not yet promised a job
  std::size_t wakeups_ GUARDED_BY(mutex_) = 0;  // idle threads promised a job by submit()
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::list<std::thread> running_ GUARDED_BY(mutex_);    // one slot per started thread
  std::vector<std::thread> retired_ GUARDED_BY(mutex_);  // ended or ending, to be joined
};

}  // namespace zorvyn::runtime
