#pragma once
// A tunnel's stop flag: set once by tunnel_stop (or a restart), never reset. Its eventfd lets every
// loop of the tunnel wait on its descriptors and the stop at once, so a stop is seen at once instead
// of at the next poll tick. Shared by the tunnel's threads, so it lives behind a shared pointer.
#include <memory>

#include "platform/owned_thread.h"

namespace zorvyn::tunnel {

using platform::StopSignal;
using StopPtr = std::shared_ptr<StopSignal>;

}  // namespace zorvyn::tunnel
