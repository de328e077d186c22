#pragma once
// The two MCP tools over the program's open SSH sessions, the sessions the desktop window published
// in the active-sessions file, and the saved connections that allow headless access.
// Any thread; each call reads its sources afresh and holds no lock across file, vault or network work.
#include <string>

#include "config/records.h"
#include "mcp/handler.h"

namespace zorvyn::mcp {

// The compact JSON array of {sessionId, name, host, user, port}; never fails. Writes one audit record.
std::string list_open_connections();

// Resolves the target of `request.session_id` and runs the command on a connection of its own.
RunOutcome run_command(const RunCommandRequest& request);

// Runs on `target` on a worker thread, waiting at most the time-out plus one second; writes the
// run's audit record with `audit_user`/`audit_host`. The stdin text is never logged.
RunOutcome run_mcp_command(config::SshConnectionInput target, std::string_view audit_user,
                           std::string_view audit_host, std::string_view session_id,
                           const RunCommandRequest& request);

}  // namespace zorvyn::mcp
