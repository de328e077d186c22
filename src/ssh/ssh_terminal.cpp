#include "ssh/ssh_terminal.h"

#include <libssh2.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "audit/audit_log.h"
#include "config/config_file.h"
#include "config/vault_session.h"
#include "platform/owned_thread.h"
#include "platform/tcp.h"
#include "runtime/events.h"
#include "ssh/active_sessions.h"
#include "ssh/host_key_trust.h"
#include "ssh/ssh_log.h"
#include "ssh/ssh_session.h"
#include "terminal/output_batcher.h"
#include "terminal/terminal_registry.h"
#include "util/mutex.h"
#include "util/text.h"

namespace zorvyn::ssh {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using terminal::emit_terminal_status;
using terminal::emit_text_event;
using terminal::pending_ssh_sessions;
using terminal::terminal_sessions;

constexpr std::size_t kReadBufferBytes = 64 * 1024;
// One SSH data packet's worth per write call, as libssh2 sends it anyway.
constexpr std::size_t kMaxWriteBytes = 32 * 1024;
// Largest amount of input the server may hold unwritten while the pacer (below) holds input back;
// far below the 35000-byte packets libssh2 accepts.
constexpr std::uint64_t kPacedInFlightBytes = 24 * 1024;
// Held-back input is let go when the server stays silent this long: a reader in raw mode that
// prints nothing (no echo to see), or one that no longer reads lines without echo.
constexpr milliseconds kProbeQuietLimit{500};
constexpr milliseconds kPacedQuietLimit{2000};
constexpr std::string_view kOsProbeCommand = "uname -s; cat /etc/os-release 2>/dev/null";
constexpr std::size_t kOsProbeMaxBytes = 64 * 1024;

// What the dispatcher and the worker share. The dispatcher never touches libssh2.
struct SshShared {
  Mutex mu;
  std::deque<std::string> input GUARDED_BY(mu);
  std::optional<std::pair<std::uint16_t, std::uint16_t>> size GUARDED_BY(mu);  // the latest request
  bool closed GUARDED_BY(mu) = false;                                          // the worker is gone or going
  std::atomic<bool> paused{false};
  terminal::CancelFlag cancel;
  platform::WakeEvent wake;
  // Set once the worker has written its last words (or never ran): the program's end waits for it,
  // whichever thread drops the session's last reference.
  bool ended GUARDED_BY(mu) = false;
  CondVar ended_cv;

  void mark_ended() {
    {
      MutexLock lock(mu);
      ended = true;
    }
    ended_cv.notify_all();
  }
};

// Owns the worker thread once it runs: its end ends the worker and waits for it.
class SshTerminalSession final : public terminal::TerminalSession {
 public:
  SshTerminalSession(std::string id, std::shared_ptr<SshShared> shared)
      : id_(std::move(id)), shared_(std::move(shared)) {}
  ~SshTerminalSession() override {
    end_worker();
    // The worker drops the last reference itself when the session ended on its side.
    platform::join_unless_self(worker_);
  }
  // Called once, by the connect thread, which holds a reference meanwhile.
  void adopt_worker(std::thread worker) { worker_ = std::move(worker); }
  std::optional<std::uint32_t> pid() const override { return std::nullopt; }
  Result<void> write_input(std::string data) override {
    {
      MutexLock lock(shared_->mu);
      if (shared_->closed || shared_->input.size() >= kSshInputQueueChunks)
        return fail("failed to send ssh input: channel full");
      shared_->input.push_back(std::move(data));
    }
    shared_->wake.notify();
    return {};
  }
  // Only the newest size matters to the remote side, so a burst of resizes never waits.
  Result<void> resize(std::uint16_t cols, std::uint16_t rows) override {
    {
      MutexLock lock(shared_->mu);
      if (shared_->closed) return fail("failed to send ssh resize");
      shared_->size = {cols, rows};
    }
    shared_->wake.notify();
    return {};
  }
  void set_paused(bool paused) override {
    shared_->paused.store(paused);
    shared_->wake.notify();
  }
  void close() override {
    ssh_log(id_, "terminal_close canceled active ssh session");
    end_worker();
  }
  bool wait_ended(std::chrono::steady_clock::time_point deadline) const override {
    MutexLock lock(shared_->mu);
    return shared_->ended_cv.wait_until(shared_->mu, deadline,
                                        [&]() REQUIRES(shared_->mu) { return shared_->ended; });
  }
  Result<std::string> working_dir() const override {
    return fail("CWD not available for this session (SSH sessions have no local PID)");
  }

