#include "platform/tcp.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

#include "util/text.h"

namespace zorvyn::platform {
namespace {

// Enough for any burst of clients a desktop program sees; the kernel caps it at somaxconn anyway.
constexpr int kListenBacklog = 512;

struct AddrInfoFree {
  void operator()(addrinfo* a) const { ::freeaddrinfo(a); }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoFree>;

Result<AddrList> resolve(std::string_view host, std::uint16_t port, bool passive) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = passive ? AI_PASSIVE : 0;
  addrinfo* out = nullptr;
  const std::string name(host);
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &out);
  if (rc != 0) return fail(rc == EAI_SYSTEM ? util::os_error_text(errno) : std::string(::gai_strerror(rc)));
  return AddrList(out);
}

}  // namespace

Result<UniqueFd> tcp_listen(std::string_view host, std::uint16_t port) {
  auto addrs = resolve(host, port, true);
  if (!addrs) return std::unexpected(addrs.error());
  int last = EADDRNOTAVAIL;
  for (addrinfo* a = addrs->get(); a != nullptr; a = a->ai_next) {
    UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
    if (!fd.open()) {
      last = errno;
      continue;
    }
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd.get(), a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd.get(), kListenBacklog) != 0) {
      last = errno;
      continue;
    }
    return fd;
  }
  return os_fail(last);
}

std::optional<std::uint16_t> tcp_local_port(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::nullopt;
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  return std::nullopt;
}

Accepted tcp_accept(int listener) {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      set_nodelay(fd);
      return {UniqueFd(fd), 0};
    }
    if (errno == EINTR) continue;
    return {UniqueFd(), errno == EWOULDBLOCK ? EAGAIN : errno};
  }
}

Result<UniqueFd> tcp_connect(std::string_view host, std::uint16_t port) {
  auto addrs = resolve(host, port, false);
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
    set_nodelay(fd.get());
    return fd;
  }
  return os_fail(last);
}

int set_nonblocking(int fd, bool on) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return errno;
  const int want = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, want) == 0 ? 0 : errno;
}

int set_nodelay(int fd) {
  const int one = 1;
  return ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0 ? 0 : errno;
}

int set_receive_timeout(int fd, int milliseconds) {
  timeval tv{milliseconds / 1000, (milliseconds % 1000) * 1000};
  return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 ? 0 : errno;
}

long sock_recv(int fd, void* buf, std::size_t len) {
  for (;;) {
    const ssize_t n = ::recv(fd, buf, len, 0);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? -EAGAIN : -errno;
  }
}

long sock_send(int fd, const void* buf, std::size_t len) {
  for (;;) {
    const ssize_t n = ::send(fd, buf, len, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? -EAGAIN : -errno;
  }
}

int sock_send_all(int fd, std::string_view bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    const long n = sock_send(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) return static_cast<int>(-n);
    off += static_cast<std::size_t>(n);
  }
  return 0;
}

void sock_shutdown_write(int fd) { ::shutdown(fd, SHUT_WR); }
void sock_shutdown_both(int fd) { ::shutdown(fd, SHUT_RDWR); }

WakeFd::WakeFd() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void WakeFd::notify() {
  const std::uint64_t one = 1;
  if (fd_.open()) (void)!::write(fd_.get(), &one, sizeof one);
}

void WakeFd::drain() {
  std::uint64_t count = 0;
  if (fd_.open()) (void)!::read(fd_.get(), &count, sizeof count);
}

}  // namespace zorvyn::platform
