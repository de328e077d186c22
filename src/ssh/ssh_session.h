#pragma once
// The SSH client layer over libssh2: one RAII owner per session and channel, the connect (TCP with
// time-out, handshake, host-key fingerprint), the known-hosts check, authentication (agent, key text
// from memory, key file read into memory, password) and one-shot commands on an exec channel.
//
// Threads: a Session and its channels belong to one thread at a time (libssh2 sessions are not
// thread-safe); hand them over whole. Everything else here is re-entrant. Connect and authentication
// run in blocking mode under the session's time-out; long-running loops switch to non-blocking mode
// and wait with Session::wait(), which polls the socket (plus an optional wake-up descriptor) for the
// direction libssh2 is blocked on, never on a fixed sleep.
//
// No function logs, and no error text carries a password, a passphrase or key material.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/records.h"
#include "platform/tcp.h"
#include "platform/unique_fd.h"
#include "util/result.h"

struct _LIBSSH2_SESSION;
struct _LIBSSH2_CHANNEL;

namespace zorvyn::ssh {

// Keep-alive interval and connect time-out bounds (ms): shorter values flood the server or fail
// before a slow login can finish; longer ones let a dead peer go unnoticed for minutes.
inline constexpr std::uint64_t kDefaultKeepAliveIntervalMs = 5000;
inline constexpr std::uint64_t kMinKeepAliveIntervalMs = 500;
inline constexpr std::uint64_t kMaxKeepAliveIntervalMs = 120'000;
inline constexpr std::uint32_t kDefaultMaxKeepAliveCount = 10;
inline constexpr std::uint32_t kMaxKeepAliveCountLimit = 1000;
inline constexpr std::uint64_t kDefaultConnectTimeoutMs = 20'000;
inline constexpr std::uint64_t kMinConnectTimeoutMs = 1000;
inline constexpr std::uint64_t kMaxConnectTimeoutMs = 300'000;

// The settled values of one connection: its own settings, else the configured defaults, clamped.
struct SshTimings {
  std::uint64_t keepalive_interval_ms = kDefaultKeepAliveIntervalMs;  // 500..120000
  std::uint32_t keepalive_max_failures = kDefaultMaxKeepAliveCount;   // 1..1000
  std::uint64_t connect_timeout_ms = kDefaultConnectTimeoutMs;        // 1000..300000
  bool compression = false;
};
SshTimings derive_ssh_timings(const config::SshConnectionInput& connection,
                              const config::ConnectionSettings& settings);

// Once per process before any session; thread-safe. Also makes SIGPIPE harmless.
void ensure_ssh_library();

// An SSH session and the socket it owns. Freed without a disconnect message unless disconnect()
// was called; the socket closes with it.
class Session final {
 public:
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  _LIBSSH2_SESSION* raw() const { return session_; }
  int socket() const { return fd_.get(); }

  void set_blocking(bool blocking);
  bool blocking() const;
  // Limit for each blocking call (0: none).
  void set_timeout(std::chrono::milliseconds timeout);

  // libssh2's last error as "[Session(-18)] Username/PublicKey combination invalid"; "" when none.
  std::string error_text() const;
  int last_errno() const;

  // Non-blocking mode: waits until the socket can move data in the direction libssh2 is blocked on
  // (reading is always watched), `wake` is notified, or `timeout` passes.
  // `watch_read` false (flow control holds reading) watches only what libssh2 must write.
  platform::SocketReady wait(const platform::WakeEvent* wake,
                             std::optional<std::chrono::milliseconds> timeout, bool watch_read = true) const;

  // When the peer last sent any byte: a live server answers keepalives, so a long silence after
  // one was sent means the path is dead.
  std::chrono::steady_clock::time_point last_received() const {
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(last_rx_.load(std::memory_order_relaxed)));
  }

  // What the server's SSH_MSG_IGNORE messages stand for, summed. OpenSSH sends one for every write
  // into a terminal that reads lines without echo (a password prompt, `stty -echo`), as large as
  // that write, so this counts the input it has handed to such a reader.
  std::uint64_t ignored_bytes() const { return ignored_bytes_; }

  // Sends SSH_MSG_DISCONNECT ("by application") and waits at most `timeout` for it to leave,
  // whatever mode the session was in. Best effort.
  void disconnect(std::string_view reason, std::chrono::milliseconds timeout = std::chrono::seconds(2));

  // A new libssh2 session over a connected socket; raw() is null when libssh2 could not make one.
  explicit Session(platform::UniqueFd fd);
  void note_received();
  void note_ignored(std::size_t message_bytes);

 private:
  _LIBSSH2_SESSION* session_;
  platform::UniqueFd fd_;
  std::atomic<std::chrono::steady_clock::rep> last_rx_;
  std::uint64_t ignored_bytes_ = 0;  // only touched inside libssh2 calls, on the owning thread
};

// An open channel; freed (closed without waiting) when it goes away. Must not outlive its Session.
class Channel final {
 public:
  Channel(Session& session, _LIBSSH2_CHANNEL* channel) : session_(session), channel_(channel) {}
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  _LIBSSH2_CHANNEL* raw() const { return channel_; }

