#pragma once
// What the desktop commands need from the window host. Desktop mode installs these at start-up;
// without them (tests, MCP mode) the commands answer that the window is not running.
#include <functional>
#include <string>

#include "config/records.h"
#include "util/result.h"

namespace zorvyn::app {

struct DesktopServices {
  std::function<Result<void>(std::string text)> write_clipboard;
  std::function<Result<void>(const std::string& url)> open_url;  // "failed to open URL: ..."
  std::function<bool()> updater_supported;
  // The saved configuration's theme is dark (or not): GTK's own popups follow it.
  std::function<void(bool dark)> follow_theme;
};

void set_desktop_services(DesktopServices services);
// Hands the theme `a` names to the window (nothing without one); after each save of the page's.
void follow_saved_theme(const config::AppearanceSettings& a);

}  // namespace zorvyn::app
