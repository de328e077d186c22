#include "terminal/terminal_registry.h"

#include <nlohmann/json.hpp>

#include "runtime/events.h"
#include "util/no_destructor.h"

namespace zorvyn::terminal {
namespace {
// The program's end waits this long at most for its terminals' threads.
constexpr auto kCloseAllWait = std::chrono::seconds(5);
}  // namespace

SessionMap<SessionPtr>& terminal_sessions() {
  static util::NoDestructor<SessionMap<SessionPtr>> map;  // never destroyed: threads may outlive main
  return *map;
}

SessionMap<CancelFlag>& pending_ssh_sessions() {
  static util::NoDestructor<SessionMap<CancelFlag>> map;
  return *map;
}

void close_all_terminals() {
  for (auto& [id, cancel] : pending_ssh_sessions().snapshot())
    if (pending_ssh_sessions().remove_if_same(id, cancel)) cancel->store(true);
  // Only the sessions taken out of the map here: one another thread removed meanwhile is its to close.
  std::vector<SessionPtr> closing;
  for (auto& [id, session] : terminal_sessions().snapshot())
    if (terminal_sessions().remove_if_same(id, session)) closing.push_back(std::move(session));
  for (const auto& session : closing) session->close();
  // Not only through the last references: the thread that has just published a session can still
  // hold one, and the session's end would then come after the program's.
  const auto deadline = std::chrono::steady_clock::now() + kCloseAllWait;
  for (const auto& session : closing) session->wait_ended(deadline);
  closing.clear();  // usually the last references: each end joins its thread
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
  payload["message"] = message ? nlohmann::json(*message) : nlohmann::json(nullptr);
  runtime::emit("terminal-status:" + std::string(session_id), payload);
}

void emit_text_event(std::string_view name, std::string text) {
  runtime::emit(name, nlohmann::json(std::move(text)));
}

}  // namespace zorvyn::terminal
