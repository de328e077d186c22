#pragma once
// Authenticated SSH sessions for tunnels, opened without any user interaction: the host key must
// already be trusted (known hosts), an unknown or changed key ends the attempt before any
// authentication is tried.
#include <libssh2.h>

#include <memory>
#include <optional>
#include <string>

#include "config/records.h"
#include "util/mutex.h"
#include "util/result.h"

namespace zorvyn::tunnel {

// One SSH connection of a tunnel. The session is blocking without a time-out when handed out;
// every libssh2 call on it or its channels is made with `call_lock()` held.
class TunnelSession {
 public:
  virtual ~TunnelSession() = default;
  virtual LIBSSH2_SESSION* raw() const = 0;
  virtual int socket_fd() const = 0;
  virtual Mutex& call_lock() = 0;
};

// Reads the configuration afresh, finds the tunnel's connection and connects to it with `password`
// and `key_value` (secrets the caller resolved). Errors: "config load: {error}",
// "connection {id} not found", then those of the SSH connect ("host key not trusted",
// "host key change not accepted", "password auth failed", ...).
Result<std::unique_ptr<TunnelSession>> connect_tunnel_session(const config::PortForwardConfig& tunnel,
                                                              const std::optional<std::string>& password,
                                                              const std::optional<std::string>& key_value);

// The session's last error as "[Session(-N)] message".
std::string library_error(LIBSSH2_SESSION* session);

}  // namespace zorvyn::tunnel
