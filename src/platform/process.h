#pragma once
// Runs a child program to its end with captured output: the one place that spawns short-lived
// helper processes (git and the like).
//
// The child starts in a session of its own (no controlling terminal, so nothing it runs can prompt
// on the user's terminal), sees only descriptors 0-2, and has every signal at its default
// disposition with an empty mask. The caller's thread does all the waiting on one poll() loop:
// output beyond a cap is read and dropped so the child never blocks on a full pipe, a deadline
// kills the child's whole process group, and after the child exits its pipes are drained for a
// bounded time only (a background process left behind may keep them open).
//
// Blocking; safe to call from any number of threads at once. Never changes the process's own
// environment, working folder or signal dispositions.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/result.h"

namespace zorvyn::platform {

struct ProcessSpec {
  // Absolute path of the program, or a bare name searched on the PATH of this process.
  std::string program;
  std::vector<std::string> args;  // argv[1..]; argv[0] is `program`
  // Working folder of the child; empty keeps ours.
  std::string cwd;
  // Variables set (value) or removed (nullopt) on top of this process's environment.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  // Bytes written to the child's standard input, which is then closed; nullopt gives /dev/null.
  std::optional<std::string> stdin_bytes;
  std::chrono::milliseconds timeout{30'000};
  std::size_t stdout_cap = 2 * 1024 * 1024;
  std::size_t stderr_cap = 2 * 1024 * 1024;
  // How long the pipes are still read after the child has exited (or was killed).
  std::chrono::milliseconds drain_after_exit{1'000};
};

struct ProcessOutcome {
  std::string stdout_bytes;
  std::string stderr_bytes;
  std::optional<int> exit_code;  // absent when killed at the deadline or ended by a signal
  int term_signal = 0;           // the signal that ended the child, 0 when it exited
  bool timed_out = false;
  bool stdout_truncated = false;
  bool stderr_truncated = false;
};

// Fails with ErrorKind::Spawn when the child could not be started ("{strerror} (os error N)" or a
// short reason), or ErrorKind::Os when waiting on it failed (the child is then killed).
Result<ProcessOutcome> run_process(const ProcessSpec& spec);

// The first executable regular file named `name` in the directories of PATH, or nullopt.
// A name containing "/" is checked as it stands.
std::optional<std::string> find_program_on_path(const std::string& name);

}  // namespace zorvyn::platform
