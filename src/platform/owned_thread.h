#pragma once
// A thread with an owner: the owner can ask it to stop, and its end (or stop_and_join) waits for it,
// so nothing the thread uses is freed while it still runs.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/tcp.h"
#include "util/join_thread.h"

namespace zorvyn::platform {

// A stop request, set once and never reset. Its eventfd stays readable once set, so every loop can
// wait on its own descriptors and the stop at once and see a stop at once, not at its next tick.
class StopSignal final {
 public:
  StopSignal() = default;
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void stop();
  bool stopped() const { return stopped_.load(); }
  int fd() const { return wake_.fd(); }
  // Waits up to `timeout` for the stop; true when stopped.
  bool wait_for(std::chrono::milliseconds timeout) const;

 private:
  std::atomic<bool> stopped_{false};
  WakeEvent wake_;
};

using util::join_unless_self;

class OwnedThread final {
 public:
  using Body = std::function<void(const StopSignal&)>;

  OwnedThread() = default;
  // Starts `body` at once; throws std::system_error when no thread can be started (as std::thread).
  explicit OwnedThread(Body body);
  // Stops and joins.
  ~OwnedThread();
  OwnedThread(const OwnedThread&) = delete;
  OwnedThread& operator=(const OwnedThread&) = delete;

  void request_stop() { stop_.stop(); }
  // Asks the thread to stop and waits for it; harmless when called again. Called on the thread
  // itself (its last owner let go there) it only lets the thread go: it is on its way out.
  void stop_and_join();
  const StopSignal& stop_signal() const { return stop_; }
  bool running() const { return thread_.joinable(); }

 private:
  StopSignal stop_;
  std::thread thread_;  // last: starts once the signal exists
};

}  // namespace zorvyn::platform
