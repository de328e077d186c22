/*
 * Opens the SSH session a tunnel runs over and closes it again. connect_tunnel_session turns a
 * saved connection into the SSH layer's input record, and tunnel_ssh_connect takes that through
 * connecting, the host key check and the login, in that order. A step that fails ends the attempt
 * at once, and the unique_ptr holding the session then releases it. Only after the login does a
 * TunnelSession take ownership.
 */
#include "tunnel/tunnel_connect.h"

#include <chrono>
#include <string_view>

#include "config/config_file.h"

namespace zorvyn::tunnel {
namespace {

// The login and connect texts of the SSH layer are worded for a terminal tab; tunnels report
// their own, shorter ones.
std::string tunnel_text(const Error& e) {
  switch (e.kind) {
    case ErrorKind::SessionStart:
      return "ssh session: " + std::string(e.cause());
    case ErrorKind::Handshake:
      return "handshake: " + std::string(e.cause());
    case ErrorKind::KeyAuth:
      return "key auth: " + std::string(e.cause());
    case ErrorKind::KeyMissing:
      return "key path required";
    case ErrorKind::PasswordRejected:
      return "password auth failed";
    // Every other kind keeps the SSH layer's own wording.
    default:
      return e.message;
  }
}

constexpr std::chrono::seconds kDisconnectTimeout{2};

}  // namespace

// libssh2 calls on one session must not overlap, so the disconnect waits for the lock. The session
// itself is freed after this body, when session_ is destroyed.
TunnelSession::~TunnelSession() {
  MutexLock lock(call_lock_);
  session_->disconnect("tunnel closed", kDisconnectTimeout);
}

Result<std::unique_ptr<TunnelSession>> tunnel_ssh_connect(const config::SshConnectionInput& input,
                                                          const config::ZorvynConfig& config) {
  const auto timings = ssh::derive_ssh_timings(input, config.connectionSettings);
  auto session = ssh::ssh_open_session(input.host, input.port, timings);
  if (!session) return fail(tunnel_text(session.error()));
  auto fingerprint = ssh::host_key_fingerprint(**session);
  if (!fingerprint) return std::unexpected(fingerprint.error());
  switch (ssh::check_known_host(config.knownHosts, input.host, input.port, *fingerprint)) {
    case ssh::HostKeyStatus::Unknown:
      return fail("host key not trusted");
    case ssh::HostKeyStatus::Changed:
      return fail("host key change not accepted");
    case ssh::HostKeyStatus::Trusted:
      break;
  }
  if (auto ok = ssh::authenticate_connection(**session, input); !ok) return fail(tunnel_text(ok.error()));
  (*session)->set_timeout(std::chrono::milliseconds(0));
  (*session)->set_blocking(true);
  // The time-out is lifted only now, after the login; a tunnel may sit idle for any length of
  // time.
  return std::make_unique<TunnelSession>(std::move(*session));
}

Result<std::unique_ptr<TunnelSession>> connect_tunnel_session(const config::PortForwardConfig& tunnel,
                                                              const std::optional<std::string>& password,
                                                              const std::optional<std::string>& key_value) {
  // Read on each call, so an edit to the saved connection takes effect with the next connect.
  auto config = config::load_config();
  if (!config) return fail("config load: " + config.error().message);
  for (const auto& c : config->connections) {
    if (c.id != tunnel.connectionId) continue;
    config::SshConnectionInput input;
    input.name = c.name;
    input.host = c.host;
    input.port = c.port;
    input.user = c.user;
    // Any security type other than "key" logs in as a password connection.
    input.securityType = c.securityType == "key" ? config::SecurityType::key : config::SecurityType::password;
    input.password = password;
    input.keyPath = c.keyPath;
    input.keyValue = key_value;
    input.keepAliveIntervalMs = c.keepAliveIntervalMs;
    input.maxKeepAliveCount = c.maxKeepAliveCount;
    input.readyTimeoutMs = c.readyTimeoutMs;
    // Compression is a global setting, unlike the keep-alive and ready values, which belong to the
    // connection.
    input.compression = config->connectionSettings.compression;
    input.allowMcpHeadless = c.allowMcpHeadless;
    return tunnel_ssh_connect(input, *config);
  }
  return fail("connection " + tunnel.connectionId + " not found");
}

}  // namespace zorvyn::tunnel
