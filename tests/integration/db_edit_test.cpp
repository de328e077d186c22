// Browsing and editing against the real servers (tests/peers/start-postgres.sh, start-mariadb.sh)
// and SQLite files: cell conversion over a table of every common type, the paged query's
// containment of hostile filters, row edits that must find exactly one row, and the batch save.
// Every pool holds one connection, so a transaction left open would be seen by the next call.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include <fmt/format.h>

#include "db/cells.h"
#include "db/columns.h"
#include "db/commands.h"
#include "db/metadata_cache.h"
#include "db/query.h"
#include "db/registry.h"
#include "db/row_edits.h"
#include "db/settings.h"
#include "db_peer.h"

namespace zorvyn::db {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

}  // namespace
}  // namespace zorvyn::db

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps freed memory out of use in a quarantine of 256 MiB by default: a read of
// many short-lived rows would show that quarantine in the resident size measured below. A small
// one still catches a use after free of the rows just dropped.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }
#endif

namespace zorvyn::db {
namespace {

class OneConnectionPools : public ::testing::Environment {
 public:
  void SetUp() override {
    set_db_settings_loader([]() -> Result<DbClientSettingsValues> {
      return DbClientSettingsValues{1, 100, 30000};
    });
  }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new OneConnectionPools);

std::string test_name() {
  std::string n = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  for (auto& ch : n)
    ch = std::isalnum(static_cast<unsigned char>(ch)) ? static_cast<char>(std::tolower(ch)) : '_';
  return n;
}

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when missing.
std::int64_t status_kib(std::string_view key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':')
      return std::stoll(line.substr(key.size() + 1));
  }
  return -1;
}

std::string driver_name(const ::testing::TestParamInfo<DbKind>& info) {
  return info.param == DbKind::Postgres ? "Postgres" : info.param == DbKind::MySql ? "MySql" : "Sqlite";
}

