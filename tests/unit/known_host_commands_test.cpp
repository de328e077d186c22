#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "app/headless_host.h"
#include "config/config_file.h"
#include "platform/atomic_file.h"

namespace zorvyn::app {
namespace {
namespace fs = std::filesystem;

class RemoveKnownHost : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zorvyn-known-hosts-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    unsetenv("IS_DEV");
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path config_file() const { return root_ / "zorvyn/config.yaml"; }

  fs::path root_;
  HeadlessHost host_;
};

TEST_F(RemoveKnownHost, RemovesEveryEntryOfThatHostAndPortAndKeepsTheRestInOrder) {
  auto config = config::ZorvynConfig::make_default();
  config.knownHosts = {{"a", 22, "f1"}, {"b", 22, "f2"}, {"a", 2222, "f3"}, {"a", 22, "f4"}, {"A", 22, "f5"}};
  ASSERT_TRUE(config::save_config(config));
  const auto answer = host_.call("ssh_remove_known_host", {{"host", "a"}, {"port", 22}});
  ASSERT_TRUE(answer.ok) << answer.body;
  const Json expected = Json::array({{{"host", "b"}, {"port", 22}, {"fingerprint", "f2"}},
                                     {{"host", "a"}, {"port", 2222}, {"fingerprint", "f3"}},
                                     {{"host", "A"}, {"port", 22}, {"fingerprint", "f5"}}});
  EXPECT_EQ(answer.value()["knownHosts"], expected);
  auto reloaded = config::load_config();
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(reloaded->knownHosts.size(), 3u);
}

TEST_F(RemoveKnownHost, WithoutAFileSavesTheDefaultAndABadFileIsLeftAlone) {
  auto answer = host_.call("ssh_remove_known_host", {{"host", "x"}, {"port", 22}});
  ASSERT_TRUE(answer.ok) << answer.body;
  EXPECT_TRUE(fs::exists(config_file()));
  EXPECT_EQ(answer.value().value("knownHosts", Json::array()), Json::array());  // empty lists are left out

  ASSERT_TRUE(platform::write_file_atomic(config_file(), "version: 3\n"));
  answer = host_.call("ssh_remove_known_host", {{"host", "x"}, {"port", 22}});
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.error().find("unsupported config version 3"), std::string::npos) << answer.error();
  EXPECT_EQ(*platform::read_file(config_file()), "version: 3\n");

  EXPECT_TRUE(host_.call("ssh_remove_known_host", {{"host", "x"}, {"port", 70000}})
                  .error()
                  .starts_with("invalid args `port` for command `ssh_remove_known_host`: "));
}

}  // namespace
}  // namespace zorvyn::app
