#include "tunnel/channel_relay.h"

#include <poll.h>

#include <cerrno>
#include <string>
#include <utility>

namespace zorvyn::tunnel {
namespace {

// How long the final frees may wait for the server's channel close once the relay ends.
constexpr long kCloseTimeoutMs = 2000;

}  // namespace

struct ChannelRelay::Link {
  LIBSSH2_CHANNEL* channel = nullptr;
  platform::UniqueFd sock;
  std::string to_channel;  // read from the socket, not yet taken by the channel
  std::size_t to_channel_off = 0;
  std::string to_socket;  // read from the channel, not yet sent to the socket
  std::size_t to_socket_off = 0;
  bool socket_eof = false;   // the socket sent its FIN (or failed reading)
  bool channel_eof = false;  // the server sent the channel's EOF
  bool sent_channel_eof = false;
  bool shut_socket = false;
  bool dead = false;
  std::optional<std::string> error;

  bool to_channel_pending() const { return to_channel_off < to_channel.size(); }
  bool to_socket_pending() const { return to_socket_off < to_socket.size(); }
  bool done() const {
    return dead || (sent_channel_eof && shut_socket && !to_channel_pending() && !to_socket_pending());
  }
};

ChannelRelay::ChannelRelay(TunnelSession& session, const StopSignal& stop, std::string socket_write_error)
    : session_(session), stop_(stop), socket_write_error_(std::move(socket_write_error)), buf_(kRelayChunk) {}

ChannelRelay::~ChannelRelay() {
  // The clients first: they must not wait for the server's answers to the closes below.
  for (auto& l : links_) l->sock.reset();
  MutexLock lock(session_.call_lock());
  // Blocking with a bound: the close handshake completes for a live server and gives up on a dead one.
  LIBSSH2_SESSION* raw = session_.raw();
  libssh2_session_set_timeout(raw, kCloseTimeoutMs);
  libssh2_session_set_blocking(raw, 1);
  for (auto& l : links_) libssh2_channel_free(l->channel);
  for (auto* ch : closing_) libssh2_channel_free(ch);
  libssh2_session_set_blocking(raw, 0);
  libssh2_session_set_timeout(raw, 0);
}

void ChannelRelay::add(LIBSSH2_CHANNEL* channel, platform::UniqueFd sock, std::string pending) {
  platform::set_nonblocking(sock.get(), true);
  auto link = std::make_unique<Link>();
  link->channel = channel;
  link->sock = std::move(sock);
  link->to_channel = std::move(pending);
  links_.push_back(std::move(link));
}

void ChannelRelay::set_acceptor(Acceptor acceptor) { acceptor_ = std::move(acceptor); }

bool ChannelRelay::write_to_channel(Link& l, bool& progress) {
  while (l.to_channel_pending()) {
    const ssize_t n = libssh2_channel_write(l.channel, l.to_channel.data() + l.to_channel_off,
                                            l.to_channel.size() - l.to_channel_off);
    if (n > 0) {
      l.to_channel_off += static_cast<std::size_t>(n);
      progress = true;
      continue;
    }
    if (n == LIBSSH2_ERROR_EAGAIN) {
      write_in_flight_ = &l;
      return false;
    }
    if (n == 0) break;  // the remote window is full; a read takes in its adjust
    l.dead = true;
    l.error = "channel write";
    if (session_lost_code(static_cast<int>(n))) session_failed(static_cast<int>(n));
    break;
  }
  return true;
}

void ChannelRelay::session_failed(int code) {
  std::string why = session_.error_text();
  session_failed(why.empty() ? "[Session(" + std::to_string(code) + ")] session failed" : std::move(why));
}

void ChannelRelay::session_failed(std::string why) {
  if (end_on_loss_ && !lost_) lost_ = std::move(why);
}

bool session_lost_code(int code) {
  switch (code) {
    case LIBSSH2_ERROR_SOCKET_SEND:
    case LIBSSH2_ERROR_SOCKET_DISCONNECT:
    case LIBSSH2_ERROR_SOCKET_RECV:
    case LIBSSH2_ERROR_SOCKET_TIMEOUT:
    case LIBSSH2_ERROR_DECRYPT:
    case LIBSSH2_ERROR_KEX_FAILURE:
    case LIBSSH2_ERROR_TIMEOUT:
      return true;
    default:
      return false;
  }
}

long until_sent(TunnelSession& session, const std::function<long()>& call, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const long rc = call();
    if (rc != LIBSSH2_ERROR_EAGAIN ||
        !(libssh2_session_block_directions(session.raw()) & LIBSSH2_SESSION_BLOCK_OUTBOUND) ||
        std::chrono::steady_clock::now() > deadline)
      return rc;
    pollfd p{session.socket_fd(), POLLOUT, 0};
    ::poll(&p, 1, 10);
  }
}

