// The database commands through the real dispatcher (SQLite files in a temporary folder).
#include <gtest/gtest.h>

#include <filesystem>

#include "app/headless_host.h"

namespace zorvyn::app {
namespace {

TEST(DbCommands, ThroughTheDispatcher) {
  HeadlessHost host;
  auto dir = std::filesystem::temp_directory_path() / ("zorvyn-dbcmd-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "a.db").string();
  Json conn = {{"id", "k1"}, {"name", "n"}, {"driver", "sqlite"}, {"host", file}, {"port", 0}, {"user", ""}};

  auto test = host.call("db_test_connection", conn);
  ASSERT_TRUE(test.ok) << test.error();
  EXPECT_EQ(test.value(), "ok");
  auto missing = host.call("db_connect", {{"id", "k1"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.error().find("name"), std::string::npos) << missing.error();
  auto bad_port = conn;
  bad_port["port"] = 70000;
  EXPECT_FALSE(host.call("db_connect", bad_port).ok);
  auto vaulted = conn;
  vaulted["vaultId"] = "entry";
  auto locked = host.call("db_connect", vaulted);
  EXPECT_FALSE(locked.ok) << "a vault entry is never bypassed";

  auto meta = host.call("db_connect", conn);
  ASSERT_TRUE(meta.ok) << meta.error();
  EXPECT_EQ(meta.value()["connected"], true);
  EXPECT_TRUE(meta.value()["database"].is_null());
  auto list = host.call("db_list_databases", {{"configId", "k1"}});
  ASSERT_TRUE(list.ok) << list.error();
  EXPECT_EQ(list.value(), Json::parse(R"([{"name":"main"}])"));

  Json payload = {{"database", ""}, {"schema", "main"}, {"table", "nope"}, {"row", {{"a", 1}}}};
  auto ins = host.call("db_insert_row", {{"configId", "k1"}, {"payload", payload}});
  EXPECT_FALSE(ins.ok);
  EXPECT_EQ(ins.error(), "insert failed: no such table: nope");
  auto cols = host.call("db_get_table_columns", {{"configId", "k1"}, {"database", ""}, {"schema", "main"}, {"table", "nope"}});
  ASSERT_TRUE(cols.ok) << cols.error();
  EXPECT_EQ(cols.value(), Json::array());

  EXPECT_TRUE(host.call("db_disconnect", {{"configId", "k1"}}).ok);
  auto after = host.call("db_list_databases", {{"configId", "k1"}});
  EXPECT_EQ(after.error(), "not connected: k1");
  EXPECT_EQ(host.extra_answers(), 0u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zorvyn::app
