// The MCP commands as the page calls them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "app/headless_host.h"
#include "config/config_file.h"
#include "mcp/autostart.h"
#include "mcp/installers.h"
#include "test_home.h"

namespace zorvyn::app {
namespace {

// Drives the commands by name through one host, and the replies depend on the order of calls: the
// second start fails because the first left the server running, and the stop returns the status to
// false.
TEST(McpCommands, SwitchAndInstallersAnswerThroughTheDispatcher) {
  testing::TestHome home;
  ::setenv("XDG_RUNTIME_DIR", home.root().c_str(), 1);
  // Built after XDG_RUNTIME_DIR points into the test home, so that a server started here puts its
  // socket there and not in the user's own runtime directory.
  HeadlessHost host;
  EXPECT_EQ(host.call("mcp_server_status", Json::object()).value(), Json({{"running", false}}));
  EXPECT_EQ(host.call("mcp_server_start", Json::object()).value(), Json({{"running", true}}));
  EXPECT_EQ(host.call("mcp_server_start", Json::object()).error(), "MCP server is already running");
  EXPECT_EQ(host.call("mcp_server_stop", Json::object()).value(), Json({{"running", false}}));

  EXPECT_EQ(host.call("install_mcp_codex", Json::object()).error(),
            "invalid args `exePath` for command `install_mcp_codex`: command install_mcp_codex missing "
            "required key exePath");
  // The installers accept no path but that of the running program, which in this test is the test
  // binary, so the host is asked for it.
  const Answer self = host.call("get_executable_path", Json::object());
  ASSERT_TRUE(self.ok) << self.body;
  EXPECT_TRUE(host.call("install_mcp_codex", {{"exePath", self.value()}}).ok);
  EXPECT_TRUE(std::filesystem::exists(home.root() / ".codex/config.toml"));
  EXPECT_EQ(host.call("install_mcp_claude", {{"exePath", "/tmp/evil"}}).error(),
            "invalid executable path: not this program's executable");
  ::unsetenv("XDG_RUNTIME_DIR");
}

// The saved switch decides at launch; a config that cannot be read starts nothing.
TEST(McpCommands, ServerStartsAtLaunchExactlyWhenTheSavedSwitchIsOn) {
  testing::TestHome home;
  ::setenv("XDG_RUNTIME_DIR", home.root().c_str(), 1);
  HeadlessHost host;
  // Asks through the dispatcher on each use, so a wrong return value from the launch function
  // cannot hide the server's real state.
  const auto status = [&] { return host.call("mcp_server_status", Json::object()).value()["running"]; };

  EXPECT_FALSE(mcp::start_mcp_server_if_enabled());  // no file yet: the default is off
  EXPECT_EQ(status(), false);

  config::ZorvynConfig config;
  config.mcpSettings.enabled = true;
  ASSERT_TRUE(config::save_config(config));
  EXPECT_TRUE(mcp::start_mcp_server_if_enabled());
  EXPECT_EQ(status(), true);
  EXPECT_TRUE(std::filesystem::exists(home.root() / "zorvyn" / "zorvyn_mcp.sock"));
  // Already running (a second start-up path): it stays up and says so.
  EXPECT_FALSE(mcp::start_mcp_server_if_enabled());
  EXPECT_EQ(status(), true);
  // The server has to be down before the next two launches: otherwise their false could just mean
  // "already running".
  EXPECT_EQ(host.call("mcp_server_stop", Json::object()).value(), Json({{"running", false}}));

  config.mcpSettings.enabled = false;
  ASSERT_TRUE(config::save_config(config));
  EXPECT_FALSE(mcp::start_mcp_server_if_enabled());
  EXPECT_EQ(status(), false);

  // Replaces the saved file with one whose version makes loading fail; the launch function answers
  // false and does not throw.
  testing::put(config::config_path(), "version: 99\n");
  EXPECT_FALSE(mcp::start_mcp_server_if_enabled());
  EXPECT_EQ(status(), false);
  ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace zorvyn::app
