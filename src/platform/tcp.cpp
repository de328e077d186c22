/*
 * Opens, accepts, waits on and drives TCP sockets, giving failures back as errno values or as
 * error text. Outgoing and listening calls both start with detail::resolve_stream and walk its
 * addresses in order until one works, keeping the last errno for the report. The connect with a
 * time-out goes through detail::connect_nonblocking, while tcp_connect blocks in the kernel. An
 * event loop sleeps in wait_socket, which another thread ends early through WakeEvent; the loop
 * then has to call clear(), since waiting leaves the notification pending.
 */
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
#include <memory>
#include <string>

#include <fmt/format.h>

#include "platform/tcp_connect.h"
#include "util/text.h"

namespace zorvyn::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, so 0.3 ms left gives 1 and not 0: connect_nonblocking takes 0 to mean that the
// deadline has passed.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT32_MAX));
}

// One address within `timeout`, then back to blocking. Returns 0 or the errno of the failure
// (ETIMEDOUT when time ran out).
int connect_one(const addrinfo& ai, std::chrono::nanoseconds timeout, UniqueFd& out) {
  if (timeout <= std::chrono::nanoseconds::zero()) return ETIMEDOUT;
  UniqueFd fd;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
  if (const int err = detail::connect_nonblocking(ai.ai_addr, ai.ai_addrlen, deadline, fd); err != 0)
    return err;
  // Only O_NONBLOCK is dropped; the other status flags are written back as read. out is set after
  // this has worked, so a failure leaves the caller's descriptor as it was.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
  out = std::move(fd);
  return 0;
}

}  // namespace

Result<UniqueFd> tcp_connect_timeout(std::string_view host, std::uint16_t port,
                                     std::chrono::nanoseconds timeout) {
  auto list = detail::resolve_stream(host, port, AI_ADDRCONFIG);
  if (!list) return fail(fmt::format("failed to resolve {}:{}: {}", host, port, list.error().message));
  int last_error = 0;
  UniqueFd out;
  // Each address gets the full time-out, so three silent addresses with 10 s each can take 30 s.
  // Name resolution comes before that and is not bounded by it.
  for (const addrinfo* ai = list->get(); ai != nullptr; ai = ai->ai_next) {
    last_error = connect_one(*ai, timeout, out);
    if (last_error == 0) break;
  }
  if (out.open()) return out;
  // Whole seconds, cut off: 1500 ms reads as "1s" in the message.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
  std::string text = fmt::format("failed to connect to {}:{} within {}s", host, port, seconds);
  if (last_error != 0) text += ": " + util::os_error_text(last_error);
  return fail(std::move(text));
}

void set_tcp_nodelay(int fd) {
  const int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A negative time-out becomes 0, which tells the kernel to use its default.
void set_tcp_user_timeout(int fd, std::chrono::milliseconds timeout) {
  const auto ms = static_cast<unsigned>(std::clamp<long long>(timeout.count(), 0, UINT32_MAX));
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &ms, sizeof ms);
}

// The descriptor itself stays open and still belongs to its owner, so its number cannot be reused
// while another thread is using it.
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
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a signal that would
    // end the process by default.
    const ssize_t n = ::send(fd, buffer, length, flags | MSG_NOSIGNAL);
    if (n >= 0) return n;
    if (errno != EINTR) return -errno;
  }
}

WakeEvent::WakeEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!fd_.open()) std::abort();
}

// Adds 1 to the eventfd's counter, which stays readable until clear(). Notifications sent before
// the next wait are therefore kept, and several of them merge into one wake-up.
void WakeEvent::notify() {
  const std::uint64_t one = 1;
  (void)!::write(fd_.get(), &one, sizeof one);
}

// One read takes the whole counter and resets it to zero. The descriptor is non-blocking, so this
// returns at once when nothing is pending.
void WakeEvent::clear() {
  std::uint64_t value = 0;
  (void)!::read(fd_.get(), &value, sizeof value);
}

