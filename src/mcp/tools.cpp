/*
 * Backs two MCP tools: one lists the connections a client may name, the other runs a command on
 * one of them. run_command looks an id up in this process's terminals, then in the published
 * sessions, then in the saved config, and turns the first match into a target. run_mcp_command
 * hands that target to a detached thread, which opens an SSH connection of its own, and waits on a
 * shared OneShot until the deadline. The listing and the outcome the caller gets from a run go to
 * the audit log.
 */
#include "mcp/tools.h"

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "audit/audit_log.h"
#include "config/config_file.h"
#include "config/vault_session.h"
#include "mcp/run_output.h"
#include "ssh/active_sessions.h"
#include "ssh/ssh_session.h"
#include "terminal/terminal_registry.h"
#include "util/mutex.h"

namespace zorvyn::mcp {
namespace {

using config::SecurityType;
using config::SshConnectionInput;

// The run's own time-out plus this much is all a caller waits for its worker.
constexpr std::chrono::milliseconds kWorkerGrace{1000};
// 128 + the signal's number, the status a POSIX shell reports for a command it killed.
int signal_exit_status(std::string_view name) {
  // Names come without the SIG prefix, as SSH sends them, so KILL gives 128 + 9 = 137. A name not
  // listed gives plain 128.
  static constexpr std::pair<std::string_view, int> kSignals[] = {
      {"HUP", 1},   {"INT", 2},   {"QUIT", 3},  {"ILL", 4},   {"TRAP", 5},  {"ABRT", 6},
      {"BUS", 7},   {"FPE", 8},   {"KILL", 9},  {"USR1", 10}, {"SEGV", 11}, {"USR2", 12},
      {"PIPE", 13}, {"ALRM", 14}, {"TERM", 15}, {"XCPU", 24}, {"XFSZ", 25}};
  for (auto [n, number] : kSignals)
    if (n == name) return 128 + number;
  return 128;
}

std::string display_name(const std::optional<std::string>& name, std::string_view user,
                         std::string_view host) {
  if (name && !name->empty()) return *name;
  return fmt::format("{}@{}", user, host);
}

struct Listing {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  std::unordered_set<std::string> ids;

