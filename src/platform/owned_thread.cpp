/*
 * Couples a stop flag with a descriptor that poll can wait on, and a thread with both: stop() sets
 * the flag before it notifies, so a woken waiter already finds it set.
 */
#include "platform/owned_thread.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace zorvyn::platform {

void StopSignal::stop() {
  stopped_.store(true);
  wake_.notify();
}

bool StopSignal::wait_for(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!stopped()) {
    // Rounded up, so that a remaining 0.4 ms polls for 1 ms instead of spinning on a zero
    // time-out.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return stopped();
    pollfd p{wake_.fd(), POLLIN, 0};
    const int ms = static_cast<int>(std::min<long long>(left.count(), INT_MAX));
    if (::poll(&p, 1, ms) < 0 && errno != EINTR) return stopped();
  }
  return true;
}

OwnedThread::OwnedThread(Body body) : thread_([this, body = std::move(body)] { body(stop_); }) {}

OwnedThread::~OwnedThread() { stop_and_join(); }

void OwnedThread::stop_and_join() {
  stop_.stop();
  join_unless_self(thread_);
}

}  // namespace zorvyn::platform