 private:
  void end_worker() {
    shared_->cancel->store(true);
    {
      MutexLock lock(shared_->mu);
      shared_->closed = true;
      shared_->input.clear();
    }
    shared_->wake.notify();
  }

  std::string id_;
  std::shared_ptr<SshShared> shared_;
  std::thread worker_;
};

std::string exit_state_text(LIBSSH2_CHANNEL* channel, LIBSSH2_SESSION* session) {
  std::string signal_text = "None";
  char* sig = nullptr;
  std::size_t sig_len = 0;
  if (libssh2_channel_get_exit_signal(channel, &sig, &sig_len, nullptr, nullptr, nullptr, nullptr) == 0 &&
      sig) {
    signal_text = fmt::format("Some(\"{}\")", std::string_view(sig, sig_len));
    libssh2_free(session, sig);
  }
  return fmt::format("exit_status={} exit_signal=signal={}", libssh2_channel_get_exit_status(channel),
                     signal_text);
}

std::string session_error_log(const Session& s) {
  const std::string text = s.error_text();
  if (text.empty()) return "code=<none> message=<none>";
  return "code=" + text;
}

// sshd answers every write into a terminal that reads lines without echo (a password prompt,
// `stty -echo; cat`) with an SSH_MSG_IGNORE as large as that write, so the traffic looks like
// echoed typing. When that reader falls behind, our input piles up in sshd and goes to the terminal
// in one large write; its IGNORE can then exceed the largest packet libssh2 accepts, and libssh2
// ends the session ("out of boundary"). So input is paced whenever the remote side may be such a
// reader: no more than kPacedInFlightBytes beyond what the server is known to have written, as
// its IGNOREs show (window adjusts cannot tell: sshd opens the window late and in one step).
// A burst starts paced; output coming back (echo, an editor redrawing) or a long silence shows
// the reader is of another kind and lets the burst go at full speed.
class InputPacer {
 public:
  explicit InputPacer(std::uint64_t ignored) : ignored_(ignored) {}

  // Bytes that may be written now; SIZE_MAX when not pacing.
  std::size_t allowance(Clock::time_point now) {
    if (mode_ == Mode::Free) return SIZE_MAX;
    const std::uint64_t in_flight = sent_ - passed_;
    if (in_flight < kPacedInFlightBytes) return static_cast<std::size_t>(kPacedInFlightBytes - in_flight);
    if (now < quiet_deadline()) return 0;
    mode_ = Mode::Free;
    return SIZE_MAX;
  }
  // When held back, the time the silence limit runs out.
  std::optional<Clock::time_point> wake_at() const {
    if (mode_ == Mode::Free || sent_ - passed_ < kPacedInFlightBytes) return std::nullopt;
    return quiet_deadline();
  }
  void wrote(std::size_t n, Clock::time_point now) {
    sent_ += n;
    last_sign_ = now;
  }
  // `ignored`: the session's IGNORE total; `output`: the remote side printed something since the
  // last call.
  void observe(std::uint64_t ignored, bool output, Clock::time_point now) {
    if (ignored > ignored_) {
      passed_ = std::min(sent_, passed_ + (ignored - ignored_));
      ignored_ = ignored;
      mode_ = Mode::Paced;
      last_sign_ = now;
    }
    // Output while none of this burst is accounted for answers it (or is stale; the burst's
    // start forgot what went before).
    if (output && mode_ == Mode::Probe && sent_ > passed_) mode_ = Mode::Free;
  }
  // New input after all earlier input was written: it may meet another reader. What a reader of
  // another kind took is not counted by IGNOREs, so it is taken as passed.
  void burst() {
    if (mode_ == Mode::Free) passed_ = sent_;
    mode_ = Mode::Probe;
  }
  // While output is held nothing is read, so the server's answers wait too: no silence counts.
  void hold(Clock::time_point now) { last_sign_ = now; }

