// MySQL (MariaDB) through the whole database client, against tests/peers/start-mariadb.sh's server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "db/columns.h"
#include "db/commands.h"
#include "db/metadata_cache.h"
#include "db/pool.h"
#include "db/registry.h"
#include "db_peer.h"

namespace zorvyn::db {
namespace {

using MyPeer = DbPeerVars;
// Reads the MYSQL set of peer variables. When one is unset the helper has already recorded a test
// failure, so a caller only has to stop on nullopt.
std::optional<MyPeer> peer() { return db_peer_vars("MYSQL", "start-mariadb.sh"); }

// Gives each test an empty database of its own, created and dropped through admin_. The tests then
// reach it in two ways: some build a Pool directly from driver_target, others register a
// connection id with db_connect and go through the client's commands.
class MyDb : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = peer();
    // A fatal failure here makes GoogleTest skip the test body but still run TearDown, which is
    // why TearDown has to cope with a null admin_.
    ASSERT_TRUE(p);
    peer_ = *p;
    // LongCellsAreReadWhole, for example, gets zt_LongCellsAreReadWhole. MySQL limits database
    // names to 64 characters, which leaves 61 for the test name.
    db_ = std::string("zt_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    auto t = driver_target(input("admin"));
    auto pool = Pool::create(t->kind, t->connect, PoolSettings{});
    ASSERT_TRUE(pool) << pool.error().message;
    admin_ = *pool;
    // A run that was killed before TearDown leaves its database behind, and the CREATE below would
    // then fail.
    ASSERT_TRUE(admin_->execute("DROP DATABASE IF EXISTS " + quote_ident_mysql(db_)));
    ASSERT_TRUE(admin_->execute("CREATE DATABASE " + quote_ident_mysql(db_)));
  }
  void TearDown() override {
    // The result is dropped on purpose, so a failed cleanup does not change the test's outcome.
    if (admin_) (void)admin_->execute("DROP DATABASE IF EXISTS " + quote_ident_mysql(db_));
  }
  ConnectionInput input(const std::string& id, std::optional<std::string> database = std::nullopt) {
    return peer_.input(id, "my", "mysql", std::move(database));
  }
  MyPeer peer_;
  std::string db_;
  // Connects with no database selected, so it does not depend on db_, which it creates and drops.
  std::shared_ptr<Pool> admin_;
};

TEST_F(MyDb, TestConnectionAndItsRefusals) {
  EXPECT_EQ(*db_test_connection(input("t"), nullptr), "ok");
  // "localhost" goes over TCP to the given port (the default Unix socket has no server here).
  auto local = input("t");
  local.host = "localhost";
  auto via_tcp = db_test_connection(local, nullptr);
  EXPECT_TRUE(via_tcp) << via_tcp.error().message;

  auto wrong = input("t");
  wrong.password = "not-the-password";
  auto nodb = input("t", "no_such_database");
  auto refused = input("t");
  refused.port = 1;
  auto tls = input("t");
  tls.ssl = "require";
  auto verify = input("t");
  verify.ssl = "verify-ca";
  struct Case {
    const char* what;
    ConnectionInput in;
    const char* inside;
  };
  // Each case changes one thing in an otherwise working input, so the expected text can be tied to
  // that change.
  for (const auto& c : std::vector<Case>{
           {"wrong password", wrong, "Access denied for user"},
           {"missing database", nodb, "Unknown database 'no_such_database'"},
           {"unreachable", refused, "Can't connect to server on '127.0.0.1'"},
           {"TLS required from a server without it", tls,
            "TLS is required, but the server does not support it"},
           {"TLS verification from a server without it", verify, "SSL"},
       }) {
    auto r = db_test_connection(c.in, nullptr);
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.error().message.starts_with("Connection failed: ")) << c.what;
    EXPECT_NE(r.error().message.find(c.inside), std::string::npos) << c.what << ": " << r.error().message;
    // Neither the mistyped password nor the peer's real one may show up in an error. The second
    // check needs a peer with a non-empty password, because find returns 0, not npos, for an empty
    // string.
    EXPECT_EQ(r.error().message.find("not-the-password"), std::string::npos);
    EXPECT_EQ(r.error().message.find(peer_.password), std::string::npos);
  }
  // This server has no TLS, so "require" failed above while these words must connect. "Require" is
  // among them because the mode is matched by exact case, and the capitalised word does not demand
  // TLS.
  for (const char* word : {"prefer", "allow", "Require", "disable"}) {
    auto in = input("t");
    in.ssl = word;
    EXPECT_TRUE(db_test_connection(in, nullptr)) << word;
  }
}

