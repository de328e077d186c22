#pragma once
// Reading one MCP line as JSON, with fault descriptions in the form clients see in the parse-error
// reply ("EOF while parsing an object at line 1 column 1"), and writing replies as compact lines.
// Pure functions; any thread.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace zorvyn::mcp {

// Nesting deeper than this is refused while parsing, so a line of brackets cannot exhaust the stack
// of whoever later copies or writes the value.
inline constexpr int kMaxJsonDepth = 128;
// So are more values than this in one message ("too many values"): a line of small objects would
// otherwise become a tree dozens of times its size. Requests here hold a few dozen values.
inline constexpr std::size_t kMaxJsonValues = 100'000;

// Exactly one JSON value, surrounded by nothing but space, tab, CR and LF.
// Error: the fault text, " at line L column C" (1-based line; column of the last byte read).
Result<nlohmann::json> parse_json_text(std::string_view text);

// {"error":{"code":-32700,"message":"parse error: {description}"},"id":null,"jsonrpc":"2.0"}
nlohmann::json parse_error_reply(std::string_view description);

// Whether the JSON writer escapes byte `c` of a UTF-8 string, and its escape: the short forms
// JSON has (\" \\ \b \f \n \r \t), else \u00xx in lower case. Other bytes go out as they are.
inline bool json_needs_escape(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }
std::string_view json_escape(unsigned char c, char (&buf)[7]);

// Compact JSON, members in ascending byte order of their names; never throws.
std::string compact_json(const nlohmann::json& value);

// The text of the value of member `name` of the object `text` (valid JSON, as parse_json_text
// accepted it), without surrounding white space; the last one when the name repeats (as the
// parsed value keeps it). Nothing when `text` is not an object or has no such member.
std::optional<std::string_view> raw_member_text(std::string_view text, std::string_view name);

// A reply of handle_mcp_message written as compact_json would, but with `raw_id` (a JSON number's
// text as the request wrote it) as its "id".
std::string compact_reply_with_raw_id(const nlohmann::json& reply, std::string_view raw_id);

// The reply line: compact_json (or compact_reply_with_raw_id with `raw_id`) and "\n", handed to
// `out` in pieces of at most kLinePieceBytes, so that a reply of many megabytes is never held a
// second time as its text. False once `out` refused a piece (nothing more is written then).
inline constexpr std::size_t kLinePieceBytes = 64 * 1024;
bool write_reply_line(const nlohmann::json& reply, std::optional<std::string_view> raw_id,
                      const std::function<bool(std::string_view)>& out);

}  // namespace zorvyn::mcp
