/*
 * Keeps the process-wide maps of open terminals and of SSH connects still pending, both keyed by
 * session id, and builds the names and payloads of terminal events. Shutdown goes through both
 * maps: pending connects are cancelled first, then open sessions are closed.
 */
#include "ssh/terminal_registry.h"

#include <nlohmann/json.hpp>

#include "runtime/events.h"
#include "util/no_destructor.h"

namespace zorvyn::ssh {

SessionMap<SessionPtr>& terminal_sessions() {
  static util::NoDestructor<SessionMap<SessionPtr>> map;  // never destroyed: threads may outlive main
  return *map;
}

SessionMap<CancelFlag>& pending_ssh_sessions() {
  static util::NoDestructor<SessionMap<CancelFlag>> map;
  return *map;
}

void close_all_terminals() {
  // An entry is acted on only if this call removed it, so one that another thread has taken out or
  // replaced meanwhile is left alone.
  for (auto& [id, cancel] : pending_ssh_sessions().snapshot())
    if (pending_ssh_sessions().remove_if_same(id, cancel)) cancel->store(true);
  auto open = terminal_sessions().snapshot();
  // Every close is requested before any reference is dropped below, so the sessions wind down side
  // by side.
  for (auto& [id, session] : open)
    if (terminal_sessions().remove_if_same(id, session)) session->close();
  open.clear();  // the last references: each end waits for its thread
}

std::string output_event_name(std::string_view session_id) {
  return "terminal-output:" + std::string(session_id);
}

std::string exit_event_name(std::string_view session_id) {
  return "terminal-exit:" + std::string(session_id);
}

void emit_terminal_status(std::string_view session_id, std::string_view status,
                          std::optional<std::string_view> message) {
  nlohmann::json payload = nlohmann::json::object();
  payload["status"] = status;
  // Without a message the key is still sent, as JSON null.
  payload["message"] = message ? nlohmann::json(*message) : nlohmann::json(nullptr);
  runtime::emit("terminal-status:" + std::string(session_id), payload);
}

void emit_text_event(std::string_view name, std::string text) {
  runtime::emit(name, nlohmann::json(std::move(text)));
}

}  // namespace zorvyn::ssh
