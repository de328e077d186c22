#pragma once
// The MCP message handler: one parsed JSON-RPC message in, the whole reply (or nothing) out.
// Stateless and safe to call from many threads at once; the tools it calls take their own locks.
// It never throws: every problem becomes an error reply or a tool result with "isError" true.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace zorvyn::mcp {

inline constexpr std::string_view kServerName = "zorvyn-mcp";
// The program's one version, also the desktop context's and the updater's.
inline constexpr std::string_view kServerVersion = ZORVYN_VERSION;
inline constexpr std::string_view kDefaultProtocolVersion = "2025-06-18";

inline constexpr std::uint64_t kDefaultRunTimeoutMs = 30'000;
inline constexpr std::uint64_t kMaxRunTimeoutMs = 300'000;

// One run_command call after its arguments were decoded and its time-out defaulted and clamped.
struct RunCommandRequest {
  std::string session_id;
  std::string command;
  std::optional<std::string> stdin_text;  // never logged
  std::uint64_t timeout_ms = kDefaultRunTimeoutMs;
};

// A completed run. Its output is held only as the tool text the reply carries (run_output.h puts
// it together while the output is read), so that a large output is never kept twice.
struct RunCommandOut {
  // {"stdout":…,"stderr":…,"exitStatus":…[,"exitSignal":…][,"truncated":true]} in this order.
  std::string text;
  std::int32_t exit_status = 0;
  // The signal that ended the command ("KILL", "TERM", ...); exit_status is then 128 + its number.
  std::optional<std::string> exit_signal;
  // Output beyond the reply's budget was dropped.
  bool truncated = false;
};

// A completed run, or the error text the tool reports with "isError" true.
using RunOutcome = Result<RunCommandOut>;

// The two tools. The program's own (tools.h) are the default; tests may hand in others.
struct McpTools {
  std::function<std::string()> list_open_connections;
  std::function<RunOutcome(const RunCommandRequest&)> run_command;
};
const McpTools& default_mcp_tools();

// Nothing when the message carries no "id" (notifications are dropped). A batch (an array) or any
// other value that is not an object gets the -32600 error reply with "id" null:
// "invalid request: batch messages are not supported", "invalid request: a message must be a JSON object".
std::optional<nlohmann::json> handle_mcp_message(nlohmann::json message,
                                                 const McpTools& tools = default_mcp_tools());

// The decoded "arguments" of run_command. Error: the decoder's reason ("missing field `command`",
// "invalid type: null, expected struct RunCommandArgs", ...).
Result<RunCommandRequest> decode_run_command_args(const nlohmann::json& arguments);

}  // namespace zorvyn::mcp
