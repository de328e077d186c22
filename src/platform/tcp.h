#pragma once
// TCP sockets for code that relays bytes itself (tunnels): listeners, accepted and connected
// sockets, non-blocking I/O that never raises SIGPIPE, and an eventfd that wakes a poll() loop.
//
// Every descriptor is born close-on-exec. Functions are safe from any thread; a descriptor is owned
// by one thread at a time.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"
#include "util/result.h"

namespace zorvyn::platform {

// Listens on `host`:`port` (resolved; each address tried in order until one binds, the last error
// counting), with SO_REUSEADDR so a stopped listener's port can be taken again at once while one that
// is really in use still fails. The listener is non-blocking. Error: the OS error text, or the
// resolver's text when the name does not resolve.
Result<UniqueFd> tcp_listen(std::string_view host, std::uint16_t port);

// The port a socket is bound to.
std::optional<std::uint16_t> tcp_local_port(int fd);

// One accepted client (blocking, TCP_NODELAY on), or the errno of the failure (EAGAIN when none waits).
struct Accepted {
  UniqueFd fd;
  int error = 0;
};
Accepted tcp_accept(int listener);

// Connects to `host`:`port`, each resolved address in turn, blocking without a time-out of its own.
// Errors: the resolver's text, or the last connect error's OS text.
Result<UniqueFd> tcp_connect(std::string_view host, std::uint16_t port);

// Mode switches; failures are returned as errno (0 on success) and callers may ignore them.
int set_nonblocking(int fd, bool on);
int set_nodelay(int fd);
// Sets a receive time-out on a blocking socket (0 = none).
int set_receive_timeout(int fd, int milliseconds);

// recv/send with EINTR retried and SIGPIPE suppressed: the byte count, or -errno.
long sock_recv(int fd, void* buf, std::size_t len);
long sock_send(int fd, const void* buf, std::size_t len);
// Sends every byte on a blocking socket: 0 or the errno of the failure.
int sock_send_all(int fd, std::string_view bytes);
// Half-closes the sending side (a FIN to the peer) or both sides; results ignored.
void sock_shutdown_write(int fd);
void sock_shutdown_both(int fd);

// An eventfd that wakes whoever polls it: notify() from any thread, poll fd() for POLLIN.
class WakeFd final {
 public:
  WakeFd();
  WakeFd(const WakeFd&) = delete;
  WakeFd& operator=(const WakeFd&) = delete;
  // False when the kernel gave no eventfd (descriptor exhaustion): callers must not rely on it.
  bool ok() const { return fd_.open(); }
  int fd() const { return fd_.get(); }
  void notify();
  // Resets the readiness; the pending count is dropped.
  void drain();

 private:
  UniqueFd fd_;
};

}  // namespace zorvyn::platform
