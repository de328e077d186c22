#include "mcp/tools.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "audit/audit_log.h"
#include "config/config_file.h"
#include "config/vault_session.h"

namespace zorvyn::mcp {
namespace {

using config::SecurityType;
using config::SshConnectionInput;

// The run's own time-out plus this much is all a caller waits for its worker.
constexpr std::chrono::milliseconds kWorkerGrace{1000};

std::string display_name(const std::optional<std::string>& name, std::string_view user, std::string_view host) {
  if (name && !name->empty()) return *name;
  return fmt::format("{}@{}", user, host);
}

struct Listing {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  std::unordered_set<std::string> ids;

  void add(const std::string& id, std::string name, const std::string& host, const std::string& user,
           std::uint16_t port) {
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
  std::mutex mu;
  std::condition_variable cv;
  std::optional<RunOutcome> outcome;
  bool sender_gone = false;
};

RunOutcome run_command_worker(SshConnectionInput target, const std::string& command,
                              const std::optional<std::string>& stdin_text, std::uint64_t timeout_ms) {
  (void)target;
  (void)command;
  (void)stdin_text;
  (void)timeout_ms;
  return std::unexpected(std::string("SSH command runs are not part of this build yet"));
}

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
  if (auto cfg = config::load_config()) {
    for (const auto& c : cfg->connections) {
      if (c.allowMcpHeadless != true || listing.ids.contains(c.id)) continue;
      listing.add(c.id, display_name(c.name, c.user, c.host), c.host, c.user, c.port);
    }
  }
  audit::audit_log_event("mcp_list_connections", "-", "-",
                         fmt::format("MCP listed {} connection(s)", listing.entries.size()));
  return listing.entries.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

RunOutcome run_command(const RunCommandRequest& request) {
  const std::string& id = request.session_id;
  auto cfg = config::load_config();
  if (!cfg) return std::unexpected("config load: " + cfg.error().message);
  const config::ConfigConnection* found = nullptr;
  for (const auto& c : cfg->connections) {
    if (c.id == id) {
      found = &c;
      break;
    }
  }
  if (found == nullptr)
    return std::unexpected(fmt::format("session_id {} is not an open connection and not found in config", id));
  if (found->allowMcpHeadless != true) {
    audit::audit_log_event(
        "mcp_command_denied", "-", "-",
        fmt::format("MCP tried to run a command on connection {}, which is not open and headless not allowed: {}", id,
                    audit::audit_command_excerpt(request.command)),
        id);
    return std::unexpected(std::string("session_id is not open and headless access is not allowed for this connection"));
  }
  SshConnectionInput target = target_from_config(*found, *cfg);
  if (found->vaultId) {
    auto secret = config::lookup_vault_secret(*found->vaultId);
    if (!secret) return std::unexpected(secret.error().message);
    (target.securityType == SecurityType::key ? target.keyValue : target.password) = std::move(*secret);
  }
  return run_mcp_command(std::move(target), found->user, found->host, id, request);
}

RunOutcome run_mcp_command(SshConnectionInput target, std::string_view audit_user, std::string_view audit_host,
                           std::string_view session_id, const RunCommandRequest& request) {
  auto channel = std::make_shared<OneShot>();
  RunOutcome outcome = std::unexpected(std::string("command timed out"));
  try {
    std::thread([channel, target = std::move(target), command = request.command, stdin_text = request.stdin_text,
                 timeout = request.timeout_ms]() mutable {
      RunOutcome result = std::unexpected(std::string("command timed out"));
      try {
        result = run_command_worker(std::move(target), command, stdin_text, timeout);
      } catch (const std::exception& e) {
        result = std::unexpected(fmt::format("command worker failed: {}", e.what()));
      }
      std::lock_guard lock(channel->mu);
      channel->outcome = std::move(result);
      channel->sender_gone = true;
      channel->cv.notify_all();
    }).detach();
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(request.timeout_ms) + kWorkerGrace;
    std::unique_lock lock(channel->mu);
    channel->cv.wait_until(lock, deadline, [&] { return channel->sender_gone; });
    if (channel->outcome) outcome = std::move(*channel->outcome);
  } catch (const std::system_error& e) {
    outcome = std::unexpected(fmt::format("failed to start command worker: {}", e.what()));
  }

  const std::string excerpt = audit::audit_command_excerpt(request.command);
  if (outcome) {
    audit::audit_log_event("mcp_run_command", audit_user, audit_host,
                           fmt::format("MCP ran: {} (exit {})", excerpt, outcome->exit_status), session_id);
  } else {
    audit::audit_log_event("mcp_run_command_error", audit_user, audit_host,
                           fmt::format("MCP failed to run: {} \u2014 {}", excerpt, outcome.error()), session_id);
  }
  return outcome;
}

const McpTools& default_mcp_tools() {
  static const McpTools tools{[] { return list_open_connections(); },
                              [](const RunCommandRequest& r) { return run_command(r); }};
  return tools;
}

}  // namespace zorvyn::mcp