class Edit : public ::testing::TestWithParam<DbKind> {
 protected:
  void SetUp() override {
    kind_ = GetParam();
    id_ = "edit-" + test_name();
    ConnectionInput c;
    if (kind_ == DbKind::Sqlite) {
      dir_ = fs::temp_directory_path() / ("zorvyn-edit-" + test_name() + "-" + std::to_string(::getpid()));
      fs::remove_all(dir_);
      fs::create_directories(dir_);
      c.id = id_;
      c.name = "n";
      c.driver = "sqlite";
      c.host = (dir_ / "e.db").string();
      schema_ = "main";
    } else {
      const bool pg = kind_ == DbKind::Postgres;
      auto p = pg ? db_peer_vars("PG", "start-postgres.sh") : db_peer_vars("MYSQL", "start-mariadb.sh");
      ASSERT_TRUE(p);
      c = p->input(id_, "n", pg ? "postgres" : "mysql", pg ? "postgres" : "");
      database_ = "zt_" + test_name();
      schema_ = pg ? "public" : database_;
      auto t = driver_target(c);
      ASSERT_TRUE(t) << t.error().message;
      auto admin = Pool::create(t->kind, t->connect, PoolSettings{});
      ASSERT_TRUE(admin) << admin.error().message;
      admin_ = *admin;
      const std::string q = quote_ident_for(kind_, database_);
      ASSERT_TRUE(admin_->execute("DROP DATABASE IF EXISTS " + q + (pg ? " WITH (FORCE)" : "")));
      ASSERT_TRUE(admin_->execute("CREATE DATABASE " + q));
      c.database = database_;
    }
    auto meta = db_connect(c, nullptr);
    ASSERT_TRUE(meta) << meta.error().message;
  }
  void TearDown() override {
    db_disconnect(id_);
    if (admin_) {
      (void)admin_->execute("DROP DATABASE IF EXISTS " + quote_ident_for(kind_, database_) +
                            (kind_ == DbKind::Postgres ? " WITH (FORCE)" : ""));
    }
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  json run(const std::string& sql) {
    auto r = db_execute_query(id_, database_, sql, true);
    EXPECT_TRUE(r) << sql << ": " << r.error().message;
    return r ? *r : json();
  }
  std::int64_t count(const std::string& table, const std::string& where = "1 = 1") {
    auto r = run("SELECT COUNT(*) AS n FROM " + quote_ident_for(kind_, table) + " WHERE " + where);
    return r["rows"][0]["n"].is_number() ? r["rows"][0]["n"].get<std::int64_t>()
                                         : std::stoll(r["rows"][0]["n"].get<std::string>());
  }
  Result<json> page(std::optional<std::string> filter, std::optional<std::string> order, std::int64_t limit,
                    const std::string& table = "t") {
    return db_query_table(
        TableQuery{id_, database_, schema_, table, std::move(filter), std::move(order), limit, 0});
  }
  // The pool's one connection must be outside any transaction.
  void expect_idle_connection() {
    auto pool = get_pool(id_, database_, 1);
    ASSERT_TRUE(pool);
    auto lease = pool->pool->acquire();
    ASSERT_TRUE(lease);
    if (kind_ == DbKind::Postgres) {
      auto r = (*lease)->execute("SELECT txid_current_if_assigned() IS NULL", {});
      ASSERT_TRUE(r);
      EXPECT_EQ(r->rows[0][0].data, "t") << "a transaction was left open";
    } else if (kind_ == DbKind::MySql) {
      auto r = (*lease)->execute("SELECT @@in_transaction", {});
      ASSERT_TRUE(r);
      EXPECT_EQ(r->rows[0][0].data, "0") << "a transaction was left open";
    } else {
      auto r = (*lease)->execute("BEGIN", {});
      EXPECT_TRUE(r) << "a transaction was left open: " << r.error().message;
      (void)(*lease)->execute("ROLLBACK", {});
    }
  }
  std::string intcol() const { return kind_ == DbKind::Sqlite ? "INTEGER" : "INT"; }

  DbKind kind_{};
  std::string id_, database_, schema_;
  fs::path dir_;
  std::shared_ptr<Pool> admin_;
};

INSTANTIATE_TEST_SUITE_P(Drivers, Edit, ::testing::Values(DbKind::Postgres, DbKind::MySql, DbKind::Sqlite),
                         driver_name);

TEST_P(Edit, HostileFiltersRunAtMostOnePageOfOneStatement) {
  run("CREATE TABLE t (id " + intcol() + " PRIMARY KEY, v VARCHAR(20))");
  run("CREATE TABLE victim (id " + intcol() + ")");
  run("INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd'), (5, 'e')");
  const std::vector<std::string> filters = {
      R"(v='\'' ; DROP TABLE victim; -- ')",
      R"(v=E'\'' ; DROP TABLE victim; -- ')",
      "v=$$'$$ ; DROP TABLE victim; $$'$$",
      "[a'] ; DROP TABLE victim ; select [']",
      "`a'` ; DROP TABLE victim",
      "id=1 /*!UNION SELECT 1, 2*/",
      "id = 1 --1 UNION SELECT 1, 'x'",
      R"(v='x\' UNION SELECT 1, 'x' -- ')",
      "id > 0 --",
      "id > 0 #",
      "id > 0 /*",
      "id > 0) OR (1 = 1",
      "id > 0) LIMIT 100 OFFSET (0",
      "id IN (TABLE victim)",
      "1 = 1 ORDER BY 1 LIMIT 1000",
  };
  for (const auto& f : filters) {
    auto r = page(f, "id DESC", 2);
    if (r) {
      EXPECT_LE((*r)["rows"].size(), 2u) << f << " gave more than its page";
    }
  }
  EXPECT_EQ(count("victim"), 0) << "victim table still there";
  EXPECT_EQ(count("t"), 5);

  // A trailing line comment no longer swallows the ORDER BY and LIMIT.
  auto commented = page(kind_ == DbKind::MySql ? "id > 0 # note" : "id > 0 -- note", "id DESC", 2);
  ASSERT_TRUE(commented) << commented.error().message;
  EXPECT_EQ((*commented)["rows"], json::parse(R"([{"id":5,"v":"e"},{"id":4,"v":"d"}])"));
  // An OR inside the filter stays inside its parentheses.
  auto ored = page("id = 1 OR id = 2", "id", 1);
  ASSERT_TRUE(ored);
  EXPECT_EQ((*ored)["rows"].size(), 1u);
  // A page past the end still names the table's columns.
  auto past = db_query_table(TableQuery{id_, database_, schema_, "t", std::nullopt, std::nullopt, 10, 100});
  ASSERT_TRUE(past);
  EXPECT_EQ((*past)["rows"], json::array());
  EXPECT_EQ((*past)["columns"].size(), 2u);
  EXPECT_EQ((*past)["columns"][0]["name"], "id");
  expect_idle_connection();
}

TEST_P(Edit, RowEditsChangeExactlyOneRowOrNothing) {
  run("CREATE TABLE k (a " + intcol() + ", b " + intcol() + ", v VARCHAR(10), PRIMARY KEY (a, b))");
  run("INSERT INTO k VALUES (1, 1, 'x'), (1, 2, 'y')");
  auto upd = [&](const char* values) {
    return db_update_row(id_, DbUpdatePayload{database_, schema_, "k", {"a", "b"}, json::parse(values)});
  };
  auto del = [&](const char* ids) {
    return db_delete_rows(id_, DbDeletePayload{database_, schema_, "k", json::parse(ids)});
  };

  EXPECT_EQ(upd(R"({"a": 1, "v": "z"})").error().message, "no value for primary key column 'b'");
  EXPECT_EQ(count("k", "v = 'z'"), 0) << "a partial key changed rows";
  auto none = upd(R"({"a": 1, "b": 9, "v": "z"})");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().message.starts_with("update failed: matched no row")) << none.error().message;
  EXPECT_EQ(*upd(R"({"a": 1, "b": 2, "v": "z"})"), "ok");
  EXPECT_EQ(*upd(R"({"a": 1, "b": 2, "v": "z"})"), "ok") << "an unchanged row is still the one row matched";
  EXPECT_EQ(count("k", "v = 'z'"), 1);

