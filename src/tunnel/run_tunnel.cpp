#include "tunnel/run_tunnel.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/tcp.h"
#include "ssh/ssh_session.h"
#include "tunnel/channel_relay.h"
#include "tunnel/socks5.h"
#include "tunnel/tunnel_connect.h"
#include "tunnel/tunnel_status.h"
#include "util/log.h"
#include "util/text.h"

namespace zorvyn::tunnel {
namespace {

using config::PortForwardConfig;
using config::TunnelKind;
using platform::UniqueFd;

// A SOCKS client must finish its handshake within this time: one that connects and goes quiet
// would otherwise hold its socket for ever.
constexpr int kSocksHandshakeTimeoutMs = 30'000;
// Where a direct-tcpip channel says it comes from (the server only logs it).
constexpr const char* kOriginHost = "127.0.0.1";
constexpr int kOriginPort = 22;

void line(std::string_view id, std::string_view text) { util::log_line(fmt::format("tunnel:{}", id), text); }

struct Shared {
  PortForwardConfig tunnel;
  std::optional<std::string> password;
  std::optional<std::string> key_value;
  StopPtr stop;
};
using SharedPtr = std::shared_ptr<const Shared>;

TunnelStatus status_of(const Shared& s, std::string status) {
  TunnelStatus st;
  st.id = s.tunnel.id;
  st.label = s.tunnel.label;
  st.type = std::string(config::to_string(s.tunnel.kind));
  st.status = std::move(status);
  st.via = s.tunnel.connectionId;
  return st;
}

// The tunnel ends with `error`; `st` is its status as it stood.
void emit_error(TunnelStatus st, std::string error) {
  st.status = "error";
  st.error = std::move(error);
  emit_tunnel_status(st);
}

// The SSH session of a local or dynamic tunnel, shared by all of its clients as direct-tcpip
// channels and relayed by one thread, as `ssh -L` / `ssh -D` do: one login per tunnel, not one
// per client (servers drop logins past MaxStartups, and some ban hosts that log in often). The
// session opens for the first client. Should it fail (server gone, connection reset), the clients
// on it end, the loss goes out on the tunnel's status event, and the next client opens a new one;
// clients still waiting for a channel wait on. The thread ends on the tunnel's stop, closing every
// client it holds.
class SessionLink final {
 public:
  struct Client {
    UniqueFd fd;
    std::string host;
    std::uint16_t port = 0;
    std::string pending;  // bytes the client sent past its SOCKS request
  };

  // `active` is the tunnel's "active" status, the base of the loss report. The link's thread runs
  // until the tunnel's stop; the destructor waits for it.
  SessionLink(SharedPtr s, TunnelStatus active)
      : s_(std::move(s)), active_(std::move(active)), socks_(s_->tunnel.kind == TunnelKind::dynamic) {
    thread_ = std::thread([this] { run(); });
  }
  SessionLink(const SessionLink&) = delete;
  SessionLink& operator=(const SessionLink&) = delete;
  ~SessionLink() {
    if (thread_.joinable()) thread_.join();
  }

  // Any thread.
  void submit(Client c) {
    {
      MutexLock lock(mu_);
      inbox_.push_back(std::move(c));
    }
    wake_.notify();
  }

 private:
  const std::string& id() const { return s_->tunnel.id; }
  std::string prefix() const { return socks_ ? "socks5 error: " : "forward error: "; }

  void take_inbox() {
    wake_.clear();
    MutexLock lock(mu_);
    for (auto& c : inbox_) queue_.push_back(std::move(c));
    inbox_.clear();
  }