 private:
  enum class Mode { Probe, Paced, Free };
  Clock::time_point quiet_deadline() const {
    return last_sign_ + (mode_ == Mode::Paced ? kPacedQuietLimit : kProbeQuietLimit);
  }

  Mode mode_ = Mode::Probe;
  std::uint64_t sent_ = 0;    // input written on the channel
  std::uint64_t passed_ = 0;  // of that, known to be written to the terminal by the server
  std::uint64_t ignored_;
  Clock::time_point last_sign_ = Clock::now();
};

struct WorkerJob {
  std::string id;
  std::string host;
  std::string user;
  std::unique_ptr<Session> session;
  std::unique_ptr<Channel> channel;
  std::shared_ptr<SshShared> shared;
  std::weak_ptr<terminal::TerminalSession> registered;
  std::uint64_t keepalive_ms;
  std::uint32_t keepalive_max;
};

enum class End { Cancel, RemoteClose, Lost, WriteError, KeepaliveTimeout };

// How a session ended, and the debug log's line for it.
struct Ending {
  End end;
  std::string log;
};

// The session worker: owns the libssh2 session once the shell runs, one turn of steps at a time
// (flow control, read, send the output on, take the queued input and size, write, keepalive, wait),
// until a step sees the end; then its last words.
class SshWorker final {
 public:
  explicit SshWorker(WorkerJob job)
      : job_(std::move(job)),
        session_(*job_.session),
        ch_(job_.channel->raw()),
        shared_(*job_.shared),
        out_(terminal::output_event_name(job_.id)),
        pacer_(session_.ignored_bytes()),
        interval_(job_.keepalive_ms),
        // libssh2 schedules keepalives in whole seconds, so a shorter interval still means one a second.
        silence_limit_(std::max(interval_, milliseconds(1000)) * job_.keepalive_max),
        next_keepalive_(Clock::now() + interval_),
        silence_base_(Clock::now()) {
    session_.set_blocking(false);
  }

  void run() {
    std::optional<Ending> ending;
    while (!ending) ending = turn();
    finish(*ending);
  }

 private:
  // What one turn learned, for the steps after.
  struct Turn {
    bool paused = false;
    bool got_output = false;
    bool more_to_read = false;  // stopped reading with an event's worth collected
    bool wrote = false;
  };

  std::optional<Ending> turn() {
    if (shared_.cancel->load()) return Ending{End::Cancel, {}};
    Turn t;
    t.paused = note_flow_control();
    std::optional<Ending> ended = read_output(t);
    if (ended) return ended;
    send_output();
    take_requests();
    send_resize();
    if ((ended = write_input(t))) return ended;
    if ((ended = keep_alive(t))) return ended;
    // A write drains incoming packets into libssh2's own queue (the echo of what was typed among
    // them), where no poll would see them: read again before waiting.
    if (!t.more_to_read && !t.wrote) wait(t);
    return std::nullopt;
  }

  bool note_flow_control() {
    const bool paused = shared_.paused.load();
    // Silence counts from the moment reading resumes: nothing was read meanwhile.
    if (was_paused_ && !paused) silence_base_ = Clock::now();
    was_paused_ = paused;
    if (paused) pacer_.hold(Clock::now());
    return paused;
  }