  auto several = del(R"({"a": 1})");
  ASSERT_FALSE(several);
  EXPECT_TRUE(several.error().message.starts_with("delete failed: matched 2 rows"))
      << several.error().message;
  EXPECT_EQ(count("k"), 2) << "a non-unique key deleted rows";
  // On SQLite a name that is no column must not turn into a string literal that matches everything.
  auto bogus = del(R"({"nosuchcol": "nosuchcol"})");
  EXPECT_FALSE(bogus);
  EXPECT_EQ(count("k"), 2);
  EXPECT_EQ(*del(R"({"a": 1, "b": 1})"), "ok");
  EXPECT_EQ(count("k"), 1);
  EXPECT_FALSE(del(R"({"a": 1, "b": 1})")) << "a row already gone";
  expect_idle_connection();
}

TEST_P(Edit, BatchSaveIsOneTransaction) {
  run("CREATE TABLE k (id " + intcol() + " PRIMARY KEY, v VARCHAR(10), d DATE)");
  run("INSERT INTO k VALUES (1, 'x', '2024-01-01'), (2, 'y', NULL)");
  auto ins = [&](const char* row) { return DbInsertPayload{database_, schema_, "k", json::parse(row)}; };
  auto upd = [&](const char* values) {
    return DbUpdatePayload{database_, schema_, "k", {"id"}, json::parse(values)};
  };
  auto dele = [&](const char* ids) { return DbDeletePayload{database_, schema_, "k", json::parse(ids)}; };

  // The third insert repeats a key: nothing of the batch may remain.
  DbBatchSaveArgs failing{
      id_,
      database_,
      {upd(R"({"id": 1, "v": "u", "d": "2024-05-01"})")},
      {ins(R"({"id": 3, "v": "n"})"), ins(R"({"id": 4, "v": "n"})"), ins(R"({"id": 1, "v": "dup"})")},
      {}};
  auto r = db_batch_save(failing);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("batch insert failed: ")) << r.error().message;
  EXPECT_EQ(count("k"), 2);
  EXPECT_EQ(count("k", "v = 'u'"), 0);
  expect_idle_connection();

  DbBatchSaveArgs missing{id_, database_, {upd(R"({"id": 1, "v": "u"})")}, {}, {dele(R"({"id": 9})")}};
  r = db_batch_save(missing);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("batch delete failed: matched no row")) << r.error().message;
  EXPECT_EQ(count("k", "v = 'u'"), 0);

  // Dates bind as the column's type on every server (PostgreSQL infers it from untyped text).
  DbBatchSaveArgs good{id_,
                       database_,
                       {upd(R"({"id": 1, "v": "u", "d": "2024-05-01"})"), upd(R"({"id": 2})")},
                       {ins(R"({"v": "n", "id": 3, "d": "2024-06-01"})")},
                       {dele(R"({"id": 2})")}};
  r = db_batch_save(good);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, "ok");
  auto rows = page(std::nullopt, "id", 10, "k");
  ASSERT_TRUE(rows) << rows.error().message;
  EXPECT_EQ((*rows)["rows"],
            json::parse(R"([{"id":1,"v":"u","d":"2024-05-01"},{"id":3,"v":"n","d":"2024-06-01"}])"));
  EXPECT_EQ(*db_batch_save(DbBatchSaveArgs{id_, database_, {}, {}, {}}), "ok");
  expect_idle_connection();
}

