#include "tunnel/tunnel_status.h"

#include "runtime/events.h"

namespace zorvyn::tunnel {
namespace {

// Defaults where a saved tunnel leaves a field out. A remote tunnel asks the server to listen on
// every address unless told otherwise: stored configurations rely on that.
constexpr std::string_view kLoopback = "127.0.0.1";
constexpr std::string_view kRemoteListenDefault = "0.0.0.0";
constexpr std::uint16_t kDynamicPortDefault = 1080;
constexpr std::uint16_t kLocalTargetPortDefault = 22;

}  // namespace

nlohmann::ordered_json TunnelStatus::to_json() const {
  nlohmann::ordered_json j;
  j["id"] = id;
  j["label"] = label;
  j["type"] = type;
  j["status"] = status;
  j["localHost"] = localHost;
  j["localPort"] = localPort;
  j["remoteHost"] = remoteHost;
  j["remotePort"] = remotePort;
  j["via"] = via;
  j["error"] = error ? nlohmann::ordered_json(*error) : nlohmann::ordered_json(nullptr);
  return j;
}

void emit_tunnel_status(const TunnelStatus& status) {
  try {
    runtime::emit("tunnel-status:" + status.id, nlohmann::json::parse(status.to_json().dump()));
  } catch (...) {
    // A status that cannot be delivered changes nothing for the tunnel.
  }
}

TunnelAddresses tunnel_addresses(const config::PortForwardConfig& t) {
  using config::TunnelKind;
  TunnelAddresses a;
  const bool remote = t.kind == TunnelKind::remote;
  a.listen_host = t.listenHost.value_or(std::string(remote ? kRemoteListenDefault : kLoopback));
  a.listen_port = t.listenPort.value_or(t.kind == TunnelKind::dynamic ? kDynamicPortDefault : 0);
  a.target_host = t.remoteHost.value_or(std::string(kLoopback));
  a.target_port = t.remotePort.value_or(t.kind == TunnelKind::local ? kLocalTargetPortDefault : 0);
  return a;
}

}  // namespace zorvyn::tunnel
