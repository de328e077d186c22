#include "desktop/app_context.h"

#include <fmt/format.h>

namespace zorvyn::desktop {
namespace {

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
