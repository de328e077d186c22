// Entry point: "--mcp" anywhere on the command line selects MCP mode, anything else desktop mode.
#include <string_view>

#include "app/commands/desktop_services.h"
#include "app/dispatcher.h"
#include "app/startup.h"
#include "config/config_file.h"
#include "desktop/assets.h"
#include "desktop/host.h"
#include "desktop/single_instance.h"
#include "desktop/updater.h"
#include "mcp/autostart.h"
#include "mcp/transport.h"
#include "platform/child_signals.h"
#include "platform/process_limits.h"
#include "util/log.h"

namespace {

int run_desktop(int argc, char** argv) {
  zorvyn::desktop::prepare_webkit_environment();
  zorvyn::desktop::HostOptions options;
  options.argv.assign(argv, argv + argc);
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation") options.automation = true;
  // Before anything else starts (the MCP server, the services): a second start only hands over.
  // A window under WebKitWebDriver is the driver's own, whatever else runs.
  auto role = zorvyn::desktop::claim_single_instance(zorvyn::config::config_path().string(),
                                                     options.automation, zorvyn::desktop::present_window);
  if (!role) {
    zorvyn::util::log_line("zorvyn", role.error().message);
    return 1;
  }
  if (*role == zorvyn::desktop::InstanceRole::handed_over) {
    zorvyn::util::log_line(
        "zorvyn", "Zorvyn is already running on this configuration: its window was brought to the front");
    return 0;
  }
  const auto theme = zorvyn::app::configured_theme_look();
  options.background = theme.background;
  options.dark_theme = theme.dark;

  zorvyn::app::set_desktop_services({
      .write_clipboard = zorvyn::desktop::write_clipboard,
      .open_url = zorvyn::desktop::open_with_system,
      .updater_supported = zorvyn::desktop::updater_supported,
      .follow_theme = zorvyn::desktop::follow_theme_mode,
  });
  zorvyn::app::DesktopStartup startup;
  startup.build_context = []() -> zorvyn::Result<void> {
    // The context is compiled in; what can be missing is the embedded page.
    if (!zorvyn::desktop::has_asset("/index.html"))
      return zorvyn::fail("the embedded front end has no index.html");
    return {};
  };
  startup.build_and_run = [&]() {
    zorvyn::mcp::start_mcp_server_if_enabled();
    return zorvyn::desktop::run_desktop_host(
        options, [](std::string_view name, nlohmann::json args, zorvyn::desktop::HostResponder respond) {
          zorvyn::app::dispatch_command(name, std::move(args),
                                        [respond = std::move(respond)](zorvyn::app::Answer a) mutable {
                                          respond({a.ok, std::move(a.body)});
                                        });
        });
  };
  return zorvyn::app::run_desktop_mode(startup);
}

int run(int argc, char** argv) {
  // Before any thread starts: a closed pipe must give EPIPE, not end the process.
  zorvyn::platform::ignore_sigpipe();
  zorvyn::platform::raise_open_file_limit();
  zorvyn::app::keep_crypto_through_exit();
  if (zorvyn::app::is_mcp_mode(argc, argv)) zorvyn::mcp::run_mcp_stdio();
  return run_desktop(argc, argv);
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
