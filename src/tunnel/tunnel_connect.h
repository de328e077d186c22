#pragma once
// Authenticated SSH sessions for tunnels, opened without any user interaction: the host key must
// already be trusted (known hosts, stored by a terminal connect); an unknown or changed key ends the
// attempt before any credential is sent.
#include <libssh2.h>

#include <chrono>

#include <memory>
#include <optional>
#include <string>

#include "config/records.h"
#include "ssh/ssh_session.h"
#include "util/mutex.h"
#include "util/result.h"

namespace zorvyn::tunnel {

// One SSH connection of a tunnel, authenticated, blocking without a time-out when handed out. Every
// libssh2 call on it or its channels is made with `call_lock()` held. Destroying it sends a
// disconnect and frees the session and its socket.
class TunnelSession final {
 public:
  explicit TunnelSession(std::unique_ptr<ssh::Session> session) : session_(std::move(session)) {}
  ~TunnelSession();
  TunnelSession(const TunnelSession&) = delete;
  TunnelSession& operator=(const TunnelSession&) = delete;

  LIBSSH2_SESSION* raw() const { return session_->raw(); }
  int socket_fd() const { return session_->socket(); }
  Mutex& call_lock() { return call_lock_; }
  // "[Session(-N)] message" of the last library error.
  std::string error_text() const { return session_->error_text(); }
  // Changes whenever bytes arrive from the server.
  std::chrono::steady_clock::time_point last_received() const { return session_->last_received(); }

 private:
  std::unique_ptr<ssh::Session> session_;
  Mutex call_lock_;
};

// TCP connect and handshake within the connection's time-out, the known-hosts check, then the login
// of the connection's security type (agent first). Errors: tcp_connect_timeout's,
// "ssh session: {}", "handshake: {}", "server did not provide a host key fingerprint",
// "host key not trusted", "host key change not accepted", "key auth: {}", "key path required",
// "password auth failed", "authentication failed".
Result<std::unique_ptr<TunnelSession>> tunnel_ssh_connect(const config::SshConnectionInput& input,
                                                          const config::ZorvynConfig& config);

// Reads the configuration afresh, finds the tunnel's connection and connects to it with `password`
// and `key_value` (secrets the caller resolved; the connection's vault id is not read here).
// Errors: "config load: {}", "connection {id} not found", then tunnel_ssh_connect's.
Result<std::unique_ptr<TunnelSession>> connect_tunnel_session(const config::PortForwardConfig& tunnel,
                                                              const std::optional<std::string>& password,
                                                              const std::optional<std::string>& key_value);

}  // namespace zorvyn::tunnel