  void add(const std::string& id, std::string name, const std::string& host, const std::string& user,
           std::uint16_t port) {
    // The first source to offer an id wins and a later entry with the same id is dropped, so the
    // order of the calls in list_open_connections decides which details show.
    if (!ids.insert(id).second) return;
    nlohmann::ordered_json e;
    e["sessionId"] = id;
    e["name"] = std::move(name);
    e["host"] = host;
    e["user"] = user;
    e["port"] = port;
    entries.push_back(std::move(e));
  }
};

// One message from the worker to the caller; whichever side leaves first, the other still finds it.
struct OneShot {
  Mutex mu;
  CondVar cv;
  std::optional<RunOutcome> outcome GUARDED_BY(mu);
  bool sender_gone GUARDED_BY(mu) = false;
};

// A connection of its own to the target, the host key checked before any credential leaves,
// then one exec channel.
RunOutcome run_command_worker(SshConnectionInput target, const std::string& command,
                              const std::optional<std::string>& stdin_text, std::uint64_t timeout_ms) {
  auto cfg = config::load_config();
  if (!cfg) return fail("config load: ", cfg.error());
  ssh::SshTimings timings = ssh::derive_ssh_timings(target, config::ConnectionSettings{});
  timings.compression = target.compression.value_or(false);
  ZORVYN_TRY(session, ssh::ssh_open_session(target.host, target.port, timings));
  ZORVYN_TRY(fingerprint, ssh::host_key_fingerprint(*session));
  // There is no prompt on this path, so an unknown key ends the run just as a changed one does;
  // only the trusted case reaches the authentication below.
  switch (ssh::check_known_host(cfg->knownHosts, target.host, target.port, fingerprint)) {
    case ssh::HostKeyStatus::Trusted:
      break;
    case ssh::HostKeyStatus::Unknown:
      return fail(fmt::format("host key of {}:{} is not trusted; connect once in a terminal to trust it",
                              target.host, target.port));
    case ssh::HostKeyStatus::Changed:
      return fail(fmt::format("host key of {}:{} differs from the trusted one; connection refused",
                              target.host, target.port));
  }
  ZORVYN_CHECK(ssh::authenticate_connection(*session, target));

  ssh::ExecOptions options;
  // This time-out goes to run_exec alone. Connecting and authenticating come before it, while the
  // caller's deadline in run_mcp_command is already running, so a slow connection can make the
  // caller give up first.
  options.timeout = std::chrono::milliseconds(timeout_ms);
  RunOutputText text;
  ssh::ExecStreams streams;
  streams.separate_stderr = true;
  // Captures `text` by reference, so `text` must outlive run_exec. A chunk may end inside a
  // character; RunOutputText holds that part back until the rest comes.
  streams.sink = [&](bool is_stderr, std::string_view bytes) {
    is_stderr ? text.add_stderr(bytes) : text.add_stdout(bytes);
  };
  if (stdin_text) streams.stdin_data = *stdin_text;
  ZORVYN_TRY(exec, ssh::run_exec(*session, command, options, streams));
  // The signal has to be read before the next line moves it away. A command killed by TERM reports
  // 143 along with the signal's name.
  const std::int32_t status = exec.exit_signal ? signal_exit_status(*exec.exit_signal) : exec.exit_status;
  return text.finish(status, std::move(exec.exit_signal));
}

SshConnectionInput target_from_entry(const ssh::ActiveSessionEntry& e) {
  SshConnectionInput t;
  t.name = e.name;
  t.host = e.host;
  t.port = e.port;
  t.user = e.user;
  t.securityType = e.security_type == "key" ? SecurityType::key : SecurityType::password;
  t.password = e.password;
  t.keyValue = e.key_value;
  t.keyPath = e.key_path;
  t.allowMcpHeadless = true;
  return t;
}

// A list that cannot be read counts as empty, so listing and running go on to the saved config.
std::vector<ssh::ActiveSessionEntry> published_sessions() {
  auto entries = ssh::read_active_sessions();
  return entries ? std::move(*entries) : std::vector<ssh::ActiveSessionEntry>{};
}

// Leaves password and keyValue untouched; run_command fills one of them from the vault when the
// connection has a vaultId.
SshConnectionInput target_from_config(const config::ConfigConnection& c, const config::ZorvynConfig& cfg) {
  SshConnectionInput t;
  t.name = c.name;
  t.host = c.host;
  t.port = c.port;
  t.user = c.user;
  t.securityType = c.securityType == "key" ? SecurityType::key : SecurityType::password;
  t.keyPath = c.keyPath;
  t.vaultId = c.vaultId;
  t.readyTimeoutMs = c.readyTimeoutMs;
  t.keepAliveIntervalMs = c.keepAliveIntervalMs;
  t.maxKeepAliveCount = c.maxKeepAliveCount;
  t.compression = cfg.connectionSettings.compression;
  t.allowMcpHeadless = c.allowMcpHeadless;
  return t;
}

}  // namespace

std::string list_open_connections() {
  Listing listing;
  // Terminals of this process whose terminal is still registered.
  for (const auto& [id, info] : ssh::mcp_session_info().snapshot()) {
    if (!info || !terminal::terminal_sessions().contains(id)) continue;
    listing.add(id, display_name(info->name, info->user, info->host), info->host, info->user, info->port);
  }
  for (const auto& e : published_sessions()) listing.add(e.session_id, e.name, e.host, e.user, e.port);
  // A config that fails to load only shortens the list; no error is returned.
  if (auto cfg = config::load_config()) {
    for (const auto& c : cfg->connections) {
      // The flag is optional: unset is refused like false, here and in run_command.
      if (c.allowMcpHeadless != true || listing.ids.contains(c.id)) continue;
      listing.add(c.id, display_name(c.name, c.user, c.host), c.host, c.user, c.port);
    }
  }
  audit::audit_log_event("mcp_list_connections", "-", "-",
                         fmt::format("MCP listed {} connection(s)", listing.entries.size()));
  // `replace` keeps a name that is not UTF-8 from making dump() throw.
  return listing.entries.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

RunOutcome run_command(const RunCommandRequest& request) {
  const std::string& id = request.session_id;
  if (terminal::terminal_sessions().contains(id)) {
    const ssh::McpSessionInfoPtr info = ssh::mcp_session_info().get(id);
    if (!info) return fail("session_id not found in mcp session info");
    return run_mcp_command(info->connection, info->user, info->host, id, request);
  }
  for (const auto& e : published_sessions())
    if (e.session_id == id) return run_mcp_command(target_from_entry(e), e.user, e.host, id, request);

  auto cfg = config::load_config();
  if (!cfg) return fail("config load: ", cfg.error());
  // Points into *cfg, which therefore must stay alive and unchanged until the function returns.
  const config::ConfigConnection* found = nullptr;
  for (const auto& c : cfg->connections) {
    if (c.id == id) {
      found = &c;
      break;
    }
  }
  if (found == nullptr)
    return fail(fmt::format("session_id {} is not an open connection and not found in config", id));
  if (found->allowMcpHeadless != true) {
    audit::audit_log_event(
        "mcp_command_denied", "-", "-",
        fmt::format(
            "MCP tried to run a command on connection {}, which is not open and headless not allowed: {}", id,
            audit::audit_command_excerpt(request.command)),
        id);
    return fail("session_id is not open and headless access is not allowed for this connection");
  }
  SshConnectionInput target = target_from_config(*found, *cfg);
  // Comes after the permission check, so a refused request never reaches the vault. The secret
  // becomes the key text or the password, by security type.
  if (found->vaultId) {
    ZORVYN_TRY(secret, config::lookup_vault_secret(*found->vaultId));
    (target.securityType == SecurityType::key ? target.keyValue : target.password) = std::move(secret);
  }
  return run_mcp_command(std::move(target), found->user, found->host, id, request);
}

// Blocks the calling thread until the worker answers or the deadline passes. The audit views stay
// on this thread; the worker gets copies of what it needs, since it may outlive the call and
// `request`.
RunOutcome run_mcp_command(SshConnectionInput target, std::string_view audit_user,
                           std::string_view audit_host, std::string_view session_id,
                           const RunCommandRequest& request) {
  auto channel = std::make_shared<OneShot>();
  RunOutcome outcome = fail("command timed out");
  try {
    // Detached: the caller stops waiting at the command's deadline and answers; the worker only
    // finishes its own blocking SSH calls and drops its result into the shared channel.
    std::thread([channel, target = std::move(target), command = request.command,
                 stdin_text = request.stdin_text, timeout = request.timeout_ms]() mutable {
      RunOutcome result = fail("command timed out");
      try {
        result = run_command_worker(std::move(target), command, stdin_text, timeout);
      } catch (const std::exception& e) {
        // An exception leaving a detached thread would end the whole process, so it becomes an
        // ordinary failure.
        result = fail(fmt::format("command worker failed: {}", e.what()));
      }
      MutexLock lock(channel->mu);
      channel->outcome = std::move(result);
      channel->sender_gone = true;
      channel->cv.notify_all();
    }).detach();
    // With timeout_ms 30000 the caller waits 31000 ms; the extra second gives the worker's own
    // time-out a chance to be reported first.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(request.timeout_ms) + kWorkerGrace;
    MutexLock lock(channel->mu);
    // The predicate covers a worker that finished before the wait began as well as a spurious
    // wake-up.
    channel->cv.wait_until(channel->mu, deadline,
                           [&]() REQUIRES(channel->mu) { return channel->sender_gone; });
    // With no outcome by the deadline, the time-out set at the top stands. The worker then runs on
    // by itself, and what it stores later is dropped with the channel and not logged.
    if (channel->outcome) outcome = std::move(*channel->outcome);
  } catch (const std::system_error& e) {
    outcome = fail(fmt::format("failed to start command worker: {}", e.what()));
  }

  const std::string excerpt = audit::audit_command_excerpt(request.command);
  // A command that ran counts as a success here whatever its exit status; a time-out or a refused
  // host key takes the error branch.
  if (outcome) {
    audit::audit_log_event("mcp_run_command", audit_user, audit_host,
                           fmt::format("MCP ran: {} (exit {})", excerpt, outcome->exit_status), session_id);
  } else {
    audit::audit_log_event("mcp_run_command_error", audit_user, audit_host,
                           fmt::format("MCP failed to run: {} \u2014 {}", excerpt, outcome.error().message),
                           session_id);
  }
  return outcome;
}

const McpTools& default_mcp_tools() {
  // Built once, at the first call, and kept until the program ends, so callers may hold the
  // reference.
  static const McpTools tools{[] { return list_open_connections(); },
                              [](const RunCommandRequest& r) { return run_command(r); }};
  return tools;
}

}  // namespace zorvyn::mcp
