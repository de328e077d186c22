/*
 * Looks up a program, starts it with posix_spawn on three redirected descriptors and serves it
 * from one poll loop. run_process first opens the pipes and builds the argument and environment
 * arrays, then spawns, then closes the child's pipe ends on its own side. In the loop, Capture
 * moves output into the outcome while standard input is fed as fast as the pipe takes it. Two time
 * limits follow each other: `deadline` applies until the child has exited, `drain_deadline` from
 * then on.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/child_signals.h"
#include "platform/unique_fd.h"
#include "util/text.h"

extern char** environ;

namespace zorvyn::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 16 * 1024;
constexpr std::size_t kInitialCapture = 64 * 1024;
// After SIGKILL a process normally dies at once; a bound keeps a stuck one (uninterruptible I/O)
// from holding the caller forever.
constexpr std::chrono::milliseconds kReapAfterKill{5'000};
// Without a pidfd the child is checked this often.
constexpr int kFallbackPollMs = 10;

using Fd = UniqueFd;

std::unexpected<Error> spawn_fail(int err) { return fail(ErrorKind::Spawn, util::os_error_text(err)); }

// A pipe whose child end is >= 3, so the child's dup2 onto 0-2 always clears close-on-exec.
bool make_pipe(Fd& read_end, Fd& write_end, int& err) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    err = errno;
    return false;
  }
  // A low number comes up when this process runs with a standard descriptor closed. For {0, 5}, 0
  // is duplicated to the lowest free number from 3 up and then closed, while 5 stays.
  for (int& fd : fds) {
    if (fd <= 2) {
      const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
      const int saved = errno;
      ::close(fd);
      if (moved < 0) {
        err = saved;
        return false;
      }
      fd = moved;
    }
  }
  read_end = Fd(fds[0]);
  write_end = Fd(fds[1]);
  return true;
}

// Existing flags are kept. The read and write loops below rely on EAGAIN to get back to poll
// instead of blocking there.
void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Inherited entries named in spec.env are left out first, then those with a value are appended. A
// name without a value is therefore removed, and an overridden one does not also appear with its
// inherited value.
std::vector<std::string> child_environment(const ProcessSpec& spec) {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    const bool overridden =
        std::any_of(spec.env.begin(), spec.env.end(), [&](const auto& kv) { return kv.first == name; });
    if (!overridden) out.emplace_back(entry);
  }
  for (const auto& [name, value] : spec.env) {
    if (!value) continue;
    std::string entry;
    entry.reserve(name.size() + 1 + value->size());
    entry.append(name).append(1, '=').append(*value);
    out.push_back(std::move(entry));
  }
  return out;
}

// `buffer` and `truncated` point into the ProcessOutcome of run_process, which must outlive this
// object.
struct Capture {
  Fd fd;
  std::string* buffer;
  std::size_t cap;
  bool* truncated;

  // Reads what is available; closes the descriptor at end of stream or on a read error.
  void pump() {
    char chunk[kReadChunk];
    while (fd.open()) {
      const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
      if (n > 0) {
        // With cap 100 and 90 bytes held, a read of 30 keeps 10, drops 20 and sets the flag.
        // Output of exactly `cap` bytes does not count as truncated.
        const std::size_t room = cap - std::min(cap, buffer->size());
        const std::size_t take = std::min(room, static_cast<std::size_t>(n));
        buffer->append(chunk, take);
        if (take < static_cast<std::size_t>(n)) *truncated = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      fd.reset();  // end of stream, or an error that ends this capture
    }
  }
};

// Rounds up, since 0.4 ms cut down to 0 would make the loop spin until the time is reached. Longer
// waits are cut to 60,000 ms, which fits an int; the loop then simply polls again.
int poll_timeout_ms(Clock::time_point now, Clock::time_point until) {
  if (until <= now) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
  return static_cast<int>(std::min<long long>(ms, 60'000));
}

// Keeps SIGPIPE from a write to an exited child away from the whole program: blocked on this
// thread during the run, and a SIGPIPE raised by our own write is consumed afterwards.
class SigpipeGuard final {
 public:
  // A SIGPIPE from write goes to the writing thread, so blocking it here is enough. One already
  // pending is remembered, so that the destructor does not swallow a signal this run did not
  // cause.
  SigpipeGuard() {
    sigemptyset(&pipe_set_);
    sigaddset(&pipe_set_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_mask_);
  }
  ~SigpipeGuard() {
    if (!was_pending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        // A zero timeout takes the pending signal without waiting. This must come before the old
        // mask is restored, which could deliver it.
        const timespec zero{0, 0};
        sigtimedwait(&pipe_set_, nullptr, &zero);
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_set_{};
  sigset_t old_mask_{};
  bool was_pending_ = false;
};

// Frees both spawn objects on every return from run_process. Copying is off because a copy would
// destroy them twice.
class SpawnSetup final {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

}  // namespace

std::optional<std::string> find_program_on_path(const std::string& name) {
  // stat follows links, so a link to a program counts. The regular-file test is needed because a
  // folder can pass X_OK too.
  auto usable = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
  };
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (usable(name)) return name;
    return std::nullopt;
  }
  const char* path_env = std::getenv("PATH");
  const std::string_view dirs = path_env != nullptr ? path_env : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  // `<=` lets a trailing colon count as an empty entry: for "/bin:" (size 5) the second turn
  // starts at 5 and tries ".", then start is 6 and the loop ends.
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    // An empty entry means the current folder.
    const std::string_view dir = end > start ? dirs.substr(start, end - start) : std::string_view(".");
    std::string candidate;
    candidate.reserve(dir.size() + 1 + name.size());
    candidate.append(dir).append(1, '/').append(name);
    if (usable(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

Result<ProcessOutcome> run_process(const ProcessSpec& spec) {
  // posix_spawn does no PATH search, so it gets the resolved path, while argv[0] stays the name as
  // given.
  const std::optional<std::string> program = find_program_on_path(spec.program);
  if (!program) return spawn_fail(ENOENT);
  // Arguments are passed as C strings, which would end silently at the NUL.
  for (const auto& arg : spec.args)
    if (arg.find('\0') != std::string::npos) return fail(ErrorKind::Spawn, "argument holds a NUL byte");

  int err = 0;
  Fd out_r, out_w, err_r, err_w, in_r, in_w;
  if (!make_pipe(out_r, out_w, err) || !make_pipe(err_r, err_w, err)) return spawn_fail(err);
  if (spec.stdin_bytes) {
    if (!make_pipe(in_r, in_w, err)) return spawn_fail(err);
  } else {
    in_r = Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!in_r.open()) return spawn_fail(errno);
    if (in_r.get() <= 2) {
      Fd moved(::fcntl(in_r.get(), F_DUPFD_CLOEXEC, 3));
      if (!moved.open()) return spawn_fail(errno);
      in_r = std::move(moved);
    }
  }

  std::vector<std::string> env_strings = child_environment(spec);
  std::vector<char*> envp;
  envp.reserve(env_strings.size() + 1);
  // These pointers reach into env_strings, so it must stay unchanged until the spawn is done; the
  // same holds for argv and argv_strings.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings;
  argv_strings.reserve(spec.args.size() + 1);
  argv_strings.push_back(spec.program);
  argv_strings.insert(argv_strings.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  SpawnSetup setup;
  // The actions run in the order added. As the sources are all 3 or higher, no dup2 overwrites one
  // that is still needed, and the close from 3 up has to come last.
  posix_spawn_file_actions_adddup2(&setup.actions_, in_r.get(), 0);
  posix_spawn_file_actions_adddup2(&setup.actions_, out_w.get(), 1);
  posix_spawn_file_actions_adddup2(&setup.actions_, err_w.get(), 2);
  if (!spec.cwd.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions_, spec.cwd.c_str());
  posix_spawn_file_actions_addclosefrom_np(&setup.actions_, 3);
  // Its own session (no controlling terminal, one group to kill), every signal at its default.
  posix_spawnattr_setflags(&setup.attr_, POSIX_SPAWN_SETSID);
  if (auto sig = set_default_signals(setup.attr_); !sig) return fail(ErrorKind::Spawn, sig.error().message);

  pid_t pid = -1;
  const int rc =
      ::posix_spawn(&pid, program->c_str(), &setup.actions_, &setup.attr_, argv.data(), envp.data());
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) return spawn_fail(rc);
  // While this process held a write end, the captures would never see the end of the stream.
  out_w.reset();
  err_w.reset();
  in_r.reset();

  SigpipeGuard sigpipe_guard;
  ProcessOutcome outcome;
  outcome.stdout_bytes.reserve(std::min(spec.stdout_cap, kInitialCapture));
  Capture captures[2] = {
      {std::move(out_r), &outcome.stdout_bytes, spec.stdout_cap, &outcome.stdout_truncated},
      {std::move(err_r), &outcome.stderr_bytes, spec.stderr_cap, &outcome.stderr_truncated}};
  for (auto& c : captures) set_nonblocking(c.fd.get());
  std::string_view to_write = spec.stdin_bytes ? std::string_view(*spec.stdin_bytes) : std::string_view();
  if (in_w.open()) {
    set_nonblocking(in_w.get());
    // With nothing to send, closing now lets the child see end of input at once.
    if (to_write.empty()) in_w.reset();
  }

  // If the kernel refuses a pidfd, the loop checks with waitpid at short intervals instead.
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  bool exited = false;
  int status = 0;
  // Returns true only when this call collected the child; its status is then in `status`. With
  // WNOHANG, false also covers a child that is still running.
  auto try_reap = [&](int flags) {
    while (true) {
      const pid_t r = ::waitpid(pid, &status, flags);
      if (r == pid) {
        exited = true;
        pidfd.reset();
        return true;
      }
      if (r < 0 && errno == EINTR) continue;
      return false;
    }
  };

  const Clock::time_point deadline = Clock::now() + spec.timeout;
  // Has a meaning only once `exited` is set, so code that sets `exited` and stays in the loop must
  // set this too.
  Clock::time_point drain_deadline{};
  while (true) {
    if (!exited && !pidfd.open() && try_reap(WNOHANG)) drain_deadline = Clock::now() + spec.drain_after_exit;
    // Both conditions are needed: the child may close its output and run on, or exit with output
    // still in the pipes.
    if (exited && !captures[0].fd.open() && !captures[1].fd.open()) break;
    const Clock::time_point now = Clock::now();
    if (!exited && now >= deadline) {
      // The child leads its own session and process group: end all of it.
      ::kill(-pid, SIGKILL);
      // The pidfd becomes readable when the child dies, so poll returns then or after the 5 s
      // bound, and the reap need not block.
      if (pidfd.open()) {
        pollfd p{pidfd.get(), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(kReapAfterKill.count()));
        try_reap(WNOHANG);
      } else {
        const Clock::time_point give_up = Clock::now() + kReapAfterKill;
        while (!try_reap(WNOHANG) && Clock::now() < give_up) ::usleep(kFallbackPollMs * 1000);
      }
      exited = true;  // reaped, or given up on after the bound
      outcome.timed_out = true;
      drain_deadline = Clock::now() + spec.drain_after_exit;
      // The next turn sees `exited`, so the kill is not repeated and what is left in the pipes is
      // still read.
      continue;
    }
    if (exited && now >= drain_deadline) break;

    pollfd fds[4];
    nfds_t n = 0;
    // Closed descriptors are left out of `fds`, so positions shift. With stdout open, stderr
    // ended, no input and a pidfd, this becomes {0, -1, -1, 1}.
    int index_of[4] = {-1, -1, -1, -1};  // 0,1 captures, 2 stdin, 3 pidfd
    for (int i = 0; i < 2; ++i)
      if (captures[i].fd.open()) {
        index_of[i] = static_cast<int>(n);
        fds[n++] = {captures[i].fd.get(), POLLIN, 0};
      }
    if (in_w.open()) {
      index_of[2] = static_cast<int>(n);
      fds[n++] = {in_w.get(), POLLOUT, 0};
    }
    if (!exited && pidfd.open()) {
      index_of[3] = static_cast<int>(n);
      fds[n++] = {pidfd.get(), POLLIN, 0};
    }
    int wait_ms = poll_timeout_ms(now, exited ? drain_deadline : deadline);
    // Without a pidfd nothing wakes poll when the child exits, so the wait is kept to 10 ms.
    if (!exited && !pidfd.open()) wait_ms = std::min(wait_ms, kFallbackPollMs);
    const int ready = ::poll(fds, n, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      ::kill(-pid, SIGKILL);
      try_reap(0);
      return os_fail(saved);
    }
    for (int i = 0; i < 2; ++i)
      if (index_of[i] >= 0 && fds[index_of[i]].revents != 0) captures[i].pump();
    // Any event counts, not just POLLOUT: when the reader is gone, poll reports an error and the
    // write below finds out.
    if (index_of[2] >= 0 && fds[index_of[2]].revents != 0) {
      while (!to_write.empty()) {
        const ssize_t w = ::write(in_w.get(), to_write.data(), to_write.size());
        if (w > 0) {
          to_write.remove_prefix(static_cast<std::size_t>(w));
          continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        to_write = {};  // EPIPE or another error: the child will not read any more
      }
      // Reached with all bytes sent or given up on; closing the pipe is what tells the child that
      // its input has ended.
      if (to_write.empty()) in_w.reset();
    }
    if (index_of[3] >= 0 && fds[index_of[3]].revents != 0 && try_reap(WNOHANG))
      drain_deadline = Clock::now() + spec.drain_after_exit;
  }

  // After a timeout `status` holds the result of our own kill, or nothing if the child was never
  // reaped, so it is not reported.
  if (!outcome.timed_out) {
    if (WIFEXITED(status))
      outcome.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
      outcome.term_signal = WTERMSIG(status);
  }
  return outcome;
}

}  // namespace zorvyn::platform
