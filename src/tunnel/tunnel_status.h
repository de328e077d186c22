#pragma once
// The state of one tunnel as the page sees it: the payload of "tunnel-status:{id}" and the row of
// tunnel_list.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/records.h"

namespace zorvyn::tunnel {

// Shown where a tunnel has no address of that kind.
inline constexpr std::string_view kNoAddress = "\u2014";

struct TunnelStatus {
  std::string id;
  std::string label;
  std::string type;    // "local", "remote" or "dynamic"
  std::string status;  // "active", "stopped" or "error"
  std::string localHost;
  std::uint16_t localPort = 0;
  std::string remoteHost;
  std::uint16_t remotePort = 0;
  std::string via;
  std::optional<std::string> error;

  // The ten keys in this order; `error` is always written (null without an error).
  nlohmann::ordered_json to_json() const;
};

// Emits "tunnel-status:{id}". Delivery problems are ignored.
void emit_tunnel_status(const TunnelStatus& status);

// A saved tunnel's address fields with the defaults of its kind applied.
struct TunnelAddresses {
  std::string listen_host;
  std::uint16_t listen_port = 0;
  std::string target_host;
  std::uint16_t target_port = 0;
};
TunnelAddresses tunnel_addresses(const config::PortForwardConfig& tunnel);

}  // namespace zorvyn::tunnel
