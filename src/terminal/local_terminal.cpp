/*
 * Runs local shells on pseudo terminals, with one thread per terminal for output, input, exit and
 * close. Callers queue input or set flags in the shared LocalState and wake the pty; TerminalLoop
 * sees the change on its next turn, so its own fields need no lock. A turn applies a close
 * request, takes input, waits, writes, reads, reaps the child, and then settles output timing and
 * the exit event. start_local_terminal chooses program, environment and folder, spawns the shell,
 * and starts the thread last.
 */
#include "terminal/local_terminal.h"

#include <locale.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "platform/data_dirs.h"
#include "platform/owned_thread.h"
#include "platform/pty.h"
#include "runtime/events.h"
#include "terminal/shell_integration.h"
#include "util/log.h"
#include "util/mutex.h"
#include "util/text.h"

extern char** environ;

namespace zorvyn::terminal {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 64 * 1024;

std::string base_name(std::string_view path) {
  // "/bin/bash" gives "bash"; a name without a slash comes back whole, and a path ending in a
  // slash gives an empty string.
  const auto slash = path.rfind('/');
  return std::string(slash == path.npos ? path : path.substr(slash + 1));
}

bool is_executable_file(const std::string& path) {
  std::error_code ec;
  // access() with X_OK also succeeds for a searchable folder, hence the test for a regular file.
  // The error_code overload turns a missing path into false instead of an exception.
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

bool locale_available(const char* name) {
  // Builds a separate locale object, so the process's own locale stays as it is.
  locale_t loc = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
  if (!loc) return false;
  ::freelocale(loc);
  return true;
}

std::vector<std::string> own_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

// Shared by the session object (command threads) and the terminal's thread.
struct LocalState {
  std::string session_id;
  std::string output_event;
  std::string exit_event;
  std::unique_ptr<platform::Pty> pty;
  std::shared_ptr<ShellIntegrationFile> rc_file;  // may be null
  // Both flags are atomics outside mu: command threads store them and then wake the pty, and the
  // loop reads them before it waits.
  std::atomic<bool> paused{false};
  std::atomic<bool> close_requested{false};

  Mutex mu;
  std::deque<std::string> input GUARDED_BY(mu);
  std::size_t input_bytes GUARDED_BY(mu) = 0;
  int io_error GUARDED_BY(mu) = 0;  // set once the terminal takes no more input
  bool finished GUARDED_BY(mu) = false;
  CondVar finished_cv;

  void remove_rc_file() {
    if (rc_file) rc_file->remove();
  }
};

void run_terminal_thread(std::shared_ptr<LocalState> state);

// Owns the terminal's thread: its end closes the terminal and waits for the thread.
class LocalTerminal final : public TerminalSession {
 public:
  // Throws std::system_error when the thread cannot start.
  explicit LocalTerminal(std::shared_ptr<LocalState> state)
      : state_(std::move(state)), thread_(run_terminal_thread, state_) {}
  // Without the close request the join could last as long as the shell does.
  ~LocalTerminal() override {
    close();
    platform::join_unless_self(thread_);
  }

  std::optional<std::uint32_t> pid() const override { return state_->pty->pid(); }

  Result<void> write_input(std::string data) override {
    if (data.empty()) return {};
    {
      MutexLock lock(state_->mu);
      if (state_->io_error != 0)
        return fail("failed to write terminal input: " + util::os_error_text(state_->io_error));
      // Only queued chunks count, not the one the loop has already moved to pending_. With 60 MiB
      // queued, a 4 MiB chunk just fits; one byte more and the whole chunk is refused, never cut.
      if (state_->input_bytes + data.size() > kMaxPendingInput)
        return fail("failed to write terminal input: the shell has not taken the earlier input yet");
      state_->input_bytes += data.size();
      state_->input.push_back(std::move(data));
    }
    // The loop may be waiting without a timeout, so the new chunk would otherwise sit until
    // something else woke it.
    state_->pty->wake();
    return {};
  }

  Result<void> resize(std::uint16_t cols, std::uint16_t rows) override {
    return state_->pty->resize({cols, rows});
  }

  void set_paused(bool paused) override {
    state_->paused.store(paused);
    state_->pty->wake();
  }

  void close() override {
    // Stored before the wake, or the loop could wake, see no request and go back to waiting.
    state_->close_requested.store(true);
    // At once, so a new terminal with the same id writes a fresh file that nothing removes.
    state_->remove_rc_file();
    state_->pty->wake();
  }

  Result<std::string> working_dir() const override { return state_->pty->cwd(); }

  // Its thread has finished, the child reaped.
  bool wait_ended(std::chrono::steady_clock::time_point deadline) const override {
    MutexLock lock(state_->mu);
    // The predicate covers a thread that finished before this call; false means the deadline
    // passed first.
    return state_->finished_cv.wait_until(state_->mu, deadline,
                                          [&]() REQUIRES(state_->mu) { return state_->finished; });
  }

 private:
  // Must stay declared before thread_: members are initialised in this order, and starting the
  // thread copies state_.
  std::shared_ptr<LocalState> state_;
  std::thread thread_;
};

// The terminal's thread: output, input, exit and close, waiting only on descriptors.
class TerminalLoop final {
 public:
  explicit TerminalLoop(std::shared_ptr<LocalState> state)
      : s_(std::move(state)), pty_(*s_->pty), buffer_(kReadChunk), out_(s_->output_event) {}

  void run() {
    while (!done()) {
      const auto now = Clock::now();
      // close_requested stays true, so closing_ is what keeps this to one call.
      if (s_->close_requested.load() && !closing_) begin_close(now);
      if (kill_at_ && now >= *kill_at_) {
        pty_.kill();
        // Cleared so the kill is sent once; a deadline left in the past would also make every
        // later wait time out at zero.
        kill_at_.reset();
      }
      // Comes before want_write, which is true only when pending_ holds unsent bytes.
      take_input();
      // A pause stops reading but not input. While closing it is ignored, so a shell blocked on a
      // full terminal can get rid of its output and end.
      const bool want_read = !io_closed_ && (closing_ || !s_->paused.load());
      const bool want_write = !io_closed_ && !closing_ && pending_off_ < pending_.size();
      const auto ready = pty_.wait(want_read, want_write, next_timeout(now));
      const auto after = Clock::now();
      // Writing comes before reading, so output read in this same turn already counts as the
      // answer to the input.
      if (ready.writable) write_pending();
      if (ready.readable) read_output(after);
      if (ready.exited && !reaped_ && pty_.reap()) {
        reaped_ = true;
        s_->remove_rc_file();
      }
      settle(Clock::now());
    }
    finish();
  }

 private:
  bool done() const {
    // After a close, the output no longer matters; otherwise wait for the terminal's last holder.
    return reaped_ && exit_sent_ && (io_closed_ || closing_);
  }

  // Drops the queued and the half-written input, and take_input() accepts none from here on.
  // Output is still read, but muted.
  void begin_close(Clock::time_point now) {
    closing_ = true;
    out_.mute();
    pty_.hang_up();
    kill_at_ = now + kCloseGrace;
    pending_.clear();
    pending_off_ = 0;
    MutexLock lock(s_->mu);
    s_->input.clear();
    s_->input_bytes = 0;
  }

  // Picks the earliest of the batcher's window, the exit grace and the kill; with none set, the
  // wait has no time limit. With 3.2 ms left the result is 4 ms, and a deadline already past gives
  // zero.
  std::optional<std::chrono::milliseconds> next_timeout(Clock::time_point now) const {
    std::optional<Clock::time_point> at;
    auto consider = [&](const std::optional<Clock::time_point>& t) {
      if (t && (!at || *t < *at)) at = t;
    };
    consider(out_.due_at());
    consider(exit_at_);
    consider(kill_at_);
    if (!at) return std::nullopt;
    // Round up so the wait never ends just before the deadline and spins.
    return std::chrono::ceil<std::chrono::milliseconds>(std::max(*at - now, Clock::duration::zero()));
  }

  // Moves one chunk at a time, and only after the previous one is fully written, which keeps input
  // in order. The size subtracted is that of the moved chunk, the same amount write_input() added.
  void take_input() {
    if (pending_off_ < pending_.size() || closing_) return;
    MutexLock lock(s_->mu);
    if (s_->input.empty()) return;
    pending_ = std::move(s_->input.front());
    s_->input.pop_front();
    s_->input_bytes -= pending_.size();
    pending_off_ = 0;
  }

  // Writes until the terminal would block or the queue is empty, refilling pending_ between
  // chunks. If 1000 of 4096 bytes are taken, pending_off_ becomes 1000 and the next write resumes
  // there.
  void write_pending() {
    for (;;) {
      if (pending_off_ == pending_.size()) {
        take_input();
        if (pending_off_ == pending_.size()) return;
      }
      const auto io = pty_.write(std::string_view(pending_).substr(pending_off_));
      pending_off_ += io.bytes;
      if (io.bytes) out_.input_written();
      if (io.would_block) return;
      if (io.closed) {
        input_failed(io.error ? io.error : EIO);
        return;
      }
    }
  }

  // Keeps the first error, and a nonzero io_error makes write_input() refuse from then on, which
  // is why callers replace a zero error with EIO. The queue is emptied under the same lock, so no
  // chunk can slip in between.
  void input_failed(int err) {
    pending_.clear();
    pending_off_ = 0;
    MutexLock lock(s_->mu);
    if (s_->io_error == 0) s_->io_error = err;
    s_->input.clear();
    s_->input_bytes = 0;
  }

  void read_output(Clock::time_point now) {
    std::size_t taken = 0;
    // Eight full 64 KiB reads reach the 512 KiB limit; the loop then gets back to input and close
    // requests, and the remaining output waits for the next turn.
    while (taken < kMaxReadPerTurn) {
      const auto io = pty_.read(buffer_);
      if (io.bytes) {
        taken += io.bytes;
        out_.add(std::string_view(buffer_.data(), io.bytes));
        if (out_.full()) out_.flush(now);
        continue;
      }
      if (io.closed) {
        io_closed_ = true;
        input_failed(io.error ? io.error : EIO);
      }
      return;
    }
  }

  // Output timing and the exit event, after each wake-up.
  void settle(Clock::time_point now) {
    // Flushing comes before the exit checks, so that output already read goes out ahead of the
    // exit event.
    if (io_closed_)
      out_.flush_end(now);
    else
      out_.flush_if_due(now);
    // The loop can outlive the exit event, while a background job holds the terminal or the shell
    // is not yet reaped; this return keeps the event from being sent twice.
    if (exit_sent_) return;
    if (reaped_ && (io_closed_ || closing_)) return send_exit();
    // Only one of the two ends has been seen. If the shell is reaped at 0 ms while a job keeps the
    // terminal open, the exit event is due at 50 ms; if the terminal closes at 20 ms, the line
    // above sends it then. Testing !exit_at_ keeps later turns from moving the deadline.
    if ((reaped_ || io_closed_) && !exit_at_) exit_at_ = now + kExitGrace;
    if (exit_at_ && now >= *exit_at_) {
      out_.flush(now);
      send_exit();
    }
  }

  void send_exit() {
    exit_sent_ = true;
    exit_at_.reset();
    runtime::emit(s_->exit_event, nullptr);
  }

  void finish() {
    // io_error and finished change under one lock, so once wait_ended() reports true, input is
    // refused as well.
    MutexLock lock(s_->mu);
    if (s_->io_error == 0) s_->io_error = EIO;
    s_->finished = true;
    s_->finished_cv.notify_all();
  }

  std::shared_ptr<LocalState> s_;
  // Refers to the pty owned by *s_, so s_ must be declared first and held as long as the loop
  // exists.
  platform::Pty& pty_;
  std::vector<char> buffer_;
  OutputBatcher out_;
  std::string pending_;
  std::size_t pending_off_ = 0;
  bool io_closed_ = false;
  bool reaped_ = false;
  bool closing_ = false;
  bool exit_sent_ = false;
  std::optional<Clock::time_point> exit_at_;
  std::optional<Clock::time_point> kill_at_;
};

void run_terminal_thread(std::shared_ptr<LocalState> state) {
  // Copied first, because state is moved into the loop and the handlers still need the id. An
  // exception leaving the thread function would terminate the process.
  const std::string id = state->session_id;
  try {
    TerminalLoop(std::move(state)).run();
  } catch (const std::exception& e) {
    util::log("zorvyn", "terminal {} thread failed: {}", id, e.what());
  } catch (...) {
    util::log("zorvyn", "terminal {} thread failed", id);
  }
}

}  // namespace

std::string choose_local_program(const std::optional<std::string>& local_shell) {
  // The configured shell is returned unchecked. $SHELL is passed over when it is empty or not
  // valid UTF-8.
  if (local_shell && !local_shell->empty()) return *local_shell;
  if (const char* shell = std::getenv("SHELL"); shell && *shell && util::is_valid_utf8(shell)) return shell;
  return is_executable_file("/bin/bash") ? "/bin/bash" : "/bin/sh";
}

std::vector<std::string> local_shell_environment(std::span<const std::string> own_env, bool en_us_available) {
  // An entry without '=' counts as a name in full, since substr accepts npos as a length.
  auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> env;
  bool has_lang = false, has_lc_all = false, has_lc_ctype = false;
  for (const auto& entry : own_env) {
    const auto name = name_of(entry);
    // Our own values below; the integration guard of an outer Zorvyn shell would stop ours.
    if (name == "TERM" || name == "COLORTERM" || name == "TERM_PROGRAM" || name == "ZORVYN_SHELL_INTEGRATION")
      continue;
    // Presence counts, not the value: an empty "LANG=" also rules out the fallback below.
    has_lang |= name == "LANG";
    has_lc_all |= name == "LC_ALL";
    has_lc_ctype |= name == "LC_CTYPE";
    env.push_back(entry);
  }
  env.emplace_back("TERM=xterm-256color");
  env.emplace_back("COLORTERM=truecolor");
  env.emplace_back("TERM_PROGRAM=Zorvyn");
  // LC_ALL would override every locale choice the user made; LANG is only the fallback.
  if (!has_lang && !has_lc_all) {
    const std::string locale = en_us_available ? "en_US.UTF-8" : "C.UTF-8";
    env.push_back("LANG=" + locale);
    if (!has_lc_ctype) env.push_back("LC_CTYPE=" + locale);
  }
  return env;
}

nlohmann::json local_shell_profiles() {
  nlohmann::json out = nlohmann::json::array();
  std::set<std::string> seen;  // real paths
  auto add = [&](const std::string& path, bool is_default) {
    if (path.empty() || path[0] != '/' || !is_executable_file(path)) return;
    std::error_code ec;
    const auto real = fs::canonical(path, ec);
    // Keyed by the real path, so /bin/bash and /usr/bin/bash appear once where /bin links to
    // /usr/bin. The entry keeps the path that was met first.
    if (ec || !seen.insert(real.string()).second) return;
    std::string name = base_name(path);
    if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 32);
    nlohmann::json entry = nlohmann::json::object();
    entry["id"] = util::utf8_lossy(path);
    entry["name"] = util::utf8_lossy(name);
    entry["is_default"] = is_default;
    out.push_back(std::move(entry));
  };
  // Goes first so that it keeps is_default when /etc/shells names the same shell again. The
  // configured shell plays no part here, and a $SHELL that is not an absolute path is skipped,
  // leaving no entry marked as default.
  add(choose_local_program(std::nullopt), true);
  // If the file cannot be opened, the loop ends at once and only the default remains.
  std::ifstream shells("/etc/shells");
  for (std::string line; std::getline(shells, line);) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
      line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    add(line, false);
  }
  return out;
}