TEST_P(Edit, FreeQueriesAnswerEveryResultSet) {
  run("CREATE TABLE t (id " + intcol() + " PRIMARY KEY, v VARCHAR(20))");
  auto three = run("INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')");
  EXPECT_EQ(three["rows"], json::parse(R"([{"affected_rows":3}])"));
  EXPECT_EQ(three["columns"], json::array());
  auto with = run("WITH x AS (SELECT id FROM t WHERE id > 1) SELECT id FROM x ORDER BY id");
  EXPECT_EQ(with["rows"], json::parse(R"([{"id":2},{"id":3}])"));
  auto dup = run("SELECT 2 AS b, 1 AS a, 3 AS a");
  EXPECT_EQ(dup["columns"].size(), 3u);
  EXPECT_EQ(dup["rows"], json::parse(R"([{"a":3,"b":2}])"));
  auto empty = run("SELECT id, v FROM t WHERE id < 0");
  EXPECT_EQ(empty["rows"], json::array());
  EXPECT_EQ(empty["columns"][1]["name"], "v");
  EXPECT_TRUE(empty["totalCount"].is_null());
  auto curly = run("SELECT v FROM t WHERE v = \u2018b\u2019");
  EXPECT_EQ(curly["rows"], json::parse(R"([{"v":"b"}])"));
  EXPECT_EQ(curly["executedSql"], "SELECT v FROM t WHERE v = 'b'");

  auto refused = db_execute_query(id_, database_, "  DeLeTe\nFROM t", false);
  EXPECT_EQ(refused.error().message, kDestructiveText);
  EXPECT_EQ(db_execute_query(id_, database_, "SELECT 1; DROP TABLE t", false).error().message,
            kDestructiveText);
  auto bad = db_execute_query(id_, database_, "SELECT * FROM nosuch", false);
  EXPECT_TRUE(bad.error().message.starts_with("query failed: ")) << bad.error().message;
  EXPECT_EQ(db_execute_query("never", "", "SELECT 1", false).error().message, "not connected: never");
  if (kind_ == DbKind::Postgres) {
    auto copy = db_execute_query(id_, database_, "COPY t FROM STDIN", true);
    EXPECT_FALSE(copy);
  }
  if (kind_ == DbKind::MySql) {
    auto infile = db_execute_query(id_, database_, "LOAD DATA LOCAL INFILE '/etc/passwd' INTO TABLE t", true);
    EXPECT_FALSE(infile) << "a server must never read a client file";
  }
  EXPECT_EQ(count("t"), 3) << "the connection is usable after a refused COPY";
  expect_idle_connection();
}

