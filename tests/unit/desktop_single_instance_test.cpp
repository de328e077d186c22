// A second desktop start on one configuration hands over to the first and ends; over the session
// bus, and through the lock and socket where there is none.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

#include "desktop/single_instance.h"
#include "test_home.h"

namespace zorvyn::desktop {
namespace {

constexpr const char* kSecondStartVariable = "ZORVYN_TEST_SECOND_START";
constexpr int kClaimFailed = 9;

// This program started again as a second start: it claims the configuration named by the variable
// ("own:" first for a window of its own) and ends with the role's number, before any test runs.
[[maybe_unused]] const bool kIsSecondStart = [] {
  const char* spec = std::getenv(kSecondStartVariable);
  if (!spec) return false;
  std::string_view config(spec);
  const bool own = config.starts_with("own:");
  if (own) config.remove_prefix(4);
  auto role = claim_single_instance(config, own, [] {});
  std::_Exit(role ? static_cast<int>(*role) : kClaimFailed);
}();

// What a second start answers: a new process (not a fork: the bus connection has threads).
int second_start(const std::string& config, bool own_window) {
  const std::string spec = std::string(kSecondStartVariable) + "=" + (own_window ? "own:" : "") + config;
  const pid_t child = ::fork();
  if (child == 0) {
    ::putenv(const_cast<char*>(spec.c_str()));
    ::execl("/proc/self/exe", "second-start", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The first start answers the second one's questions on its main loop, as the window's does.
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    g_main_context_iteration(nullptr, FALSE);
    ::usleep(1000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool run_main_loop_until(const bool& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done && std::chrono::steady_clock::now() < end) {
    g_main_context_iteration(nullptr, FALSE);
    ::usleep(1000);
  }
  return done;
}

class SingleInstance : public ::testing::TestWithParam<bool> {};

TEST_P(SingleInstance, ASecondStartHandsOverUnlessItNeedsItsOwnWindow) {
  const bool bus = GetParam();
  // The lock-file case names a bus that is not there; the cases after it get the real one back.
  testing::ScopedEnv session_bus{"DBUS_SESSION_BUS_ADDRESS"};
  if (bus)
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
        << "needs a session bus (scripts/test runs one)";
  else
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zorvyn-no-bus", 1);
  testing::TestHome home;
  ::setenv("XDG_RUNTIME_DIR", home.root().c_str(), 1);
  const std::string config = (home.root() / "config/zorvyn/config.yaml").string();

  bool activated = false;
  auto first = claim_single_instance(config, false, [&] { activated = true; });
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_EQ(*first, InstanceRole::primary);

  const auto role = [](InstanceRole r) { return static_cast<int>(r); };
  EXPECT_EQ(second_start(config, false), role(InstanceRole::handed_over));
  EXPECT_TRUE(run_main_loop_until(activated)) << "the first window was not asked to come forward";
  // The driver's window, and another configuration, are windows of their own.
  EXPECT_EQ(second_start(config, true), role(InstanceRole::independent));
  EXPECT_EQ(second_start((home.root() / "other/zorvyn/config.yaml").string(), false),
            role(InstanceRole::primary));
  // A start of ourselves after release (a restart) becomes the instance.
  release_single_instance();
  EXPECT_EQ(second_start(config, false), role(InstanceRole::primary));
}

INSTANTIATE_TEST_SUITE_P(Desktop, SingleInstance, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "SessionBus" : "LockFile"; });

}  // namespace
}  // namespace zorvyn::desktop
