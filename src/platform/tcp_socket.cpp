/*
 * Implements TCP client sockets that look blocking to the caller but are non-blocking underneath.
 * resolve_tcp turns a name into TcpAddress values, and TcpSocket::connect opens one of them. Reads
 * and writes try the system call first and sleep in poll() only when the kernel has nothing to
 * give or no room, using the limit from set_timeouts. peer_address combined with with_port yields
 * an address for a second connection to the same host.
 */
#include "platform/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/tcp_connect.h"
#include "util/text.h"

namespace zorvyn::platform {
namespace {

// peer_address tells the kernel that storage_ has room for a whole sockaddr_storage, and
// resolve_tcp copies up to that size into it.
static_assert(sizeof(sockaddr_storage) <= 128, "TcpAddress storage too small");

// The socket stays non-blocking for its whole life: every wait goes through poll(), so each one
// can carry its own time-out.
Result<int> poll_once(int fd, short events, TcpSocket::Duration timeout) {
  pollfd p{fd, events, 0};
  const int ms = timeout.count() > 0 ? static_cast<int>(timeout.count()) : -1;
  for (;;) {
    const int n = ::poll(&p, 1, ms);
    // May hold only POLLERR or POLLHUP. wait() drops the bits, and the caller's next recv or send
    // reports the actual error.
    if (n > 0) return static_cast<int>(p.revents);
    if (n == 0) return os_fail(ETIMEDOUT);
    if (errno != EINTR) return os_fail(errno);
  }
}

}  // namespace

// Empty for a family other than IPv4 and IPv6, as in a default-constructed address, because buf
// starts zeroed.
std::string TcpAddress::host_text() const {
  char buf[INET6_ADDRSTRLEN] = {};
  const auto* sa = reinterpret_cast<const sockaddr*>(storage_.data());
  if (sa->sa_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, buf, sizeof buf);
  } else if (sa->sa_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf);
  }
  return buf;
}

uint16_t TcpAddress::port() const {
  const auto* sa = reinterpret_cast<const sockaddr*>(storage_.data());
  if (sa->sa_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(sa)->sin6_port);
  if (sa->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(sa)->sin_port);
  return 0;
}

bool TcpAddress::is_ipv6() const {
  return reinterpret_cast<const sockaddr*>(storage_.data())->sa_family == AF_INET6;
}

// Copies the whole address, so its length and an IPv6 scope are kept. Another family comes back
// unchanged.
TcpAddress TcpAddress::with_port(uint16_t port) const {
  TcpAddress out = *this;
  auto* sa = reinterpret_cast<sockaddr*>(out.storage_.data());
  if (sa->sa_family == AF_INET6) reinterpret_cast<sockaddr_in6*>(sa)->sin6_port = htons(port);
  if (sa->sa_family == AF_INET) reinterpret_cast<sockaddr_in*>(sa)->sin_port = htons(port);
  return out;
}

Result<std::vector<TcpAddress>> resolve_tcp(std::string_view host, uint16_t port) {
  std::string_view name = host;
  // The resolver does not accept brackets: "[::1]" has 5 characters, and the middle 3 give "::1".
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  auto list = detail::resolve_stream(name, port, AI_ADDRCONFIG);
  if (!list) return fail("failed to lookup address information: " + list.error().message);
  std::vector<TcpAddress> out;
  for (const addrinfo* ai = list->get(); ai; ai = ai->ai_next) {
    if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    TcpAddress a;
    std::memcpy(a.storage_.data(), ai->ai_addr, ai->ai_addrlen);
    a.length_ = static_cast<uint32_t>(ai->ai_addrlen);
    out.push_back(a);
  }
  if (out.empty()) return fail("no addresses found");
  return out;
}

Result<TcpSocket> TcpSocket::connect(const TcpAddress& address, Duration timeout) {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // Without a deadline connect_nonblocking polls with no limit and the kernel's own connect
  // time-out decides.
  if (timeout.count() > 0) deadline = std::chrono::steady_clock::now() + timeout;
  UniqueFd fd;
  const int err = detail::connect_nonblocking(reinterpret_cast<const sockaddr*>(address.storage_.data()),
                                              address.length_, deadline, fd);
  if (err != 0) return os_fail(err);
  return TcpSocket(std::move(fd));
}

Result<void> TcpSocket::set_no_delay(bool on) {
  const int v = on ? 1 : 0;
  if (::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) != 0) return os_fail(errno);
  return {};
}

Result<void> TcpSocket::wait(short events, Duration timeout) const {
  auto r = poll_once(fd_.get(), events, timeout);
  if (!r) return std::unexpected(r.error());
  return {};
}

// A result of 0 means end of stream when len is above 0; running out of data leads to a wait
// instead.
Result<size_t> TcpSocket::read_some(char* buf, size_t len) {
  for (;;) {
    const ssize_t n = ::recv(fd_.get(), buf, len, 0);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return os_fail(errno);
    if (auto w = wait(POLLIN, read_timeout_); !w) return std::unexpected(w.error());
  }
}

// The time-out bounds each wait, not the whole transfer: with 30 s, a peer that makes room every
// 20 s never triggers it, however long the data takes. After an error part of the data may already
// have been sent, so repeating the call could send it twice.
Result<void> TcpSocket::write_all(std::string_view bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::send(fd_.get(), bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n >= 0) {
      off += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return os_fail(errno);
    if (auto w = wait(POLLOUT, write_timeout_); !w) return std::unexpected(w.error());
  }
  return {};
}

Result<void> TcpSocket::shutdown_write() {
  if (::shutdown(fd_.get(), SHUT_WR) != 0) return os_fail(errno);
  return {};
}

Result<TcpAddress> TcpSocket::peer_address() const {
  TcpAddress a;
  socklen_t len = sizeof(sockaddr_storage);
  if (::getpeername(fd_.get(), reinterpret_cast<sockaddr*>(a.storage_.data()), &len) != 0)
    return os_fail(errno);
  // getpeername has replaced len with the real size of the address, which connect later passes to
  // the kernel.
  a.length_ = len;
  return a;
}

}  // namespace zorvyn::platform
