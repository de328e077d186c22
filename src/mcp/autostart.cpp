#include "mcp/autostart.h"

#include <cstdio>

#include "config/config_file.h"
#include "mcp/transport.h"

namespace zorvyn::mcp {

bool start_mcp_server_if_enabled() {
  auto config = config::load_config();
  if (!config) {
    std::fprintf(stderr, "[mcp] server not started at launch: %s\n", config.error().message.c_str());
    return false;
  }
  if (!config->mcpSettings.enabled) return false;
  auto started = mcp_server_start();
  if (!started) {
    std::fprintf(stderr, "[mcp] server not started at launch: %s\n", started.error().message.c_str());
    return false;
  }
  return started->running;
}

}  // namespace zorvyn::mcp