TEST_F(MyDb, SessionSettingsAndNoLocalFiles) {
  auto t = driver_target(input("s", db_));
  auto pool = Pool::create(t->kind, t->connect, PoolSettings{});
  ASSERT_TRUE(pool);
  auto rs = (*pool)->execute(
      "SELECT @@session.time_zone, @@session.sql_mode, @@character_set_client, "
      "@@collation_connection");
  ASSERT_TRUE(rs) << rs.error().message;
  EXPECT_EQ(rs->rows[0][0].data, "+00:00");
  // sql_mode is a comma-separated list, so the test searches it instead of comparing the whole.
  // PIPES_AS_CONCAT makes || join strings, and it has to be added without replacing the modes
  // already set.
  EXPECT_NE(rs->rows[0][1].data.find("PIPES_AS_CONCAT"), std::string::npos);
  EXPECT_NE(rs->rows[0][1].data.find("STRICT_TRANS_TABLES"), std::string::npos) << "the server's modes stay";
  EXPECT_EQ(rs->rows[0][2].data, "utf8mb4");
  EXPECT_EQ(rs->rows[0][3].data, "utf8mb4_unicode_ci");
  // The table must exist first, or the load below could fail merely for lack of a target.
  ASSERT_TRUE((*pool)->execute("CREATE TABLE f (line TEXT)"));
  auto infile = (*pool)->execute("LOAD DATA LOCAL INFILE '/etc/hostname' INTO TABLE f");
  EXPECT_FALSE(infile) << "a server must not be able to read local files";
}

TEST_F(MyDb, ListDatabasesLeavesOutSystemSchemasByExactName) {
  // Differs from the system schema mysql only in case, so a case-insensitive filter would wrongly
  // hide it. TearDown drops db_ alone, so this database outlives the test and IF NOT EXISTS lets
  // the next run pass.
  ASSERT_TRUE(admin_->execute("CREATE DATABASE IF NOT EXISTS `MySQL`"));
  const std::string id = "list-" + db_;
  ASSERT_TRUE(db_connect(input(id), nullptr));
  auto dbs = db_list_databases(id, std::nullopt);
  ASSERT_TRUE(dbs) << dbs.error().message;
  std::vector<std::string> names;
  for (const auto& d : *dbs) names.push_back(d["name"]);
  for (const char* hidden : {"information_schema", "performance_schema", "mysql", "sys"}) {
    EXPECT_EQ(std::find(names.begin(), names.end(), hidden), names.end()) << hidden;
  }
  EXPECT_NE(std::find(names.begin(), names.end(), "MySQL"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), db_), names.end());
  db_disconnect(id);
  EXPECT_EQ(registered_pool_count(id), 0u);
}