 private:
  Session& session_;
  _LIBSSH2_CHANNEL* channel_;
};

// TCP connect within the connect time-out (TCP_NODELAY set), a new session whose blocking calls
// give up after that time-out, compression when asked for, the handshake. The session is left in
// blocking mode. Errors: tcp_connect_timeout's, "failed to initialize ssh session: {}",
// "ssh handshake failed: {}".
Result<std::unique_ptr<Session>> ssh_open_session(std::string_view host, std::uint16_t port,
                                                  const SshTimings& timings);

// Standard Base64 ("=" padded, 44 characters) of the SHA-256 of the server's host key: ssh-keygen
// -lf prints the same digest (as "SHA256:" + the unpadded text).
// Error: "server did not provide a host key fingerprint".
Result<std::string> host_key_fingerprint(const Session& session);

enum class HostKeyStatus { Trusted, Unknown, Changed };
// The first entry whose host (exact text) and port match decides: same fingerprint → Trusted, else
// Changed. No entry → Unknown. Callers choose the policy (a terminal asks the user; tunnels, SFTP
// and the MCP server refuse anything not Trusted before sending any credential).
HostKeyStatus check_known_host(std::span<const config::KnownHost> known_hosts, std::string_view host,
                               std::uint16_t port, std::string_view fingerprint);

// Every identity of the agent at $SSH_AUTH_SOCK, in its order, until one is accepted.
// Errors (one text, for logs only): "no ssh agent", "ssh agent has no identities", "[...] ..." .
Result<void> auth_agent(Session& session, std::string_view user);

// Key text (OpenSSH or PEM, encrypted ones too) authenticated from memory; nothing is written to
// disk. `key_text` should have gone through normalize_key_text. RSA signs with rsa-sha2-512/256
// when the server offers them. Errors: "Failed to parse private key: {}", "Key is encrypted;
// passphrase required", "Failed to decrypt private key: {}", "Key auth failed: {library error}".
Result<void> auth_with_key_text(Session& session, std::string_view user, std::string_view key_text,
                                std::optional<std::string_view> passphrase);

// The key file is read (at most 1 MiB) and authenticated like key text.
// Errors: "Failed to read key file {path}: {}", then auth_with_key_text's.
Result<void> auth_with_key_file(Session& session, std::string_view user, const std::filesystem::path& path,
                                std::optional<std::string_view> passphrase);

// Error: the library's text ("[Session(-18)] Authentication failed (username/password)").
Result<void> auth_password(Session& session, std::string_view user, std::string_view password);

bool session_authenticated(const Session& session);

// The full login sequence of a saved connection, as every SSH user of the program runs it:
// agent (every identity), then by `securityType`: key text from memory, else key file; password
// (an empty one first tries ~/.ssh/id_ed25519, id_rsa, id_ecdsa). `connection` must already hold a
// vault secret in place. `log` receives progress lines free of secrets. On failure the text is the
// one to show; `auth_failure_detail` (when set) receives the audit detail of a refused credential
// ("Key authentication failed: {}", "Password rejected", "Authentication check failed").
struct AuthReport {
  std::function<void(std::string_view)> log;
  std::optional<std::string>* auth_failure_detail = nullptr;
};
Result<void> authenticate_connection(Session& session, const config::SshConnectionInput& connection,
                                     const AuthReport& report = {});

// One command on an exec channel of an authenticated session, stdout and stderr read together.
struct ExecOptions {
  std::chrono::milliseconds timeout{30'000};  // whole run
  std::size_t max_output = 4 * 1024 * 1024;   // bytes kept (per stream); the rest is read and dropped
  const std::atomic<bool>* cancel = nullptr;  // looked at between waits (at least every 100 ms)
};
struct ExecStreams {
  // Standard error apart in `error_output` instead of merged into `output`.
  bool separate_stderr = false;
  // Written to the command's standard input while its output is drained (so a command that echoes
  // a large input never dead-locks against us), then end-of-file. Without it, end-of-file at once.
  std::optional<std::string_view> stdin_data;
  // Takes the output as it arrives (true: standard error) in place of `output`/`error_output`,
  // for a caller that keeps it in a form of its own; `max_output` then does not apply.
  std::function<void(bool, std::string_view)> sink;
};
struct ExecResult {
  std::string output;        // raw bytes, stdout and stderr in arrival order (stdout only when separate)
  std::string error_output;  // raw stderr bytes when `separate_stderr`
  bool truncated = false;
  int exit_status = 0;                     // 0 when the server sent none
  std::optional<std::string> exit_signal;  // "TERM", "KILL", ... when the command died of one
};
// The session's blocking mode is restored afterwards. Errors: "failed to open ssh channel: {}",
// "failed to execute command: {}", "command timed out after {n} ms", "command canceled",
// "failed to read command output: {}".
Result<ExecResult> run_exec(Session& session, std::string_view command, const ExecOptions& options = {},
                            const ExecStreams& streams = {});

}  // namespace zorvyn::ssh
