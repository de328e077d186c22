#include "tunnel/run_tunnel.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/tcp.h"
#include "tunnel/channel_relay.h"
#include "tunnel/socks5.h"
#include "tunnel/tunnel_connect.h"
#include "tunnel/tunnel_status.h"
#include "util/text.h"

namespace zorvyn::tunnel {
namespace {

using config::PortForwardConfig;
using config::TunnelKind;
using platform::UniqueFd;

// A SOCKS client must finish its handshake within this time: one that connects and goes quiet
// would otherwise hold its thread for ever.
constexpr int kSocksHandshakeTimeoutMs = 30'000;
// Where a direct-tcpip channel says it comes from (the server only logs it).
constexpr const char* kOriginHost = "127.0.0.1";
constexpr int kOriginPort = 22;

void line(std::string_view id, std::string_view text) { fmt::print(stderr, "[tunnel:{}] {}\n", id, text); }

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

// Waits until `fd` is readable, the tunnel stops or `deadline` passes. True when readable.
bool wait_readable(int fd, const StopSignal& stop, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || stop.stopped()) return false;
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop.fd(), POLLIN, 0}};
    const int rc = ::poll(fds, 2, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0 || (fds[1].revents & POLLIN)) return false;
    if (fds[0].revents != 0) return true;
  }
}

// Opens a direct-tcpip channel on the blocking session, then hands session and channel to a relay
// with the client socket. Returns the error that ended the relay, if any.
std::optional<std::string> relay_direct(TunnelSession& session, LIBSSH2_CHANNEL* channel, UniqueFd client,
                                        std::string pending, const StopSignal& stop,
                                        std::string write_error) {
  {
    MutexLock lock(session.call_lock());
    libssh2_session_set_blocking(session.raw(), 0);
  }
  ChannelRelay relay(session, stop, std::move(write_error));
  relay.add(channel, std::move(client), std::move(pending));
  return relay.run();
}

LIBSSH2_CHANNEL* open_direct(TunnelSession& session, const std::string& host, std::uint16_t port) {
  MutexLock lock(session.call_lock());
  return libssh2_channel_direct_tcpip_ex(session.raw(), host.c_str(), port, kOriginHost, kOriginPort);
}

void handle_local_client(SharedPtr s, UniqueFd client) {
  const auto& id = s->tunnel.id;
  const auto addr = tunnel_addresses(s->tunnel);
  auto session = connect_tunnel_session(s->tunnel, s->password, s->key_value);
  if (!session) {
    client.reset();
    return line(id, "forward error: " + session.error().message);
  }
  LIBSSH2_CHANNEL* channel = open_direct(**session, addr.target_host, addr.target_port);
  if (channel == nullptr) {
    client.reset();
    return line(id, fmt::format("forward error: channel_direct_tcpip {}:{}: {}", addr.target_host,
                                addr.target_port, (*session)->error_text()));
  }
  if (auto err = relay_direct(**session, channel, std::move(client), {}, *s->stop, "local write"))
    line(id, "forward error: " + *err);
}

void handle_socks5_client(SharedPtr s, UniqueFd client) {
  const auto& id = s->tunnel.id;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kSocksHandshakeTimeoutMs);
  std::string buf;
  // Parses one handshake message, reading more while it is incomplete. Ends silently on a stop.
  auto next_message = [&](auto parse) -> std::optional<Socks5Parse> {
    for (;;) {
      Socks5Parse p = parse(std::string_view(buf));
      if (p.step != Socks5Step::need_more) return p;
      if (!wait_readable(client.get(), *s->stop, deadline)) {
        if (s->stop->stopped()) return std::nullopt;
        return p;  // timed out: the client stopped at this point
      }
      char chunk[kSocks5MaxMessage];
      const std::ptrdiff_t n = platform::socket_recv(client.get(), chunk, sizeof chunk, 0);
      if (n == -EAGAIN || n == -EWOULDBLOCK) continue;
      if (n <= 0) return p;
      buf.append(chunk, static_cast<std::size_t>(n));
    }
  };
  auto finish = [&](const Socks5Parse& p) {
    if (p.reply) {
      const auto reply = socks5_reply(*p.reply);
      (void)platform::socket_send_all(client.get(), {reply.data(), reply.size()});
    }
    client.reset();
    line(id, "socks5 error: " + p.message);
  };

  auto greeting = next_message(parse_socks5_greeting);
  if (!greeting) return;
  if (greeting->step != Socks5Step::done) return finish(*greeting);
  buf.erase(0, greeting->consumed);
  if (platform::socket_send_all(client.get(), kSocks5MethodSelection) != 0)
    return finish({Socks5Step::failed, 0, "socks5: write auth", {}, {}, 0});

  auto request = next_message(parse_socks5_request);
  if (!request) return;
  if (request->step != Socks5Step::done) return finish(*request);
  buf.erase(0, request->consumed);

  auto session = connect_tunnel_session(s->tunnel, s->password, s->key_value);
  if (!session) return finish({Socks5Step::failed, 0, session.error().message, {}, {}, 0});
  LIBSSH2_CHANNEL* channel = open_direct(**session, request->host, request->port);
  if (channel == nullptr)
    return finish(
        {Socks5Step::failed, 0, "channel: " + (*session)->error_text(), kSocks5HostUnreachable, {}, 0});
  const auto ok = socks5_reply(kSocks5Succeeded);
  if (platform::socket_send_all(client.get(), {ok.data(), ok.size()}) != 0) {
    MutexLock lock((*session)->call_lock());
    libssh2_channel_free(channel);
    return finish({Socks5Step::failed, 0, "socks5: write reply", {}, {}, 0});
  }
  if (auto err =
          relay_direct(**session, channel, std::move(client), std::move(buf), *s->stop, "client write"))
    line(id, "socks5 error: " + *err);
}

// Local and dynamic tunnels: a listener on this machine, one thread per accepted client.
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
    st.status = "error";
    if (local) st.via = std::string(kNoAddress);
    st.error = fmt::format("bind {}:{}: {}", addr.listen_host, addr.listen_port, listener.error().message);
    return emit_tunnel_status(st);
  }
  {
    auto st = base;
    st.status = "active";
    st.localPort = platform::tcp_local_port(listener->get()).value_or(addr.listen_port);
    emit_tunnel_status(st);
  }
  for (;;) {
    pollfd fds[2] = {{listener->get(), POLLIN, 0}, {s->stop->fd(), POLLIN, 0}};
    if (s->stop->stopped()) break;
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (s->stop->stopped()) break;
    auto client = platform::tcp_accept(listener->get());
    if (client.error == EAGAIN || client.error == EINTR || client.error == ECONNABORTED) continue;
    if (client.error != 0) {
      if (local) line(t.id, "accept error: " + util::os_error_text(client.error));
      break;
    }
    try {
      std::thread(local ? handle_local_client : handle_socks5_client, s, std::move(client.fd)).detach();
    } catch (const std::system_error& e) {
      line(t.id, fmt::format("{} error: spawn thread: {}", local ? "forward" : "socks5", e.what()));
    }
  }
  listener->reset();
  base.status = "stopped";
  emit_tunnel_status(base);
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
  auto report_error = [&](std::string error) {
    auto st = base;
    st.status = "error";
    st.error = std::move(error);
    emit_tunnel_status(st);
  };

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
