#include "desktop/app_context.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace zorvyn::desktop {
namespace {

// The framework's default read-only sets plus the window, opener, process and updater commands the
// page needs. Process exit and window changes such as always-on-top are deliberately absent.
constexpr auto kAllowed = [] {
  std::array<std::string_view, 101> a = {
      "plugin:app|default_window_icon",
      "plugin:app|identifier",
      "plugin:app|name",
      "plugin:app|tauri_version",
      "plugin:app|version",
      "plugin:event|emit",
      "plugin:event|emit_to",
      "plugin:event|listen",
      "plugin:event|unlisten",
      "plugin:image|from_bytes",
      "plugin:image|from_path",
      "plugin:image|new",
      "plugin:image|rgba",
      "plugin:image|size",
      "plugin:menu|append",
      "plugin:menu|create_default",
      "plugin:menu|get",
      "plugin:menu|insert",
      "plugin:menu|is_checked",
      "plugin:menu|is_enabled",
      "plugin:menu|items",
      "plugin:menu|new",
      "plugin:menu|popup",
      "plugin:menu|prepend",
      "plugin:menu|remove",
      "plugin:menu|remove_at",
      "plugin:menu|set_accelerator",
      "plugin:menu|set_as_app_menu",
      "plugin:menu|set_as_help_menu_for_nsapp",
      "plugin:menu|set_as_window_menu",
      "plugin:menu|set_as_windows_menu_for_nsapp",
      "plugin:menu|set_checked",
      "plugin:menu|set_enabled",
      "plugin:menu|set_icon",
      "plugin:menu|set_text",
      "plugin:menu|text",
      "plugin:opener|open_url",
      "plugin:opener|reveal_item_in_dir",
      "plugin:path|basename",
      "plugin:path|dirname",
      "plugin:path|extname",
      "plugin:path|is_absolute",
      "plugin:path|join",
      "plugin:path|normalize",
      "plugin:path|resolve",
      "plugin:path|resolve_directory",
      "plugin:process|restart",
      "plugin:resources|close",
      "plugin:tray|get_by_id",
      "plugin:tray|new",
      "plugin:tray|remove_by_id",
      "plugin:tray|set_icon",
      "plugin:tray|set_icon_as_template",
      "plugin:tray|set_menu",
      "plugin:tray|set_show_menu_on_left_click",
      "plugin:tray|set_temp_dir_path",
      "plugin:tray|set_title",
      "plugin:tray|set_tooltip",
      "plugin:tray|set_visible",
      "plugin:updater|check",
      "plugin:updater|download",
      "plugin:updater|download_and_install",
      "plugin:updater|install",
      "plugin:webview|get_all_webviews",
      "plugin:webview|internal_toggle_devtools",
      "plugin:webview|webview_position",
      "plugin:webview|webview_size",
      "plugin:window|available_monitors",
      "plugin:window|close",
      "plugin:window|current_monitor",
      "plugin:window|cursor_position",
      "plugin:window|destroy",
      "plugin:window|get_all_windows",
      "plugin:window|inner_position",
      "plugin:window|inner_size",
      "plugin:window|internal_toggle_maximize",
      "plugin:window|is_always_on_top",
      "plugin:window|is_closable",
      "plugin:window|is_decorated",
      "plugin:window|is_enabled",
      "plugin:window|is_focused",
      "plugin:window|is_fullscreen",
      "plugin:window|is_maximizable",
      "plugin:window|is_maximized",
      "plugin:window|is_minimizable",
      "plugin:window|is_minimized",
      "plugin:window|is_resizable",
      "plugin:window|is_visible",
      "plugin:window|maximize",
      "plugin:window|minimize",
      "plugin:window|monitor_from_point",
      "plugin:window|outer_position",
      "plugin:window|outer_size",
      "plugin:window|primary_monitor",
      "plugin:window|scale_factor",
      "plugin:window|set_decorations",
      "plugin:window|set_title",
      "plugin:window|start_dragging",
      "plugin:window|theme",
      "plugin:window|title",
      "plugin:window|unmaximize",
  };
  std::sort(a.begin(), a.end());
  return a;
}();

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

bool is_app_origin(std::string_view uri) {
  const auto on = [&](std::string_view origin) {
    return starts_with(uri, origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
  };
#ifdef ZORVYN_DEV_SERVER
  if (on(kDevServerOrigin)) return true;
#endif
  return on(kOrigin);
}

bool plugin_command_allowed(std::string_view name) {
  return std::binary_search(kAllowed.begin(), kAllowed.end(), name);
}

bool url_in_opener_scope(std::string_view url) {
  for (std::string_view p : {"mailto:", "tel:", "http://", "https://"})
    if (starts_with(url, p)) return true;
  return false;
}

GateDecision gate_command(std::string_view name, bool key_matches, std::string_view window_label,
                          bool from_app_origin, const nlohmann::json& args) {
  if (!key_matches || !from_app_origin) return {GateAction::Drop, {}};
  if (!starts_with(name, "plugin:")) return {GateAction::Dispatch, {}};
  if (!plugin_command_allowed(name) || window_label != kWindowLabel)
    return {GateAction::Refuse, fmt::format("Command {} not allowed by ACL", name)};
  if (name == "plugin:opener|open_url") {
    const auto it = args.find("url");
    const std::string url = it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
    if (!url_in_opener_scope(url))
      return {GateAction::Refuse, fmt::format("Not allowed to open url {}", url)};
  }
  return {GateAction::Plugin, {}};
}

}  // namespace zorvyn::desktop
