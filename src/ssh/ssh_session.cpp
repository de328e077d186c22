#include "ssh/ssh_session.h"

#include <libssh2.h>

#include <algorithm>
#include <csignal>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/data_dirs.h"
#include "platform/local_fs.h"
#include "ssh/keys.h"
#include "util/base64.h"

namespace zorvyn::ssh {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A key file larger than this is not a key (the largest OpenSSH RSA key text is ~14 KiB).
constexpr std::uint64_t kMaxKeyFileBytes = 1024 * 1024;
// Cancel flags and deadlines of run_exec are looked at least this often.
constexpr milliseconds kExecPollSlice{100};
// Blocking calls made only to release a channel or a session cleanly.
constexpr milliseconds kReleaseTimeout{1000};
// How long a timed-out command is given to end after each signal, TERM then KILL.
constexpr milliseconds kSignalWait{400};

LIBSSH2_RECV_FUNC(recv_callback) {
  const auto n = platform::socket_recv(static_cast<int>(socket), buffer, length, flags);
  if (n > 0) static_cast<Session*>(*abstract)->note_received();
  return n;
}

LIBSSH2_IGNORE_FUNC(ignore_callback) {
  (void)session;
  static_cast<Session*>(*abstract)->note_ignored(static_cast<std::size_t>(std::max(message_len, 0)));
}

LIBSSH2_SEND_FUNC(send_callback) {
  (void)abstract;
  return platform::socket_send(static_cast<int>(socket), buffer, length, flags);
}

std::uint64_t clamp_u64(std::uint64_t v, std::uint64_t lo, std::uint64_t hi) { return std::clamp(v, lo, hi); }

// The ciphers we ask for first, fastest first as measured through libssh2 1.11.1 with its OpenSSL
// back end (bench/cipher_bench.cpp): chacha20-poly1305 (the whole packet in one pass; our build
// runs it through OpenSSL, scripts/libssh2-chacha20-evp.patch), then AES-CTR with an
// encrypt-then-MAC, then AES-GCM, which libssh2 feeds to OpenSSL one 16-byte block per call and so
// runs at under half the speed of the others. Every other method libssh2 has follows in its own
// order, so any server it could talk to before still works.
constexpr std::string_view kCipherPreference[] = {
    "chacha20-poly1305@openssh.com", "aes128-ctr", "aes256-ctr", "aes192-ctr", "aes256-gcm@openssh.com",
    "aes128-gcm@openssh.com"};
// For ciphers without their own authentication: encrypt-then-MAC first.
constexpr std::string_view kMacPreference[] = {
    "hmac-sha2-256-etm@openssh.com", "hmac-sha2-512-etm@openssh.com", "hmac-sha2-256", "hmac-sha2-512"};

void prefer(LIBSSH2_SESSION* session, int method, std::span<const std::string_view> first) {
  const char** algs = nullptr;
  const int n = libssh2_session_supported_algs(session, method, &algs);
  if (n <= 0 || algs == nullptr) return;  // keep libssh2's own order
  std::vector<std::string_view> supported(algs, algs + n);
  std::string list;
  auto add = [&](std::string_view name) {
    if (!list.empty()) list += ',';
    list += name;
  };
  for (std::string_view name : first)
    if (std::find(supported.begin(), supported.end(), name) != supported.end()) add(name);
  for (std::string_view name : supported)
    if (std::find(std::begin(first), std::end(first), name) == std::end(first)) add(name);
  libssh2_free(session, algs);
  libssh2_session_method_pref(session, method, list.c_str());
}

}  // namespace

SshTimings derive_ssh_timings(const config::SshConnectionInput& connection,
                              const config::ConnectionSettings& settings) {
  SshTimings t;
  t.keepalive_interval_ms = clamp_u64(connection.keepAliveIntervalMs.value_or(settings.keepAliveIntervalMs),
                                      kMinKeepAliveIntervalMs, kMaxKeepAliveIntervalMs);
  t.keepalive_max_failures = std::clamp<std::uint32_t>(
      connection.maxKeepAliveCount.value_or(kDefaultMaxKeepAliveCount), 1, kMaxKeepAliveCountLimit);
  t.connect_timeout_ms = clamp_u64(connection.readyTimeoutMs.value_or(settings.connectionTimeoutMs),
                                   kMinConnectTimeoutMs, kMaxConnectTimeoutMs);
  t.compression = connection.compression.value_or(settings.compression);
  return t;
}

