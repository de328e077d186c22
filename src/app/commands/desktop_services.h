#pragma once
// What the desktop commands need from the window host. Desktop mode installs these at start-up;
// without them (tests, MCP mode) the commands answer that the window is not running.
#include <functional>
#include <string>

#include "util/result.h"

namespace zorvyn::app {

struct DesktopServices {
  std::function<Result<void>(std::string text)> write_clipboard;
  std::function<Result<void>(const std::string& url)> open_url;  // "failed to open URL: ..."
  std::function<bool()> updater_supported;
};

void set_desktop_services(DesktopServices services);

}  // namespace zorvyn::app
