// The remembered vault password against a real Secret Service (gnome-keyring in the private D-Bus
// session that scripts/test starts), and without any D-Bus at all.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "config/config_file.h"
#include "config/vault.h"
#include "config/vault_session.h"
#include "unit/test_home.h"

namespace zorvyn::config {
namespace {

// Fails (never skips) when the keyring peer is missing.
bool keyring_ready() {
  const char* have = std::getenv("ZORVYN_TEST_HAVE_KEYRING");
  if (have && std::string(have) == "1" && std::getenv("DBUS_SESSION_BUS_ADDRESS")) return true;
  ADD_FAILURE()
      << "needs an unlocked Secret Service: run through scripts/test (dbus-run-session + gnome-keyring)";
  return false;
}

TEST(VaultKeyring, RememberLookupAndForgetInTheSecretService) {
  if (!keyring_ready()) return;
  testing::TestHome home;
  ASSERT_TRUE(remember_vault_password("keyring-pw-1"));
  auto entry = vault_password_keyring_entry();
  ASSERT_TRUE(entry) << entry.error().message;
  EXPECT_EQ((*entry)->get_password().value(), "keyring-pw-1");
  ASSERT_TRUE(remember_vault_password("keyring-pw-2"));  // replaces, does not add
  EXPECT_EQ((*entry)->get_password().value(), "keyring-pw-2");
  forget_vault_password();
  EXPECT_FALSE((*entry)->get_password().value());
  forget_vault_password();  // nothing stored: still fine
}

TEST(VaultKeyring, UnlockWithRememberingOpensByItselfNextTime) {
  if (!keyring_ready()) return;
  testing::TestHome home;
  ZorvynConfig c = ZorvynConfig::make_default();
  c.vault = seal_vault({{"v1", "web", "s3cret"}}, "user-pw").value();
  GeneralSettings g;
  g.rememberVault = true;
  g.rememberVaultDuration = now_epoch_ms() + 60'000;
  c.generalSettings = g;
  auto unlocked = vault_unlock(c, "user-pw", true);
  ASSERT_TRUE(unlocked);
  EXPECT_TRUE(unlocked->is_remembered);
  set_current_vault_password("something else");
  auto again = vault_auto_unlock(c);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->is_remembered);
  EXPECT_FALSE(again->is_default_password);
  ASSERT_EQ(again->entries.size(), 1u);
  ASSERT_TRUE(save_config(c));
  EXPECT_EQ(lookup_vault_secret("v1").value(), "s3cret");  // the remembered password became current
  ASSERT_TRUE(vault_unlock(c, "user-pw", false));
  EXPECT_FALSE(vault_password_keyring_entry().value()->get_password().value());
}

// Runs in a child without any D-Bus (started by the test below).
TEST(VaultKeyringHelper, DISABLED_RememberWithoutDbus) {
  ASSERT_EQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
  testing::TestHome home;
  EXPECT_FALSE(remember_vault_password("no-dbus-pw"));
  forget_vault_password();  // silent
  ZorvynConfig c = ZorvynConfig::make_default();
  c.vault = seal_vault({{"v1", "", "s"}}, "user-pw").value();
  auto r = vault_unlock(c, "user-pw", true);  // still unlocks
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->is_remembered);
}

TEST(VaultKeyring, WithoutDbusRememberingAnswersFalseAndNothingElseBreaks) {
  int err_pipe[2];
  ASSERT_EQ(::pipe(err_pipe), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(err_pipe[1], 2);
    ::close(err_pipe[0]);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("XDG_RUNTIME_DIR", "/nonexistent-zorvyn", 1);  // no bus socket to find there either
    ::execl("/proc/self/exe", "vault_keyring_test", "--gtest_also_run_disabled_tests",
            "--gtest_filter=VaultKeyringHelper.DISABLED_RememberWithoutDbus", nullptr);
    ::_exit(127);
  }
  ::close(err_pipe[1]);
  std::string err;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(err_pipe[0], buf, sizeof buf)) > 0) err.append(buf, static_cast<size_t>(n));
  ::close(err_pipe[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << err;
  // One "[vault]" line per failed remembering, and no password anywhere.
  EXPECT_NE(err.find("[vault] vault credential store unavailable: "), std::string::npos) << err;
  EXPECT_EQ(err.find("pw"), std::string::npos) << err;
}

}  // namespace
}  // namespace zorvyn::config