  void run() {
    std::unique_ptr<TunnelSession> session;
    for (;;) {
      take_inbox();
      if (s_->stop->stopped()) break;
      if (queue_.empty()) {
        pollfd fds[2] = {{wake_.fd(), POLLIN, 0}, {s_->stop->fd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
        continue;
      }
      if (!session) {
        auto opened = connect();
        if (!opened) break;  // stopped meanwhile
        if (!*opened) {
          // Every client waiting for this login hears why it failed (a SOCKS client gets no reply).
          for (auto& c : queue_) {
            c.fd.reset();
            line(id(), prefix() + opened->error().message);
          }
          queue_.clear();
          continue;
        }
        session = std::move(**opened);
      }
      auto lost = relay(*session);
      if (!lost || s_->stop->stopped()) break;
      session.reset();
      auto st = active_;
      st.error = "SSH session lost: " + *lost;
      emit_tunnel_status(st);
    }
    queue_.clear();  // closes the clients still waiting
  }

  // The login, on a thread of its own so that a stop is seen at once; nullopt when stopped. That
  // thread is left to finish its one blocking connect by itself (joining it would hold the stop for
  // up to the connect time-out); it owns everything it touches.
  std::optional<Result<std::unique_ptr<TunnelSession>>> connect() {
    struct Attempt {
      Mutex mu;
      std::optional<Result<std::unique_ptr<TunnelSession>>> result GUARDED_BY(mu);
      platform::WakeEvent done;
    };
    auto attempt = std::make_shared<Attempt>();
    try {
      std::thread([attempt, s = s_] {
        auto r = connect_tunnel_session(s->tunnel, s->password, s->key_value);
        {
          MutexLock lock(attempt->mu);
          attempt->result = std::move(r);
        }
        attempt->done.notify();
      }).detach();
    } catch (const std::system_error& e) {
      return Result<std::unique_ptr<TunnelSession>>(fail(fmt::format("spawn thread: {}", e.what())));
    }
    for (;;) {
      pollfd fds[2] = {{attempt->done.fd(), POLLIN, 0}, {s_->stop->fd(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return std::nullopt;
      if (s_->stop->stopped()) return std::nullopt;
      MutexLock lock(attempt->mu);
      if (attempt->result) return std::move(*attempt->result);
    }
  }

  // A client the server would not open a channel for.
  void refuse(Client c, const std::string& library_error) {
    if (socks_) {
      const auto reply = socks5_reply(kSocks5HostUnreachable);
      (void)platform::socket_send_all(c.fd.get(), {reply.data(), reply.size()});
      c.fd.reset();
      return line(id(), "socks5 error: channel: " + library_error);
    }
    c.fd.reset();
    line(id(), fmt::format("forward error: channel_direct_tcpip {}:{}: {}", c.host, c.port, library_error));
  }

  // Relays the clients over `ssh` until the tunnel stops (nullopt) or the session fails (why).
  std::optional<std::string> relay(TunnelSession& ssh) {
    LIBSSH2_SESSION* raw = ssh.raw();
    {
      MutexLock lock(ssh.call_lock());
      libssh2_session_set_blocking(raw, 0);
    }
    struct Opening {
      Client client;
      std::chrono::steady_clock::time_point since;
    };
    std::optional<Opening> opening;
    ChannelRelay relay(ssh, *s_->stop, socks_ ? "client write" : "local write");
    relay.end_on_session_loss();
    relay.on_link_error([this](const std::string& e) { line(id(), prefix() + e); });
    relay.set_acceptor({
        [&]() -> bool {  // runs with the call lock held
          bool progress = false;
          for (;;) {
            if (!opening) {
              if (queue_.empty()) return progress;
              opening = Opening{std::move(queue_.front()), std::chrono::steady_clock::now()};
              queue_.pop_front();
            }
            Client& c = opening->client;
            LIBSSH2_CHANNEL* channel = nullptr;
            const long rc = until_sent(ssh, [&]() -> long {
              channel =
                  libssh2_channel_direct_tcpip_ex(raw, c.host.c_str(), c.port, kOriginHost, kOriginPort);
              return channel ? 0 : libssh2_session_last_errno(raw);
            });
            if (channel == nullptr && rc == LIBSSH2_ERROR_EAGAIN) {
              // A server that stops answering is a lost session, not a slow one.
              if (std::chrono::steady_clock::now() - opening->since > kChannelOpenTimeout)
                relay.session_failed(
                    fmt::format("[Session({})] no answer to a channel open", LIBSSH2_ERROR_TIMEOUT));
              return progress;
            }
            if (channel == nullptr && session_lost_code(static_cast<int>(rc))) {
              relay.session_failed(static_cast<int>(rc));
              return progress;
            }
            progress = true;
            if (channel == nullptr) {
              refuse(std::move(c), ssh.error_text());
              opening.reset();
              continue;
            }
            if (socks_) {
              const auto ok = socks5_reply(kSocks5Succeeded);
              if (platform::socket_send_all(c.fd.get(), {ok.data(), ok.size()}) != 0) {
                relay.discard(channel);
                c.fd.reset();
                line(id(), "socks5 error: socks5: write reply");
                opening.reset();
                continue;
              }
            }
            relay.add(channel, std::move(c.fd), std::move(c.pending));
            opening.reset();
          }
        },
        wake_.fd(),
        [this] { take_inbox(); },
        [&] { return opening.has_value() || !queue_.empty(); },
    });
    relay.run();
    // A client whose channel was being opened waits for the next session.
    if (opening) queue_.push_front(std::move(opening->client));
    return relay.lost();
  }

  // How long a channel open may go unanswered before the session counts as lost.
  static constexpr std::chrono::milliseconds kChannelOpenTimeout{ssh::kDefaultConnectTimeoutMs};

  SharedPtr s_;
  TunnelStatus active_;
  bool socks_;
  Mutex mu_;
  std::deque<Client> inbox_ GUARDED_BY(mu_);
  std::deque<Client> queue_;  // the link thread's: clients waiting for a channel, oldest first
  platform::WakeEvent wake_;
  std::thread thread_;  // started in the constructor's body, once every member is built
};

// A SOCKS client between its accept and its CONNECT request. The listener's thread reads every
// handshake without blocking, as `ssh -D` does in its one loop: no thread per client, and a new
// client's first byte does not wait for one to start.
struct Handshake {
  UniqueFd fd;
  std::string buf;
  bool greeted = false;
  std::chrono::steady_clock::time_point deadline;
};

// Moves `h` on with what its client sent; true once the client was handed to `link` or turned away.
// `timed_out`: the client went quiet past its deadline.
bool advance_handshake(const std::string& id, SessionLink& link, Handshake& h, bool timed_out) {
  auto finish = [&](const Socks5Parse& p) {
    if (p.reply) {
      const auto reply = socks5_reply(*p.reply);
      (void)platform::socket_send_all(h.fd.get(), {reply.data(), reply.size()});
    }
    h.fd.reset();
    line(id, "socks5 error: " + p.message);
    return true;
  };
  bool ended = timed_out;
  if (!timed_out) {
    char chunk[kSocks5MaxMessage];
    const std::ptrdiff_t n = platform::socket_recv(h.fd.get(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n == -EAGAIN || n == -EWOULDBLOCK || n == -EINTR) return false;
    if (n <= 0)
      ended = true;
    else
      h.buf.append(chunk, static_cast<std::size_t>(n));
  }
  for (;;) {
    const Socks5Parse p = h.greeted ? parse_socks5_request(h.buf) : parse_socks5_greeting(h.buf);
    // Incomplete: wait for more, unless the client stopped at this point.
    if (p.step == Socks5Step::need_more) return ended ? finish(p) : false;
    if (p.step != Socks5Step::done) return finish(p);
    h.buf.erase(0, p.consumed);
    if (h.greeted) {
      link.submit({std::move(h.fd), p.host, p.port, std::move(h.buf)});
      return true;
    }
    h.greeted = true;
    if (platform::socket_send_all(h.fd.get(), kSocks5MethodSelection) != 0)
      return finish({Socks5Step::failed, 0, "socks5: write auth", {}, {}, 0});
  }
}

// Local and dynamic tunnels: a listener on this machine whose clients become channels of the
// tunnel's one session (SOCKS clients after their handshake).
void run_listening(SharedPtr s) {
  const auto& t = s->tunnel;
  const auto addr = tunnel_addresses(t);
  const bool local = t.kind == TunnelKind::local;
  auto base = status_of(*s, "");
  base.localHost = addr.listen_host;
  base.localPort = addr.listen_port;
  base.remoteHost = local ? addr.target_host : std::string(kNoAddress);
  base.remotePort = local ? addr.target_port : 0;

  auto listener = platform::tcp_listen(addr.listen_host, addr.listen_port);
  if (!listener) {
    auto st = base;
    if (local) st.via = std::string(kNoAddress);
    return emit_error(
        st, fmt::format("bind {}:{}: {}", addr.listen_host, addr.listen_port, listener.error().message));
  }
  auto active = base;
  active.status = "active";
  active.localPort = platform::tcp_local_port(listener->get()).value_or(addr.listen_port);
  std::optional<SessionLink> link;
  try {
    link.emplace(s, active);
  } catch (const std::system_error& e) {
    // Without its session thread the tunnel has nothing to hand clients to: it ends here.
    const std::string text =
        fmt::format("{} error: spawn thread: {}", local ? "forward" : "socks5", e.what());
    line(t.id, text);
    return emit_error(base, text);
  }
  emit_tunnel_status(active);
  std::vector<Handshake> shaking;
  std::vector<pollfd> fds;
  for (;;) {
    if (s->stop->stopped()) break;
    const auto now = std::chrono::steady_clock::now();
    auto wait = std::chrono::steady_clock::time_point::max();
    fds.assign({{listener->get(), POLLIN, 0}, {s->stop->fd(), POLLIN, 0}});
    for (const auto& h : shaking) {
      fds.push_back({h.fd.get(), POLLIN, 0});
      wait = std::min(wait, h.deadline);
    }
    const int timeout_ms = shaking.empty()
                               ? -1
                               : static_cast<int>(std::max<std::int64_t>(
                                     0, std::chrono::ceil<std::chrono::milliseconds>(wait - now).count()));
    if (::poll(fds.data(), fds.size(), timeout_ms) < 0 && errno != EINTR) break;
    if (s->stop->stopped()) break;
    const auto after = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < shaking.size(); ++i) {
      Handshake& h = shaking[i];
      const bool readable = fds[i + 2].revents != 0;
      if ((readable || after >= h.deadline) && advance_handshake(t.id, *link, h, !readable)) h.fd.reset();
    }
    std::erase_if(shaking, [](const Handshake& h) { return !h.fd.open(); });
    if (!(fds[0].revents & POLLIN)) continue;
    auto client = platform::tcp_accept(listener->get());
    if (client.error == EAGAIN || client.error == EINTR || client.error == ECONNABORTED) continue;
    if (client.error != 0) {
      if (local) line(t.id, "accept error: " + util::os_error_text(client.error));
      break;
    }
    if (!link) continue;  // closes the client
    if (local) {
      link->submit({std::move(client.fd), addr.target_host, addr.target_port, {}});
      continue;
    }
    // Most clients send their greeting with the connect: answer it now, not a poll later.
    Handshake h{std::move(client.fd), {}, false, after + std::chrono::milliseconds(kSocksHandshakeTimeoutMs)};
    if (!advance_handshake(t.id, *link, h, false)) shaking.push_back(std::move(h));
  }
  shaking.clear();
  listener->reset();
  base.status = "stopped";
  emit_tunnel_status(base);
  // The link's clients go on until the tunnel's stop (the listener alone ends on an accept error);
  // the link's destructor then waits for its thread.
  pollfd stop{s->stop->fd(), POLLIN, 0};
  while (!s->stop->stopped() && (::poll(&stop, 1, -1) >= 0 || errno == EINTR)) {
  }
}

// Connected target sockets of forwarded channels, handed from their connect threads to the relay.
struct Inbox {
  struct Item {
    LIBSSH2_CHANNEL* channel;
    Result<UniqueFd> sock;
  };
  Mutex mu;
  std::vector<Item> items GUARDED_BY(mu);
  platform::WakeEvent wake;
};

// Remote tunnels: the server listens and forwards each connection over the one session; one thread
// relays them all.
void run_remote(SharedPtr s) {
  const auto& t = s->tunnel;
  const auto addr = tunnel_addresses(t);
  auto base = status_of(*s, "");
  base.localHost = addr.target_host;
  base.localPort = addr.target_port;
  base.remoteHost = addr.listen_host;
  base.remotePort = addr.listen_port;
  auto report_error = [&](std::string error) { emit_error(base, std::move(error)); };

  auto session = connect_tunnel_session(t, s->password, s->key_value);
  if (!session) return report_error("SSH connect: " + session.error().message);
  TunnelSession& ssh = **session;
  LIBSSH2_LISTENER* listener = nullptr;
  if (addr.listen_host.find('\0') != std::string::npos)
    return report_error(fmt::format("channel_forward_listen: [Session({})] listen host holds a NUL character",
                                    LIBSSH2_ERROR_INVAL));
  std::string listen_error;
  {
    MutexLock lock(ssh.call_lock());
    int bound = 0;
    listener =
        libssh2_channel_forward_listen_ex(ssh.raw(), addr.listen_host.c_str(), addr.listen_port, &bound, 0);
    if (listener == nullptr)
      listen_error = ssh.error_text();
    else
      libssh2_session_set_blocking(ssh.raw(), 0);
  }
  if (listener == nullptr) return report_error("channel_forward_listen: " + listen_error);
  {
    auto st = base;
    st.status = "active";
    emit_tunnel_status(st);
  }
  auto inbox = std::make_shared<Inbox>();
  {
    ChannelRelay relay(ssh, *s->stop, "local write");
    ChannelRelay* r = &relay;
    relay.set_acceptor({
        [&, r]() -> bool {  // runs with the call lock held
          bool progress = false;
          while (LIBSSH2_CHANNEL* ch = libssh2_channel_forward_accept(listener)) {
            progress = true;
            try {
              std::thread([inbox, ch, host = addr.target_host, port = addr.target_port] {
                auto sock = platform::tcp_connect(host, port);
                {
                  MutexLock l(inbox->mu);
                  inbox->items.push_back({ch, std::move(sock)});
                }
                inbox->wake.notify();
              }).detach();
            } catch (const std::system_error&) {
              r->discard(ch);
            }
          }
          const int err = libssh2_session_last_errno(ssh.raw());
          if (err != LIBSSH2_ERROR_EAGAIN && err != 0) {
            line(t.id, "accept_forward error: " + ssh.error_text());
            r->finish();
          }
          return progress;
        },
        inbox->wake.fd(),
        [&, r] {
          inbox->wake.clear();
          std::vector<Inbox::Item> items;
          {
            MutexLock l(inbox->mu);
            items.swap(inbox->items);
          }
          for (auto& item : items) {
            if (item.sock) {
              r->add(item.channel, std::move(*item.sock));
            } else {
              line(t.id, fmt::format("remote\u2192local connect {}:{}: {}", addr.target_host,
                                     addr.target_port, item.sock.error().message));
              r->discard(item.channel);
            }
          }
        },
        {},  // the forwards arrive from the server at any time: always read
    });
    relay.run();
  }
  {
    MutexLock lock(ssh.call_lock());
    libssh2_session_set_timeout(ssh.raw(), 2000);
    libssh2_session_set_blocking(ssh.raw(), 1);
    libssh2_channel_forward_cancel(listener);
  }
  base.status = "stopped";
  emit_tunnel_status(base);
}

}  // namespace

void run_tunnel(TunnelJob job) {
  auto shared = std::make_shared<const Shared>(
      Shared{std::move(job.tunnel), std::move(job.password), std::move(job.key_value), std::move(job.stop)});
  if (shared->tunnel.kind == TunnelKind::remote) return run_remote(shared);
  run_listening(shared);
}

}  // namespace zorvyn::tunnel