// A free query over a table far past the row cap stops reading at the cap: the program's memory
// barely grows, the answer comes quickly, and the one pooled connection is usable afterwards.
TEST_P(Edit, FreeQueryStopsReadingAtTheRowCap) {
  switch (kind_) {
    case DbKind::Postgres:
      run("CREATE UNLOGGED TABLE big AS SELECT g AS id FROM generate_series(1, 3000000) g");
      break;
    case DbKind::MySql:
      run("CREATE TABLE big ENGINE=MyISAM AS SELECT seq AS id FROM seq_1_to_3000000");
      break;
    case DbKind::Sqlite:
      run("CREATE TABLE big (id INTEGER)");
      run("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3000000) "
          "INSERT INTO big SELECT x FROM c");
      break;
  }
  // Each driver's own cut-off, with a small cap: a result of exactly the cap is whole, one row more
  // stops the read there.
  {
    auto pool = get_pool(id_, database_, 1);
    ASSERT_TRUE(pool);
    auto lease = pool->pool->acquire();
    ASSERT_TRUE(lease);
    auto whole = (*lease)->execute_capped("SELECT id FROM big LIMIT 3", 3);
    ASSERT_TRUE(whole) << whole.error().message;
    EXPECT_FALSE(whole->truncated);
    EXPECT_EQ(whole->rows.size(), 3u);
    auto over = (*lease)->execute_capped("SELECT id FROM big LIMIT 4", 3);
    ASSERT_TRUE(over) << over.error().message;
    EXPECT_TRUE(over->truncated);
    EXPECT_EQ(over->rows.size(), 3u);
  }
  const std::string too_large =
      fmt::format("result too large (more than {} rows); add a LIMIT", kMaxQueryRows);
  const std::string select = "SELECT id, id * 2 AS twice, 'row ' || id AS label FROM big";
  // What the cap's worth of rows costs on this machine now, read into a whole result: the read that
  // stops at the cap drops its rows and takes a seventh to a third of that here, one that read all
  // 3,000,000 rows would take thirty times the stopping read. A fixed bound failed on a loaded
  // machine (2.03 s against 2 s) without any fault.
  std::chrono::steady_clock::duration cap_took{};
  {
    const auto c0 = std::chrono::steady_clock::now();
    auto capped = db_execute_query(id_, database_, fmt::format("{} LIMIT {}", select, kMaxQueryRows), false);
    cap_took = std::chrono::steady_clock::now() - c0;
    ASSERT_TRUE(capped) << capped.error().message;
  }

  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from the current size
  const std::int64_t rss_before = status_kib("VmRSS");
  const auto t0 = std::chrono::steady_clock::now();
  auto all = db_execute_query(id_, database_, select, false);
  const auto took = std::chrono::steady_clock::now() - t0;
  const std::int64_t peak_growth_kib = status_kib("VmHWM") - rss_before;
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().message, too_large);
  const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  EXPECT_LT(took, 2 * cap_took + std::chrono::seconds(1))
      << ms(took) << " ms against " << ms(cap_took) << " ms for the cap's worth of rows";
  ASSERT_GT(rss_before, 0);
  EXPECT_LT(peak_growth_kib, 200 * 1024)
      << "peak resident memory grew by " << peak_growth_kib / 1024 << " MiB";

  if (kind_ == DbKind::Postgres) {
    // The cancel that ends the read fails the open transaction; it is not left that way.
    EXPECT_EQ(db_execute_query(id_, database_, "BEGIN; SELECT * FROM big", false).error().message, too_large);
    expect_idle_connection();
  }
  EXPECT_EQ(count("big"), 3000000) << "the connection is usable afterwards";
  EXPECT_EQ(run("SELECT id FROM big WHERE id = 7")["rows"], json::parse(R"([{"id":7}])"));
  expect_idle_connection();
}

// The "Query Timeout" setting stops a slow free query and a slow page on every driver, with an
// error that names it, leaves the one pooled connection usable, and follows a change of the setting.
TEST_P(Edit, QueryTimeoutStopsSlowQueriesAndPages) {
  auto timeout = [](std::uint64_t ms) {
    set_db_settings_loader([ms]() -> Result<DbClientSettingsValues> {
      return DbClientSettingsValues{1, 100, ms};
    });
  };
  struct Restore {
    std::function<void(std::uint64_t)> set;
    ~Restore() { set(30000); }
  } restore{timeout};
  // Each runs about 20 s unstopped (SQLite's count takes longer still).
  std::string slow, short_sleep;
  switch (kind_) {
    case DbKind::Postgres:
      slow = "SELECT pg_sleep(20)::text AS s";
      short_sleep = "SELECT pg_sleep(1.5)::text AS s";
      break;
    case DbKind::MySql:
      slow = "SELECT SLEEP(20) AS s";
      short_sleep = "SELECT SLEEP(1.5) AS s";
      break;
    case DbKind::Sqlite:
      slow =
          "SELECT (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 400000000) "
          "SELECT count(*) FROM c) AS s";
      short_sleep = "SELECT 1 AS s";
      break;
  }
  run("CREATE TABLE t (id " + intcol() + " PRIMARY KEY)");
  run("INSERT INTO t VALUES (1)");
  run("CREATE VIEW slow AS " + slow);

  timeout(1000);
  const std::string said =
      "stopped after 1000 ms by the query time-out (\"Query Timeout\" in the database settings)";
  const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  for (bool as_page : {false, true}) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = as_page ? page(std::nullopt, std::nullopt, 10, "slow")
                     : db_execute_query(id_, database_, slow, false);
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(r) << (as_page ? "page" : "query") << " ran to its end in " << ms(took) << " ms";
    EXPECT_TRUE(r.error().is(ErrorKind::Cancelled)) << r.error().message;
    EXPECT_TRUE(r.error().message.starts_with("query failed: " + said)) << r.error().message;
    EXPECT_LT(took, std::chrono::seconds(10)) << ms(took) << " ms";
    EXPECT_EQ(count("t"), 1) << "the connection is usable after the time-out";
  }
  if (kind_ != DbKind::Sqlite) {
    EXPECT_FALSE(db_execute_query(id_, database_, short_sleep, false)) << "1.5 s is past a 1 s limit";
  }
  // A longer limit reaches the same pooled connection.
  timeout(30000);
  auto fits = db_execute_query(id_, database_, short_sleep, false);
  EXPECT_TRUE(fits) << fits.error().message;
  expect_idle_connection();
}