  // A write that answered "try again" may have left half a packet in libssh2's send buffer. Any
  // other call that sends (a read's window adjust, a keepalive, a resize) would then complete that
  // packet as its own, and the write, called again, would send it twice: more than the server's
  // window, and sshd drops the connection. So until that write goes through, it is the only call.
  std::optional<Ending> read_output(Turn& t) {
    if (t.paused || write_in_flight_) return std::nullopt;
    for (;;) {
      const auto n = libssh2_channel_read_ex(ch_, 0, buffer_.data(), buffer_.size());
      if (n > 0) {
        t.got_output = true;
        out_.add(std::string_view(buffer_.data(), static_cast<std::size_t>(n)));
        if (out_.full()) {
          t.more_to_read = true;
          return std::nullopt;
        }
        continue;
      }
      if (n == LIBSSH2_ERROR_EAGAIN || n == 0) {
        if (!libssh2_channel_eof(ch_)) return std::nullopt;
        return Ending{End::RemoteClose,
                      fmt::format("disconnect reason=channel_read_eof channel_state={} session_last_error={}",
                                  exit_state_text(ch_, session_.raw()), session_error_log(session_))};
      }
      // Anything but "try again" means the connection is gone (a reset or closed socket included).
      return channel_failure(End::Lost, "channel_read");
    }
  }

  // Output of a terminal the user closed is dropped.
  void send_output() {
    if (shared_.cancel->load()) out_.mute();
    out_.flush_if_due(Clock::now());
  }

  // The latest size, and the queued input once all earlier input is written.
  void take_requests() {
    MutexLock lock(shared_.mu);
    if (shared_.size) size_ = std::exchange(shared_.size, std::nullopt);
    if (pending_.empty() && !shared_.input.empty()) {
      for (auto& chunk : shared_.input) pending_ += chunk;
      shared_.input.clear();
      pending_off_ = 0;
      pacer_.burst();
    }
  }

  void send_resize() {
    if (!size_ || write_in_flight_) return;
    const int rc = libssh2_channel_request_pty_size_ex(ch_, size_->first, size_->second, 0, 0);
    if (rc != LIBSSH2_ERROR_EAGAIN) size_.reset();  // other results are not worth a retry
  }

  std::optional<Ending> write_input(Turn& t) {
    pacer_.observe(session_.ignored_bytes(), t.got_output, Clock::now());
    while (!pending_.empty()) {
      // A full remote window: wait for the server's window adjust, which the next read takes in.
      if (!write_in_flight_ && libssh2_channel_window_write_ex(ch_, nullptr) == 0) break;
      std::size_t chunk = std::min(pending_.size() - pending_off_, kMaxWriteBytes);
      // A write being retried keeps its size (libssh2 holds the packet it started).
      if (!write_in_flight_) {
        const std::size_t allowed = pacer_.allowance(Clock::now());
        if (allowed == 0) break;
        chunk = std::min(chunk, allowed);
      }
      const auto n = libssh2_channel_write_ex(ch_, 0, pending_.data() + pending_off_, chunk);
      write_in_flight_ = n == LIBSSH2_ERROR_EAGAIN;
      if (n > 0) {
        pending_off_ += static_cast<std::size_t>(n);
        pacer_.wrote(static_cast<std::size_t>(n), Clock::now());
        out_.input_written();
        t.wrote = true;
        if (pending_off_ == pending_.size()) {
          pending_.clear();
          pending_off_ = 0;
        }
        // The write took in what had arrived, IGNOREs among it.
        pacer_.observe(session_.ignored_bytes(), false, Clock::now());
        continue;
      }
      // 0 is what libssh2 answers while the remote window is full: wait for the window to open (a
      // channel the server closed shows up as end of file on the next read).
      if (n == LIBSSH2_ERROR_EAGAIN || n == 0) break;
      return channel_failure(End::WriteError, "channel_write");
    }
    return std::nullopt;
  }

  // Keepalives run on their own clock, pending input or not. A live server answers each one, so
  // a silence longer than interval × limit means the path is dead.
  std::optional<Ending> keep_alive(const Turn& t) {
    if (!write_in_flight_ && Clock::now() >= next_keepalive_) {
      int seconds_to_next = 0;
      const int rc = libssh2_keepalive_send(session_.raw(), &seconds_to_next);
      next_keepalive_ = Clock::now() + interval_;
      if (rc != 0 && rc != LIBSSH2_ERROR_EAGAIN)
        return Ending{End::Lost,
                      fmt::format("disconnect reason=keepalive_send error={} session_last_error={}",
                                  session_.error_text(), session_error_log(session_))};
    }
    if (!t.paused && Clock::now() - heard() >= silence_limit_)
      return Ending{End::KeepaliveTimeout,
                    fmt::format("disconnect reason=keepalive_timeout failures={}/{} session_last_error={}",
                                job_.keepalive_max, job_.keepalive_max, session_error_log(session_))};
    return std::nullopt;
  }

