// Entry point: "--mcp" anywhere on the command line selects MCP mode, anything else desktop mode.
#include <cstdio>

#include "app/startup.h"
#include "platform/child_signals.h"

namespace {

// MCP mode: the server is not part of this build yet, so standard input is read to its end and
// nothing is answered.
int run_mcp_mode() {
  char buffer[4096];
  while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
  }
  return 0;
}

int run_desktop() {
  std::fputs("[zorvyn] desktop mode is not available in this build (no window layer); "
             "run with --mcp for the MCP server\n", stderr);
  return 1;
}

int run(int argc, char** argv) {
  // Before any thread starts: a closed pipe must give EPIPE, not end the process.
  zorvyn::platform::ignore_sigpipe();
  if (zorvyn::app::is_mcp_mode(argc, argv)) return run_mcp_mode();
  return run_desktop();
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
