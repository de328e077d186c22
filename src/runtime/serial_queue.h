#pragma once
// A serial queue on the blocking pool: jobs posted to one queue run one at a time, in posting order,
// on some pool thread; different queues run in parallel. It is the strand for work that may block
// (Asio strands run on the runtime's worker threads, which must never block).
#include <deque>
#include <memory>

#include "util/mutex.h"

#include "runtime/blocking_pool.h"

namespace zorvyn::runtime {

class SerialQueue final : public std::enable_shared_from_this<SerialQueue> {
 public:
  using Job = BlockingPool::Job;

  // The pool must outlive every job posted to the queue.
  static std::shared_ptr<SerialQueue> create(BlockingPool& pool);

  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // Safe from any thread, including from a job of this queue (the job runs after the current one).
  void post(Job job);

 private:
  explicit SerialQueue(BlockingPool& pool) : pool_(pool) {}
  void drain();

  BlockingPool& pool_;
  Mutex mutex_;
  std::deque<Job> jobs_ GUARDED_BY(mutex_);
  bool running_ GUARDED_BY(mutex_) = false;  // a drain is submitted or running
};

}  // namespace zorvyn::runtime