  // On the socket and the wake-up descriptor, until the first deadline: the next keepalive, the
  // silence limit, the batched output, the pacer's silence limit.
  void wait(const Turn& t) {
    auto deadline = next_keepalive_;
    if (!t.paused) deadline = std::min(deadline, heard() + silence_limit_);
    if (const auto due = out_.due_at()) deadline = std::min(deadline, *due);
    if (!pending_.empty())
      if (const auto held = pacer_.wake_at()) deadline = std::min(deadline, *held);
    const auto wait = std::max(milliseconds(0), std::chrono::ceil<milliseconds>(deadline - Clock::now()));
    // While output is held, only writes (pending input) need the socket.
    const auto ready = session_.wait(&shared_.wake, wait, !t.paused);
    if (ready.woken) shared_.wake.clear();
  }

  Clock::time_point heard() const { return std::max(session_.last_received(), silence_base_); }

  Ending channel_failure(End end, std::string_view reason) const {
    return {end,
            fmt::format("disconnect reason={} error={} io_kind=Other session_last_error={} channel_state={}",
                        reason, session_.error_text(), session_error_log(session_),
                        exit_state_text(ch_, session_.raw()))};
  }

  void finish(const Ending& ending) {
    // Close the queues first, so no sender waits on a worker that is going.
    {
      MutexLock lock(shared_.mu);
      shared_.closed = true;
      shared_.input.clear();
    }
    const bool canceled = shared_.cancel->load();
    // What was read goes out before the closing words, however the session ended; a closed terminal
    // shows nothing more.
    if (!canceled) out_.flush_end(Clock::now());
    struct EndText {
      const char* audit;
      const char* message;
      bool exit_event;
    };
    const EndText texts[] = {
        {"Session closed by user", nullptr, false},
        {"Session closed · remote host disconnected", "Connection closed by remote host.", true},
        {"Session closed · connection lost", "Connection lost.", false},
        {"Session closed · connection lost", "Connection lost (write error).", false},
        {"Session closed · keepalive timeout", "Connection lost (keepalive timeout).", true},
    };
    const EndText& t = texts[static_cast<int>(ending.end)];
    if (ending.end == End::Cancel) {
      ssh_log(job_.id, "session canceled by user");
      // Tell the server, so its log shows a clean close by the user.
      job_.channel.reset();
      session_.disconnect("closed by user");
    } else if (!ending.log.empty()) {
      ssh_log(job_.id, ending.log);
    }
    if (t.audit) audit::audit_log_event("disconnect", job_.user, job_.host, t.audit, job_.id);
    if (t.message && !canceled) {
      emit_text_event(terminal::output_event_name(job_.id),
                      fmt::format("\r\n\r\n[zorvyn] {}\r\n", t.message));
      emit_terminal_status(job_.id, "error", t.message);
      if (t.exit_event) runtime::emit(terminal::exit_event_name(job_.id), nullptr);
    }
    ssh_log(job_.id, "ssh worker exiting");
    if (auto self = job_.registered.lock(); self && terminal_sessions().remove_if_same(job_.id, self)) {
      mcp_session_info().remove(job_.id);
      write_active_sessions_file();
    }
    job_.channel.reset();
    job_.session.reset();
  }

