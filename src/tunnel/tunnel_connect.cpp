#include "tunnel/tunnel_connect.h"

#include <fmt/format.h>

namespace zorvyn::tunnel {

// Tunnel clients report this until the SSH layer's headless connect is linked in.
Result<std::unique_ptr<TunnelSession>> connect_tunnel_session(const config::PortForwardConfig&,
                                                              const std::optional<std::string>&,
                                                              const std::optional<std::string>&) {
  return fail("SSH connections are not available in this build");
}

std::string library_error(LIBSSH2_SESSION* session) {
  char* msg = nullptr;
  const int rc = libssh2_session_last_error(session, &msg, nullptr, 0);
  return fmt::format("[Session({})] {}", rc, msg != nullptr ? msg : "");
}

}  // namespace zorvyn::tunnel
