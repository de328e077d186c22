#include "runtime/serial_queue.h"

#include <cstdio>
#include <exception>

namespace zorvyn::runtime {

std::shared_ptr<SerialQueue> SerialQueue::create(BlockingPool& pool) {
  return std::shared_ptr<SerialQueue>(new SerialQueue(pool));
}

void SerialQueue::post(Job job) {
  {
    std::lock_guard lock(mutex_);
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
      std::lock_guard lock(mutex_);
      if (jobs_.empty()) {
        running_ = false;
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[zorvyn] queued task failed: %s\n", e.what());
    } catch (...) {
      std::fputs("[zorvyn] queued task failed: unknown exception\n", stderr);
    }
  }
}

}  // namespace zorvyn::runtime