SocketReady wait_socket(int fd, bool want_write, const WakeEvent* wake,
                        std::optional<std::chrono::milliseconds> timeout, bool want_read) {
  const short events = static_cast<short>((want_read ? POLLIN : 0) | (want_write ? POLLOUT : 0));
  // Nothing asked of the socket: leave it out, or poll would still report its hang-up at once.
  pollfd fds[2] = {{events != 0 ? fd : -1, events, 0}, {wake ? wake->fd() : -1, POLLIN, 0}};
  // poll() reads -1 as no limit, so a negative time-out is raised to 0, an immediate check, and
  // does not wait forever.
  const int ms = timeout ? static_cast<int>(std::clamp<long long>(timeout->count(), 0, INT32_MAX)) : -1;
  SocketReady out;
  const int r = ::poll(fds, wake ? 2 : 1, ms);
  // After a signal no field is set, not even timed_out, so callers must accept an empty result and
  // wait again.
  if (r < 0) {
    out.readable = errno != EINTR;  // let the caller's next read report a broken descriptor
    return out;
  }
  if (r == 0) {
    out.timed_out = true;
    return out;
  }
  // poll() reports hang-up and errors unasked, so readable can be set even when only writing was
  // wanted.
  out.readable = (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
  out.writable = (fds[0].revents & POLLOUT) != 0;
  out.woken = wake && (fds[1].revents & POLLIN) != 0;
  return out;
}

namespace {

// Enough for any burst of clients a desktop program sees; the kernel caps it at somaxconn anyway.
constexpr int kListenBacklog = 512;

}  // namespace

Result<UniqueFd> tcp_listen(std::string_view host, std::uint16_t port) {
  auto addrs = detail::resolve_stream(host, port, AI_PASSIVE);
  if (!addrs) return std::unexpected(addrs.error());
  // Reported only if the list holds no address to try.
  int last = EADDRNOTAVAIL;
  for (addrinfo* a = addrs->get(); a != nullptr; a = a->ai_next) {
    UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
    if (!fd.open()) {
      last = errno;
      continue;
    }
    // Has to be set before bind(), which is where the kernel checks whether the address is in use.
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd.get(), a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd.get(), kListenBacklog) != 0) {
      // errno is saved before continue, because destroying fd at the end of this round may change
      // it.
      last = errno;
      continue;
    }
    return fd;
  }
  return os_fail(last);
}

// Also tells which port the kernel picked after a bind to port 0. Gives nothing for a socket that
// is neither IPv4 nor IPv6.
std::optional<std::uint16_t> tcp_local_port(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::nullopt;
  // The port is stored in network byte order: 8080 (0x1F90) read raw on a little-endian machine
  // would be 36895 (0x901F).
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  return std::nullopt;
}

// Accepted sockets do not inherit the listener's O_NONBLOCK on Linux, and accept4 is not asked for
// it, so the client is blocking.
Accepted tcp_accept(int listener) {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      set_tcp_nodelay(fd);
      return {UniqueFd(fd), 0};
    }
    if (errno == EINTR) continue;
    return {UniqueFd(), errno == EWOULDBLOCK ? EAGAIN : errno};
  }
}

Result<UniqueFd> tcp_connect(std::string_view host, std::uint16_t port) {
  auto addrs = detail::resolve_stream(host, port, 0);
  if (!addrs) return std::unexpected(addrs.error());
  int last = ECONNREFUSED;
  for (addrinfo* a = addrs->get(); a != nullptr; a = a->ai_next) {
    UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (!fd.open()) {
      last = errno;
      continue;
    }
    int rc;
    do rc = ::connect(fd.get(), a->ai_addr, a->ai_addrlen);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      last = errno;
      continue;
    }
    set_tcp_nodelay(fd.get());
    return fd;
  }
  return os_fail(last);
}

int set_nonblocking(int fd, bool on) {
  // The flags are read first because F_SETFL replaces the whole set; writing O_NONBLOCK alone
  // would clear others such as O_APPEND.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return errno;
  const int want = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, want) == 0 ? 0 : errno;
}

// send() may take only part of the data, so off moves on by what was taken: of 1000 bytes with 600
// accepted, the next call offers the last 400. After a failure the caller does not learn how much
// went out.
int socket_send_all(int fd, std::string_view bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    const std::ptrdiff_t n = socket_send(fd, bytes.data() + off, bytes.size() - off, 0);
    if (n < 0) return static_cast<int>(-n);
    off += static_cast<std::size_t>(n);
  }
  return 0;
}

void shutdown_socket_write(int fd) { (void)::shutdown(fd, SHUT_WR); }

namespace detail {

Result<AddrList> resolve_stream(std::string_view host, std::uint16_t port, int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver would list each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  addrinfo* out = nullptr;
  // getaddrinfo needs a terminated string, which a string_view does not promise.
  const std::string name(host);
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &out);
  // For EAI_SYSTEM the real reason is in errno; the other codes have their own text.
  if (rc != 0) return fail(rc == EAI_SYSTEM ? util::os_error_text(errno) : std::string(::gai_strerror(rc)));
  return AddrList(out);
}

int connect_nonblocking(const sockaddr* address, socklen_t length,
                        std::optional<std::chrono::steady_clock::time_point> deadline, UniqueFd& out) {
  UniqueFd fd(::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP));
  if (!fd.open()) return errno;
  // An interrupted connect goes on in the background, as one in progress does.
  if (::connect(fd.get(), address, length) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) return errno;
    for (;;) {
      pollfd p{fd.get(), POLLOUT, 0};
      // Recomputed on every round so that signals cannot stretch the wait: with 500 ms in all and
      // an interruption after 200, the next poll gets 300.
      const int ms = deadline ? remaining_ms(*deadline) : -1;
      if (ms == 0) return ETIMEDOUT;
      const int r = ::poll(&p, 1, ms);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return errno;
      if (r == 0) return ETIMEDOUT;
      // A failed connect makes the socket writable too, so only SO_ERROR tells whether the
      // connection stands.
      int err = 0;
      socklen_t len = sizeof err;
      if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
      if (err != 0) return err;
      break;
    }
  }
  out = std::move(fd);
  return 0;
}

}  // namespace detail

}  // namespace zorvyn::platform
