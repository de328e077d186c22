#pragma once
// A loopback TCP relay in front of a test server, for the failures a real network has: the far
// side vanishing with a reset, or a path that silently stops carrying anything (black hole).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace zorvyn::testing {

class TcpRelay final {
 public:
  TcpRelay(const std::string& host, std::uint16_t target_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
        const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        const int to = i == 0 ? server_ : client_;
        for (ssize_t off = 0; off < n;) {
          const ssize_t w = ::send(to, buf + off, static_cast<std::size_t>(n - off), MSG_NOSIGNAL);
          if (w <= 0) return;
          off += w;
        }
      }
    }
  }

  int listener_ = -1, client_ = -1, server_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> mode_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace zorvyn::testing
