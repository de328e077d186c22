#pragma once
// The git runner: the one place that starts git. It interprets nothing: what an exit code or an
// error text means is classify_git_failure's or the calling operation's. Blocking; callers run
// it on the blocking pool. Runs share nothing but the availability cache.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/error.h"

namespace zorvyn::git {

// Per stream; what git prints beyond it is read and dropped.
inline constexpr std::size_t kCaptureCap = 2 * 1024 * 1024;

inline constexpr std::chrono::seconds kVersionTimeout{10};
inline constexpr std::chrono::seconds kDefaultTimeout{30};
inline constexpr std::chrono::seconds kNetworkTimeout{120};  // push, pull, fetch

struct GitOutput {
  std::string stdout_bytes;
  std::string stderr_bytes;
  std::optional<int> exit_code;  // absent after a time-out (or a death by signal)
  bool timed_out = false;
  bool truncated = false;  // standard output was cut at kCaptureCap
};

struct GitCommand {
  std::string program;            // "git", or "wsl.exe" for the WSL form
  std::vector<std::string> args;  // after the program
  std::string cwd;                // empty: the program's own current folder
};

// Local: git in `cwd`. Wsl: wsl.exe [-d distro] [--cd cwd] --exec git <args>.
GitCommand build_git_command(const WorkspaceEnv& env, const std::string& cwd, std::vector<std::string> args);

// `stdout_cap` is raised only by runs whose whole output is one known-size listing.
Result<GitOutput> run_git(const WorkspaceEnv& env, const std::string& cwd, std::vector<std::string> args,
                          std::chrono::seconds timeout, std::optional<std::string> stdin_text = std::nullopt,
                          std::size_t stdout_cap = kCaptureCap);

// 30 s, no standard input. A time-out is "git command timed out"; a non-zero exit gives an
// empty list / no text without looking at standard error.
Result<std::vector<std::string>> run_git_lines(const WorkspaceEnv& env, const std::string& cwd,
                                               std::vector<std::string> args);
Result<std::optional<std::string>> run_git_first_line(const WorkspaceEnv& env, const std::string& cwd,
                                                      std::vector<std::string> args);

// git >= 2.23 runs in `env`; the verdict, good or bad, is cached per environment for 60 s.
Result<void> ensure_git_available(const WorkspaceEnv& env);

// Success for exit code 0; otherwise errors::timed_out, auth_required, host_key_verification or
// command_failed(label, message). Credentials inside URLs in git's texts are masked.
Result<void> classify_git_failure(const GitOutput& out, std::string_view label);

// An availability verdict stored at `stored` is still used at `now` (less than 60 whole seconds).
bool availability_entry_fresh(std::chrono::steady_clock::time_point stored,
                              std::chrono::steady_clock::time_point now);

// The clock the caches age by: the steady clock, or the time a test stopped it at, plus what
// tests moved it forward by.
std::chrono::steady_clock::time_point git_cache_clock();

// Test hooks: forget cached verdicts and labels; cap every run's time-out (nullopt: no cap); stop
// the cache clock (or let it run again) and move it forward, so that ages are exact.
void reset_git_caches_for_testing();
void set_git_cache_clock_stopped_for_testing(bool stopped);
void advance_git_cache_clock_for_testing(std::chrono::milliseconds by);
void set_git_timeout_cap_for_testing(std::optional<std::chrono::milliseconds> cap);

}  // namespace zorvyn::git
