// The in-app MCP server's switch and the AI-tool installers.
#include "app/command_table.h"
#include "mcp/installers.h"
#include "mcp/transport.h"

namespace zorvyn::app {
namespace {

// Registers the commands that start, stop and query the in-app MCP server, install it for an AI
// tool and report the executable's path. The start, stop and status commands share one helper,
// which turns the returned status into JSON or passes the error on unchanged. The install commands
// share one handler factory and differ only in the tool they name.
Result<Json> status_answer(Result<mcp::McpStatus> status) {
  if (!status) return std::unexpected(status.error());
  return status->to_json();
}

// The returned lambda keeps its own copy of the enum, so it stays valid after this call. The path
// comes from the caller's exePath, and success answers null.
Handler installer(mcp::AiTool tool) {
  return [tool](const Args& args) -> Result<Json> {
    auto exe = args.get<std::string>("exePath");
    if (!exe) return std::unexpected(exe.error());
    if (auto done = mcp::install_mcp(tool, *exe); !done) return std::unexpected(done.error());
    return Json(nullptr);
  };
}

}  // namespace

void register_mcp_commands(CommandTable& table) {
  table.add({"mcp_server_start", CommandKind::Sync,
             [](const Args&) { return status_answer(mcp::mcp_server_start()); }});
  table.add({"mcp_server_stop", CommandKind::Sync,
             [](const Args&) { return status_answer(mcp::mcp_server_stop()); }});
  table.add({"mcp_server_status", CommandKind::Sync,
             [](const Args&) { return status_answer(mcp::mcp_server_status()); }});
  table.add({"install_mcp_claude", CommandKind::Sync, installer(mcp::AiTool::Claude)});
  table.add({"install_mcp_cursor", CommandKind::Sync, installer(mcp::AiTool::Cursor)});
  table.add({"install_mcp_opencode", CommandKind::Sync, installer(mcp::AiTool::OpenCode)});
  table.add({"install_mcp_codex", CommandKind::Sync, installer(mcp::AiTool::Codex)});
  table.add({"get_executable_path", CommandKind::Sync, [](const Args&) -> Result<Json> {
               auto path = mcp::get_executable_path();
               if (!path) return std::unexpected(path.error());
               return Json(*path);
             }});
}

}  // namespace zorvyn::app
