#pragma once
// A child process on a pseudo terminal, plus what its owner's event loop waits on.
//
// The controller is opened close-on-exec and non-blocking. The child runs in its own session with
// the terminal as controlling terminal (so it is also its own process group), with every signal at
// its default, an empty signal mask and only descriptors 0-2 open.
//
// Threads: one owner thread calls read, write, wait and reap; resize, wake, cwd and pid may be
// called from any thread. Signals go out only through the owner (hang_up, kill), which alone knows
// whether the child has been reaped, so a recycled process id is never hit.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace zorvyn::platform {

struct TerminalSize {
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
};

struct PtySpawnOptions {
  std::string program;            // a path, or a name looked up on PATH
  std::vector<std::string> args;  // after argv[0] (which is the program text)
  std::vector<std::string> env;   // "NAME=value": the child's whole environment
  std::string cwd;                // an existing folder, or empty to keep the program's own
  TerminalSize size;
};

// Outcome of one non-blocking read or write on the controller.
struct PtyIo {
  std::size_t bytes = 0;
  bool would_block = false;
  bool closed = false;  // no process holds the terminal any more (or another error: `error`)
  int error = 0;        // errno of a failure other than would-block
};

struct PtyReady {
  bool readable = false;
  bool writable = false;
  bool exited = false;  // the child has ended and can be reaped
  bool woken = false;   // wake() was called since the last wait
};

class Pty final {
 public:
  // Opens a pseudo terminal of `options.size` and starts the program on it.
  // Errors: "failed to open PTY: {os error}", "failed to spawn shell: {os error}".
  static Result<std::unique_ptr<Pty>> spawn(const PtySpawnOptions& options);

  // Kills and reaps a child that is still there, so no zombie outlives its owner.
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

  PtyIo read(std::span<char> buffer);
  PtyIo write(std::string_view bytes);

  // Waits until one of the asked-for conditions holds, a wake() arrives, or `timeout` passes
  // (none: no limit). The exit is always watched until the child has been reaped.
  PtyReady wait(bool want_read, bool want_write, std::optional<std::chrono::milliseconds> timeout);
  // Interrupts the owner's wait. Safe from any thread.
  void wake();

  // Reaps the child when it has ended; true once it has been reaped.
  bool reap();
  bool reaped() const { return reaped_; }

  // SIGHUP / SIGKILL to the child's process group; nothing once the child has been reaped.
  void hang_up();
  void kill();

  // Errors: "failed to resize terminal: {os error}".
  Result<void> resize(TerminalSize size);

  // The child's current working folder; fails once the child has gone.
  Result<std::string> cwd() const;

 private:
  Pty(int controller, int pid, int pidfd, int wakefd);
  void signal_group(int sig);

  int controller_ = -1;
  int pid_ = -1;
  int pidfd_ = -1;
  int wakefd_ = -1;
  bool reaped_ = false;  // owner thread only
};

}  // namespace zorvyn::platform