void ensure_ssh_library() {
  static std::once_flag once;
  std::call_once(once, [] {
    // libssh2 sends with MSG_NOSIGNAL through our callbacks, but other code may not.
    std::signal(SIGPIPE, SIG_IGN);
    libssh2_init(0);
  });
}

Session::Session(platform::UniqueFd fd)
    : session_(nullptr), fd_(std::move(fd)), last_rx_(Clock::now().time_since_epoch().count()) {
  ensure_ssh_library();
  session_ = libssh2_session_init_ex(nullptr, nullptr, nullptr, this);
  if (!session_) return;
  libssh2_session_callback_set2(session_, LIBSSH2_CALLBACK_RECV,
                                reinterpret_cast<libssh2_cb_generic*>(&recv_callback));
  libssh2_session_callback_set2(session_, LIBSSH2_CALLBACK_SEND,
                                reinterpret_cast<libssh2_cb_generic*>(&send_callback));
  libssh2_session_callback_set2(session_, LIBSSH2_CALLBACK_IGNORE,
                                reinterpret_cast<libssh2_cb_generic*>(&ignore_callback));
}

Session::~Session() {
  if (!session_) return;
  // In non-blocking mode the free could stop half-way on EAGAIN and leak the session.
  libssh2_session_set_blocking(session_, 1);
  libssh2_session_set_timeout(session_, static_cast<long>(kReleaseTimeout.count()));
  if (libssh2_session_free(session_) != 0) {
    // A peer that does not answer a channel close in time: give up on the protocol, so the free
    // finishes at once instead of leaking the session.
    platform::shutdown_socket(fd_.get());
    libssh2_session_free(session_);
  }
}

void Session::note_ignored(std::size_t message_bytes) {
  // OpenSSH's message is a string holding a 4-byte count and the filler: the string's own length
  // field and that count are not part of what was written.
  constexpr std::size_t kOverhead = 8;
  if (message_bytes > kOverhead) ignored_bytes_ += message_bytes - kOverhead;
}

