#pragma once
// The fixed description of the desktop program: identity, the one window, the page's origin and the
// gate every page call passes before anything runs. Pure data and pure functions: no GTK here.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zorvyn::desktop {

inline constexpr std::string_view kProductName = "Zorvyn";
inline constexpr std::string_view kVersion = ZORVYN_VERSION;
inline constexpr std::string_view kIdentifier = "com.zorvyn.app";
inline constexpr std::string_view kDescription =
    "A terminal emulator with built-in SSH client and vault for storing secrets.";
inline constexpr std::string_view kWindowLabel = "main";
inline constexpr int kWindowWidth = 1058;
inline constexpr int kWindowHeight = 720;

// The page's origin: a custom scheme registered secure and CORS-enabled, the same in every run so
// the page's local storage survives.
inline constexpr std::string_view kScheme = "zorvyn";
inline constexpr std::string_view kOrigin = "zorvyn://localhost";
inline constexpr std::string_view kEntryUrl = "zorvyn://localhost/index.html";
inline constexpr std::string_view kDevServerOrigin = "http://localhost:8100";

// True when `uri` belongs to the program's own page (the dev server counts in dev builds).
bool is_app_origin(std::string_view uri);

// Plugin commands the page may call ("plugin:<plugin>|<command>"): exactly those the host implements
// (its command table in host.cpp is the one list).
bool plugin_command_allowed(std::string_view name);

// The opener's scope: "mailto:*", "tel:*", "http://*", "https://*".
bool url_in_opener_scope(std::string_view url);

enum class GateAction { Dispatch, Plugin, Refuse, Drop };

struct GateDecision {
  GateAction action;
  std::string refusal;  // for Refuse: the rejection text
};

// Every page call comes here first. A wrong key or a page that is not ours is dropped unanswered;
// own commands go to the dispatcher; plugin commands must be allowed, from window "main" and our page.
GateDecision gate_command(std::string_view name, bool key_matches, std::string_view window_label,
                          bool from_app_origin, const nlohmann::json& args);

}  // namespace zorvyn::desktop
