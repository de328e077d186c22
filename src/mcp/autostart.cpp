/*
 * Loads the configuration and starts the server if its switch is on; failures are logged and
 * answered with false, so the caller can carry on.
 */
#include "mcp/autostart.h"

#include <cstdio>

#include "config/config_file.h"
#include "mcp/transport.h"
#include "util/log.h"

namespace zorvyn::mcp {

bool start_mcp_server_if_enabled() {
  auto config = config::load_config();
  if (!config) {
    util::log("mcp", "server not started at launch: {}", config.error().message);
    return false;
  }
  // Switched off is no failure, so nothing is logged.
  if (!config->mcpSettings.enabled) return false;
  auto started = mcp_server_start();
  if (!started) {
    util::log("mcp", "server not started at launch: {}", started.error().message);
    return false;
  }
  return started->running;
}

}  // namespace zorvyn::mcp