bool ChannelRelay::pump_channels() {
  bool progress = false;
  // A write that answered "try again" may have left half a packet in libssh2's send buffer; any
  // other call that sends (a read's window adjust, an accept) would complete that packet as its own
  // and the write, called again, would send it twice. So it is retried before anything else.
  if (write_in_flight_) {
    Link& l = *std::exchange(write_in_flight_, nullptr);
    if (!write_to_channel(l, progress)) return progress;
  }
  // By index: an open completed between links adds one.
  for (std::size_t i = 0; i < links_.size(); ++i) {
    Link& l = *links_[i];
    if (l.dead) continue;
    // The library opens one channel at a time: an open that waits for its answer is looked at
    // after every link, not once a pass, so that the next client's goes out as soon as the answer
    // is read (a pass over many busy links would otherwise hold each new client up by one pass).
    if (acceptor_ && acceptor_->wants_input && acceptor_->wants_input() && acceptor_->step()) progress = true;
    // Channel to buffer, one chunk while the socket has taken everything before it.
    if (!l.to_socket_pending() && !l.channel_eof) {
      // A read may send a window adjust.
      const ssize_t n =
          until_sent(session_, [&] { return libssh2_channel_read(l.channel, buf_.data(), buf_.size()); });
      if (n > 0) {
        l.to_socket.assign(buf_.data(), static_cast<std::size_t>(n));
        l.to_socket_off = 0;
        progress = true;
      } else if (n == 0 || (n < 0 && n != LIBSSH2_ERROR_EAGAIN)) {
        // A read error means the channel is gone: treat it as its end, like the server closing.
        if (n < 0 && session_lost_code(static_cast<int>(n))) session_failed(static_cast<int>(n));
        if (n < 0 || libssh2_channel_eof(l.channel)) {
          l.channel_eof = true;
          progress = true;
        }
      }
    }
    // Buffer to channel, keeping the offset when the window or the socket is full.
    if (!write_to_channel(l, progress)) return progress;
    if (!l.dead && l.socket_eof && !l.to_channel_pending() && !l.sent_channel_eof) {
      const long rc = until_sent(session_, [&] { return libssh2_channel_send_eof(l.channel); });
      if (rc == 0) {
        l.sent_channel_eof = true;
        progress = true;
      } else if (rc != LIBSSH2_ERROR_EAGAIN) {
        l.dead = true;  // the channel is already closed: nothing more to say to it
      }
    }
  }
  for (auto it = closing_.begin(); it != closing_.end();) {
    if (until_sent(session_, [&] { return libssh2_channel_free(*it); }) == LIBSSH2_ERROR_EAGAIN) {
      ++it;
    } else {
      it = closing_.erase(it);
      progress = true;
    }
  }
  return progress;
}

bool ChannelRelay::pump_sockets() {
  bool progress = false;
  for (auto& lp : links_) {
    Link& l = *lp;
    if (l.dead) continue;
    while (l.to_socket_pending()) {
      const std::ptrdiff_t n = platform::socket_send(l.sock.get(), l.to_socket.data() + l.to_socket_off,
                                                     l.to_socket.size() - l.to_socket_off, 0);
      if (n > 0) {
        l.to_socket_off += static_cast<std::size_t>(n);
        progress = true;
        continue;
      }
      if (n == -EAGAIN || n == -EWOULDBLOCK) break;
      l.dead = true;
      l.error = socket_write_error_;
      break;
    }
    if (l.dead) continue;
    if (l.channel_eof && !l.to_socket_pending() && !l.shut_socket) {
      platform::shutdown_socket_write(l.sock.get());
      l.shut_socket = true;
      progress = true;
    }
    if (!l.to_channel_pending() && !l.socket_eof) {
      const std::ptrdiff_t n = platform::socket_recv(l.sock.get(), buf_.data(), buf_.size(), 0);
      if (n > 0) {
        l.to_channel.assign(buf_.data(), static_cast<std::size_t>(n));
        l.to_channel_off = 0;
        progress = true;
      } else if (n != -EAGAIN && n != -EWOULDBLOCK) {
        l.socket_eof = true;  // the client closed, or its socket failed: either way it sends no more
        progress = true;
      }
    }
  }
  return progress;
}

