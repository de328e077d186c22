#pragma once
// Reading one MCP line as JSON, with fault descriptions in the form clients see in the parse-error
// reply ("EOF while parsing an object at line 1 column 1"), and writing replies as compact lines.
// Pure functions; any thread.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace zorvyn::mcp {

// Nesting deeper than this is refused while parsing, so a line of brackets cannot exhaust the stack
// of whoever later copies or writes the value.
inline constexpr int kMaxJsonDepth = 128;

// Exactly one JSON value, surrounded by nothing but space, tab, CR and LF.
// Error: the fault text, " at line L column C" (1-based line; column of the last byte read).
Result<nlohmann::json> parse_json_text(std::string_view text);

// {"error":{"code":-32700,"message":"parse error: {description}"},"id":null,"jsonrpc":"2.0"}
nlohmann::json parse_error_reply(std::string_view description);

// Compact JSON, members in ascending byte order of their names; never throws.
std::string compact_json(const nlohmann::json& value);

}  // namespace zorvyn::mcp
