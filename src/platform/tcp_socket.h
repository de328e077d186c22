#pragma once
// Blocking TCP client connections for line protocols spoken by hand (FTP): name resolution,
// connect with an optional time-out, and reads and writes that each give up after their own
// time-out instead of hanging on a stalled peer. One socket is used by one thread at a time.
// Errors read "{strerror} (os error N)"; a time-out is ETIMEDOUT's text. Sockets are born
// close-on-exec, and writes never raise SIGPIPE.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"
#include "util/result.h"

namespace zorvyn::platform {

// One resolved socket address (IPv4 or IPv6), held as plain bytes so that callers need no OS
// headers.
class TcpAddress final {
 public:
  // The address in numeric form, "127.0.0.1" or "::1" (no port).
  std::string host_text() const;
  uint16_t port() const;
  bool is_ipv6() const;
  // The same host with another port (a passive FTP data connection goes to the control peer).
  TcpAddress with_port(uint16_t port) const;

 private:
  friend class TcpSocket;
  friend Result<std::vector<TcpAddress>> resolve_tcp(std::string_view host, uint16_t port);
  std::array<unsigned char, 128> storage_{};
  uint32_t length_ = 0;
};

// The system resolver's addresses for `host` (a name or a literal, "[...]" allowed around IPv6)
// in its order. Errors: "failed to lookup address information: {resolver text}", and
// "no addresses found" for an empty answer.
Result<std::vector<TcpAddress>> resolve_tcp(std::string_view host, uint16_t port);

class TcpSocket final {
 public:
  using Duration = std::chrono::milliseconds;

  // Connects to one address; a zero time-out leaves the bound to the kernel.
  static Result<TcpSocket> connect(const TcpAddress& address, Duration timeout);

  TcpSocket(TcpSocket&&) noexcept = default;
  TcpSocket& operator=(TcpSocket&&) noexcept = default;

  // Each failure is reported; callers that do not care ignore it.
  Result<void> set_no_delay(bool on);
  // Bounds for each single wait on a read or a write; zero waits without bound.
  void set_timeouts(Duration read, Duration write) {
    read_timeout_ = read;
    write_timeout_ = write;
  }
  Duration read_timeout() const { return read_timeout_; }
  Duration write_timeout() const { return write_timeout_; }

  // Up to `len` bytes; 0 when the peer has ended its side.
  Result<size_t> read_some(char* buf, size_t len);
  Result<void> write_all(std::string_view bytes);
  // Ends our sending side (the peer reads end-of-file) and keeps reading possible.
  Result<void> shutdown_write();

  Result<TcpAddress> peer_address() const;

 private:
  explicit TcpSocket(UniqueFd fd) : fd_(std::move(fd)) {}
  Result<void> wait(short events, Duration timeout) const;

  UniqueFd fd_;
  Duration read_timeout_{0};
  Duration write_timeout_{0};
};

}  // namespace zorvyn::platform
