#include "platform/tcp.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "util/text.h"

namespace zorvyn::platform {
namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT32_MAX));
}

// One address: non-blocking connect, poll until done or the deadline, back to blocking.
// Returns 0 or the errno of the failure (ETIMEDOUT when time ran out).
int connect_one(const addrinfo& ai, std::chrono::nanoseconds timeout, UniqueFd& out) {
  UniqueFd fd(::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.ai_protocol));
  if (!fd.open()) return errno;
  if (timeout <= std::chrono::nanoseconds::zero()) return ETIMEDOUT;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
  if (::connect(fd.get(), ai.ai_addr, ai.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return errno;
    for (;;) {
      pollfd p{fd.get(), POLLOUT, 0};
      const int ms = remaining_ms(deadline);
      if (ms == 0) return ETIMEDOUT;
      const int r = ::poll(&p, 1, ms);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return errno;
      if (r == 0) return ETIMEDOUT;
      int err = 0;
      socklen_t len = sizeof err;
      if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
      if (err != 0) return err;
      break;
    }
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
  out = std::move(fd);
  return 0;
}

}  // namespace

Result<UniqueFd> tcp_connect_timeout(std::string_view host, std::uint16_t port,
                                     std::chrono::nanoseconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* list = nullptr;
  const std::string host_text(host);
  const std::string port_text = std::to_string(port);
  if (const int rc = ::getaddrinfo(host_text.c_str(), port_text.c_str(), &hints, &list); rc != 0) {
    const std::string reason = rc == EAI_SYSTEM ? util::os_error_text(errno) : ::gai_strerror(rc);
    return fail(fmt::format("failed to resolve {}:{}: {}", host, port, reason));
  }
  int last_error = 0;
  UniqueFd out;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    last_error = connect_one(*ai, timeout, out);
    if (last_error == 0) break;
  }
  ::freeaddrinfo(list);
  if (out.open()) return out;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
  std::string text = fmt::format("failed to connect to {}:{} within {}s", host, port, seconds);
  if (last_error != 0) text += ": " + util::os_error_text(last_error);
  return fail(std::move(text));
}

void set_tcp_nodelay(int fd) {
  const int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void set_tcp_user_timeout(int fd, std::chrono::milliseconds timeout) {
  const auto ms = static_cast<unsigned>(std::clamp<long long>(timeout.count(), 0, UINT32_MAX));
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &ms, sizeof ms);
}

void shutdown_socket(int fd) { (void)::shutdown(fd, SHUT_RDWR); }

std::ptrdiff_t socket_recv(int fd, void* buffer, std::size_t length, int flags) {
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, length, flags);
    if (n >= 0) return n;
    if (errno != EINTR) return -errno;
  }
}

std::ptrdiff_t socket_send(int fd, const void* buffer, std::size_t length, int flags) {
  for (;;) {
    const ssize_t n = ::send(fd, buffer, length, flags | MSG_NOSIGNAL);
    if (n >= 0) return n;
    if (errno != EINTR) return -errno;
  }
}

WakeEvent::WakeEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!fd_.open()) std::abort();
}

void WakeEvent::notify() {
  const std::uint64_t one = 1;
  (void)!::write(fd_.get(), &one, sizeof one);
}

void WakeEvent::clear() {
  std::uint64_t value = 0;
  (void)!::read(fd_.get(), &value, sizeof value);
}

SocketReady wait_socket(int fd, bool want_write, const WakeEvent* wake,
                        std::optional<std::chrono::milliseconds> timeout, bool want_read) {
  const short events = static_cast<short>((want_read ? POLLIN : 0) | (want_write ? POLLOUT : 0));
  // Nothing asked of the socket: leave it out, or poll would still report its hang-up at once.
  pollfd fds[2] = {{events != 0 ? fd : -1, events, 0},
                   {wake ? wake->fd() : -1, POLLIN, 0}};
  const int ms = timeout ? static_cast<int>(std::clamp<long long>(timeout->count(), 0, INT32_MAX)) : -1;
  SocketReady out;
  const int r = ::poll(fds, wake ? 2 : 1, ms);
  if (r < 0) {
    out.readable = errno != EINTR;  // let the caller's next read report a broken descriptor
    return out;
  }
  if (r == 0) {
    out.timed_out = true;
    return out;
  }
  out.readable = (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
  out.writable = (fds[0].revents & POLLOUT) != 0;
  out.woken = wake && (fds[1].revents & POLLIN) != 0;
  return out;
}

}  // namespace zorvyn::platform
