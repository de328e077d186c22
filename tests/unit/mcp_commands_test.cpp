// The MCP commands as the page calls them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "app/headless_host.h"
#include "mcp/installers.h"
#include "test_home.h"

namespace zorvyn::app {
namespace {

TEST(McpCommands, SwitchAndInstallersAnswerThroughTheDispatcher) {
  testing::TestHome home;
  ::setenv("XDG_RUNTIME_DIR", home.root().c_str(), 1);
  HeadlessHost host;
  EXPECT_EQ(host.call("mcp_server_status", Json::object()).value(), Json({{"running", false}}));
  EXPECT_EQ(host.call("mcp_server_start", Json::object()).value(), Json({{"running", true}}));
  EXPECT_EQ(host.call("mcp_server_start", Json::object()).error(), "MCP server is already running");
  EXPECT_EQ(host.call("mcp_server_stop", Json::object()).value(), Json({{"running", false}}));

  EXPECT_EQ(host.call("install_mcp_codex", Json::object()).error(),
            "invalid args `exePath` for command `install_mcp_codex`: command install_mcp_codex missing "
            "required key exePath");
  const Answer self = host.call("get_executable_path", Json::object());
  ASSERT_TRUE(self.ok) << self.body;
  EXPECT_TRUE(host.call("install_mcp_codex", {{"exePath", self.value()}}).ok);
  EXPECT_TRUE(std::filesystem::exists(home.root() / ".codex/config.toml"));
  EXPECT_EQ(host.call("install_mcp_claude", {{"exePath", "/tmp/evil"}}).error(),
            "invalid executable path: not this program's executable");
  ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace zorvyn::app