TEST_P(Edit, ListingsKeepUserNamesThatLookReserved) {
  if (kind_ == DbKind::Postgres) run("CREATE SCHEMA pgdata");
  run("CREATE TABLE " + std::string(kind_ == DbKind::Postgres ? "pgdata." : "") + "SQLiteData (id " +
      intcol() + ")");
  auto schemas = db_list_schemas(id_, database_);
  ASSERT_TRUE(schemas) << schemas.error().message;
  if (kind_ == DbKind::Postgres) {
    EXPECT_EQ(*schemas, json::parse(R"([{"name":"pgdata"},{"name":"public"}])"));
  } else {
    EXPECT_EQ(*schemas, json::array({json{{"name", kind_ == DbKind::Sqlite ? "public" : database_}}}));
  }
  const std::string schema = kind_ == DbKind::Postgres ? "pgdata" : schema_;
  auto objects = db_list_objects(id_, database_, schema);
  ASSERT_TRUE(objects) << objects.error().message;
  ASSERT_EQ(objects->size(), 1u) << objects->dump();
  EXPECT_EQ((*objects)[0]["name"], kind_ == DbKind::Postgres ? "sqlitedata" : "SQLiteData");
  EXPECT_EQ((*objects)[0]["objectType"], "table");
  EXPECT_EQ((*objects)[0]["schema"], schema);
  EXPECT_EQ(metadata_cache_get(fmt::format("{}::{}::{}::objects", id_, database_, schema)), objects->dump());
}

// --- conversion tables on the real servers -----------------------------------------------------------

struct Expect {
  std::string column, type;
  json value;
};

void expect_conversions(const Result<json>& r, const std::vector<Expect>& want) {
  ASSERT_TRUE(r) << r.error().message;
  const auto& cols = (*r)["columns"];
  ASSERT_EQ(cols.size(), want.size()) << cols.dump();
  ASSERT_EQ((*r)["rows"].size(), 2u);
  const auto& row = (*r)["rows"][0];
  const auto& nulls = (*r)["rows"][1];
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(cols[i]["name"], want[i].column);
    EXPECT_EQ(cols[i]["dataType"], want[i].type) << want[i].column;
    EXPECT_EQ(row[want[i].column], want[i].value) << want[i].column << " (" << want[i].type << ")";
    if (i > 0) {
      EXPECT_TRUE(nulls[want[i].column].is_null()) << want[i].column;
    }
  }
}

class Types : public Edit {};
INSTANTIATE_TEST_SUITE_P(Drivers, Types, ::testing::Values(DbKind::Postgres, DbKind::MySql, DbKind::Sqlite),
                         driver_name);

