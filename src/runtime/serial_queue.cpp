/*
 * Keeps at most one drain on the pool per queue: post() submits one only when running_ is false,
 * and drain() clears the flag under the same lock that found the queue empty, so no job is left
 * behind.
 */
#include "runtime/serial_queue.h"

namespace zorvyn::runtime {

std::shared_ptr<SerialQueue> SerialQueue::create(BlockingPool& pool) {
  return std::shared_ptr<SerialQueue>(new SerialQueue(pool));
}

void SerialQueue::post(Job job) {
  {
    MutexLock lock(mutex_);
    jobs_.push_back(std::move(job));
    if (running_) return;
    running_ = true;
  }
  pool_.submit([self = shared_from_this()] { self->drain(); });
}

void SerialQueue::drain() {
  for (;;) {
    Job job;
    {
      MutexLock lock(mutex_);
      if (jobs_.empty()) {
        running_ = false;
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    BlockingPool::run_logging_failure(job, "queued task failed");
  }
}

}  // namespace zorvyn::runtime
