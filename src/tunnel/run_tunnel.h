#pragma once
// The body of a tunnel's thread: it runs the tunnel until its stop signal, reporting its states as
// "tunnel-status:{id}" events and client failures as "[tunnel:{id}] ..." lines on standard error.
#include <optional>
#include <string>

#include "config/records.h"
#include "tunnel/stop_signal.h"

namespace zorvyn::tunnel {

struct TunnelJob {
  config::PortForwardConfig tunnel;
  std::optional<std::string> password;
  std::optional<std::string> key_value;
  StopPtr stop;
};

// Returns once the tunnel has stopped (or failed to start) and its listener is closed. Client
// connections end on their own within one poll wake-up of the stop.
void run_tunnel(TunnelJob job);

}  // namespace zorvyn::tunnel
