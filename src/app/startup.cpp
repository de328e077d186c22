/*
 * Runs the desktop program from start to shutdown and works out the window's first colours.
 * run_desktop_mode registers the commands, builds the context on a thread with a larger stack,
 * runs the application and then stops the services, turning failures into a logged line and an
 * exit code. The theme functions go from configuration to a theme id, then to a built-in look or a
 * theme file, and fall back to a dark default.
 */
#include "app/startup.h"

#include <cctype>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/crypto.h>

#include "app/dispatcher.h"
#include "config/config_file.h"
#include "db/pool.h"
#include "fs_watch/fs_watch.h"
#include "mcp/transport.h"
#include "platform/data_dirs.h"
#include "platform/local_fs.h"
#include "platform/stack_thread.h"
#include "runtime/runtime.h"
#include "terminal/terminal_registry.h"
#include "transfer/transfer_queue.h"
#include "util/log.h"

namespace zorvyn::app {
namespace {

// The splash colour and mode of each built-in theme ("bg-deep" and "mode" in
// frontend/src/theme/builtin-themes.ts; a front-end test keeps the two in step).
struct BuiltinTheme {
  std::string_view id, color;
  bool dark;
};
constexpr BuiltinTheme kBuiltinThemes[] = {
    {"zorvyn-dark", "#09090a", true},
    {"zorvyn-light", "#F8F9FA", false},
    {"one-dark-pro", "#1b1f24", true},
    {"atom-one-light", "#f0f0f0", false},
};
constexpr std::string_view kDefaultBackground = "#09090a";
// A theme file is a few KiB; anything larger is not one.
constexpr std::uint64_t kMaxThemeFileBytes = 1024 * 1024;

// Accepts only "#" plus six hex digits. is_dark_color relies on this, since std::stoi would throw
// on other text. The cast is needed because isxdigit is undefined for negative char values.
bool is_hex_color(std::string_view c) {
  if (c.size() != 7 || c[0] != '#') return false;
  for (char ch : c.substr(1))
    if (!std::isxdigit(static_cast<unsigned char>(ch))) return false;
  return true;
}

// Light when its luma (Rec. 709) is past the middle; `c` is "#rrggbb".
bool is_dark_color(std::string_view c) {
  const auto channel = [&](std::size_t at) { return std::stoi(std::string(c.substr(at, 2)), nullptr, 16); };
  // For "#1b1f24" the channels are 27, 31 and 36, giving about 30.5, which is dark; "#f0f0f0"
  // gives 240, which is light.
  return 0.2126 * channel(1) + 0.7152 * channel(3) + 0.0722 * channel(5) < 127.5;
}

std::optional<ThemeLook> custom_theme_look(const std::string& id) {
  // The id names a file in the themes folder: nothing that leaves it.
  if (id.empty() || id.find_first_of("/\\") != std::string::npos || id.find("..") != std::string::npos)
    return std::nullopt;
  auto text = platform::read_regular_file(platform::DataDirs::config_dir() / "themes" / (id + ".json"),
                                          kMaxThemeFileBytes);
  if (!text) return std::nullopt;
  const Json theme = Json::parse(*text, nullptr, false);
  // Text that fails to parse yields a discarded value, which is not an object, so broken files end
  // here too.
  if (!theme.is_object() || !theme.contains("colors") || !theme["colors"].is_object()) return std::nullopt;
  std::optional<std::string> background;
  // "bg-deep" is preferred; "bg" is used when the first is missing or not a valid colour.
  for (const char* key : {"bg-deep", "bg"}) {
    auto it = theme["colors"].find(key);
    if (it != theme["colors"].end() && it->is_string() && is_hex_color(it->get<std::string>())) {
      background = it->get<std::string>();
      break;
    }
  }
  std::optional<bool> dark;
  if (auto it = theme.find("mode"); it != theme.end() && (*it == "dark" || *it == "light"))
    dark = *it == "dark";
  if (!background && !dark) return std::nullopt;
  // value_or evaluates its argument even when `dark` is set, so the `!background` test must come
  // first to avoid reading an empty optional. A file with only a light "bg" gets a light mode from
  // its luma; one with only a mode gets the default background.
  return ThemeLook{background.value_or(std::string(kDefaultBackground)),
                   dark.value_or(!background || is_dark_color(*background))};
}

int startup_failure(std::string_view what, std::string_view cause) {
  util::log("zorvyn", "{}: {}", what, cause);
  return kStartupFailureExitCode;
}

}  // namespace

void stop_services() {
  // Outside in: the MCP server's clients use terminals, terminals and transfers use the pools.
  (void)mcp::mcp_server_stop();  // "not running" is fine
  terminal::close_all_terminals();
  transfer::stop_transfer_workers();
  fs_watch::stop_all_watches();
  db::stop_pool_upkeep();
}

// Keeps OpenSSL from registering its exit-time cleanup, so threads still using it during exit do
// not lose its state. It has to run before anything else initialises the library, or the option
// has no effect.
void keep_crypto_through_exit() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

ThemeLook theme_look(const config::AppearanceSettings& a) {
  std::string id = "zorvyn-dark";
  if (a.themeId) {
    id = *a.themeId;
  } else if (a.theme || a.colorScheme) {
    // An older configuration: the page derives the theme from these the same way.
    const bool dark = !a.theme || *a.theme == "dark" || *a.theme == "system";
    // Without a theme value `dark` is true, and "system" counts as dark as well. Theme "light"
    // with scheme "one-dark-pro" therefore gives "atom-one-light".
    if (a.colorScheme == "one-dark-pro")
      id = dark ? "one-dark-pro" : "atom-one-light";
    else
      id = dark ? "zorvyn-dark" : "zorvyn-light";
  }
  for (const auto& b : kBuiltinThemes)
    if (b.id == id) return {std::string(b.color), b.dark};
  // An id that is neither built in nor a usable theme file ends in the dark default.
  return custom_theme_look(id).value_or(ThemeLook{std::string(kDefaultBackground), true});
}

ThemeLook configured_theme_look() {
  // A configuration that cannot be loaded is not an error here: default settings stand in for it.
  auto config = config::load_config();
  return theme_look(config ? config->appearanceSettings : config::AppearanceSettings{});
}

bool is_mcp_mode(int argc, const char* const* argv) {
  for (int i = 0; i < argc; ++i)
    if (argv[i] != nullptr && std::string_view(argv[i]) == "--mcp") return true;
  return false;
}

int run_desktop_mode(const DesktopStartup& startup) {
  command_dispatcher();  // every component's rows are in place before the page can call

  constexpr std::string_view kContextFailed = "the generated application context failed during creation";
  Result<void> context = fail("no context builder");
  std::exception_ptr context_error;
  // The lambda writes to locals by reference, and they are read right after this call, so it must
  // not return before the thread has finished. An exception cannot cross threads by itself and is
  // carried over in `context_error`.
  Result<void> thread = platform::run_on_stack_thread(kContextThreadStackBytes, [&] {
    try {
      context = startup.build_context ? startup.build_context() : fail("no context builder");
    } catch (...) {
      context_error = std::current_exception();
    }
  });
  // Tested first, because without a thread `context` still holds its initial placeholder error.
  if (!thread) return startup_failure("unable to create thread with 8MiB stack", thread.error().message);
  if (context_error) return startup_failure(kContextFailed, runtime::exception_text(context_error));
  if (!context) return startup_failure(kContextFailed, context.error().message);

  std::optional<int> code;
  // Errors and exceptions both become an exit code here, so stop_services below runs however the
  // application ended.
  try {
    Result<int> ran = startup.build_and_run ? startup.build_and_run() : fail("no application");
    code = ran ? *ran : startup_failure("error while running the application", ran.error().message);
  } catch (...) {
    code = startup_failure("error while running the application",
                           runtime::exception_text(std::current_exception()));
  }
  stop_services();
  return *code;
}

}  // namespace zorvyn::app
