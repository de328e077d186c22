#pragma once
// Local shells on pseudo terminals.
//
// Each local terminal has one thread of its own that waits on the terminal, the child's exit and a
// wake-up descriptor. It carries the shell's output to "terminal-output:{id}" (batched as
// output_batcher.h says), writes queued input whenever the terminal takes it (so input
// never waits for output to be read), reaps the child, and sends "terminal-exit:{id}" exactly once.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "terminal/output_batcher.h"
#include "terminal/terminal_registry.h"
#include "util/result.h"

namespace zorvyn::terminal {

// Output read in one turn of the loop before input gets its turn again.
inline constexpr std::size_t kMaxReadPerTurn = 512 * 1024;
static_assert(kMaxReadPerTurn >= kMaxOutputEventBytes);
// Input the shell has not taken yet; a paste beyond this is refused instead of filling memory.
inline constexpr std::size_t kMaxPendingInput = 64 * 1024 * 1024;
// Time for the rest of the output after the shell ended (or for the shell after its output ended)
// before the exit event goes out regardless.
inline constexpr std::chrono::milliseconds kExitGrace{50};
// terminal_close: SIGHUP first, SIGKILL to the process group after this.
inline constexpr std::chrono::milliseconds kCloseGrace{500};

struct LocalTerminalOptions {
  std::string session_id;
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
  std::optional<std::string> cwd;          // used when it names an existing folder
  std::optional<std::string> local_shell;  // the configured program, taken whole
};

// Starts the shell and its thread. The caller registers the session.
// Errors: "failed to open PTY: {}", "failed to spawn shell: {}", "failed to start terminal
// thread: {}".
Result<std::shared_ptr<TerminalSession>> start_local_terminal(const LocalTerminalOptions& options);

// The program a local terminal runs: the configured shell, else $SHELL, else /bin/bash (or /bin/sh
// where there is no bash).
std::string choose_local_program(const std::optional<std::string>& local_shell);

// The child's environment from the program's own ("NAME=value" entries): TERM, COLORTERM and
// TERM_PROGRAM set; LANG (and LC_CTYPE, when unset) only when neither LANG nor LC_ALL is set,
// "en_US.UTF-8" when that locale exists else "C.UTF-8"; LC_ALL never added.
std::vector<std::string> local_shell_environment(std::span<const std::string> own_env, bool en_us_available);

// get_local_shells: the default program first, then the other shells of /etc/shells that exist,
// each once; [{"id": path, "name": "Bash", "is_default": bool}, ...].
nlohmann::json local_shell_profiles();

}  // namespace zorvyn::terminal
