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
  auto cols = host.call("db_get_table_columns",
                        {{"configId", "k1"}, {"database", ""}, {"schema", "main"}, {"table", "nope"}});
  ASSERT_TRUE(cols.ok) << cols.error();
  EXPECT_EQ(cols.value(), Json::array());

  EXPECT_TRUE(host.call("db_disconnect", {{"configId", "k1"}}).ok);
  auto after = host.call("db_list_databases", {{"configId", "k1"}});
  EXPECT_EQ(after.error(), "not connected: k1");
  EXPECT_EQ(host.extra_answers(), 0u);
  std::filesystem::remove_all(dir);
}

TEST(DbCommands, BrowsingAndEditingThroughTheDispatcher) {
  HeadlessHost host;
  auto dir = std::filesystem::temp_directory_path() / ("zorvyn-dbedit-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  Json conn = {{"id", "k2"}, {"name", "n"}, {"driver", "sqlite"}, {"host", (dir / "b.db").string()},
               {"port", 0},  {"user", ""}};
  ASSERT_TRUE(host.call("db_connect", conn).ok);
  auto base = Json{{"configId", "k2"}, {"database", ""}};

  auto made = host.call(
      "db_execute_query",
      {{"configId", "k2"}, {"database", ""}, {"sql", "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)"}});
  EXPECT_EQ(made.error(), "Destructive operation detected. Set allowDdl=true to confirm execution.");
  Json create = {{"configId", "k2"},
                 {"database", ""},
                 {"sql", "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)"},
                 {"allowDdl", true}};
  ASSERT_TRUE(host.call("db_execute_query", create).ok);
  auto schemas = host.call("db_list_schemas", base);
  EXPECT_EQ(schemas.value(), Json::parse(R"([{"name":"public"}])"));

  Json batch = base;
  batch["updates"] = Json::array();
  batch["deletes"] = Json::array();
  batch["inserts"] = Json::parse(R"([{"database":"","schema":"main","table":"t","row":{"id":1,"v":"a"}},
                                     ["","main","t",{"id":2,"v":"b"}]])");
  auto saved = host.call("db_batch_save", batch);
  ASSERT_TRUE(saved.ok) << saved.error();
  EXPECT_EQ(saved.value(), "ok");

  Json page = {{"configId", "k2"}, {"database", ""},       {"schema", "main"},
               {"table", "t"},     {"orderBy", "id DESC"}, {"limit", 1}};
  auto first = host.call("db_query_table", page);
  ASSERT_TRUE(first.ok) << first.error();
  EXPECT_EQ(first.value()["rows"], Json::parse(R"([{"id":2,"v":"b"}])"));
  EXPECT_EQ(first.value()["executedSql"], "SELECT * FROM \"t\" ORDER BY \"id\" DESC LIMIT 1 OFFSET 0");
  page["limit"] = 1.5;
  EXPECT_NE(host.call("db_query_table", page).error().find("`limit`"), std::string::npos);

  Json update = {{"configId", "k2"},
                 {"payload", {{"database", ""}, {"schema", "main"}, {"table", "t"}, {"primaryKey", {"id"}}}}};
  EXPECT_EQ(host.call("db_update_row", update).error(),
            "invalid args `payload` for command `db_update_row`: missing field `values`");
  update["payload"]["values"] = {{"id", 1}, {"v", "z"}};
  EXPECT_EQ(host.call("db_update_row", update).value(), "ok");
  Json del = {{"configId", "k2"},
              {"payload", {{"database", ""}, {"schema", "main"}, {"table", "t"}, {"ids", {{"id", 2}}}}}};
  EXPECT_EQ(host.call("db_delete_rows", del).value(), "ok");
  auto rest =
      host.call("db_execute_query", {{"configId", "k2"}, {"database", ""}, {"sql", "SELECT * FROM t"}});
  EXPECT_EQ(rest.value()["rows"], Json::parse(R"([{"id":1,"v":"z"}])"));
  auto objects = host.call("db_list_objects", {{"configId", "k2"}, {"database", ""}, {"schema", "main"}});
  EXPECT_EQ(objects.value(), Json::parse(R"([{"name":"t","objectType":"table","schema":"main"}])"));

  EXPECT_TRUE(host.call("db_disconnect", {{"configId", "k2"}}).ok);
  EXPECT_EQ(host.extra_answers(), 0u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zorvyn::app
