// The command table's own rules: every row a name the page can call, once, answered by a handler of
// the row's kind. The names themselves are the table's (src/app/command_list.cpp); the page's list
// is generated from it.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/command_list.h"
#include "app/dispatcher.h"
#include "app/headless_host.h"

namespace zorvyn::app {
namespace {

// What the page's generated list takes from the table: a shorter table leaves empty rows, and a
// name outside this alphabet would be missing from the page's list.
bool well_formed(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

TEST(DispatchTable, EveryNameIsWellFormedAndListedOnce) {
  for (const std::string_view bad : {"", "Config_load", "config-load", " config_load"})
    EXPECT_FALSE(well_formed(bad)) << bad;
  std::set<std::string_view> seen;
  for (const auto& info : command_list()) {
    EXPECT_TRUE(well_formed(info.name)) << '"' << info.name << '"';
    EXPECT_TRUE(seen.insert(info.name).second) << info.name << " is listed twice";
  }
}

// The process's dispatcher installs a handler for every row, each registered with the row's kind
// (a mismatch, a second registration or an unlisted name is a registration error).
TEST(DispatchTable, EveryRowHasAHandlerOfItsKind) {
  Dispatcher& dispatcher = command_dispatcher();
  EXPECT_EQ(dispatcher.registration_errors(), std::vector<std::string>{});
  for (const auto& info : command_list()) EXPECT_TRUE(dispatcher.installed(info.name)) << info.name;
}

TEST(DispatchTable, ComponentsRegisterOnlyListedNamesOnceWithTheirKind) {
  Dispatcher local(runtime::shared_runtime());
  auto ok = [](const Args&) -> Result<Json> { return Json(); };
  local.add({"git_status", CommandKind::Async, ok});
  local.add({"no_such_command", CommandKind::Sync, ok});
  local.add({"git_log", CommandKind::Sync, ok});
  local.add({"git_status", CommandKind::Async, ok});
  local.add({"terminal_input", CommandKind::Sync, Handler{}});
  local.add({"git_diff", CommandKind::Async, ok, "repoRoot"});
  EXPECT_EQ(local.registration_errors(),
            (std::vector<std::string>{"`no_such_command` is not a command name",
                                      "`git_log` is asynchronous in the command list",
                                      "`git_status` is registered twice", "`terminal_input` has no handler",
                                      "`git_diff` is asynchronous and cannot name a queue"}));
  EXPECT_TRUE(local.installed("git_status"));
  EXPECT_FALSE(local.installed("git_log"));
  EXPECT_FALSE(local.installed("git_diff"));
}

// A row without a handler still answers, and a name outside the table is not found.
TEST(DispatchTable, UninstalledRowsAnswerAndOthersAreNotFound) {
  Dispatcher bare(runtime::shared_runtime());
  HeadlessHost host(bare);
  for (const auto& info : command_list()) {
    const Answer a = host.call(info.name, Json::object());
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error(), std::string(info.name) + " is not available in this build");
  }
  for (const std::string name : {"Config_load", " config_load", "config_load ", "", "nope"}) {
    std::string error;
    const bool handled = bare.dispatch(name, Json::object(), [&](Answer a) { error = a.error(); });
    EXPECT_FALSE(handled) << name;
    EXPECT_EQ(error, "Command " + name + " not found");
  }
  EXPECT_EQ(host.extra_answers(), 0u);
}

}  // namespace
}  // namespace zorvyn::app
