#pragma once
// Start-up: the mode choice and the desktop start-up sequence with its failure exits.
#include <cstddef>
#include <functional>
#include <string>

#include "config/records.h"
#include "util/result.h"

namespace zorvyn::app {

// Exit code of every desktop start-up failure.
inline constexpr int kStartupFailureExitCode = 101;
// The application context is built on a thread of its own with this stack.
inline constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;

// Stops OpenSSL from tearing itself down when the process exits. Worker threads (SSH sessions,
// transfers, tunnels) may still be ending while exit handlers run, and one that frees a channel
// then would use a freed OpenSSL. Must run before any other OpenSSL call to take effect.
void keep_crypto_through_exit();

// True when any argument, the program path included, is exactly "--mcp" (case-sensitive, whole).
bool is_mcp_mode(int argc, const char* const* argv);

// What the window takes from a theme before the page paints: the background the page's splash has
// ("bg-deep", else "bg", as "#rrggbb") and whether the theme is dark (for the native popups).
struct ThemeLook {
  std::string background;
  bool dark = true;
  bool operator==(const ThemeLook&) const = default;
};

// The look of the theme `a` names: a built-in theme's, or a custom theme's from its file in the
// themes folder (its "mode", else its background's lightness). The dark default when nothing can
// be read.
ThemeLook theme_look(const config::AppearanceSettings& a);
// theme_look of the configuration file's appearanceSettings (the default when it does not load).
ThemeLook configured_theme_look();

// What desktop mode needs from the window layer (src/desktop implements it).
struct DesktopStartup {
  // Builds the application context; runs on its own thread with kContextThreadStackBytes.
  std::function<Result<void>()> build_context;
  // Builds the application and runs its event loop; gives the process's exit code.
  std::function<Result<int>()> build_and_run;
};

// The program's end, before main returns: stops the MCP server, closes every terminal, stops the
// transfer workers, the folder watches and the database pools' upkeep, and waits for their threads,
// so none runs on while exit handlers free what they use. The shared runtime is left running (its
// pool threads may be stuck in a network wait).
void stop_services();

// Creates the dispatcher, builds the context on its thread, then runs the application (and calls
// stop_services once it returns). Every failure writes one "[zorvyn] " line on standard error and
// gives kStartupFailureExitCode:
//   "unable to create thread with 8MiB stack: {error}"
//   "the generated application context failed during creation: {error}"
//   "error while running the application: {error}"
int run_desktop_mode(const DesktopStartup& startup);

}  // namespace zorvyn::app
