#pragma once
// Registers this program as the MCP server "zorvyn" (started with "--mcp") in the configuration
// files of four AI tools. Everything else a file holds is kept; a file that cannot be read, is not
// what its tool writes, or whose server table has another form is left exactly as it was and the
// install fails. Each file is replaced through a temporary file beside it that keeps its mode, so
// it is never left half-written.
// Synchronous, no state; any thread.
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace zorvyn::mcp {

enum class AiTool { Claude, Cursor, OpenCode, Codex };

// Where `tool` keeps its configuration, from $HOME / $XDG_CONFIG_HOME.
// Errors: "Cannot determine home directory", "Cannot determine local app data directory".
Result<std::filesystem::path> ai_tool_config_path(AiTool tool);

// The command bodies: `exe_path` must be this program's own executable (the AI tool will run it);
// anything else fails with "invalid executable path: not this program's executable".
Result<void> install_mcp(AiTool tool, std::string_view exe_path);

// The edit itself on an explicit file, without the executable check.
Result<void> install_mcp_config(AiTool tool, const std::filesystem::path& target, std::string_view exe_path);

// Error: "Failed to get executable path: {}".
Result<std::string> get_executable_path();

}  // namespace zorvyn::mcp
