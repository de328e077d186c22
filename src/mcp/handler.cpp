/*
 * Turns one parsed JSON-RPC message into its reply. The message passes the shape checks, then the
 * id check, and is then matched by method name; a run_command call also goes through the argument
 * decoder before the tool runs. Problems with the request itself become JSON-RPC errors, while a
 * tool that ran and failed becomes a normal result marked as an error. The only data kept between
 * calls is the constant tool list.
 */
#include "mcp/handler.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "util/json_read.h"

namespace zorvyn::mcp {
namespace {

using nlohmann::json;

constexpr std::string_view kRunCommandDescription =
    "Run a shell command on an open SSH connection via a fresh exec channel. Only works against a session_id "
    "returned by list_open_connections. There is no PTY and no interactive prompt handling \u2014 if the "
    "command "
    "needs input (e.g. a sudo password), construct the command to read from stdin (e.g. \"sudo -S -p '' "
    "<cmd>\") "
    "and supply that input via the stdin field.";

// Built on the first call and then shared; C++ guarantees that concurrent first calls initialise a
// local static once. result_reply takes its argument by value, so each reply gets a copy and the
// shared list stays unchanged.
const json& tool_list() {
  static const json tools = [] {
    json list_schema = {{"type", "object"}, {"properties", json::object()}, {"additionalProperties", false}};
    json run_schema = {
        {"type", "object"},
        {"properties",
         {{"session_id", {{"type", "string"}}},
          {"command", {{"type", "string"}}},
          {"stdin",
           {{"type", "string"},
            {"description",
             "Text written to the command's stdin before EOF, e.g. a sudo password followed by a newline. "
             "Never logged."}}},
          {"timeout_ms", {{"type", "integer"}, {"minimum", 1}}}}},
        {"required", json::array({"session_id", "command"})},
        {"additionalProperties", false}};
    return json{{"tools", json::array({
                              {{"name", "list_open_connections"},
                               {"description", "List currently-open SSH terminal tabs in Zorvyn."},
                               {"inputSchema", std::move(list_schema)}},
                              {{"name", "run_command"},
                               {"description", kRunCommandDescription},
                               {"inputSchema", std::move(run_schema)}},
                          })}};
  }();
  return tools;
}

// Wraps text in the one-item content array of a tool result. A failed tool still travels under
// "result", with "isError" telling the client, whereas error_reply is for requests that could not
// be carried out as asked.
json tool_result(std::string text, bool is_error) {
  return json{{"content", json::array({{{"type", "text"}, {"text", std::move(text)}}})},
              {"isError", is_error}};
}

json result_reply(const json& id, json result) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

json error_reply(const json& id, int code, std::string message) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", std::move(message)}}}};
}

// A non-object, a missing member and a member of another type all give an empty string. A caller
// that must tell these from a real "" has to check for itself, as initialize does.
std::string string_member(const json& object, const char* name) {
  if (!object.is_object()) return {};
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// One field of RunCommandArgs read from `value` (object member or array element).
Result<void> read_field(std::size_t index, const json& value, RunCommandRequest& out, bool& timeout_given) {
  // `index` is the position in kRunFields, so named members and array elements share the same
  // decoding.
  switch (index) {
    case 0:
    case 1: {
      ZORVYN_TRY(s, util::read_json<std::string>(value));
      (index == 0 ? out.session_id : out.command) = std::move(s);
      return {};
    }
    case 2: {
      ZORVYN_TRY(s, util::read_json<std::optional<std::string>>(value));
      out.stdin_text = std::move(s);
      return {};
    }
    default: {
      ZORVYN_TRY(t, util::read_json<std::optional<std::uint64_t>>(value));
      // Lets the decoder tell a time-out that was sent from one left out; only the latter gets the
      // default.
      timeout_given = t.has_value();
      if (t) out.timeout_ms = *t;
      return {};
    }
  }
}

// The order is fixed: it gives the case numbers in read_field, the slots of `seen` and the
// positions in the array form. Reordering it here alone would put values in the wrong fields.
constexpr std::array<std::string_view, 4> kRunFields = {"session_id", "command", "stdin", "timeout_ms"};

}  // namespace

// Accepts the arguments as an object or as an array in kRunFields order. Either way the first two
// fields are required, and the time-out is settled last.
Result<RunCommandRequest> decode_run_command_args(const json& arguments) {
  RunCommandRequest out;
  bool timeout_given = false;
  if (arguments.is_object()) {
    std::array<bool, 4> seen{};
    // Members in name order, as the reader meets them; required ones are checked afterwards.
    for (const auto& [name, value] : arguments.items()) {
      for (std::size_t i = 0; i < kRunFields.size(); ++i) {
        // A name that matches no field falls through all four comparisons and is ignored.
        if (name != kRunFields[i]) continue;
        seen[i] = true;
        ZORVYN_CHECK(read_field(i, value, out, timeout_given));
      }
    }
    // Checked in field order, so an empty object reports session_id, not command.
    if (!seen[0]) return fail(util::missing_field_text("session_id"));
    if (!seen[1]) return fail(util::missing_field_text("command"));
  } else if (arguments.is_array()) {
    // Elements are decoded before the length is judged, so a bad element is reported ahead of a
    // wrong count. Two to four elements pass; with five, the first four are read and then the call
    // fails with "invalid length 5".
    const std::size_t n = arguments.size();
    for (std::size_t i = 0; i < n && i < kRunFields.size(); ++i)
      ZORVYN_CHECK(read_field(i, arguments[i], out, timeout_given));
    if (n < 2)
      return fail(fmt::format("invalid length {}, expected struct RunCommandArgs with 4 elements", n));
    if (n > 4) return fail(fmt::format("invalid length {}, expected fewer elements in array", n));
  } else {
    return fail(util::invalid_type_text(arguments, "struct RunCommandArgs"));
  }
  if (!timeout_given) out.timeout_ms = kDefaultRunTimeoutMs;
  // Applied to defaulted and given values alike: 0 becomes 1, and 900000 becomes 300000.
  out.timeout_ms = std::clamp<std::uint64_t>(out.timeout_ms, 1, kMaxRunTimeoutMs);
  return out;
}

std::optional<json> handle_mcp_message(json message, const McpTools& tools) {
  // Silence would leave the client waiting for ever: the protocol's answer is an Invalid Request
  // error without an id (this protocol version has no batches).
  if (message.is_array())
    return error_reply(nullptr, -32600, "invalid request: batch messages are not supported");
  if (!message.is_object())
    return error_reply(nullptr, -32600, "invalid request: a message must be a JSON object");
  auto id_it = message.find("id");
  // Tested before the method is read, so a tools/call without an id runs nothing. An id that is
  // present but null passes and is answered with a null id.
  if (id_it == message.end()) return std::nullopt;
  json id = std::move(*id_it);

  // A missing or non-string method becomes "" and ends in the "method not found" reply.
  const std::string method = string_member(message, "method");
  json params = message.contains("params") ? std::move(message["params"]) : json(nullptr);

  try {
    if (method == "initialize") {
      std::string version = string_member(params, "protocolVersion");
      // The client's version is echoed back as sent; the default is used only when no string was
      // given. Testing the member, not the extracted text, makes an empty string count as given.
      const bool given =
          params.is_object() && params.contains("protocolVersion") && params["protocolVersion"].is_string();
      return result_reply(
          id, json{{"protocolVersion", given ? std::move(version) : std::string(kDefaultProtocolVersion)},
                   {"capabilities", {{"tools", json::object()}}},
                   {"serverInfo", {{"name", kServerName}, {"version", kServerVersion}}}});
    }
    if (method == "ping") return result_reply(id, json::object());
    if (method == "tools/list") return result_reply(id, tool_list());
    if (method == "tools/call") {
      const std::string name = string_member(params, "name");
      if (name == "list_open_connections") {
        std::string listing = tools.list_open_connections();
        return result_reply(id, tool_result(std::move(listing), false));
      }
      if (name == "run_command") {
        // Left-out arguments count as an empty object, so the client reads about the missing
        // session_id. An explicit null is passed on and fails as a wrong type.
        json arguments = json::object();
        if (params.is_object() && params.contains("arguments")) arguments = std::move(params["arguments"]);
        auto request = decode_run_command_args(arguments);
        if (!request) return error_reply(id, -32602, "invalid params: " + request.error().message);
        RunOutcome outcome = tools.run_command(*request);
        // By now the request was well formed, so a failed run is reported as a tool result and not
        // as an error reply.
        if (!outcome) return result_reply(id, tool_result(std::move(outcome.error().message), true));
        return result_reply(id, tool_result(std::move(outcome->text), false));
      }
      return error_reply(id, -32602, "unknown tool: " + name);
    }
    // Clients that ask for resources or prompts get an empty list, though initialize announces
    // only tools.
    if (method == "resources/list") return result_reply(id, json{{"resources", json::array()}});
    if (method == "prompts/list") return result_reply(id, json{{"prompts", json::array()}});
    return error_reply(id, -32601, "method not found: " + method);
  } catch (const std::exception& e) {
    // A tool that throws still answers its caller; the client sees a failed tool call.
    return result_reply(id, tool_result(fmt::format("internal error: {}", e.what()), true));
  }
}

}  // namespace zorvyn::mcp
