#pragma once
// SSH terminals: the connect thread started by terminal_create, and the session worker that owns
// the connection afterwards.
//
// The connect thread (one per connect, detached) connects, checks the host key (asking the user
// through the trust prompt when it is unknown or changed), logs in, probes the remote OS, opens a
// shell on a pseudo terminal, registers the TerminalSession and hands the SSH session to a worker
// thread. The worker waits on the socket and a wake-up descriptor (never on fixed sleeps): output
// goes out on "terminal-output:{id}" coalesced like a local terminal's, input is written in order,
// the latest size wins, flow control stops reading, keepalives run on their own deadline, and a
// peer that is gone ends the session at once. Progress goes to the SSH debug log, never a secret.
#include <cstdint>
#include <string>

#include "config/records.h"
#include "terminal/terminal_registry.h"

namespace zorvyn::ssh {

// Input chunks waiting for the worker; more is refused ("failed to send ssh input: channel full").
inline constexpr std::size_t kSshInputQueueChunks = 512;
// Extra time the kernel gives unacknowledged data beyond the keepalive limit before it fails the
// connection itself, so the keepalive end (with its message) normally comes first.
inline constexpr std::uint64_t kTcpUserTimeoutMarginMs = 5000;

struct SshConnectJob {
  std::string session_id;
  config::SshConnectionInput connection;  // vault secret already in place when it was found
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
  terminal::CancelFlag cancel;  // also stored in pending_ssh_sessions() under session_id
};

// Starts the connect thread. Errors: "failed to start ssh connect thread: {}".
Result<void> start_ssh_connect(SshConnectJob job);

// The loaded configuration, or the built-in default when it cannot be loaded.
config::ZorvynConfig config_or_default();

}  // namespace zorvyn::ssh
