// The page saves its whole copy of the configuration: a save over a file that changed since that
// copy was read (another window's save, an editor, a sync tool) would drop the other change. The
// back end refuses such a save; a reload and a second save keep both changes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "app/headless_host.h"
#include "config/config_file.h"
#include "config/vault.h"
#include "config/vault_session.h"
#include "platform/credential_store.h"
#include "unit/test_home.h"

namespace zorvyn::app {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kChanged = config::kChangedOnDiskText;

// A second program on the same home with a back end of its own, running its steps one at a time
// when asked. Forked before this process starts its runtime, so each has its own threads.
class OtherProcess final {
 public:
  using Step = std::function<bool(HeadlessHost&)>;
  explicit OtherProcess(std::vector<Step> steps) {
    int to[2], from[2];
    if (::pipe(to) != 0 || ::pipe(from) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(to[1]);
      ::close(from[0]);
      config::use_credential_store(std::make_shared<platform::MemoryCredentialStore>());
      HeadlessHost host;
      for (unsigned char i = 0; ::read(to[0], &i, 1) == 1;) {
        const char ok = i < steps.size() && steps[i](host) ? 1 : 0;
        if (::write(from[1], &ok, 1) != 1) break;
      }
      ::_exit(0);
    }
    ::close(to[0]);
    ::close(from[1]);
    to_ = to[1];
    from_ = from[0];
  }
  ~OtherProcess() {
    ::close(to_);
    ::close(from_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool run(unsigned char step) {
    char ok = 0;
    return ::write(to_, &step, 1) == 1 && ::read(from_, &ok, 1) == 1 && ok == 1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
};

Json known_host(std::string host) { return {{"host", std::move(host)}, {"port", 22}, {"fingerprint", "fp"}}; }

bool has_host(const Json& config, std::string_view host) {
  for (const auto& k : config["knownHosts"])
    if (k["host"] == host) return true;
  return false;
}

// The file as it is, with one more known host.
std::string with_their_host() {
  auto c = config::load_config().value();
  c.knownHosts.push_back({"theirs", 22, "fp"});
  return config::ZorvynConfig::serialize_yaml(c).value();
}

bool refused_as_changed(const Answer& a) { return !a.ok && a.error().starts_with(kChanged); }

// Each way the file changes behind the window: the window's next save is refused and leaves the
// file as the other side left it; after a reload the window's change goes in beside the other one.
TEST(ConfigChangedOnDisk, SavesOverAChangedFileAreRefusedAndNothingIsLost) {
  testing::TestHome home;
  const fs::path file = home.config_dir() / "config.yaml";
  // The other program loads what is there, adds its own known host and saves.
  OtherProcess other({[](HeadlessHost& h) {
    auto cfg = h.call("config_load", Json::object());
    if (!cfg.ok) return false;
    Json c = cfg.value();
    c["knownHosts"].push_back(known_host("theirs"));
    return h.call("config_save", {{"config", c}}).ok;
  }});
  config::use_credential_store(std::make_shared<platform::MemoryCredentialStore>());
  HeadlessHost page;

  struct Case {
    const char* name;
    std::function<void()> change_behind;
    bool refused;
  } cases[] = {
      {"another program saves", [&] { ASSERT_TRUE(other.run(0)); }, true},
      {"an editor rewrites it in place", [&] { testing::put(file, with_their_host() + "# added by hand\n"); },
       true},
      {"this window's raw editor saves",
       [&] {
         ASSERT_TRUE(page.call("config_read_raw", Json::object()).ok);
         ASSERT_TRUE(page.call("config_save_raw", {{"raw", with_their_host()}}).ok);
       },
       true},
      // Only the bytes count: a tool that rewrites the same text (a sync, a touch) changes nothing.
      {"the same text is written again", [&] { testing::put(file, testing::slurp(file)); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(config::save_config([] {
      auto base = config::ZorvynConfig::make_default();
      base.knownHosts.push_back({"base", 22, "fp"});
      return base;
    }()));
    auto loaded = page.call("config_load_with_first_run_flag", Json::object());
    ASSERT_TRUE(loaded.ok) << loaded.error();
    Json mine = loaded.value()["config"];
    ASSERT_TRUE(page.call("vault_auto_unlock", {{"config", mine}}).ok);
    mine["terminalSettings"]["fontSize"] = 19;

    c.change_behind();
    const std::string behind = testing::slurp(file);
    auto saved = page.call("config_save", {{"config", mine}});
    if (!c.refused) {
      EXPECT_TRUE(saved.ok) << saved.error();
      continue;
    }
    ASSERT_TRUE(refused_as_changed(saved)) << (saved.ok ? "saved" : saved.error());
    EXPECT_EQ(saved.error(), std::string(kChanged) + file.string());
    EXPECT_EQ(testing::slurp(file), behind);  // not one byte of it replaced
    // Sealing the vault saves the same copy: refused alike.
    EXPECT_TRUE(refused_as_changed(
        page.call("vault_set_entries",
                  {{"config", mine}, {"entries", Json::array({{{"id", "v"}, {"secret", "s"}}})}})));

    // The window reloads and makes its change again.
    auto again = page.call("config_load", Json::object());
    ASSERT_TRUE(again.ok);
    Json merged = again.value();
    EXPECT_TRUE(has_host(merged, "theirs"));
    merged["terminalSettings"]["fontSize"] = 19;
    ASSERT_TRUE(page.call("config_save", {{"config", merged}}).ok);
    auto after = config::load_config().value();
    EXPECT_EQ(after.terminalSettings.fontSize, 19u);
    EXPECT_EQ(after.knownHosts.size(), 2u);
  }
}

// The page copies a key it trusted, or the list ssh_remove_known_host answers, into its own copy:
// those saves carry its copy forward, unless the file had changed behind it already.
TEST(ConfigChangedOnDisk, KnownHostSavesCarryTheWindowsCopyOnlyWhenItWasCurrent) {
  testing::TestHome home;
  config::use_credential_store(std::make_shared<platform::MemoryCredentialStore>());
  HeadlessHost page;
  auto base = config::ZorvynConfig::make_default();
  base.knownHosts = {{"a", 22, "fp"}, {"b", 22, "fp"}};
  ASSERT_TRUE(config::save_config(base));

  Json mine = page.call("config_load", Json::object()).value();
  auto removed = page.call("ssh_remove_known_host", {{"host", "a"}, {"port", 22}});
  ASSERT_TRUE(removed.ok) << removed.error();
  mine = removed.value();
  mine["terminalSettings"]["fontSize"] = 17;
  ASSERT_TRUE(page.call("config_save", {{"config", mine}}).ok);

  // Changed behind the window first: the removal still happens, the window's copy stays behind.
  auto other = config::load_config().value();
  other.knownHosts.push_back({"c", 22, "fp"});
  ASSERT_TRUE(config::save_config(other));
  ASSERT_TRUE(page.call("ssh_remove_known_host", {{"host", "b"}, {"port", 22}}).ok);
  mine["terminalSettings"]["fontSize"] = 18;
  EXPECT_TRUE(refused_as_changed(page.call("config_save", {{"config", mine}})));
  auto after = config::load_config().value();
  ASSERT_EQ(after.knownHosts.size(), 1u);
  EXPECT_EQ(after.knownHosts[0].host, "c");
  EXPECT_EQ(after.terminalSettings.fontSize, 17u);
}

// Window B loaded before window A added a vault entry; B's settings save carries the vault as B
// loaded it, so it must not go through, and B's save after its reload keeps A's entry.
TEST(ConfigChangedOnDisk, AVaultEntryAddedInOneProcessSurvivesASettingsSaveFromAnother) {
  testing::TestHome home;
  Json b_config;
  OtherProcess b({
      [&](HeadlessHost& h) {
        auto loaded = h.call("config_load_with_first_run_flag", Json::object());
        if (!loaded.ok) return false;
        b_config = loaded.value()["config"];
        return h.call("vault_auto_unlock", {{"config", b_config}}).ok;
      },
      [&](HeadlessHost& h) {
        b_config["terminalSettings"]["fontSize"] = 21;
        return refused_as_changed(h.call("config_save", {{"config", b_config}}));
      },
      [&](HeadlessHost& h) {
        auto again = h.call("config_load", Json::object());
        if (!again.ok) return false;
        b_config = again.value();
        b_config["terminalSettings"]["fontSize"] = 21;
        return h.call("config_save", {{"config", b_config}}).ok;
      },
  });
  config::use_credential_store(std::make_shared<platform::MemoryCredentialStore>());
  HeadlessHost a;
  auto first = a.call("config_load_with_first_run_flag", Json::object());
  ASSERT_TRUE(first.ok);
  Json a_config = first.value()["config"];
  ASSERT_TRUE(a.call("vault_auto_unlock", {{"config", a_config}}).ok);
  const Json one = {{"id", "v1"}, {"name", "one"}, {"secret", "s1"}};
  const Json two = {{"id", "v2"}, {"name", "two"}, {"secret", "s2"}};
  auto sealed = a.call("vault_set_entries", {{"config", a_config}, {"entries", Json::array({one})}});
  ASSERT_TRUE(sealed.ok) << sealed.error();
  a_config = sealed.value();

  ASSERT_TRUE(b.run(0));  // B loads: one entry
  sealed = a.call("vault_set_entries", {{"config", a_config}, {"entries", Json::array({one, two})}});
  ASSERT_TRUE(sealed.ok) << sealed.error();
  EXPECT_TRUE(b.run(1)) << "B's save from its old copy went through";
  ASSERT_TRUE(b.run(2));

  auto on_disk = config::load_config().value();
  EXPECT_EQ(on_disk.terminalSettings.fontSize, 21u);
  ASSERT_TRUE(on_disk.vault);
  auto entries = config::open_vault(*on_disk.vault, config::default_vault_password());
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[1].id, "v2");
}

}  // namespace
}  // namespace zorvyn::app
