#pragma once
// Relays SSH channels of one session to their TCP sockets, all on the calling thread, waiting with
// poll() on the session's socket, the relayed sockets and the tunnel's stop signal (never on a fixed
// sleep). One thread per session means libssh2 is never entered by two threads; the session's call
// lock is still taken around every library call so that code holding the session elsewhere (a
// remote tunnel's accept step) stays safe.
//
// Both directions close separately: a socket that stops sending gets the channel's EOF sent on, a
// channel's EOF becomes a half-close of the socket, and a link ends when both sides are done or
// either fails. Writes that would block wait for the descriptor, keeping what is left to write.
//
// A packet libssh2 could send only in part must leave before any other call sends one (another
// call would be told "try again" for as long as it waits): a channel write in that state is the
// next call made; any other call is repeated, waiting for the socket, until the packet is out.
#include <libssh2.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/tcp.h"
#include "tunnel/stop_signal.h"
#include "tunnel/tunnel_connect.h"

namespace zorvyn::tunnel {

// Bytes moved per read in each direction. Large enough that one channel write fills several SSH
// packets and a socket read rarely returns short under load; small enough for many links at once.
inline constexpr std::size_t kRelayChunk = 128 * 1024;

class ChannelRelay final {
 public:
  // `session` must be non-blocking and outlive the relay. `socket_write_error` names a failed
  // socket write in the error that run() returns ("local write", "client write").
  ChannelRelay(TunnelSession& session, const StopSignal& stop, std::string socket_write_error);
  ~ChannelRelay();  // frees the channels still held (the session switched to blocking briefly)
  ChannelRelay(const ChannelRelay&) = delete;
  ChannelRelay& operator=(const ChannelRelay&) = delete;

  // Takes ownership of `channel` and `sock` (made non-blocking here). `pending` holds bytes already
  // read from the socket, sent to the channel first.
  void add(LIBSSH2_CHANNEL* channel, platform::UniqueFd sock, std::string pending = {});

  // An extra source of links (a remote tunnel's forwards): `step` runs in every pass with the call
  // lock held and returns true when it made progress; `wake_fd` (may be -1) is polled for reading,
  // and `on_wake` runs, without the lock, when it is readable. While an acceptor is set, run() does
  // not end when the last link does.
  struct Acceptor {
    std::function<bool()> step;
    int wake_fd = -1;
    std::function<void()> on_wake;
    // Whether the step needs what the server sends while no link does (a remote tunnel's forwards
    // always; a channel open only while one is asked for). While nothing needs it, the session's
    // socket is watched for a hang-up only.
    std::function<bool()> wants_input;
  };
  void set_acceptor(Acceptor acceptor);

  // Ends run() once the session itself fails (its connection closed, reset or undecryptable),
  // rather than only the links on it; lost() then says why.
  void end_on_session_loss() { end_on_loss_ = true; }
  const std::optional<std::string>& lost() const { return lost_; }
  // For the acceptor (call lock held): the session failed with `code`, or for `why`.
  void session_failed(int code);
  void session_failed(std::string why);
  // Called, without the lock, with the error of each link that ends by one, as it ends.
  void on_link_error(std::function<void(const std::string&)> report) { on_link_error_ = std::move(report); }

  // Closes and frees a channel that never became a link (call without the lock).
  void discard(LIBSSH2_CHANNEL* channel) { closing_.push_back(channel); }

  // Runs until the stop signal, until the acceptor's step answers an error through `fatal` (remote
  // accept failures), or — without an acceptor — until every link has ended. Returns the error of the
  // last link that ended by one ("channel write", the socket write error), if any.
  std::optional<std::string> run();

  // For the acceptor: ends run() after the current pass.
  void finish() { finished_ = true; }
  std::size_t link_count() const { return links_.size(); }

 private:
  struct Link;
  bool pump_channels();  // with the call lock held
  // Writes what `l` holds for its channel; false when libssh2 answered "try again" (the write is
  // then in flight and must be the next library call on the session).
  bool write_to_channel(Link& l, bool& progress);
  bool pump_sockets();
  void reap();
  void wait();

  TunnelSession& session_;
  const StopSignal& stop_;
  std::string socket_write_error_;
  std::vector<std::unique_ptr<Link>> links_;
  std::vector<LIBSSH2_CHANNEL*> closing_;  // channels whose free is still waiting for the peer
  std::optional<Acceptor> acceptor_;
  std::optional<std::string> last_error_;
  std::vector<char> buf_;
  bool finished_ = false;
  Link* write_in_flight_ = nullptr;
  bool end_on_loss_ = false;
  bool hung_up_ = false;
  std::optional<std::string> lost_;
  std::function<void(const std::string&)> on_link_error_;
};

// libssh2 codes that mean the session itself is gone, not one channel.
bool session_lost_code(int code);

// Calls `call` (a libssh2 call on the non-blocking `session`, call lock held) again while it
// answers "try again" with a packet half sent, waiting for the socket in between; answers its
// last result. Gives up after `limit` of waiting (a server that stopped reading).
long until_sent(TunnelSession& session, const std::function<long()>& call,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace zorvyn::tunnel
