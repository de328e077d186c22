/*
 * Starts git, directly or through wsl.exe, and turns what came back into a Result.
 * build_git_command shapes the command line, run_git runs it under time and size limits, and
 * run_query sits beneath the two small-query functions. A non-zero exit or a time-out stays inside
 * the GitOutput that run_git returns, for classify_git_failure or the caller to judge. Calls share
 * the availability cache, guarded by its mutex, and three atomics that the test hooks set.
 */
#include "git/process.h"

#include <atomic>
#include <filesystem>
#include <map>

#include "git/history_walk.h"
#include "git/operations_internal.h"
#include "git/parser.h"
#include "platform/process.h"
#include "util/mutex.h"
#include "util/text.h"

namespace zorvyn::git {
namespace {

using Clock = std::chrono::steady_clock;

// Compared piece by piece as numbers, so 2.9 counts as older than 2.23.
constexpr std::string_view kMinimumVersion = "2.23";
constexpr std::chrono::seconds kAvailabilityTtl{60};
// After git exits, a helper it left running may hold the pipes; read on for this long only.
constexpr std::chrono::milliseconds kDrainAfterExit{1'000};

// Milliseconds; 0 means no cap.
std::atomic<long long> g_timeout_cap_ms{0};
// Successive advances add up, and reset_git_caches_for_testing does not take them back.
std::atomic<long long> g_clock_advance_ms{0};
std::atomic<long long> g_clock_stopped_at_ns{-1};  // -1: the clock runs

// `found` is filled only after `git --version` exits with 0; it stays empty for NotAvailable.
struct Verdict {
  enum class Kind { Available, NotAvailable, TooOld } kind;
  std::string found;
};

struct AvailabilityCache {
  Mutex mutex;
  // Keyed by environment_key; the time is when the verdict was stored, by git_cache_clock. A stale
  // entry stays until the next check of the same environment overwrites it.
  std::map<std::string, std::pair<Verdict, Clock::time_point>> entries GUARDED_BY(mutex);
};

AvailabilityCache& availability_cache() {
  static AvailabilityCache cache;
  return cache;
}

// Builds the Result anew from the stored verdict, so a cached refusal gives the same error as a
// fresh one.
Result<void> verdict_result(const Verdict& v) {
  switch (v.kind) {
    case Verdict::Kind::Available:
      return {};
    case Verdict::Kind::NotAvailable:
      return std::unexpected(errors::not_available());
    case Verdict::Kind::TooOld:
      return std::unexpected(errors::too_old(v.found, kMinimumVersion));
  }
  return {};
}

// Without a newline the whole text comes back, a final "\r" included; "a\r\nb" gives "a".
std::string first_line_of(std::string_view text) {
  const std::size_t nl = text.find('\n');
  std::string_view line = text.substr(0, nl);
  if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

}  // namespace

// In the WSL form the folder travels as an argument and cmd.cwd stays empty: distro "D", cwd "/r"
// and args {"status"} give `wsl.exe -d D --cd /r --exec git status`.
GitCommand build_git_command(const WorkspaceEnv& env, const std::string& cwd, std::vector<std::string> args) {
  GitCommand cmd;
  if (env.kind == WorkspaceEnv::Kind::Wsl) {
    cmd.program = "wsl.exe";
    if (env.distro && !env.distro->empty()) {
      cmd.args.push_back("-d");
      cmd.args.push_back(*env.distro);
    }
    if (!cwd.empty()) {
      cmd.args.push_back("--cd");
      cmd.args.push_back(cwd);
    }
    // --exec starts git without a Linux shell, so no shell expands or splits the arguments.
    cmd.args.push_back("--exec");
    cmd.args.push_back("git");
    cmd.args.insert(cmd.args.end(), std::make_move_iterator(args.begin()),
                    std::make_move_iterator(args.end()));
    return cmd;
  }
  cmd.program = "git";
  cmd.args = std::move(args);
  // A missing relative folder is not set (git then runs where we are); a missing absolute one is,
  // so that the start fails instead of silently describing another repository.
  std::error_code ec;
  // The error_code overload answers false instead of throwing when the path cannot be examined;
  // is_absolute then decides.
  if (!cwd.empty() && (std::filesystem::is_directory(cwd, ec) || std::filesystem::path(cwd).is_absolute()))
    cmd.cwd = cwd;
  return cmd;
}

// An error from here means the run itself failed: a Spawn error becomes spawn_failed, all others
// io. LC_ALL=C matters beyond this function, since classify_git_failure searches for English
// phrases.
Result<GitOutput> run_git(const WorkspaceEnv& env, const std::string& cwd, std::vector<std::string> args,
                          std::chrono::seconds timeout, std::optional<std::string> stdin_text,
                          std::size_t stdout_cap) {
  GitCommand cmd = build_git_command(env, cwd, std::move(args));
  platform::ProcessSpec spec;
  spec.program = std::move(cmd.program);
  spec.args = std::move(cmd.args);
  spec.cwd = std::move(cmd.cwd);
  // Nothing may ask: no terminal prompt, no askpass helper (empty, not removed: a removed
  // variable lets git fall back to core.askPass and ssh to its default GUI helper).
  spec.env = {{"GIT_TERMINAL_PROMPT", "0"},     {"GIT_ASKPASS", ""},         {"SSH_ASKPASS", ""},
              {"SSH_ASKPASS_REQUIRE", "never"}, {"GIT_OPTIONAL_LOCKS", "0"}, {"LC_ALL", "C"}};
  spec.stdin_bytes = std::move(stdin_text);
  spec.timeout = timeout;
  // The cap can only shorten a run: with a cap of 200 ms a 30 s time-out becomes 200 ms, while a
  // cap of 60,000 ms leaves it at 30 s.
  if (const long long cap = g_timeout_cap_ms.load(); cap > 0)
    spec.timeout = std::min(spec.timeout, std::chrono::milliseconds(cap));
  spec.stdout_cap = stdout_cap;
  spec.stderr_cap = kCaptureCap;
  spec.drain_after_exit = kDrainAfterExit;
  auto outcome = platform::run_process(spec);
  if (!outcome) {
    if (outcome.error().is(ErrorKind::Spawn))
      return std::unexpected(errors::spawn_failed(outcome.error().message));
    return std::unexpected(errors::io(outcome.error().message));
  }
  GitOutput out;
  out.stdout_bytes = std::move(outcome->stdout_bytes);
  out.stderr_bytes = std::move(outcome->stderr_bytes);
  out.exit_code = outcome->exit_code;
  out.timed_out = outcome->timed_out;
  // Speaks of standard output alone; nothing in GitOutput tells that the error text was cut.
  out.truncated = outcome->stdout_truncated;
  return out;
}

namespace {
// The small queries: standard output of a successful run (nullopt for a non-zero exit), with a
// time-out reported as "git command timed out".
Result<std::optional<std::string>> run_query(const WorkspaceEnv& env, const std::string& cwd,
                                             std::vector<std::string> args) {
  auto out = run_git(env, cwd, std::move(args), kDefaultTimeout);
  if (!out) return std::unexpected(out.error());
  // Must come before the exit code test: after a time-out exit_code is absent, which also differs
  // from 0, and the time-out would pass for an ordinary non-zero exit.
  if (out->timed_out) return std::unexpected(errors::timed_out("git command"));
  if (out->exit_code != 0) return std::optional<std::string>{};
  return std::optional<std::string>(util::utf8_lossy(out->stdout_bytes));
}
}  // namespace

Result<std::vector<std::string>> run_git_lines(const WorkspaceEnv& env, const std::string& cwd,
                                               std::vector<std::string> args) {
  auto text = run_query(env, cwd, std::move(args));
  // Two layers to unwrap: !text is a run that failed or timed out, !*text a non-zero exit, **text
  // the output itself.
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::vector<std::string>{};
  return split_lines(**text);
}

Result<std::optional<std::string>> run_git_first_line(const WorkspaceEnv& env, const std::string& cwd,
                                                      std::vector<std::string> args) {
  auto text = run_query(env, cwd, std::move(args));
  if (!text || !*text) return text;
  std::string line = trim_ascii_whitespace(first_line_of(**text));
  // Only the first line counts: output "\nabc" gives no text, although a later line has some.
  if (line.empty()) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(line));
}

bool availability_entry_fresh(Clock::time_point stored, Clock::time_point now) {
  // Whole seconds, rounded down: 59.9 s counts as 59 and is fresh, 60.0 s is stale. A `stored`
  // later than `now` counts as age 0.
  const auto age =
      now > stored ? std::chrono::duration_cast<std::chrono::seconds>(now - stored) : std::chrono::seconds(0);
  return age < kAvailabilityTtl;
}

Result<void> ensure_git_available(const WorkspaceEnv& env) {
  const std::string key = environment_key(env);
  AvailabilityCache& cache = availability_cache();
  {
    // The lock covers the lookup only and is released while git runs, so a slow check does not
    // hold up other environments. Two callers may therefore check the same one at once; the later
    // store wins.
    MutexLock lock(cache.mutex);
    if (const auto it = cache.entries.find(key);
        it != cache.entries.end() && availability_entry_fresh(it->second.second, git_cache_clock()))
      return verdict_result(it->second.first);
  }
  // NotAvailable stands unless the run below succeeds: a failed start, a time-out and a non-zero
  // exit all end with it.
  Verdict verdict{Verdict::Kind::NotAvailable, {}};
  auto out = run_git(env, "", {"--version"}, kVersionTimeout);
  if (out && !out->timed_out && out->exit_code == 0) {
    // Version 2.39.5 passes because 39 exceeds 23. Output without a version gives "unknown", which
    // is recorded as TooOld, not as NotAvailable.
    verdict.found = parse_git_version(out->stdout_bytes);
    verdict.kind = version_is_new_enough(verdict.found, kMinimumVersion) && verdict.found != "unknown"
                       ? Verdict::Kind::Available
                       : Verdict::Kind::TooOld;
  }
  {
    MutexLock lock(cache.mutex);
    // The clock is read again after the run, so the time git took does not count towards the
    // entry's age.
    cache.entries.insert_or_assign(key, std::make_pair(verdict, git_cache_clock()));
  }
  return verdict_result(verdict);
}

Result<void> classify_git_failure(const GitOutput& out, std::string_view label) {
  if (out.timed_out) return std::unexpected(errors::timed_out(label));
  if (out.exit_code == 0) return {};
  // Passwords are masked before the text is used for anything, so every error built below carries
  // the masked form.
  const std::string error_text =
      redact_url_credentials(trim_ascii_whitespace(util::utf8_lossy(out.stderr_bytes)));
  const std::string output_text =
      redact_url_credentials(trim_ascii_whitespace(util::utf8_lossy(out.stdout_bytes)));
  // The phrases searched for are lower case; the errors quote error_text, which keeps git's own
  // spelling.
  const std::string lower = ascii_lower(error_text);
  // "permission denied (publickey" without its ")": servers that also offer passwords print
  // "Permission denied (publickey,password)." for the same refusal.
  for (std::string_view phrase :
       {"could not read username", "could not read password", "authentication failed",
        "permission denied (publickey", "invalid credentials"})
    if (lower.find(phrase) != std::string::npos)
      return std::unexpected(errors::auth_required(first_line_of(error_text)));
  if (lower.find("host key verification failed") != std::string::npos)
    return std::unexpected(errors::host_key_verification());
  // Some refusals are explained on standard output only, such as `git commit` with nothing to
  // commit, so it is the second choice.
  std::string message = !error_text.empty()    ? error_text
                        : !output_text.empty() ? output_text
                                               : "unknown git error";
  return std::unexpected(errors::command_failed(label, message));
}

// Stopped at T, with advances of 59,000 and 1,000 ms, it reads T + 60 s, at which a verdict stored
// at T has just become stale.
Clock::time_point git_cache_clock() {
  const long long stopped = g_clock_stopped_at_ns.load();
  const Clock::time_point base =
      stopped >= 0 ? Clock::time_point(std::chrono::nanoseconds(stopped)) : Clock::now();
  return base + std::chrono::milliseconds(g_clock_advance_ms.load());
}

// Stopping keeps the present steady-clock reading as the base; starting again restores -1. The
// advance made so far remains in both cases.
void set_git_cache_clock_stopped_for_testing(bool stopped) {
  g_clock_stopped_at_ns.store(
      stopped ? std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count()
              : -1);
}

void advance_git_cache_clock_for_testing(std::chrono::milliseconds by) { g_clock_advance_ms += by.count(); }

void reset_git_caches_for_testing() {
  AvailabilityCache& cache = availability_cache();
  {
    MutexLock lock(cache.mutex);
    cache.entries.clear();
  }
  reset_ref_label_cache();
  reset_walk_cache();
}

// A cap of zero or less also works as no cap, because run_git applies only values above 0.
void set_git_timeout_cap_for_testing(std::optional<std::chrono::milliseconds> cap) {
  g_timeout_cap_ms.store(cap ? cap->count() : 0);
}

}  // namespace zorvyn::git
