#pragma once
// TCP client sockets and the waits of non-blocking network loops. Descriptors are close-on-exec.
// Every function may be called from any thread; a socket itself belongs to one owner at a time.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/unique_fd.h"
#include "util/result.h"

namespace zorvyn::platform {

// Resolves "{host}:{port}" and tries each address in turn, each with `timeout`; the socket comes
// back connected and in blocking mode. A zero time-out fails every attempt at once.
// Errors: "failed to resolve {host}:{port}: {reason}", "failed to connect to {host}:{port} within
// {whole seconds}s" plus ": {last connect error}" when there was one.
Result<UniqueFd> tcp_connect_timeout(std::string_view host, std::uint16_t port,
                                     std::chrono::nanoseconds timeout);

// Small packets (keystrokes) go out at once. Failures are ignored: only latency suffers.
void set_tcp_nodelay(int fd);
// A connection whose sent data stays unacknowledged this long fails instead of hanging for the
// kernel's ~15 minutes of retransmissions. Failures are ignored.
void set_tcp_user_timeout(int fd, std::chrono::milliseconds timeout);

// Both directions shut: every further read or write on the socket fails at once.
void shutdown_socket(int fd);

// The calls a library's socket callbacks make: bytes moved, or -errno (EINTR retried; never SIGPIPE).
std::ptrdiff_t socket_recv(int fd, void* buffer, std::size_t length, int flags);
std::ptrdiff_t socket_send(int fd, const void* buffer, std::size_t length, int flags);

// A wake-up descriptor (eventfd) another thread can signal to interrupt wait_socket.
class WakeEvent final {
 public:
  WakeEvent();  // aborts only when the process is out of descriptors
  void notify();
  void clear();  // consumes pending notifications
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

struct SocketReady {
  bool readable = false;  // also set on hang-up and errors, so the next read reports them
  bool writable = false;
  bool woken = false;
  bool timed_out = false;
};

// Waits for `fd` (readable unless `want_read` is false; writable when `want_write`), a
// notification of `wake` (if given) or `timeout` (none: no limit).
SocketReady wait_socket(int fd, bool want_write, const WakeEvent* wake,
                        std::optional<std::chrono::milliseconds> timeout, bool want_read = true);

// Listens on `host`:`port` (resolved; each address tried in order until one binds, the last error
// counting), with SO_REUSEADDR so a stopped listener's port can be taken again at once while one
// that is really in use still fails. The listener is non-blocking. Error: the OS error text, or the
// resolver's text when the name does not resolve.
Result<UniqueFd> tcp_listen(std::string_view host, std::uint16_t port);

// The port a socket is bound to.
std::optional<std::uint16_t> tcp_local_port(int fd);

// One accepted client (blocking, TCP_NODELAY on), or the errno of the failure (EAGAIN when none
// waits).
struct Accepted {
  UniqueFd fd;
  int error = 0;
};
Accepted tcp_accept(int listener);

// Connects to `host`:`port`, each resolved address in turn, blocking without a time-out of its own
// (targets of forwards: the kernel's own connect time-out applies). Errors: the resolver's text, or
// the last connect error's OS text.
Result<UniqueFd> tcp_connect(std::string_view host, std::uint16_t port);

// Returns 0 or the errno; callers may ignore it.
int set_nonblocking(int fd, bool on);

// Sends every byte on a blocking socket: 0 or the errno of the failure.
int socket_send_all(int fd, std::string_view bytes);
// Half-closes the sending side: the peer reads its end while we may still read. Result ignored.
void shutdown_socket_write(int fd);

}  // namespace zorvyn::platform
