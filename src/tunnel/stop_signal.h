#pragma once
// A tunnel's stop flag: set once by tunnel_stop (or a restart), never reset. Its eventfd lets every
// loop of the tunnel wait on its descriptors and the stop at once, so a stop is seen at once instead
// of at the next poll tick.
#include <atomic>
#include <memory>

#include "platform/tcp.h"

namespace zorvyn::tunnel {

class StopSignal final {
 public:
  StopSignal() = default;
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void stop() {
    stopped_.store(true);
    wake_.notify();
  }
  bool stopped() const { return stopped_.load(); }
  // Readable once stopped; never drained, so every waiter sees it.
  int fd() const { return wake_.fd(); }

 private:
  std::atomic<bool> stopped_{false};
  platform::WakeEvent wake_;
};

using StopPtr = std::shared_ptr<StopSignal>;

}  // namespace zorvyn::tunnel