void Session::note_received() {
  last_rx_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

void Session::set_blocking(bool blocking) { libssh2_session_set_blocking(session_, blocking ? 1 : 0); }

bool Session::blocking() const { return libssh2_session_get_blocking(session_) != 0; }

void Session::set_timeout(milliseconds timeout) {
  libssh2_session_set_timeout(session_, static_cast<long>(timeout.count()));
}

std::string Session::error_text() const {
  char* message = nullptr;
  int length = 0;
  const int code = libssh2_session_last_error(session_, &message, &length, 0);
  if (code == 0) return {};
  return fmt::format("[Session({})] {}", code,
                     std::string_view(message ? message : "", message ? length : 0));
}

int Session::last_errno() const { return libssh2_session_last_errno(session_); }

platform::SocketReady Session::wait(const platform::WakeEvent* wake, std::optional<milliseconds> timeout,
                                    bool watch_read) const {
  const bool want_write = (libssh2_session_block_directions(session_) & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0;
  return platform::wait_socket(fd_.get(), want_write, wake, timeout, watch_read);
}

void Session::disconnect(std::string_view reason, milliseconds timeout) {
  libssh2_session_set_blocking(session_, 1);
  libssh2_session_set_timeout(session_, static_cast<long>(timeout.count()));
  const std::string text(reason);
  libssh2_session_disconnect_ex(session_, SSH_DISCONNECT_BY_APPLICATION, text.c_str(), "");
}

Channel::~Channel() {
  if (!channel_) return;
  const bool was_blocking = session_.blocking();
  if (!was_blocking) {
    session_.set_blocking(true);
    session_.set_timeout(kReleaseTimeout);
  }
  libssh2_channel_free(channel_);
  if (!was_blocking) {
    session_.set_timeout(milliseconds(0));
    session_.set_blocking(false);
  }
}

Result<std::unique_ptr<Session>> ssh_open_session(std::string_view host, std::uint16_t port,
                                                  const SshTimings& timings) {
  ensure_ssh_library();
  auto fd = platform::tcp_connect_timeout(host, port, milliseconds(timings.connect_timeout_ms));
  if (!fd) return std::unexpected(fd.error());
  platform::set_tcp_nodelay(fd->get());
  auto session = std::make_unique<Session>(std::move(*fd));
  if (!session->raw())
    return fail(ErrorKind::SessionStart, "failed to initialize ssh session: ", "out of memory");
  session->set_blocking(true);
  session->set_timeout(milliseconds(timings.connect_timeout_ms));
  if (timings.compression) libssh2_session_flag(session->raw(), LIBSSH2_FLAG_COMPRESS, 1);
  for (int method : {LIBSSH2_METHOD_CRYPT_CS, LIBSSH2_METHOD_CRYPT_SC})
    prefer(session->raw(), method, kCipherPreference);
  for (int method : {LIBSSH2_METHOD_MAC_CS, LIBSSH2_METHOD_MAC_SC})
    prefer(session->raw(), method, kMacPreference);
  if (libssh2_session_handshake(session->raw(), session->socket()) != 0)
    return fail(ErrorKind::Handshake, "ssh handshake failed: ", session->error_text());
  return session;
}

Result<std::string> host_key_fingerprint(const Session& session) {
  const char* hash = libssh2_hostkey_hash(session.raw(), LIBSSH2_HOSTKEY_HASH_SHA256);
  if (!hash) return fail("server did not provide a host key fingerprint");
  return util::base64_encode_standard(std::string_view(hash, 32));
}

HostKeyStatus check_known_host(std::span<const config::KnownHost> known_hosts, std::string_view host,
                               std::uint16_t port, std::string_view fingerprint) {
  for (const auto& entry : known_hosts) {
    if (entry.host != host || entry.port != port) continue;
    return entry.fingerprint == fingerprint ? HostKeyStatus::Trusted : HostKeyStatus::Changed;
  }
  return HostKeyStatus::Unknown;
}

Result<void> auth_agent(Session& session, std::string_view user) {
  LIBSSH2_AGENT* raw = libssh2_agent_init(session.raw());
  if (!raw) return fail("no ssh agent");
  std::unique_ptr<LIBSSH2_AGENT, void (*)(LIBSSH2_AGENT*)> agent(raw, [](LIBSSH2_AGENT* a) {
    libssh2_agent_disconnect(a);
    libssh2_agent_free(a);
  });
  if (libssh2_agent_connect(raw) != 0) return fail("no ssh agent");
  if (libssh2_agent_list_identities(raw) != 0) return fail("ssh agent: " + session.error_text());
  const std::string user_text(user);
  libssh2_agent_publickey* identity = nullptr;
  libssh2_agent_publickey* previous = nullptr;
  bool any = false;
  while (libssh2_agent_get_identity(raw, &identity, previous) == 0) {
    any = true;
    if (libssh2_agent_userauth(raw, user_text.c_str(), identity) == 0) return {};
    previous = identity;
  }
  if (!any) return fail("ssh agent has no identities");
  return fail("ssh agent identities refused: " + session.error_text());
}

Result<void> auth_with_key_text(Session& session, std::string_view user, std::string_view key_text,
                                std::optional<std::string_view> passphrase) {
  auto key = read_private_key(key_text, passphrase);
  if (!key) {
    if (key.error().is(ErrorKind::PassphraseRequired)) return fail("Key is encrypted; passphrase required");
    if (key.error().is(ErrorKind::Crypto))
      return fail("Failed to decrypt private key: " + key.error().message);
    return fail("Failed to parse private key: " + key.error().message);
  }
  // libssh2 gets an unencrypted copy in memory that wipes itself; no file is ever written.
  auto plain = encode_openssh_private_key(*key, "");
  if (!plain) return fail("Failed to parse private key: " + plain.error().message);
  const std::string& text = plain->str();
  if (libssh2_userauth_publickey_frommemory(session.raw(), user.data(), user.size(), nullptr, 0, text.data(),
                                            text.size(), nullptr) != 0)
    return fail(ErrorKind::KeyRejected, "Key auth failed: ", session.error_text());
  return {};
}

Result<void> auth_with_key_file(Session& session, std::string_view user, const std::filesystem::path& path,
                                std::optional<std::string_view> passphrase) {
  auto text = platform::read_regular_file(path, kMaxKeyFileBytes + 1);
  if (!text) return fail(fmt::format("Failed to read key file {}: {}", path.string(), text.error().message));
  SecretString secret(std::move(*text));
  if (secret.str().size() > kMaxKeyFileBytes)
    return fail(fmt::format("Failed to read key file {}: file too large", path.string()));
  return auth_with_key_text(session, user, normalize_key_text(secret.str()), passphrase);
}

Result<void> auth_password(Session& session, std::string_view user, std::string_view password) {
  if (libssh2_userauth_password_ex(session.raw(), user.data(), static_cast<unsigned>(user.size()),
                                   password.data(), static_cast<unsigned>(password.size()), nullptr) != 0)
    return fail(session.error_text());
  return {};
}

bool session_authenticated(const Session& session) {
  return libssh2_userauth_authenticated(session.raw()) != 0;
}

Result<void> authenticate_connection(Session& session, const config::SshConnectionInput& connection,
                                     const AuthReport& report) {
  auto log = [&](std::string_view line) {
    if (report.log) report.log(line);
  };
  auto refused = [&](std::string detail) {
    if (report.auth_failure_detail) *report.auth_failure_detail = std::move(detail);
  };
  const std::string& user = connection.user;

  log("trying ssh-agent auth...");
  if (auth_agent(session, user)) {
    log("ssh-agent auth succeeded");
    return {};
  }
  log("ssh-agent auth failed or unavailable");

  const bool has_passphrase = connection.password && !connection.password->empty();
  std::optional<std::string_view> passphrase;
  if (has_passphrase) passphrase = *connection.password;
  if (connection.securityType == config::SecurityType::key) {
    if (connection.keyValue) {
      log(fmt::format("auth method=key(memory) key_bytes={} has_passphrase={}", connection.keyValue->size(),
                      has_passphrase));
      SecretString text(normalize_key_text(*connection.keyValue));
      if (auto ok = auth_with_key_text(session, user, text.str(), passphrase); !ok)
        return fail(ErrorKind::KeyAuth, "key authentication failed: ", ok.error().message);
    } else if (connection.keyPath) {
      const auto path =
          platform::expand_tilde(*connection.keyPath, platform::TildeSeparators::slash_or_backslash);
      log(fmt::format("auth method=key(file) key_path={} has_passphrase={}", path.string(), has_passphrase));
      if (auto ok = auth_with_key_file(session, user, path, passphrase); !ok) {
        refused("Key authentication failed: " + ok.error().message);
        return fail(ErrorKind::KeyAuth, "key authentication failed: ", ok.error().message);
      }
    } else {
      return fail(ErrorKind::KeyMissing, "key path or key value is required for key authentication");
    }
  } else {
    const std::string password = connection.password.value_or("");
    if (password.empty()) {
      log("password is empty, trying default keys...");
      const auto home = platform::DataDirs::home_dir();
      if (!home.empty()) {
        for (const char* name : {"id_ed25519", "id_rsa", "id_ecdsa"}) {
          const auto path = home / ".ssh" / name;
          std::error_code ec;
          if (!std::filesystem::exists(path, ec)) continue;
          log("trying default key: " + path.string());
          if (auth_with_key_file(session, user, path, std::nullopt)) {
            log("default key auth succeeded");
            return {};
          }
        }
      }
    }
    log("auth method=password");
    if (!auth_password(session, user, password)) {
      refused("Password rejected");
      return fail(ErrorKind::PasswordRejected, "Authentication failed. Check your username and password.");
    }
  }
  if (!session_authenticated(session)) {
    log("auth check failed (session not authenticated)");
    refused("Authentication check failed");
    return fail("authentication failed");
  }
  log("authentication succeeded");
  return {};
}

namespace {

// A command without a terminal does not end when its channel closes (nothing hangs it up), so one
// that ran out of time is signalled over the channel, which servers that honour the request
// (OpenSSH since 7.9) deliver to its process group: TERM, then KILL when that was not enough,
// each followed by a short wait for the end of its output (dropped). `write` repeats a channel
// write that answered "try again": its packet must leave before another one can.
void end_timed_out_command(Session& session, LIBSSH2_CHANNEL* raw, const std::function<long()>& write) {
  auto wait_until = [&](Clock::time_point until) {
    const auto left = std::chrono::ceil<milliseconds>(until - Clock::now());
    if (left <= milliseconds(0)) return false;
    session.wait(nullptr, std::min(left, kExecPollSlice));
    return true;
  };
  if (write) {
    const auto until = Clock::now() + kSignalWait;
    while (write() == LIBSSH2_ERROR_EAGAIN)
      if (!wait_until(until)) return;
  }
  char drop[16 * 1024];
  for (std::string_view sig : {std::string_view("TERM"), std::string_view("KILL")}) {
    const auto until = Clock::now() + kSignalWait;
    int rc;
    while ((rc = libssh2_channel_signal_ex(raw, sig.data(), sig.size())) == LIBSSH2_ERROR_EAGAIN)
      if (!wait_until(until)) return;
    if (rc != 0) return;  // refused, or the session is gone
    for (;;) {
      const auto n = libssh2_channel_read(raw, drop, sizeof drop);
      const auto e = libssh2_channel_read_stderr(raw, drop, sizeof drop);
      if (libssh2_channel_eof(raw)) return;
      if ((n < 0 && n != LIBSSH2_ERROR_EAGAIN) || (e < 0 && e != LIBSSH2_ERROR_EAGAIN)) return;
      if (n <= 0 && e <= 0 && !wait_until(until)) break;
    }
  }
}

}  // namespace

Result<ExecResult> run_exec(Session& session, std::string_view command, const ExecOptions& options,
                            const ExecStreams& streams) {
  const bool was_blocking = session.blocking();
  session.set_blocking(false);
  struct Restore {
    Session& s;
    bool blocking;
    ~Restore() { s.set_blocking(blocking); }
  } restore{session, was_blocking};

  const auto deadline = Clock::now() + options.timeout;
  // Waits for the socket; fails on cancel or when the run's time is up.
  auto wait_step = [&]() -> Result<void> {
    if (options.cancel && options.cancel->load()) return fail("command canceled");
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
    if (left <= milliseconds(0))
      return fail(fmt::format("command timed out after {} ms", options.timeout.count()));
    session.wait(nullptr, std::min(left, kExecPollSlice));
    return {};
  };

  LIBSSH2_CHANNEL* raw = nullptr;
  while (!(raw = libssh2_channel_open_session(session.raw()))) {
    if (session.last_errno() != LIBSSH2_ERROR_EAGAIN)
      return fail("failed to open ssh channel: " + session.error_text());
    if (auto ok = wait_step(); !ok) return std::unexpected(ok.error());
  }
  Channel channel(session, raw);
  int rc;
  const int extended =
      streams.separate_stderr ? LIBSSH2_CHANNEL_EXTENDED_DATA_NORMAL : LIBSSH2_CHANNEL_EXTENDED_DATA_MERGE;
  while ((rc = libssh2_channel_handle_extended_data2(raw, extended)) == LIBSSH2_ERROR_EAGAIN)
    if (auto ok = wait_step(); !ok) return std::unexpected(ok.error());
  const std::string command_text(command);
  while ((rc = libssh2_channel_exec(raw, command_text.c_str())) == LIBSSH2_ERROR_EAGAIN)
    if (auto ok = wait_step(); !ok) return std::unexpected(ok.error());
  if (rc != 0) return fail("failed to execute command: " + session.error_text());

  ExecResult result;
  std::string_view input = streams.stdin_data.value_or(std::string_view());
  bool eof_sent = false;
  char buffer[32 * 1024];
  auto keep = [&](std::string& out, const char* data, std::size_t n) {
    if (streams.sink) return streams.sink(&out == &result.error_output, {data, n});
    const auto room = options.max_output - std::min(options.max_output, out.size());
    const auto kept = std::min(room, n);
    out.append(data, kept);
    if (kept < n) result.truncated = true;
  };
  // After a write answered "try again", libssh2 may hold half a packet; a read's window adjust
  // would complete it as its own and the write would then send it twice. So that write is retried
  // before anything else is called.
  bool write_in_flight = false;
  // A run that fails waiting (its time-out, a cancel) does not leave its command running.
  auto ended = [&](Error error) -> Result<ExecResult> {
    std::function<long()> repeat;
    if (write_in_flight)
      repeat = [&] { return static_cast<long>(libssh2_channel_write(raw, input.data(), input.size())); };
    end_timed_out_command(session, raw, repeat);
    return std::unexpected(std::move(error));
  };
  for (;;) {
    bool moved = false;
    if (!eof_sent) {
      if (!input.empty()) {
        const auto w = libssh2_channel_write(raw, input.data(), input.size());
        write_in_flight = w == LIBSSH2_ERROR_EAGAIN;
        if (w > 0) {
          input.remove_prefix(static_cast<std::size_t>(w));
          moved = true;
        } else if (w < 0 && w != LIBSSH2_ERROR_EAGAIN) {
          // A command that ended without reading all its input is no failure.
          if (!libssh2_channel_eof(raw))
            return fail("failed to write command input: " + session.error_text());
          input = {};
          eof_sent = true;
        }
      }
      if (input.empty() && !eof_sent) {
        rc = libssh2_channel_send_eof(raw);
        if (rc == 0)
          eof_sent = moved = true;
        else if (rc != LIBSSH2_ERROR_EAGAIN)
          return fail("failed to send eof: " + session.error_text());
      }
    }
    if (write_in_flight) {
      if (auto ok = wait_step(); !ok) return ended(ok.error());
      continue;
    }
    const auto n = libssh2_channel_read(raw, buffer, sizeof buffer);
    if (n > 0) {
      keep(result.output, buffer, static_cast<std::size_t>(n));
      moved = true;
    } else if (n < 0 && n != LIBSSH2_ERROR_EAGAIN) {
      return fail("failed to read command output: " + session.error_text());
    }
    if (streams.separate_stderr) {
      const auto e = libssh2_channel_read_stderr(raw, buffer, sizeof buffer);
      if (e > 0) {
        keep(result.error_output, buffer, static_cast<std::size_t>(e));
        moved = true;
      }
    }
    if (moved) continue;
    if (libssh2_channel_eof(raw)) break;
    if (auto ok = wait_step(); !ok) return ended(ok.error());
  }
  // The exit status arrives around the end of the output; wait for the channel's close to have it.
  while ((rc = libssh2_channel_close(raw)) == LIBSSH2_ERROR_EAGAIN)
    if (!wait_step()) break;
  if (rc == 0)
    while (libssh2_channel_wait_closed(raw) == LIBSSH2_ERROR_EAGAIN)
      if (!wait_step()) break;
  result.exit_status = libssh2_channel_get_exit_status(raw);
  char* signal = nullptr;
  std::size_t signal_len = 0;
  if (libssh2_channel_get_exit_signal(raw, &signal, &signal_len, nullptr, nullptr, nullptr, nullptr) == 0 &&
      signal) {
    result.exit_signal = std::string(signal, signal_len);
    libssh2_free(session.raw(), signal);
  }
  return result;
}

}  // namespace zorvyn::ssh
