#pragma once
// A loopback TCP relay in front of a test server, for the failures a real network has: the far
// side vanishing with a reset, a path that silently stops carrying anything (black hole), or one
// that delivers the stream in small uneven pieces with pauses, as a loaded machine does (chopped).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <thread>

namespace zorvyn::testing {

// Each forward moves 1..max_piece bytes; about one in `pause_every` is followed by a pause of up
// to max_pause. Small socket buffers on the relay's side make the client's sends come back short
// and its reads find partial packets. The same seed gives the same pieces.
struct Chop {
  std::size_t max_piece = 1500;
  std::chrono::microseconds max_pause{2000};
  unsigned pause_every = 16;
  std::uint32_t seed = 1;
  int socket_buffer = 4096;
};

class TcpRelay final {
 public:
  TcpRelay(const std::string& host, std::uint16_t target_port, std::optional<Chop> chop = std::nullopt)
      : chop_(chop), rng_(chop ? chop->seed : 1) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before accept so the accepted socket has it from its first segment (window scaling).
    if (chop_) buffer_size(listener_);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 1);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, host, target_port] { run(host, target_port); });
  }
  ~TcpRelay() {
    stop_ = true;
    thread_.join();
    for (int fd : {listener_, client_, server_})
      if (fd >= 0) ::close(fd);
  }
  std::uint16_t port() const { return port_; }
  // Both connections end with a reset, as when the server's process dies mid-session.
  void reset() { mode_ = 1; }
  // Nothing is carried any more and nothing is closed.
  void black_hole() { mode_ = 2; }

 private:
  void run(const std::string& host, std::uint16_t target_port) {
    pollfd p{listener_, POLLIN, 0};
    while (!stop_ && ::poll(&p, 1, 50) == 0) {
    }
    if (stop_) return;
    client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    server_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (chop_) buffer_size(server_);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(target_port);
    ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    if (::connect(server_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    char buf[65536];
    while (!stop_) {
      if (mode_ == 1) {
        linger l{1, 0};
        for (int* fd : {&client_, &server_}) {
          ::setsockopt(*fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
          ::close(*fd);
          *fd = -1;
        }
        return;
      }
      if (mode_ == 2) {
        ::usleep(20'000);
        continue;
      }
      pollfd fds[2] = {{client_, POLLIN, 0}, {server_, POLLIN, 0}};
      if (::poll(fds, 2, 20) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const std::size_t want =
            chop_ ? std::uniform_int_distribution<std::size_t>(1, chop_->max_piece)(rng_) : sizeof buf;
        const ssize_t n = ::recv(fds[i].fd, buf, std::min(want, sizeof buf), 0);
        if (n <= 0) return;
        const int to = i == 0 ? server_ : client_;
        for (ssize_t off = 0; off < n;) {
          const ssize_t w = ::send(to, buf + off, static_cast<std::size_t>(n - off), MSG_NOSIGNAL);
          if (w <= 0) return;
          off += w;
        }
        if (chop_ && std::uniform_int_distribution<unsigned>(1, chop_->pause_every)(rng_) == 1)
          std::this_thread::sleep_for(std::chrono::microseconds(
              std::uniform_int_distribution<long>(0, chop_->max_pause.count())(rng_)));
      }
    }
  }

  void buffer_size(int fd) const {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &chop_->socket_buffer, sizeof chop_->socket_buffer);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &chop_->socket_buffer, sizeof chop_->socket_buffer);
  }

  std::optional<Chop> chop_;
  std::mt19937 rng_;
  int listener_ = -1, client_ = -1, server_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> mode_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace zorvyn::testing
