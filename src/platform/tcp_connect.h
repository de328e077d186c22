#pragma once
// Resolving and connecting, shared by the two TCP layers of this folder (tcp.h for the SSH and
// tunnel loops, tcp_socket.h for FTP). Private to src/platform.
#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/unique_fd.h"
#include "util/result.h"

namespace zorvyn::platform::detail {

struct AddrInfoFree {
  void operator()(addrinfo* a) const { ::freeaddrinfo(a); }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoFree>;

// The resolver's addresses for a stream socket, in its order; `flags` are getaddrinfo's
// (AI_PASSIVE for listeners). Error: the resolver's own text.
Result<AddrList> resolve_stream(std::string_view host, std::uint16_t port, int flags);

// Connects a new non-blocking, close-on-exec socket to one address, waiting until `deadline`
// (none: as long as the kernel tries). Gives 0 and the socket, still non-blocking, or the errno
// of the failure (ETIMEDOUT when the deadline passed).
int connect_nonblocking(const sockaddr* address, socklen_t length,
                        std::optional<std::chrono::steady_clock::time_point> deadline, UniqueFd& out);

}  // namespace zorvyn::platform::detail
