// Terminal commands: creation (local shells and SSH connects), input, resize, flow control, close,
// the answer to a host-key prompt, the local shell list and a terminal's working folder. Each per-session row
// runs on that session's own serial queue, so one tab's commands keep their order and never wait on
// another's.
#include <algorithm>
#include <atomic>
#include <optional>
#include <string>

#include "app/command_table.h"
#include "config/config_file.h"
#include "config/vault_session.h"
#include "runtime/runtime.h"
#include "ssh/active_sessions.h"
#include "ssh/host_key_trust.h"
#include "ssh/ssh_log.h"
#include "ssh/ssh_terminal.h"
#include "terminal/local_terminal.h"
#include "terminal/terminal_registry.h"

namespace zorvyn::app {
namespace {

constexpr std::string_view kNotFound = "terminal session not found";

// The configured `terminalSettings.localShell`; a configuration that cannot be loaded counts as the
// default one (no shell configured), and its error is not reported.
std::optional<std::string> configured_local_shell() {
  auto config = config::load_config();
  if (!config) return std::nullopt;
  return config->terminalSettings.localShell;
}

// The page receives events only under names made of these characters; a terminal under any other
// id would run (and could wait on a trust prompt) without the page ever hearing of it.
bool id_can_carry_events(std::string_view id) {
  if (id.empty()) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

Result<terminal::SessionPtr> find_session(const std::string& id) {
  auto session = terminal::terminal_sessions().get(id);
  if (!session) return fail(std::string(kNotFound));
  return session;
}

Result<Json> terminal_create(const Args& args) {
  auto id = args.get<std::string>("sessionId");
  if (!id) return std::unexpected(id.error());
  auto connection = args.get_optional<Json>("connection");
  if (!connection) return std::unexpected(connection.error());
  auto cols = args.get<std::uint16_t>("cols");
  if (!cols) return std::unexpected(cols.error());
  auto rows = args.get<std::uint16_t>("rows");
  if (!rows) return std::unexpected(rows.error());
  auto cwd = args.get_optional<std::string>("cwd");
  if (!cwd) return std::unexpected(cwd.error());

  if (!id_can_carry_events(*id)) return fail("invalid session id");
  const bool ssh_mode = connection->has_value();
  ssh::ssh_log(*id, ssh_mode ? "terminal_create called mode=ssh" : "terminal_create called mode=local");
  if (terminal::terminal_sessions().contains(*id)) {
    ssh::ssh_log(*id, "terminal_create found existing session; reusing");
    terminal::emit_terminal_status(*id, "ready");
    return nullptr;
  }
  if (terminal::pending_ssh_sessions().contains(*id)) {
    ssh::ssh_log(*id, "terminal_create found pending ssh session");
    terminal::emit_terminal_status(*id, "connecting");
    return nullptr;
  }
  if (ssh_mode) {
    auto input = config::SshConnectionInput::deserialize_json(**connection);
    if (!input) return std::unexpected(input.error());
    ssh::ssh_log(*id, "starting async ssh connect thread");
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    terminal::pending_ssh_sessions().insert(*id, cancel);
    terminal::emit_terminal_status(*id, "connecting");
    if (input->vaultId) {
      // A failed lookup is not final here: the connect thread looks again and reports the error.
      if (auto secret = config::lookup_vault_secret(*input->vaultId)) {
        (input->securityType == config::SecurityType::key ? input->keyValue : input->password) =
            std::move(*secret);
        input->vaultId.reset();
      }
    }
    auto started = ssh::start_ssh_connect(
        {.session_id = *id, .connection = std::move(*input), .cols = *cols, .rows = *rows, .cancel = cancel});
    if (!started) {
      terminal::pending_ssh_sessions().remove_if_same(*id, cancel);
      return std::unexpected(started.error());
    }
    return nullptr;
  }

  auto session = terminal::start_local_terminal({.session_id = *id,
                                                 .cols = *cols,
                                                 .rows = *rows,
                                                 .cwd = *cwd,
                                                 .local_shell = configured_local_shell()});
  if (!session) return std::unexpected(session.error());
  // Another creation under the same id (an SSH connect finishing) would leave its terminal with
  // no way to close it; end it.
  if (auto replaced = terminal::terminal_sessions().insert(*id, std::move(*session))) replaced->close();
  return nullptr;
}

Result<Json> terminal_input(const Args& args) {
  auto id = args.get<std::string>("sessionId");
  if (!id) return std::unexpected(id.error());
  auto data = args.get<std::string>("data");
  if (!data) return std::unexpected(data.error());
  auto session = find_session(*id);
  if (!session) return std::unexpected(session.error());
  if (auto ok = (*session)->write_input(std::move(*data)); !ok) return std::unexpected(ok.error());
  return nullptr;
}

Result<Json> terminal_resize(const Args& args) {
  auto id = args.get<std::string>("sessionId");
  if (!id) return std::unexpected(id.error());
  auto cols = args.get<std::uint16_t>("cols");
  if (!cols) return std::unexpected(cols.error());
  auto rows = args.get<std::uint16_t>("rows");
  if (!rows) return std::unexpected(rows.error());
  auto session = find_session(*id);
  if (!session) return std::unexpected(session.error());
  if (auto ok = (*session)->resize(*cols, *rows); !ok) return std::unexpected(ok.error());
  return nullptr;
}

Result<Json> terminal_set_flow_control(const Args& args) {
  auto id = args.get<std::string>("sessionId");
  if (!id) return std::unexpected(id.error());
  auto blocked = args.get<bool>("blocked");
  if (!blocked) return std::unexpected(blocked.error());
  if (auto session = terminal::terminal_sessions().get(*id)) session->set_paused(*blocked);
  return nullptr;
}

Result<Json> terminal_close(const Args& args) {
  auto id = args.get<std::string>("sessionId");
  if (!id) return std::unexpected(id.error());
  ssh::ssh_log(*id, "terminal_close called");
  if (auto cancel = terminal::pending_ssh_sessions().remove(*id)) {
    cancel->store(true);
    ssh::ssh_log(*id, "terminal_close canceled pending ssh connect");
  }
  if (auto session = terminal::terminal_sessions().remove(*id)) {
    session->close();
    // Its end waits for the terminal's thread (a shell's hang-up, an SSH goodbye to a peer that
    // may not answer): let that happen off the answer's path.
    runtime::shared_runtime().blocking().submit(
        [session = std::move(session)]() mutable { session.reset(); });
  }
  if (ssh::mcp_session_info().remove(*id)) ssh::write_active_sessions_file();
  ssh::answer_host_key_prompt(*id, false);
  return nullptr;
}

// The user's answer to a host-key prompt. Only a key that was shown to this session's prompt can
// be stored: anything else would let the page make the program trust a key nobody saw.
Result<Json> ssh_accept_fingerprint(const Args& args) {
  auto id = args.get<std::string>("sessionId");
  if (!id) return std::unexpected(id.error());
  auto accepted = args.get<bool>("accepted");
  if (!accepted) return std::unexpected(accepted.error());
  auto host = args.get<std::string>("host");
  if (!host) return std::unexpected(host.error());
  auto port = args.get<std::uint16_t>("port");
  if (!port) return std::unexpected(port.error());
  auto fingerprint = args.get<std::string>("fingerprint");
  if (!fingerprint) return std::unexpected(fingerprint.error());
  if (!*accepted) {
    ssh::answer_host_key_prompt(*id, false);
    return nullptr;
  }
  // A mismatch leaves a waiting prompt alone: the user's own answer is still to come.
  if (!ssh::host_key_was_presented(*id, *host, *port, *fingerprint))
    return fail("fingerprint was not presented");
  ssh::answer_host_key_prompt(*id, true);
  // The page adds the same key to its own copy of the configuration.
  auto saved = config::update_config(
      [&](config::ZorvynConfig& c) {
        std::erase_if(c.knownHosts,
                      [&](const config::KnownHost& k) { return k.host == *host && k.port == *port; });
        c.knownHosts.push_back({*host, *port, *fingerprint});
      },
      &config::page_config_copy());
  if (!saved) return std::unexpected(saved.error());
  return nullptr;
}

Result<Json> get_terminal_cwd(const Args& args) {
  auto id = args.get<std::string>("sessionId");
  if (!id) return std::unexpected(id.error());
  auto session = find_session(*id);
  if (!session) return std::unexpected(session.error());
  if (!(*session)->pid()) return fail("CWD not available for this session (SSH sessions have no local PID)");
  auto dir = (*session)->working_dir();
  if (!dir || dir->empty()) return fail("could not resolve CWD");
  return *dir;
}

}  // namespace

void register_terminal_commands(CommandTable& table) {
  table.add({"terminal_create", CommandKind::Sync, terminal_create, "sessionId"});
  table.add({"terminal_input", CommandKind::Sync, terminal_input, "sessionId"});
  table.add({"terminal_resize", CommandKind::Sync, terminal_resize, "sessionId"});
  table.add({"terminal_set_flow_control", CommandKind::Sync, terminal_set_flow_control, "sessionId"});
  table.add({"terminal_close", CommandKind::Sync, terminal_close, "sessionId"});
  table.add({"ssh_accept_fingerprint", CommandKind::Sync, ssh_accept_fingerprint, "sessionId"});
  table.add({"get_local_shells", CommandKind::Sync,
             [](const Args&) -> Result<Json> { return terminal::local_shell_profiles(); }});
  table.add({"get_terminal_cwd", CommandKind::Sync, get_terminal_cwd, "sessionId"});
}

}  // namespace zorvyn::app
