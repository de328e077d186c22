/*
 * Puts an artificial distance between a client and a server on the same machine. The constructor
 * listens on a free port, which port() reports, and an acceptor thread pairs each client with a
 * new connection to the target. Each pair gets a carry() thread, which stamps arriving bytes with
 * a due time, queues them by direction and sends them once due. The threads share stop_, and
 * links_ is guarded by mu_. The destructor cuts off open connections and joins the threads, so the
 * relay must outlive its traffic.
 */
#pragma once
// A loopback TCP relay that adds a fixed delay to each direction, as a long link does: every
// accepted connection is carried to the target, each chunk delivered `one_way` after it arrived.
// Any number of connections, each on its own thread; bandwidth is not limited.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zorvyn::testing {

class DelayRelay final {
 public:
  // host must be a numeric IPv4 address, since inet_pton resolves no names. Binding to port 0 lets
  // the kernel choose, and getsockname reads the choice back. The thread starts last, when the
  // members it uses are set. With one_way at 5 ms, a request and its answer take about 10 ms
  // longer.
  DelayRelay(const std::string& host, std::uint16_t target_port, std::chrono::microseconds one_way)
      : host_(host), target_port_(target_port), delay_(one_way) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 128);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  // The order matters: stop_ is set before shutdown wakes accept4, so the acceptor sees it and
  // returns. Once it is joined, links_ can no longer grow. carry() does not take mu_, so holding
  // it during the joins cannot deadlock.
  ~DelayRelay() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    std::lock_guard lock(mu_);
    for (auto& t : links_) t.join();
    ::close(listener_);
  }
  DelayRelay(const DelayRelay&) = delete;
  DelayRelay& operator=(const DelayRelay&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Chunk {
    Clock::time_point due;
    std::string bytes;
    // How much of bytes has been sent, as one send may take just a part.
    std::size_t off = 0;
  };
  struct Direction {
    int from = -1, to = -1;
    std::deque<Chunk> queue;
    // eof stops the reading; shut follows when the delayed end of stream has been passed on.
    bool eof = false, shut = false;
  };

  void accept_loop() {
    for (;;) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (stop_) return;
        continue;
      }
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(target_port_);
      ::inet_pton(AF_INET, host_.c_str(), &a.sin_addr);
      // If the target cannot be reached, the client sees its accepted connection close.
      if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(server);
        ::close(client);
        continue;
      }
      const int one = 1;
      // Without TCP_NODELAY, small writes could be held back and add a delay beyond the fixed one.
      for (int fd : {client, server}) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(mu_);
      links_.emplace_back([this, client, server] { carry(client, server); });
    }
  }

  void carry(int client, int server) {
    Direction dirs[2];
    dirs[0].from = client, dirs[0].to = server;
    dirs[1].from = server, dirs[1].to = client;
    char buf[65536];
    while (!stop_) {
      pollfd fds[4];
      int n = 0;
      // -1 means that socket is not polled this round.
      int slot[2][2] = {{-1, -1}, {-1, -1}};  // [direction][read, write]
      auto next = Clock::time_point::max();
      const auto now = Clock::now();
      for (int d = 0; d < 2; ++d) {
        Direction& x = dirs[d];
        if (!x.eof) {
          slot[d][0] = n;
          fds[n++] = {x.from, POLLIN, 0};
        }
        if (!x.queue.empty()) {
          // The delay is constant, so the front chunk is due first. Writability is asked for only
          // then; a writable socket would otherwise end poll at once and make the loop spin.
          if (x.queue.front().due <= now) {
            slot[d][1] = n;
            fds[n++] = {x.to, POLLOUT, 0};
          } else {
            next = std::min(next, x.queue.front().due);
          }
        }
      }
      if (dirs[0].shut && dirs[1].shut) break;
      // At most 50 ms, so stop_ is noticed on a quiet link. Rounding up turns 300 us into 1 ms;
      // rounding down would give 0 and a busy loop until the chunk is due.
      int timeout = 50;
      if (next != Clock::time_point::max())
        timeout = static_cast<int>(
            std::min<long>(50, std::chrono::ceil<std::chrono::milliseconds>(next - now).count()));
      if (::poll(fds, static_cast<nfds_t>(n), std::max(timeout, 0)) < 0) break;
      bool failed = false;
      for (int d = 0; d < 2 && !failed; ++d) {
        Direction& x = dirs[d];
        if (slot[d][0] >= 0 && (fds[slot[d][0]].revents & (POLLIN | POLLHUP | POLLERR))) {
          const ssize_t got = ::recv(x.from, buf, sizeof buf, MSG_DONTWAIT);
          if (got > 0)
            x.queue.push_back({Clock::now() + delay_, std::string(buf, static_cast<std::size_t>(got))});
          else if (got == 0 || (errno != EAGAIN && errno != EINTR))
            x.eof = true, x.queue.push_back({Clock::now() + delay_, std::string()});  // FIN, delayed too
        }
        if (slot[d][1] >= 0 && (fds[slot[d][1]].revents & (POLLOUT | POLLHUP | POLLERR))) {
          while (!x.queue.empty() && x.queue.front().due <= Clock::now()) {
            Chunk& c = x.queue.front();
            // An empty chunk marks the end of the stream, as received data is never empty. Closing
            // just the write side lets the other direction finish.
            if (c.bytes.empty()) {
              ::shutdown(x.to, SHUT_WR);
              x.shut = true;
              x.queue.pop_front();
              continue;
            }
            const ssize_t w =
                ::send(x.to, c.bytes.data() + c.off, c.bytes.size() - c.off, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (w < 0) {
              failed = errno != EAGAIN && errno != EINTR;
              break;
            }
            c.off += static_cast<std::size_t>(w);
            // The socket took part of the chunk; the rest waits at the front for the next round.
            if (c.off < c.bytes.size()) break;
            x.queue.pop_front();
          }
        }
      }
      if (failed) break;
    }
    ::close(client);
    ::close(server);
  }

  std::string host_;
  std::uint16_t target_port_;
  std::chrono::microseconds delay_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> links_;
};

}  // namespace zorvyn::testing
