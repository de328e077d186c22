#include "runtime/blocking_pool.h"
#include "util/join_thread.h"
#include "util/log.h"

#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

namespace zorvyn::runtime {
namespace {

thread_local bool t_on_pool_thread = false;

}  // namespace

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : max_threads_(max_threads == 0 ? 1 : max_threads), keep_alive_(keep_alive) {}

BlockingPool::~BlockingPool() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    work_cv_.notify_all();
    while (threads_ != 0) done_cv_.wait(mutex_);
  }
  join_retired();
}

void BlockingPool::join_retired() {
  std::vector<std::thread> done;
  {
    MutexLock lock(mutex_);
    done.swap(retired_);
  }
  // A retired thread's own late work (a thread-local's destructor) may submit: it cannot join itself.
  for (auto& t : done) util::join_unless_self(t);
}

bool BlockingPool::on_pool_thread() { return t_on_pool_thread; }

void BlockingPool::run_logging_failure(Job& job, const char* what) noexcept {
  try {
    job();
  } catch (const std::exception& e) {
    util::log("zorvyn", "{}: {}", what, e.what());
  } catch (...) {
    util::log("zorvyn", "{}: unknown exception", what);
  }
}

std::size_t BlockingPool::thread_count() const {
  MutexLock lock(mutex_);
  return threads_;
}

std::size_t BlockingPool::idle_count() const {
  MutexLock lock(mutex_);
  return idle_;
}

void BlockingPool::submit(Job job) {
  std::vector<std::thread> done;
  bool wake = false;
  {
    MutexLock lock(mutex_);
    done.swap(retired_);  // joined below, outside the lock: one lock per submit on the hot path
    queue_.push_back(std::move(job));
    if (idle_ > 0) {
      // Promise the job to one idle thread so a burst of submits starts threads for the rest.
      --idle_;
      ++wakeups_;
      wake = true;
    } else if (threads_ < max_threads_) {  // else a busy thread takes it when done
      // Started under the lock, so the thread finds its slot filled before it can retire.
      const Slot slot = running_.emplace(running_.end());
      try {
        *slot = std::thread(&BlockingPool::worker_main, this, slot);
        ++threads_;
      } catch (const std::system_error& e) {
        running_.erase(slot);
        // With no thread at all the job waits for a later submit, which retries the start.
        util::log("zorvyn", "failed to start a blocking thread: {}", e.what());
      }
    }
  }
  if (wake) work_cv_.notify_one();  // after unlocking: the woken thread need not wait for the lock
  for (auto& t : done) util::join_unless_self(t);
}

void BlockingPool::worker_main(Slot self) {
  t_on_pool_thread = true;
  MutexLock lock(mutex_);
  for (;;) {
    while (!queue_.empty()) {
      Job job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      run_logging_failure(job, "blocking task failed");
      job = nullptr;  // captured state is released outside the lock
      lock.lock();
    }
    if (stopping_) break;
    ++idle_;
    const bool woken =
        work_cv_.wait_for(mutex_, keep_alive_, [&]() REQUIRES(mutex_) { return wakeups_ > 0 || stopping_; });
    if (wakeups_ > 0) {
      --wakeups_;  // submit() already took us off the idle count
      continue;
    }
    --idle_;
    if (!woken && !queue_.empty()) continue;  // queued past the cap while we timed out
    if (!woken) break;                        // idle long enough: retire
  }
  retired_.push_back(std::move(*self));
  running_.erase(self);
  --threads_;
  if (threads_ == 0) done_cv_.notify_all();
}

}  // namespace zorvyn::runtime