  WorkerJob job_;
  Session& session_;
  LIBSSH2_CHANNEL* ch_;
  SshShared& shared_;
  std::string buffer_ = std::string(kReadBufferBytes, '\0');
  terminal::OutputBatcher out_;
  std::string pending_;  // input taken from the queue, not yet written
  std::size_t pending_off_ = 0;
  bool write_in_flight_ = false;  // the last channel write answered "try again"
  InputPacer pacer_;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> size_;
  const milliseconds interval_;
  const milliseconds silence_limit_;
  Clock::time_point next_keepalive_;
  Clock::time_point silence_base_;  // silence counts from here (or from the last packet heard)
  bool was_paused_ = false;
};

// One connect, start to end phase. Returns the error text, or nothing on success.
std::optional<std::string> connect_and_start(SshConnectJob& job) {
  const std::string& id = job.session_id;
  config::SshConnectionInput& c = job.connection;
  auto log = [&](std::string_view line) { ssh_log(id, line); };
  const auto cfg = config_or_default();
  const SshTimings timings = derive_ssh_timings(c, cfg.connectionSettings);
  log(fmt::format("connect start host={} port={} user={} auth={}", c.host, c.port, c.user,
                  c.securityType == config::SecurityType::key ? "Key" : "Password"));
  auto canceled_at = [&](const char* where) -> bool {
    if (!job.cancel->load()) return false;
    log(fmt::format("connect canceled {}", where));
    return true;
  };
  if (canceled_at("before tcp connect")) return "connection canceled";
  if (timings.compression) log("compression requested");
  auto opened = ssh_open_session(c.host, c.port, timings);
  if (!opened) return opened.error().message;
  std::unique_ptr<Session> session = std::move(*opened);
  log("tcp connected");
  log("ssh handshake ok");
  if (canceled_at("after handshake")) return "connection canceled";

  auto fingerprint = host_key_fingerprint(*session);
  if (!fingerprint) return fingerprint.error().message;
  switch (check_known_host(cfg.knownHosts, c.host, c.port, *fingerprint)) {
    case HostKeyStatus::Trusted:
      log("host key match known_hosts");
      break;
    case HostKeyStatus::Unknown:
      log("host key unknown; waiting for user trust decision");
      if (!prompt_host_key_trust(id, c.host, c.port, *fingerprint, false)) {
        log("host key rejected or trust prompt timed out");
        emit_terminal_status(id, "error", "Connection canceled: host key not trusted.");
        return "host key not trusted";
      }
      break;
    case HostKeyStatus::Changed:
      log("host key changed; waiting for user trust decision");
      if (!prompt_host_key_trust(id, c.host, c.port, *fingerprint, true)) {
        log("changed host key rejected or trust prompt timed out");
        audit::audit_log_event("key_change", c.user, c.host, "Host fingerprint changed — rejected by user",
                               id);
        emit_terminal_status(id, "error", "Connection canceled: host key change not accepted.");
        return "host key change not accepted";
      }
      break;
  }

  if (c.vaultId) {
    auto secret = config::lookup_vault_secret(*c.vaultId);
    if (!secret) return secret.error().message;
    (c.securityType == config::SecurityType::key ? c.keyValue : c.password) = std::move(*secret);
  }
  std::optional<std::string> refused;
  if (auto ok = authenticate_connection(*session, c, {.log = log, .auth_failure_detail = &refused}); !ok) {
    if (refused) audit::audit_log_event("auth_fail", c.user, c.host, *refused, id);
    return ok.error().message;
  }
  audit::audit_log_event("connect", c.user, c.host, "Session opened", id);
  if (canceled_at("after auth")) return "connection canceled";

  // Which system the server runs, for the tab's icon; any failure only skips it.
  if (auto probe = run_exec(*session, kOsProbeCommand,
                            {.timeout = milliseconds(timings.connect_timeout_ms),
                             .max_output = kOsProbeMaxBytes,
                             .cancel = job.cancel.get()})) {
    if (!probe->output.empty())
      emit_text_event("terminal-os-detected:" + id, util::utf8_lossy(probe->output));
  }

  LIBSSH2_CHANNEL* raw = libssh2_channel_open_session(session->raw());
  if (!raw) return "failed to open ssh channel: " + session->error_text();
  auto channel = std::make_unique<Channel>(*session, raw);
  // With a pseudo terminal the server sends everything on one stream; merging keeps the order of
  // anything that still arrives on stderr.
  libssh2_channel_handle_extended_data2(raw, LIBSSH2_CHANNEL_EXTENDED_DATA_MERGE);
  if (libssh2_channel_request_pty_ex(raw, "xterm-256color", 14, nullptr, 0, job.cols, job.rows, 0, 0) != 0)
    return "failed to request pty: " + session->error_text();
  if (libssh2_channel_shell(raw) != 0) return "failed to start remote shell: " + session->error_text();
  log("ssh shell started");
  session->set_timeout(milliseconds(0));
  log("interactive session timeout reset");
  libssh2_keepalive_config(session->raw(), 1,
                           static_cast<unsigned>((timings.keepalive_interval_ms + 999) / 1000));
  platform::set_tcp_user_timeout(
      session->socket(),
      milliseconds(timings.keepalive_interval_ms * timings.keepalive_max_failures + kTcpUserTimeoutMarginMs));

  // End phase: our own pending entry goes, then the session is registered (or dropped when the
  // connect was canceled meanwhile).
  const bool own_pending = pending_ssh_sessions().remove_if_same(id, job.cancel);
  if (job.cancel->load()) {
    log("connect thread finished as canceled");
    if (own_pending) emit_terminal_status(id, "canceled");
    return std::nullopt;
  }
  log("connect thread result=ready");
  auto shared = std::make_shared<SshShared>();
  shared->cancel = job.cancel;
  auto terminal = std::make_shared<SshTerminalSession>(id, shared);
  if (auto replaced = terminal_sessions().insert(id, terminal)) replaced->close();
  mcp_session_info().insert(id, std::make_shared<McpSessionInfo>(McpSessionInfo::from_connection(c)));
  write_active_sessions_file();
  emit_terminal_status(id, "ready");
  WorkerJob worker{id,
                   c.host,
                   c.user,
                   std::move(session),
                   std::move(channel),
                   shared,
                   terminal,
                   timings.keepalive_interval_ms,
                   timings.keepalive_max_failures};
  try {
    terminal->adopt_worker(std::thread([w = std::move(worker)]() mutable {
      const std::string worker_id = w.id;
      const std::shared_ptr<SshShared> worker_shared = w.shared;
      try {
        SshWorker(std::move(w)).run();
      } catch (const std::exception& e) {
        ssh_log(worker_id, std::string("ssh worker failed: ") + e.what());
      }
      worker_shared->mark_ended();
    }));
  } catch (const std::system_error& e) {
    shared->mark_ended();
    terminal_sessions().remove_if_same(id, terminal);
    mcp_session_info().remove(id);
    write_active_sessions_file();
    emit_terminal_status(id, "error", std::string("failed to start ssh worker: ") + e.what());
  }
  return std::nullopt;
}

void connect_thread(SshConnectJob job) {
  std::optional<std::string> error;
  try {
    error = connect_and_start(job);
  } catch (const std::exception& e) {
    error = std::string("ssh connect failed: ") + e.what();
  }
  if (!error) return;
  const bool own_pending = pending_ssh_sessions().remove_if_same(job.session_id, job.cancel);
  if (job.cancel->load()) {
    ssh_log(job.session_id, "connect thread finished as canceled");
    if (own_pending) emit_terminal_status(job.session_id, "canceled");
    return;
  }
  ssh_log(job.session_id, "connect thread result=error error=" + *error);
  emit_terminal_status(job.session_id, "error", *error);
}

}  // namespace

config::ZorvynConfig config_or_default() {
  auto loaded = config::load_config();
  return loaded ? std::move(*loaded) : config::ZorvynConfig{};
}

Result<void> start_ssh_connect(SshConnectJob job) {
  try {
    // Detached: its blocking steps (resolve, connect, handshake) cannot be interrupted and a cancel
    // never waits for them; it checks the cancel flag between steps and hands the session to an owner.
    std::thread(connect_thread, std::move(job)).detach();
  } catch (const std::system_error& e) {
    return fail(std::string("failed to start ssh connect thread: ") + e.what());
  }
  return {};
}

}  // namespace zorvyn::ssh