Result<std::shared_ptr<TerminalSession>> start_local_terminal(const LocalTerminalOptions& options) {
  const std::string program = choose_local_program(options.local_shell);
  platform::PtySpawnOptions spawn;
  spawn.program = program;
  spawn.size = {options.cols, options.rows};
  const auto own = own_environment();
  spawn.env = local_shell_environment(own, locale_available("en_US.UTF-8"));

  std::error_code ec;
  // A missing or unusable folder falls through to the home folder; if that is no folder either,
  // spawn.cwd is left unset here.
  if (options.cwd && !options.cwd->empty() && fs::is_directory(*options.cwd, ec)) {
    spawn.cwd = *options.cwd;
  } else if (const auto home = platform::DataDirs::home_dir(); fs::is_directory(home, ec)) {
    spawn.cwd = home.string();
  }

  const std::string base = base_name(program);
  std::shared_ptr<ShellIntegrationFile> rc_file;
  if (base == "pwsh" || base == "powershell") {
    spawn.args = {"-NoLogo", "-NoProfile"};
  } else if (base == "bash") {
    // Without a file the shell still starts, only without folder and title reports.
    if (auto file = write_shell_integration_file(options.session_id)) {
      rc_file = std::move(*file);
      spawn.args = {"--rcfile", rc_file->path().string(), "-i"};
    } else {
      util::log("zorvyn", "shell integration file not written: {}", file.error().message);
    }
  }

  auto pty = platform::Pty::spawn(spawn);
  // Returning here drops the only reference to rc_file, whose destructor deletes the file.
  if (!pty) return std::unexpected(pty.error());

  auto state = std::make_shared<LocalState>();
  state->session_id = options.session_id;
  state->output_event = output_event_name(options.session_id);
  state->exit_event = exit_event_name(options.session_id);
  state->pty = std::move(*pty);
  state->rc_file = std::move(rc_file);
  try {
    // The constructor starts the thread, so state has to be complete by now.
    return std::make_shared<LocalTerminal>(state);
  } catch (const std::system_error& e) {
    state->remove_rc_file();
    return fail(std::string("failed to start terminal thread: ") + e.what());
  }
}

}  // namespace zorvyn::terminal
