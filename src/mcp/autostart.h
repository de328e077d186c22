#pragma once
// The in-app MCP server follows its saved switch: desktop start-up starts it when the configuration
// has `mcpSettings.enabled`, so an agent finds the socket without the settings page being opened.
namespace zorvyn::mcp {

// Reads the configuration and starts the server when the switch is on. A failure goes to standard
// error ("[mcp] ...") and leaves the server stopped; the settings page shows the real status.
// Answers whether the server runs afterwards. Any thread.
bool start_mcp_server_if_enabled();

}  // namespace zorvyn::mcp
