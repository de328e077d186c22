#pragma once
// The two MCP transports: standard input/output for "--mcp", and the in-app server on the local
// socket "zorvyn_mcp.sock" in the runtime folder. Both run one line rule: a line in, at most one
// reply line out, strictly in order.
#include <chrono>
#include <cstddef>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "mcp/handler.h"
#include "platform/local_socket.h"
#include "util/result.h"

namespace zorvyn::mcp {

// A line longer than this gets the parse-error reply and is skipped up to its "\n" without being
// kept: one client must not be able to take all memory (every open terminal would go down with the
// process). JSON-RPC requests here are a few hundred bytes; a command's stdin text is the big one.
inline constexpr std::size_t kMaxLineBytes = 4u << 20;
inline constexpr std::size_t kReadBufferBytes = 8192;
// After a line this long the line buffer is let go and freed memory handed back to the system, so
// one large request does not keep the program at its peak.
inline constexpr std::size_t kReleaseAfterLineBytes = 1u << 20;
static_assert(kReleaseAfterLineBytes < kMaxLineBytes);

// The in-app server's bounds: every client holds a thread and a descriptor, so their number is
// capped (a client past the cap gets one error line and is closed), and a client that sends
// nothing for the idle time-out is disconnected to free its place.
inline constexpr std::size_t kMaxMcpClients = 64;
inline constexpr std::chrono::milliseconds kMcpIdleTimeout = std::chrono::minutes(5);
struct McpServerLimits {
  std::size_t max_clients = kMaxMcpClients;
  std::chrono::milliseconds idle_timeout = kMcpIdleTimeout;
};

// Standard input parses the line trimmed of Unicode white space; the socket parses it as read
// (so only JSON white space may surround the value there).
enum class LineParse { Trimmed, AsRead };

// Serves `io` until its input ends, a read fails, a line is not UTF-8 or a reply cannot be written.
void serve_mcp_lines(platform::ByteStream& io, LineParse parse, const McpTools& tools = default_mcp_tools());

// MCP mode: configuration and default-password vault start-up, then the line rule on standard
// input/output; ends the process with exit code 0 whatever ended the loop.
[[noreturn]] void run_mcp_stdio();

struct McpStatus {
  bool running = false;
  nlohmann::json to_json() const { return {{"running", running}}; }
};

std::filesystem::path mcp_socket_path();

// The in-app server. Any thread; start and stop are serialised by the server state's lock.
// Errors (start): "MCP server is already running", "failed to resolve socket name: {}",
// "failed to bind local socket: {}", "failed to spawn mcp server thread: {}".
// A client refused at the cap reads
// {"error":{"code":-32000,"message":"server busy: {N} clients are connected; try again
// later"},"id":null,"jsonrpc":"2.0"}
Result<McpStatus> mcp_server_start(const McpServerLimits& limits = {});
// Stops accepting, disconnects every client and waits for the listener. Error: "MCP server is not running".
Result<McpStatus> mcp_server_stop();
// Running only while the listener lives (a listener that died reports stopped). Running out of
// descriptors does not stop it: it backs off and goes on accepting.
Result<McpStatus> mcp_server_status();

}  // namespace zorvyn::mcp
