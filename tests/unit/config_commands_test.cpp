// The configuration, vault, audit and account rows through the real dispatcher.
#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "app/headless_host.h"
#include "config/vault_session.h"
#include "platform/credential_store.h"
#include "test_home.h"

namespace zorvyn::app {
namespace {

// Puts each test in its own home with a credential store held in memory, so tokens and remembered
// passwords stay out of the system's store. The store is set for the whole process, hence the
// reset in the destructor. home_ is declared before host_, so it is built first and destroyed
// last.
class ConfigCommands : public ::testing::Test {
 protected:
  ConfigCommands() : host_(command_dispatcher()) {
    config::use_credential_store(std::make_shared<platform::MemoryCredentialStore>());
  }
  ~ConfigCommands() override { config::use_credential_store(nullptr); }

  Answer call(std::string_view name, Json args = Json::object()) { return host_.call(name, std::move(args)); }

  testing::TestHome home_;
  HeadlessHost host_;
};

TEST_F(ConfigCommands, RegisteredWithoutErrors) {
  EXPECT_TRUE(command_dispatcher().registration_errors().empty());
}

TEST_F(ConfigCommands, ConfigRows) {
  auto first = call("config_load_with_first_run_flag");
  ASSERT_TRUE(first.ok) << first.error();
  EXPECT_TRUE(first.value()["isFirstRun"].get<bool>());
  EXPECT_EQ(first.value()["config"]["version"], 2);
  // The text has no version key and is still accepted. The answer is the parsed configuration, not
  // the text that was sent.
  auto raw = call("config_save_raw", {{"raw", "knownHosts:\n- host: h\n  port: 22\n  fingerprint: f\n"}});
  ASSERT_TRUE(raw.ok) << raw.error();
  EXPECT_EQ(raw.value()["knownHosts"][0]["host"], "h");
  auto cfg = call("config_load").value();
  EXPECT_EQ(cfg["knownHosts"][0]["port"], 22);
  // The client edits the loaded JSON and sends the whole object back; the raw read then shows that
  // the change reached the file.
  cfg["knownHosts"][0]["host"] = "h2";
  ASSERT_TRUE(call("config_save", {{"config", cfg}}).ok);
  EXPECT_EQ(call("config_read_raw").value().get<std::string>().find("h2") != std::string::npos, true);
  // A missing argument is reported with both its own name and the command's, and this exact
  // wording is part of what callers see.
  EXPECT_EQ(
      call("config_save", Json::object()).error(),
      "invalid args `config` for command `config_save`: command config_save missing required key config");
  EXPECT_TRUE(call("config_save_raw", {{"raw", "version: 3\n"}})
                  .error()
                  .starts_with("YAML parse error: unsupported"));
}

TEST_F(ConfigCommands, VaultRowsRoundTrip) {
  // The vault rows take the configuration as an argument and answer with a new one. Each answer
  // has to replace cfg, otherwise the next call would work on a configuration without the latest
  // vault.
  Json cfg = call("config_load").value();
  auto unlocked = call("vault_auto_unlock", {{"config", cfg}});
  ASSERT_TRUE(unlocked.ok) << unlocked.error();
  EXPECT_TRUE(unlocked.value()["isDefaultPassword"].get<bool>());
  // An entry may be an object or an array of id, name and secret in that order. In the object form
  // an unknown key is ignored and a missing name becomes empty, but a missing secret is an error,
  // as the last check shows.
  Json entries =
      Json::array({{{"id", "v1"}, {"secret", "s1"}, {"ignored", 1}}, Json::array({"v2", "n2", "s2"})});
  auto saved = call("vault_set_entries", {{"config", cfg}, {"entries", entries}});
  ASSERT_TRUE(saved.ok) << saved.error();
  cfg = saved.value();
  ASSERT_TRUE(cfg.contains("vault"));
  // The current password may be null here because the vault is already open in this process.
  auto changed =
      call("vault_change_password", {{"config", cfg}, {"currentPassword", nullptr}, {"newPassword", "n3w"}});
  ASSERT_TRUE(changed.ok) << changed.error();
  cfg = changed.value();
  EXPECT_EQ(call("vault_unlock", {{"config", cfg}, {"password", "bad"}, {"rememberVault", false}}).error(),
            "wrong_password");
  auto opened = call("vault_unlock", {{"config", cfg}, {"password", "n3w"}, {"rememberVault", false}});
  ASSERT_TRUE(opened.ok) << opened.error();
  EXPECT_EQ(opened.value()["entries"][0], (Json{{"id", "v1"}, {"name", ""}, {"secret", "s1"}}));
  EXPECT_EQ(opened.value()["entries"][1]["name"], "n2");
  // No configuration is passed: the secret is looked up by id in the vault that the process holds
  // open.
  EXPECT_EQ(config::lookup_vault_secret("v2").value(), "s2");

  const auto bad = call("vault_set_entries", {{"config", cfg}, {"entries", Json::array({{{"id", "x"}}})}});
  EXPECT_EQ(bad.error(), "invalid args `entries` for command `vault_set_entries`: missing field `secret`");
}

TEST_F(ConfigCommands, AuditAndAccountRows) {
  // A log that does not exist reads as an empty list, not as an error.
  EXPECT_EQ(call("audit_log_read").value(), Json::array());
  // White space around the token is removed, including the newline that a paste often brings.
  // After the deletion, reading gives null and still succeeds.
  ASSERT_TRUE(call("account_write_token", {{"token", " t0k \n"}}).ok);
  EXPECT_EQ(call("account_read_token").value(), "t0k");
  ASSERT_TRUE(call("account_delete_token").ok);
  EXPECT_TRUE(call("account_read_token").value().is_null());
  EXPECT_TRUE(call("account_console_url").value().is_string());
  EXPECT_FALSE(call("audit_log_clear").ok);  // no state folder yet: "clear: ..."
}

}  // namespace
}  // namespace zorvyn::app