TEST_F(MyDb, ColumnsInsertTypedRowsAndCacheInvalidation) {
  const std::string id = "ins-" + db_;
  auto meta = db_connect(input(id, db_), nullptr);
  ASSERT_TRUE(meta) << meta.error().message;
  auto pool = get_pool(id, db_, 5);
  ASSERT_TRUE(pool);
  ASSERT_TRUE(pool->pool->execute("CREATE TABLE parent (id INT PRIMARY KEY)"));
  // The doubled backtick is SQL escaping for the name we`ird. The client calls below take the
  // plain name, so they must do the quoting themselves.
  ASSERT_TRUE(pool->pool->execute(
      "CREATE TABLE `we``ird` (id BIGINT UNSIGNED NOT NULL, n DECIMAL(30,0), f DOUBLE, b BOOLEAN, "
      "s VARCHAR(40) DEFAULT 'abc', d DATE, dt DATETIME, tm TIME, j JSON, bin BLOB, e ENUM('ok','sad'), "
      "u CHAR(36), p INT, PRIMARY KEY (id), FOREIGN KEY (p) REFERENCES parent(id))"));
  ASSERT_TRUE(pool->pool->execute("INSERT INTO parent VALUES (7)"));

  auto cols = db_get_table_columns(id, db_, db_, "we`ird");
  ASSERT_TRUE(cols) << cols.error().message;
  ASSERT_EQ(cols->size(), 13u);
  EXPECT_EQ((*cols)[0].dump(),
            R"({"name":"id","dataType":"bigint","nullable":false,"isPrimaryKey":true,"ordinal":1,)"
            R"("hasDefault":false,"defaultValue":null,"fkTable":null,"fkColumn":null,"fkSchema":null})");
  // The default is reported as an SQL expression, quotes included, not as the bare value abc.
  EXPECT_EQ((*cols)[4]["defaultValue"], "'abc'");
  EXPECT_EQ((*cols)[12]["fkTable"], "parent");
  EXPECT_EQ((*cols)[12]["fkColumn"], "id");
  EXPECT_EQ((*cols)[12]["fkSchema"], db_);

  // The id is 2^64-1, too large for a signed 64-bit integer, and n has more digits than a double
  // can keep, so both show that numbers are not converted on the way. The text in s would end the
  // statement early if it were pasted into the SQL.
  DbInsertPayload p{db_, db_, "we`ird", nlohmann::json::parse(R"({
    "id": 18446744073709551615, "n": 12345678901234567890, "f": -2.5, "b": true,
    "s": "x'); DROP TABLE parent; --", "d": "2024-01-02", "dt": "2024-01-02 03:04:05",
    "tm": "23:59:58", "j": {"k": [1, "two"]}, "bin": "raw bytes", "e": "sad",
    "u": "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", "p": 7})")};
  auto ok = db_insert_row(id, p);
  ASSERT_TRUE(ok) << ok.error().message;
  auto rs = pool->pool->execute("SELECT id, n, f, b, s, d, dt, tm, j, bin, e, u, p FROM `we``ird`");
  ASSERT_TRUE(rs);
  std::vector<std::string> got;
  for (const auto& c : rs->rows.at(0)) got.push_back(c.data);
  // BOOLEAN is a TINYINT in MySQL, so true reads back as 1. The JSON comes back without the spaces
  // it had in the payload.
  EXPECT_EQ(got, (std::vector<std::string>{"18446744073709551615", "12345678901234567890", "-2.5", "1",
                                           "x'); DROP TABLE parent; --", "2024-01-02", "2024-01-02 03:04:05",
                                           "23:59:58", R"({"k":[1,"two"]})", "raw bytes", "sad",
                                           "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", "7"}));
  EXPECT_EQ(rs->rows[0][9].kind, CellKind::Blob);
  // The same statement with parameters reads the same text through the prepared path.
  const Param key[] = {std::string("sad")};
  auto prepared = pool->pool->execute("SELECT id, dt, tm, bin FROM `we``ird` WHERE e = ?", key);
  ASSERT_TRUE(prepared) << prepared.error().message;
  EXPECT_EQ(prepared->rows.at(0)[0].data, "18446744073709551615");
  EXPECT_EQ(prepared->rows.at(0)[1].data, "2024-01-02 03:04:05");
  EXPECT_EQ(prepared->rows.at(0)[3].data, "raw bytes");

  // The cached column list goes stale until a change to the table clears it.
  EXPECT_FALSE(metadata_cache_get(columns_cache_key(id, db_, db_, "we`ird"))) << "the insert cleared it";
  // Fills the cache with 13 columns. The ALTER goes straight to the pool, which does not clear it,
  // so the next read still gives 13; the insert through db_insert_row clears it and the read after
  // that gives 14.
  ASSERT_TRUE(db_get_table_columns(id, db_, db_, "we`ird"));
  ASSERT_TRUE(pool->pool->execute("ALTER TABLE `we``ird` ADD COLUMN later INT"));
  EXPECT_EQ(db_get_table_columns(id, db_, db_, "we`ird")->size(), 13u);
  // A null p passes the foreign key, and the omitted columns are all nullable or have a default.
  DbInsertPayload second{db_, db_, "we`ird", nlohmann::json::parse(R"({"id": 1, "p": null})")};
  ASSERT_TRUE(db_insert_row(id, second));
  EXPECT_EQ(db_get_table_columns(id, db_, db_, "we`ird")->size(), 14u);

  // parent holds only row 7, so 99 breaks the foreign key.
  DbInsertPayload fk{db_, db_, "we`ird", nlohmann::json::parse(R"({"id": 2, "p": 99})")};
  auto refused = db_insert_row(id, fk);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("insert failed: Cannot add or update a child row"))
      << refused.error().message;
  // The test's own reference has to go first, or the weak pointer could not expire. After the
  // disconnect, expiry proves that nothing else still holds the pool.
  std::weak_ptr<Pool> weak = pool->pool;
  pool->pool.reset();
  db_disconnect(id);
  EXPECT_TRUE(weak.expired());
}

TEST_F(MyDb, LongCellsAreReadWhole) {
  auto t = driver_target(input("long", db_));
  auto pool = Pool::create(t->kind, t->connect, PoolSettings{});
  ASSERT_TRUE(pool);
  // 100000 repeats of two characters make 200000 bytes, so the last pair starts at 199998. If the
  // cell were cut shorter than that, substr would throw and the test would still fail.
  const Param n[] = {std::int64_t{100000}};
  auto rs = (*pool)->execute("SELECT REPEAT('ab', ?)", n);
  ASSERT_TRUE(rs) << rs.error().message;
  EXPECT_EQ(rs->rows.at(0)[0].data.size(), 200000u);
  EXPECT_EQ(rs->rows.at(0)[0].data.substr(199998), "ab");
}

}  // namespace
}  // namespace zorvyn::db
