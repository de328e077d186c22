#include "platform/pty.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/child_signals.h"
#include "util/text.h"

namespace zorvyn::platform {
namespace {

// Closes a descriptor on every early return of spawn().
struct FdGuard {
  int fd = -1;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

// glibc 2.36 declares its pidfd wrappers without C linkage, so call the kernel directly.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_alive(int pidfd) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0));
}

Result<void> set_size(int fd, TerminalSize size) {
  winsize ws{};
  ws.ws_row = size.rows;
  ws.ws_col = size.cols;
  if (::ioctl(fd, TIOCSWINSZ, &ws) != 0) return fail(util::os_error_text(errno));
  return {};
}

// posix_spawn runs the child through vfork semantics with no code of ours between fork and exec,
// which is the only safe way to start a process from a program with many threads.
Result<int> spawn_child(const PtySpawnOptions& options, const char* terminal_path) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  struct Cleanup {
    posix_spawn_file_actions_t& a;
    posix_spawnattr_t& b;
    ~Cleanup() {
      posix_spawn_file_actions_destroy(&a);
      posix_spawnattr_destroy(&b);
    }
  } cleanup{actions, attr};

  // A session leader without a controlling terminal that opens a terminal without O_NOCTTY makes
  // it its controlling terminal.
  if (auto ok = set_default_signals(attr); !ok) return std::unexpected(ok.error());
  short flags = 0;
  posix_spawnattr_getflags(&attr, &flags);
  posix_spawnattr_setflags(&attr, flags | POSIX_SPAWN_SETSID);
  int rc = posix_spawn_file_actions_addopen(&actions, 0, terminal_path, O_RDWR, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, 0, 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, 0, 2);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (rc == 0 && !options.cwd.empty())
    rc = posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  if (rc != 0) return fail(util::os_error_text(rc));

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(options.program.c_str()));
  for (const auto& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : options.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  rc = ::posix_spawnp(&pid, options.program.c_str(), &actions, &attr, argv.data(), envp.data());
  if (rc != 0) return fail(util::os_error_text(rc));
  return pid;
}

}  // namespace

Result<std::unique_ptr<Pty>> Pty::spawn(const PtySpawnOptions& options) {
  FdGuard controller{::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)};
  if (controller.fd < 0) return fail("failed to open PTY: " + util::os_error_text(errno));
  char name[PATH_MAX];
  if (::grantpt(controller.fd) != 0 || ::unlockpt(controller.fd) != 0 ||
      ::ptsname_r(controller.fd, name, sizeof name) != 0)
    return fail("failed to open PTY: " + util::os_error_text(errno));
  if (auto ok = set_size(controller.fd, options.size); !ok) return fail("failed to open PTY: ", ok.error());
  const int fl = ::fcntl(controller.fd, F_GETFL);
  if (fl < 0 || ::fcntl(controller.fd, F_SETFL, fl | O_NONBLOCK) != 0)
    return fail("failed to open PTY: " + util::os_error_text(errno));
  FdGuard wakefd{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  if (wakefd.fd < 0) return fail("failed to open PTY: " + util::os_error_text(errno));

  auto pid = spawn_child(options, name);
  if (!pid) return fail("failed to spawn shell: ", pid.error());
  // Our own unreaped child: its id cannot be reused before we wait for it, so this cannot race.
  const int pidfd = pidfd_open(*pid);
  if (pidfd < 0) {
    const int err = errno;
    ::kill(*pid, SIGKILL);
    ::waitpid(*pid, nullptr, 0);
    return fail("failed to spawn shell: " + util::os_error_text(err));
  }
  return std::unique_ptr<Pty>(new Pty(controller.release(), *pid, pidfd, wakefd.release()));
}

Pty::Pty(int controller, int pid, int pidfd, int wakefd)
    : controller_(controller), pid_(pid), pidfd_(pidfd), wakefd_(wakefd) {}

Pty::~Pty() {
  if (!reaped_) {
    signal_group(SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ::close(pidfd_);
  ::close(wakefd_);
  ::close(controller_);
}

namespace {

// One read or write on the controller, retried on EINTR. For reads, 0 bytes and EIO mean that the
// last holder of the terminal's other side has closed it.
template <typename Op>
PtyIo controller_io(bool reading, Op op) {
  PtyIo io;
  for (;;) {
    const ssize_t n = op();
    if (n > 0 || (n == 0 && !reading)) {
      io.bytes = static_cast<std::size_t>(n);
    } else if (n == 0) {
      io.closed = true;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN) {
      io.would_block = true;
    } else {
      io.closed = true;
      if (!reading || errno != EIO) io.error = errno;
    }
    return io;
  }
}

}  // namespace

PtyIo Pty::read(std::span<char> buffer) {
  return controller_io(true, [&] { return ::read(controller_, buffer.data(), buffer.size()); });
}

PtyIo Pty::write(std::string_view bytes) {
  return controller_io(false, [&] { return ::write(controller_, bytes.data(), bytes.size()); });
}

PtyReady Pty::wait(bool want_read, bool want_write, std::optional<std::chrono::milliseconds> timeout) {
  pollfd fds[3];
  nfds_t n = 0;
  fds[n++] = {wakefd_, POLLIN, 0};
  const short io_events = static_cast<short>((want_read ? POLLIN : 0) | (want_write ? POLLOUT : 0));
  const nfds_t io_slot = io_events ? n : 3;
  if (io_events) fds[n++] = {controller_, io_events, 0};
  const nfds_t exit_slot = reaped_ ? 3 : n;
  if (!reaped_) fds[n++] = {pidfd_, POLLIN, 0};
  const int ms = timeout ? static_cast<int>(std::max<std::int64_t>(0, timeout->count())) : -1;
  PtyReady ready;
  const int rc = ::poll(fds, n, ms);
  if (rc <= 0) return ready;
  if (fds[0].revents & POLLIN) {
    std::uint64_t value;
    while (::read(wakefd_, &value, sizeof value) > 0) {
    }
    ready.woken = true;
  }
  if (io_slot < 3) {
    const short r = fds[io_slot].revents;
    // A hang-up or error shows up as readable so the next read reports the close.
    ready.readable = want_read && (r & (POLLIN | POLLHUP | POLLERR));
    ready.writable = want_write && (r & (POLLOUT | POLLERR));
  }
  if (exit_slot < 3) ready.exited = fds[exit_slot].revents & POLLIN;
  return ready;
}

void Pty::wake() {
  const std::uint64_t one = 1;
  (void)!::write(wakefd_, &one, sizeof one);
}

bool Pty::reap() {
  if (reaped_) return true;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_ || (r < 0 && errno == ECHILD)) reaped_ = true;
  return reaped_;
}

void Pty::signal_group(int sig) {
  if (reaped_) return;
  // The child leads its own session and process group; the group holds what it runs in front.
  if (::kill(-pid_, sig) != 0) ::kill(pid_, sig);
}

void Pty::hang_up() { signal_group(SIGHUP); }
void Pty::kill() { signal_group(SIGKILL); }

Result<void> Pty::resize(TerminalSize size) {
  if (auto ok = set_size(controller_, size); !ok) return fail("failed to resize terminal: ", ok.error());
  return {};
}

Result<std::string> Pty::cwd() const {
  char buf[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(pid_) + "/cwd";
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n <= 0) return fail(util::os_error_text(n < 0 ? errno : ENOENT));
  // Still our child (alive or not yet reaped) after the read: the id was not recycled meanwhile.
  if (pidfd_alive(pidfd_) != 0) return fail(util::os_error_text(errno));
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace zorvyn::platform
