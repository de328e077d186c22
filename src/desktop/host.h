#pragma once
// The desktop host: one GTK window with the WebKitGTK view of the embedded page, the page bridge and
// the plugins the page calls. Everything here runs on the GTK main thread unless it says otherwise.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace zorvyn::desktop {

// One call's answer: `body` is compact JSON (the result, or the error text as a JSON string).
struct HostAnswer {
  bool ok = false;
  std::string body;
};
using HostResponder = std::move_only_function<void(HostAnswer)>;

// The program's own commands: called on the main thread, must return at once; the responder may be
// called later from any thread, exactly once.
using InvokeHandler = std::function<void(std::string_view name, nlohmann::json args, HostResponder)>;

struct HostOptions {
  std::vector<std::string> argv;       // for restart
  bool automation = false;             // let WebKitWebDriver drive the window (tests)
  std::string background = "#09090a";  // "#rrggbb": the window's colour until the page paints
  bool dark_theme = true;              // the theme's mode, for GTK's own popups
};

// Settles WebKit's start-up choices that it reads from the environment. Call first in main, before
// any thread starts (it may set a variable); run_desktop_host takes it out again once WebKit has
// read it, so that the shells and programs the window starts do not inherit it.
void prepare_webkit_environment();

// Opens the window and runs the main loop until the window is gone; answers the exit code.
// Fails when there is no display to open the window on.
Result<int> run_desktop_host(const HostOptions& options, InvokeHandler invoke);

// Brings the window to the front (a later start handed over to this one). Main thread; does nothing
// before the window exists.
void present_window();

// The page's native popups (a <select>'s list, a <datalist>'s suggestions) are GTK's, drawn in GTK's
// theme, which the page's CSS does not reach: they follow the theme's mode through GTK's dark
// preference. Callable from any thread (GTK is touched on the main loop); does nothing before GTK
// has a display.
void follow_theme_mode(bool dark);

// Host services for the program's desktop commands; callable from any thread, they hop to the main
// loop and wait for it. Without a running host they fail with a clear text.
Result<void> write_clipboard(std::string text);
// Opens `url` with the system's default handler: "failed to open URL: {cause}".
Result<void> open_with_system(const std::string& url);

}  // namespace zorvyn::desktop
