#pragma once
// Loopback targets for tunnel tests and benchmarks: an HTTP server that serves one random blob
// ("GET /blob") and answers an upload ("POST /upload") with the hex SHA-256 of its body, and an echo
// server. Each connection runs on its own thread; both stop when destroyed.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zorvyn::testing {

// A connection to `port` on the loopback, or -1.
inline int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Exactly `n` bytes, or what came before the peer closed or the time ran out.
inline std::string read_n(int fd, std::size_t n,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (out.size() < n) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[65536];
    const ssize_t got = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (got <= 0) break;
    out.append(buf, static_cast<std::size_t>(got));
  }
  return out;
}

inline std::string sha256_hex(std::string_view bytes) {
  unsigned char md[32];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

inline std::string random_bytes(std::size_t n) {
  std::string s(n, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(s.data()), static_cast<int>(n));
  return s;
}

inline bool send_all(int fd, std::string_view b) {
  while (!b.empty()) {
    const ssize_t n = ::send(fd, b.data(), b.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    b.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A listener on 127.0.0.1 with an OS-chosen port; `serve(fd)` runs per accepted connection.
class LoopbackServer {
 public:
  LoopbackServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_fd_, 512);
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  virtual ~LoopbackServer() { stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  std::uint16_t port() const { return port_; }

 protected:
  virtual void serve(int fd) = 0;
  void start() {
    acceptor_ = std::thread([this] {
      for (;;) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
          if (stopping_) return;
          continue;
        }
        std::lock_guard lock(mu_);
        workers_.emplace_back([this, fd] {
          serve(fd);
          ::close(fd);
        });
      }
    });
  }
  // Derived destructors call this before their members go.
  void stop() {
    if (stopping_.exchange(true)) return;
    ::shutdown(listen_fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    ::close(listen_fd_);
    std::lock_guard lock(mu_);
    for (auto& w : workers_) w.join();
  }

 private:
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> workers_;
};

class HttpTarget final : public LoopbackServer {
 public:
  explicit HttpTarget(std::size_t blob_size) : blob_(random_bytes(blob_size)) { start(); }
  ~HttpTarget() override { stop(); }
  const std::string& blob() const { return blob_; }

 private:
  void serve(int fd) override {
    std::string in;
    char buf[65536];
    std::size_t head_end;
    while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      in.append(buf, static_cast<std::size_t>(n));
    }
    const std::string head = in.substr(0, head_end);
    std::string body = in.substr(head_end + 4);
    if (head.starts_with("GET /blob")) {
      // "GET /blob/N": the blob N times over.
      const std::size_t times = head.starts_with("GET /blob/") ? std::stoul(head.substr(10)) : 1;
      send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(times * blob_.size()) +
                       "\r\nConnection: close\r\n\r\n");
      for (std::size_t i = 0; i < times; ++i)
        if (!send_all(fd, blob_)) return;
      return;
    }
    std::size_t length = 0;
    if (auto p = head.find("Content-Length: "); p != std::string::npos)
      length = std::stoull(head.substr(p + 16));
    while (body.size() < length) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      body.append(buf, static_cast<std::size_t>(n));
    }
    const std::string digest = sha256_hex(body);
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(digest.size()) +
                     "\r\nConnection: close\r\n\r\n" + digest);
  }
  std::string blob_;
};

class EchoTarget final : public LoopbackServer {
 public:
  EchoTarget() { start(); }
  ~EchoTarget() override { stop(); }

 private:
  void serve(int fd) override {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0 || !send_all(fd, {buf, static_cast<std::size_t>(n)})) return;
    }
  }
};

// One HTTP GET of `path` through `port`, a SOCKS5 proxy for 127.0.0.1:`socks_target` when that is
// set (greeting and request in one write, as curl sends them); true when the whole body came and
// equals `blob`.
inline bool fetch_blob(std::uint16_t port, std::optional<std::uint16_t> socks_target, std::string_view blob,
                       const std::string& path = "/blob",
                       std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
  const int fd = connect_to(port);
  if (fd < 0) return false;
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close_fd{fd};
  if (socks_target) {
    std::string hello = std::string("\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01", 11);
    hello += static_cast<char>(*socks_target >> 8);
    hello += static_cast<char>(*socks_target & 0xff);
    if (!send_all(fd, hello) || read_n(fd, 12, timeout).size() != 12) return false;
  }
  if (!send_all(fd, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) return false;
  std::string in;
  std::size_t head_end;
  while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
    const std::string more = read_n(fd, 1, timeout);
    if (more.empty()) return false;
    in += more;
  }
  in.erase(0, head_end + 4);
  in += read_n(fd, blob.size() - std::min(blob.size(), in.size()), timeout);
  return in == blob;
}

// `clients` fetches of `blob` started together through `port`; each one's time from the start in
// milliseconds, negative for one that failed.
inline std::vector<double> fetch_burst(std::uint16_t port, std::optional<std::uint16_t> socks_target,
                                       std::string_view blob, int clients) {
  std::vector<double> ms(static_cast<std::size_t>(clients), -1);
  std::vector<std::thread> threads;
  std::latch go(1);
  std::chrono::steady_clock::time_point t0;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      go.wait();
      if (fetch_blob(port, socks_target, blob))
        ms[static_cast<std::size_t>(i)] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    });
  }
  t0 = std::chrono::steady_clock::now();
  go.count_down();
  for (auto& t : threads) t.join();
  return ms;
}

}  // namespace zorvyn::testing