void ChannelRelay::reap() {
  for (auto it = links_.begin(); it != links_.end();) {
    Link& l = **it;
    if (!l.done()) {
      ++it;
      continue;
    }
    if (l.error) {
      last_error_ = l.error;
      if (on_link_error_) on_link_error_(*l.error);
    }
    if (write_in_flight_ == &l) write_in_flight_ = nullptr;
    l.sock.reset();
    closing_.push_back(l.channel);
    it = links_.erase(it);
  }
}

void ChannelRelay::wait() {
  std::vector<pollfd> fds;
  fds.push_back({stop_.fd(), POLLIN, 0});
  short ssh_events = 0;
  bool want_channel =
      !closing_.empty() || (acceptor_ && (!acceptor_->wants_input || acceptor_->wants_input()));
  for (auto& l : links_) {
    short ev = 0;
    if (!l->to_channel_pending() && !l->socket_eof) ev |= POLLIN;
    if (l->to_socket_pending()) ev |= POLLOUT;
    if (ev != 0) fds.push_back({l->sock.get(), ev, 0});
    if (!l->to_socket_pending() && !l->channel_eof) want_channel = true;
    if (l->to_channel_pending() || (l->socket_eof && !l->sent_channel_eof)) want_channel = true;
  }
  {
    MutexLock lock(session_.call_lock());
    const int dirs = libssh2_session_block_directions(session_.raw());
    // An idle shared session: libssh2 may still say it was blocked reading, but nothing waits for it.
    if (want_channel || ((dirs & LIBSSH2_SESSION_BLOCK_INBOUND) && !end_on_loss_)) ssh_events |= POLLIN;
    if (dirs & LIBSSH2_SESSION_BLOCK_OUTBOUND) ssh_events |= POLLOUT;
  }
  // Nothing to read for: only a hang-up of the server is of interest (what it sends meanwhile waits
  // in the socket for the next call that reads).
  const bool hangup_only = ssh_events == 0 && end_on_loss_;
  if (hangup_only) ssh_events = POLLRDHUP;
  const std::size_t ssh_slot = fds.size();
  if (ssh_events != 0) fds.push_back({session_.socket_fd(), ssh_events, 0});
  const std::size_t extra = fds.size();
  if (acceptor_ && acceptor_->wake_fd >= 0) fds.push_back({acceptor_->wake_fd, POLLIN, 0});
  int rc;
  do rc = ::poll(fds.data(), fds.size(), -1);
  while (rc < 0 && errno == EINTR);
  if (hangup_only && (fds[ssh_slot].revents & (POLLRDHUP | POLLHUP | POLLERR))) hung_up_ = true;
  if (extra < fds.size() && (fds[extra].revents & POLLIN) && acceptor_->on_wake) acceptor_->on_wake();
}

std::optional<std::string> ChannelRelay::run() {
  while (!stop_.stopped() && !finished_) {
    if (lost_) break;
    if (hung_up_) {
      lost_ = "the server closed the connection";
      break;
    }
    bool progress;
    do {
      {
        MutexLock lock(session_.call_lock());
        // A read on one channel drains the socket for all of them: data that arrived for a channel
        // already passed in this round would otherwise wait in libssh2 while poll() sees nothing.
        const auto received = session_.last_received();
        progress = pump_channels();
        if (!write_in_flight_ && acceptor_ && acceptor_->step && acceptor_->step()) progress = true;
        if (session_.last_received() != received) progress = true;
      }
      if (pump_sockets()) progress = true;
      reap();
    } while (progress && !stop_.stopped() && !finished_ && !lost_);
    if (stop_.stopped() || finished_ || lost_) break;
    if (!acceptor_ && links_.empty() && closing_.empty()) break;
    wait();
  }
  return last_error_;
}

}  // namespace zorvyn::tunnel