TEST_P(Types, EveryCommonTypeConverts) {
  std::vector<Expect> want;
  if (kind_ == DbKind::Postgres) {
    run("CREATE TYPE mood AS ENUM ('ok', 'sad')");
    run("CREATE TABLE types (id int4 PRIMARY KEY, b bool, i2 int2, i8 int8, f4 float4, f8 float8, n "
        "numeric(10,2), "
        "t text, vc varchar(10), c char(5), ts timestamp, tz timestamptz, d date, tm time, ttz timetz, u "
        "uuid, "
        "j json, jb jsonb, by bytea, iv interval, arr int4[], e mood, ip inet, m money, tinf timestamp)");
    run("INSERT INTO types VALUES (1, true, 1, 3, 0.1, 0.1, 12.5, 'abc', 'v', 'ab', '2024-05-06 "
        "07:08:09.123', "
        "'2024-05-06 07:08:09+02', '2024-05-06', '07:08:09', '10:00:00+02', "
        "'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11', "
        "'1', '{\"a\": [1, \"x\"]}', '\\x00ff', '1 day 2 hours', '{1,2}', 'sad', '192.168.0.1', 12.5, "
        "'infinity'), "
        "(2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
        "NULL, "
        "NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
    want = {{"id", "INT4", 1},
            {"b", "BOOL", true},
            {"i2", "INT2", 1},
            {"i8", "INT8", 3},
            {"f4", "FLOAT4", 0.10000000149011612},
            {"f8", "FLOAT8", 0.1},
            {"n", "NUMERIC", "12.50"},
            {"t", "TEXT", "abc"},
            {"vc", "VARCHAR", "v"},
            {"c", "CHAR", "ab   "},
            {"ts", "TIMESTAMP", "2024-05-06 07:08:09.123"},
            {"tz", "TIMESTAMPTZ", "2024-05-06 05:08:09+00"},
            {"d", "DATE", "2024-05-06"},
            {"tm", "TIME", "07:08:09"},
            {"ttz", "TIMETZ", "10:00:00+02"},
            {"u", "UUID", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
            {"j", "JSON", 1},
            {"jb", "JSONB", json::parse(R"({"a":[1,"x"]})")},
            {"by", "BYTEA", "AP8="},
            {"iv", "INTERVAL", "1 day 02:00:00"},
            {"arr", "INT4[]", "{1,2}"},
            {"e", "mood", "sad"},
            {"ip", "INET", "192.168.0.1"},
            {"m", "MONEY", "$12.50"},
            {"tinf", "TIMESTAMP", "infinity"}};
  } else if (kind_ == DbKind::MySql) {
    run("CREATE TABLE types (id INT PRIMARY KEY, b TINYINT(1), ti TINYINT, si SMALLINT, mi MEDIUMINT, bi "
        "BIGINT, "
        "ubi BIGINT UNSIGNED, f FLOAT, d DOUBLE, de DECIMAL(10,2), c CHAR(5), vc VARCHAR(20), "
        "vb VARCHAR(20) COLLATE utf8mb4_bin, t TEXT, bl BLOB, vbin VARBINARY(10), dt DATETIME(6), "
        "ts TIMESTAMP(6) NULL, da DATE, tm TIME, y YEAR, bt BIT(3), j JSON, e ENUM('a','b'), s "
        "SET('x','y'), tf TIME(3))");
    run("INSERT INTO types VALUES (1, 1, -5, 300, 70000, -9000000000, 18446744073709551615, 0.1, 0.1, 12.5, "
        "'ab', "
        "'v', 'bin', 'txt', x'00ff', x'00ff', '2024-05-06 07:08:09.123456', '2024-05-06 07:08:09.123456', "
        "'2024-05-06', '07:08:09', 2024, b'101', '{\"a\": [1, \"x\"]}', 'b', 'x,y', '07:08:09.5'), (2, NULL, "
        "NULL, NULL, NULL, "
        "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
        "NULL, NULL, "
        "NULL, NULL, NULL)");
    want = {{"id", "INT", 1},
            {"b", "BOOLEAN", true},
            {"ti", "TINYINT", -5},
            {"si", "SMALLINT", 300},
            {"mi", "MEDIUMINT", 70000},
            {"bi", "BIGINT", -9000000000LL},
            {"ubi", "BIGINT UNSIGNED", 18446744073709551615ULL},
            {"f", "FLOAT", 0.10000000149011612},
            {"d", "DOUBLE", 0.1},
            {"de", "DECIMAL", "12.50"},
            {"c", "CHAR", "ab"},
            {"vc", "VARCHAR", "v"},
            {"vb", "VARCHAR", "bin"},
            {"t", "TEXT", "txt"},
            {"bl", "BLOB", "AP8="},
            {"vbin", "VARBINARY", "AP8="},
            {"dt", "DATETIME", "2024-05-06 07:08:09.123456"},
            {"ts", "TIMESTAMP", "2024-05-06 07:08:09.123456"},
            {"da", "DATE", "2024-05-06"},
            {"tm", "TIME", "07:08:09"},
            {"y", "YEAR", "2024"},
            {"bt", "BIT", "BQ=="},
            {"j", "JSON", json::parse(R"({"a":[1,"x"]})")},
            {"e", "ENUM", "b"},
            {"s", "CHAR", "x,y"},
            {"tf", "TIME", "07:08:09.500"}};
  } else {
    run("CREATE TABLE types (id INTEGER PRIMARY KEY, b BOOLEAN, i INT, r REAL, t TEXT, vc VARCHAR(20), bl "
        "BLOB, "
        "dt DATETIME, d DATE, tm TIME, n NUMERIC, de DECIMAL(10,2), odd INTEGER)");
    run("INSERT INTO types VALUES (1, 1, 42, 2.5, 'abc', 'v', x'00ff', '2024-05-06T07:08:09.123+02:00', "
        "'2024-05-06', '07:08', 12.5, 12, 'abc'), (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
        "NULL, "
        "NULL, NULL)");
    want = {{"id", "INTEGER", 1},        {"b", "BOOLEAN", true},
            {"i", "INTEGER", 42},        {"r", "REAL", 2.5},
            {"t", "TEXT", "abc"},        {"vc", "TEXT", "v"},
            {"bl", "BLOB", "AP8="},      {"dt", "DATETIME", "2024-05-06 07:08:09"},
            {"d", "DATE", "2024-05-06"}, {"tm", "TIME", "07:08:00"},
            {"n", "NULL", 12.5},         {"de", "NULL", 12},
            {"odd", "INTEGER", "abc"}};
  }
  auto shown = page(std::nullopt, "id", 10, "types");
  expect_conversions(shown, want);
  // The same through a free query.
  expect_conversions(db_execute_query(id_, database_, "SELECT * FROM types ORDER BY id", false), want);

  // Exported and imported again (the page sends the values as it read them), the times come back
  // equal to the first row's, fractions and offsets included.
  if (kind_ == DbKind::Sqlite || !shown) return;
  const std::vector<std::string> times = kind_ == DbKind::Postgres
                                             ? std::vector<std::string>{"ts", "tz", "tm", "ttz"}
                                             : std::vector<std::string>{"dt", "ts", "tm", "tf"};
  json row = {{"id", 3}};
  std::string same = "a.id = 1";
  for (const auto& c : times) {
    row[c] = (*shown)["rows"][0][c];
    same += fmt::format(" AND a.{0} = b.{0}", c);
  }
  auto imported = db_batch_save(
      DbBatchSaveArgs{id_, database_, {}, {DbInsertPayload{database_, schema_, "types", row}}, {}});
  ASSERT_TRUE(imported) << imported.error().message;
  auto equal = run("SELECT COUNT(*) AS n FROM types a JOIN types b ON b.id = 3 WHERE " + same);
  EXPECT_EQ(equal["rows"][0]["n"], 1) << row.dump();
}

TEST(PgTypeNames, BuiltInTableMatchesTheCatalogue) {
  auto p = db_peer_vars("PG", "start-postgres.sh");
  ASSERT_TRUE(p);
  ConnectionInput c;
  c.driver = "postgres";
  c.host = p->host;
  c.port = p->port;
  c.user = p->user;
  c.password = p->password;
  c.database = "postgres";
  auto t = driver_target(c);
  ASSERT_TRUE(t);
  auto pool = Pool::create(t->kind, t->connect, PoolSettings{});
  ASSERT_TRUE(pool);
  auto rs = (*pool)->execute("SELECT oid, typname FROM pg_type WHERE oid < 10000");
  ASSERT_TRUE(rs) << rs.error().message;
  int checked = 0;
  for (const auto& row : rs->rows) {
    auto oid = static_cast<std::uint32_t>(std::stoul(row[0].data));
    auto ours = postgres_builtin_type_name(oid);
    if (!ours) continue;
    std::string name = row[1].data;
    std::string suffix;
    if (name.starts_with("_")) {
      name.erase(0, 1);
      suffix = "[]";
    }
    std::string want = name == "bpchar" ? "CHAR" : name == "char" ? "\"CHAR\"" : "";
    if (want.empty()) {
      for (char ch : name) want += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    EXPECT_EQ(*ours, want + suffix) << "OID " << oid;
    ++checked;
  }
  EXPECT_GE(checked, 90);
}

}  // namespace
}  // namespace zorvyn::db
