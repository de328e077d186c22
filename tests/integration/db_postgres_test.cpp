// PostgreSQL through the whole database client, against the server of tests/peers/start-postgres.sh.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "db/columns.h"
#include "db/commands.h"
#include "db/metadata_cache.h"
#include "db/pool.h"
#include "db/registry.h"
#include "db_peer.h"

namespace zorvyn::db {
namespace {

using PgPeer = DbPeerVars;
// Yields the settings of the PostgreSQL test server, or an empty optional, which SetUp turns into
// a failure instead of a skip.
std::optional<PgPeer> peer() { return db_peer_vars("PG", "start-postgres.sh"); }

// Asks GoogleTest for the running test, so it works in SetUp, the body and TearDown; outside a
// test current_test_info() is null.
std::string test_name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

// Gives each test an empty database of its own. A pool on the "postgres" database creates and
// drops it, because PostgreSQL refuses to drop the database a session is connected to. Test bodies
// open further pools on db_ through make_pool() or the command functions.
class PgDb : public ::testing::Test {
 protected:
  // A failed ASSERT here skips the test body but not TearDown. The password variables are cleared
  // so that a password from the caller's environment cannot let a connection through that a test
  // expects to be refused.
  void SetUp() override {
    auto p = peer();
    ASSERT_TRUE(p);
    peer_ = *p;
    ::unsetenv("PGPASSWORD");
    ::unsetenv("PGPASSFILE");
    // Each test works in its own database, so tests may run side by side.
    db_ = "zt_" + test_name();
    // TestConnectionAndItsRefusals becomes zt_testconnectionanditsrefusals. The cast is needed
    // because tolower() on a negative char is undefined. PostgreSQL cuts names at 63 bytes by
    // default; the longest test name here gives 56, so a much longer one would no longer match db_
    // in the database listing.
    for (auto& ch : db_) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    admin_ = std::move(*make_pool(input("admin-" + db_, "postgres")));
    // Clears what an aborted run left behind. FORCE ends sessions still open on that database,
    // which would otherwise block the drop. The create is a separate call because CREATE DATABASE
    // cannot run in a transaction block, and statements sent together form one.
    ASSERT_TRUE(admin_->execute("DROP DATABASE IF EXISTS " + quote_ident(db_) + " WITH (FORCE)"));
    ASSERT_TRUE(admin_->execute("CREATE DATABASE " + quote_ident(db_)));
  }
  void TearDown() override {
    // admin_ is null when SetUp failed early. FORCE matters here too: an assertion that ends a
    // test before its db_disconnect leaves a registered pool connected.
    if (admin_) (void)admin_->execute("DROP DATABASE IF EXISTS " + quote_ident(db_) + " WITH (FORCE)");
  }

  ConnectionInput input(const std::string& id, std::optional<std::string> database = std::nullopt) {
    return peer_.input(id, "pg", "postgres", std::move(database));
  }
  // Builds a pool outside the registry, so it lives as long as the test holds the pointer and does
  // not count in registered_pool_count(). An input that driver_target() refuses comes back as that
  // error.
  Result<std::shared_ptr<Pool>> make_pool(const ConnectionInput& in) {
    auto t = driver_target(in);
    if (!t) return std::unexpected(t.error());
    return Pool::create(t->kind, t->connect, PoolSettings{});
  }
  // The server no longer lists the backend (it may take a moment to go after it was told to).
  bool backend_gone(const std::string& backend) {
    // Polls for at most 500 x 20 ms, about 10 seconds plus query time. The query runs on the admin
    // pool's own backend, so it does not disturb the one it looks for; a failed query counts as
    // "not gone".
    for (int i = 0; i < 500; ++i) {
      auto left = admin_->execute("SELECT count(*) FROM pg_stat_activity WHERE pid = " + backend);
      if (!left) return false;
      if (left->rows[0][0].data == "0") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  PgPeer peer_;
  std::string db_;
  // Null until SetUp has made it; TearDown relies on that.
  std::shared_ptr<Pool> admin_;
};

TEST_F(PgDb, TestConnectionAndItsRefusals) {
  EXPECT_EQ(*db_test_connection(input("t"), nullptr), "ok");

  struct Case {
    const char* what;
    ConnectionInput in;
    const char* expect_inside;
  };
  // Each input differs from the working one in a single field, so that field alone explains the
  // refusal. The cases copy the inputs, so the fields must be changed before the vector is built.
  auto wrong = input("t");
  wrong.password = "not-the-password";
  auto nodb = input("t", "no_such_database");
  auto refused = input("t");
  refused.port = 1;
  auto unverified = input("t");
  unverified.ssl = "verify-full";
  std::vector<Case> cases = {
      {"wrong password", wrong, "password authentication failed"},
      {"missing database", nodb, "database \"no_such_database\" does not exist"},
      {"unreachable", refused, "Connection refused"},
      // A self-signed server certificate is not trusted by the system bundle.
      {"verify-full", unverified, "certificate verify failed"},
  };
  for (const auto& c : cases) {
    auto r = db_test_connection(c.in, nullptr);
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.error().message.starts_with("Connection failed: ")) << c.what << ": " << r.error().message;
    EXPECT_NE(r.error().message.find(c.expect_inside), std::string::npos)
        << c.what << ": " << r.error().message;
    // Both passwords are looked for in each message: the wrong one belongs to the first case, the
    // real one to the other three.
    EXPECT_EQ(r.error().message.find(peer_.password), std::string::npos) << "a credential leaked";
    EXPECT_EQ(r.error().message.find("not-the-password"), std::string::npos) << "a credential leaked";
  }
  // Case and a leading blank in the mode make no difference, and "disable" has to connect as well,
  // so the test server must also accept plain connections.
  for (const char* word : {"require", "Require", " require", "allow", "disable"}) {
    auto in = input("t");
    in.ssl = word;
    auto r = db_test_connection(in, nullptr);
    EXPECT_TRUE(r) << word << ": " << r.error().message;
  }
}

TEST_F(PgDb, SessionSettingsAndApplicationName) {
  ::setenv("PGAPPNAME", "someone-else", 1);
  // The application name is sent when a connection starts, and Pool::create opens the first one at
  // once. The variable therefore needs to be set just for this call, and the query below shows
  // that the client's own name wins.
  auto pool = make_pool(input("s", db_));
  ::unsetenv("PGAPPNAME");
  ASSERT_TRUE(pool) << pool.error().message;
  // Filtering on pg_backend_pid() picks the row of the very connection that runs the query, so the
  // ssl column describes this session and not another test's.
  auto rs = (*pool)->execute(
      "SELECT current_setting('application_name'), current_setting('DateStyle'), "
      "current_setting('TimeZone'), current_setting('client_encoding'), ssl FROM pg_stat_ssl "
      "WHERE pid = pg_backend_pid()");
  ASSERT_TRUE(rs) << rs.error().message;
  EXPECT_EQ(rs->rows[0][0].data, "zorvyn-db-client");
  // DateStyle holds two settings: ISO for output and MDY for reading ambiguous dates.
  EXPECT_EQ(rs->rows[0][1].data, "ISO, MDY");
  EXPECT_EQ(rs->rows[0][2].data, "UTC");
  EXPECT_EQ(rs->rows[0][3].data, "UTF8");
  EXPECT_EQ(rs->rows[0][4].data, "t") << "prefer takes TLS when the server offers it";
}

TEST_F(PgDb, PasswordFileEntryIsUsedOnlyForTheServerItNames) {
  auto file = std::filesystem::temp_directory_path() / ("zorvyn-pgpass-" + std::to_string(::getpid()));
  // Opening the stream truncates the file, so it holds one entry at a time, and the temporary
  // stream is closed by the end of its statement. The mode is narrowed to the owner because
  // PostgreSQL clients ignore a password file that group or others can read.
  auto write = [&](const std::string& line) {
    std::ofstream(file) << line << "\n";
    std::filesystem::permissions(file,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  };
  ::setenv("PGPASSFILE", file.c_str(), 1);
  auto no_password = input("p");
  // An absent password, as opposed to the empty one tried further down.
  no_password.password.reset();
  // The fields are host:port:database:user:password, and * matches anything. This entry names the
  // exact server and user, so the connection succeeds with no other source of a password.
  write("127.0.0.1:" + std::to_string(peer_.port) + ":*:" + peer_.user + ":" + peer_.password);
  EXPECT_TRUE(db_test_connection(no_password, nullptr));
  // Entries for another port, or for "localhost", never reach 127.0.0.1 on this port.
  write("127.0.0.1:" + std::to_string(peer_.port + 1) + ":*:*:" + peer_.password);
  EXPECT_FALSE(db_test_connection(no_password, nullptr));
  write("localhost:*:*:*:" + peer_.password);
  EXPECT_FALSE(db_test_connection(no_password, nullptr));
  ::unsetenv("PGPASSFILE");
  std::filesystem::remove(file);
  // An empty password leaves PGPASSWORD in effect; a given one wins over it.
  ::setenv("PGPASSWORD", peer_.password.c_str(), 1);
  no_password.password = "";
  EXPECT_TRUE(db_test_connection(no_password, nullptr));
  no_password.password = "wrong";
  EXPECT_FALSE(db_test_connection(no_password, nullptr));
  ::unsetenv("PGPASSWORD");
}

TEST_F(PgDb, ConnectListDatabasesAndDisconnectFreesThePool) {
  // The registry is shared by the whole process, so the id carries the database name to stay
  // unique per test.
  const std::string id = "conn-" + db_;
  auto meta = db_connect(input(id, db_), nullptr);
  ASSERT_TRUE(meta) << meta.error().message;
  EXPECT_EQ((*meta)["database"], db_);
  EXPECT_EQ(meta->dump().find(peer_.password), std::string::npos);

  auto dbs = db_list_databases(id, std::nullopt);
  ASSERT_TRUE(dbs) << dbs.error().message;
  std::vector<std::string> names;
  for (const auto& d : *dbs) names.push_back(d["name"]);
  // std::string compares bytes, so the listing has to be in plain byte order and not in a locale's
  // order.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_NE(std::find(names.begin(), names.end(), db_), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "template0"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "template1"), names.end());
  EXPECT_EQ(registered_pool_count(id), 2u) << "the listing uses the pool of the empty database";

  auto pool = get_pool(id, db_, 5);
  ASSERT_TRUE(pool);
  auto pid = pool->pool->execute("SELECT pg_backend_pid()");
  ASSERT_TRUE(pid);
  // The backend's pid has to be read while the pool is still there; afterwards it is the sole
  // means of finding that session from the admin pool.
  const std::string backend = pid->rows[0][0].data;
  // A weak pointer watches the pool without keeping it. The test's own reference must go before
  // db_disconnect, or expired() would be false however well the registry let go.
  std::weak_ptr<Pool> weak = pool->pool;
  pool->pool.reset();
  db_disconnect(id);
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(db_list_databases(id, std::nullopt).error().message, "not connected: " + id);
  EXPECT_TRUE(backend_gone(backend)) << "the server still has the pool's connection";
}

TEST_F(PgDb, ColumnsWithKeysForeignKeysDefaultsAcrossSchemas) {
  auto pool = make_pool(input("cols", db_));
  ASSERT_TRUE(pool);
  // Two schemas with same-named constraints pointing at different tables.
  ASSERT_TRUE((*pool)->execute(R"(
    CREATE SCHEMA s1; CREATE SCHEMA s2;
    CREATE TABLE s1.parent (id int PRIMARY KEY);
    CREATE TABLE s2.other (code int, id int PRIMARY KEY);
    CREATE TABLE s1.child (a int, b text DEFAULT 'x', p int, CONSTRAINT pk PRIMARY KEY (a, b),
      CONSTRAINT fk FOREIGN KEY (p) REFERENCES s1.parent(id));
    CREATE TABLE s2.child (a int, b text, p int NOT NULL, CONSTRAINT pk PRIMARY KEY (a),
      CONSTRAINT fk FOREIGN KEY (p) REFERENCES s2.other(id));
    CREATE TABLE public."we""ird" (id serial PRIMARY KEY);)"));
  // The tables were made through a pool the registry does not know; the column calls below go
  // through this registered connection to the same database.
  const std::string id = "cols-" + db_;
  ASSERT_TRUE(db_connect(input(id, db_), nullptr));
  for (int round = 0; round < 2; ++round) {  // the second round is served from the cache
    auto c1 = db_get_table_columns(id, db_, "s1", "child");
    auto c2 = db_get_table_columns(id, db_, "s2", "child");
    ASSERT_TRUE(c1 && c2) << (c1 ? c2.error().message : c1.error().message);
    // Ordinals start at 1 here, while SQLite's start at 0. Column a was declared without NOT NULL,
    // yet it is not nullable because it belongs to the primary key.
    EXPECT_EQ((*c1)[0].dump(),
              R"({"name":"a","dataType":"integer","nullable":false,"isPrimaryKey":true,"ordinal":1,)"
              R"("hasDefault":false,"defaultValue":null,"fkTable":null,"fkColumn":null,"fkSchema":null})");
    EXPECT_EQ((*c1)[1]["isPrimaryKey"], true);
    // The server returns the default as an expression with its cast, not as the bare value x.
    EXPECT_EQ((*c1)[1]["defaultValue"], "'x'::text");
    EXPECT_EQ((*c1)[2]["fkSchema"], "s1");
    EXPECT_EQ((*c1)[2]["fkTable"], "parent");
    EXPECT_EQ((*c1)[2]["fkColumn"], "id");
    // Column b is in the key of s1.child but not of s2.child, although both constraints are named
    // pk. Matching them by name without the schema would report true here.
    EXPECT_EQ((*c2)[1]["isPrimaryKey"], false);
    EXPECT_EQ((*c2)[2]["fkSchema"], "s2");
    EXPECT_EQ((*c2)[2]["fkTable"], "other");
    EXPECT_EQ((*c2)[2]["nullable"], false);
  }
  // The name is passed raw, with one quote; doubling it is a matter of SQL text only. The default
  // comes from serial, which stands for nextval() on a sequence.
  auto weird = db_get_table_columns(id, db_, "public", "we\"ird");
  ASSERT_TRUE(weird);
  EXPECT_EQ((*weird)[0]["hasDefault"], true);
  EXPECT_EQ(db_get_table_columns(id, db_, "public", "missing")->size(), 0u);
  db_disconnect(id);
}

TEST_F(PgDb, InsertRowsOfEveryCommonType) {
  auto pool = make_pool(input("ins", db_));
  ASSERT_TRUE(pool);
  ASSERT_TRUE((*pool)->execute(R"(
    CREATE TYPE mood AS ENUM ('ok', 'sad');
    CREATE TABLE public.t (id bigint, i int, n numeric, f double precision, b boolean, s text,
      d date, ts timestamp, tz timestamptz, tm time, u uuid, j jsonb, js json, by bytea, m mood,
      ip inet, arr int[]);)"));
  const std::string id = "ins-" + db_;
  ASSERT_TRUE(db_connect(input(id, db_), nullptr));
  // The values sit at the edges of their types. id is the largest bigint; n is 2^64 - 1, too big
  // for a signed 64-bit integer but exact in numeric; s would end a string literal if it were
  // pasted into the SQL. The doubled backslash in "by" is JSON escaping for \x00ff, PostgreSQL's
  // hex form of two bytes.
  DbInsertPayload p{db_, "public", "t", nlohmann::json::parse(R"({
    "id": 9223372036854775807, "i": -5, "n": 18446744073709551615, "f": 1.25, "b": true,
    "s": "it's; DROP TABLE t; --", "d": "2024-01-02", "ts": "2024-01-02 03:04:05",
    "tz": "2024-01-02 03:04:05", "tm": "23:59:58", "u": "{A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11}",
    "j": {"k": [1, "two"]}, "js": [1, 2], "by": "\\x00ff", "m": "sad", "ip": "10.0.0.1",
    "arr": "{1,2}"})")};
  auto ok = db_insert_row(id, p);
  ASSERT_TRUE(ok) << ok.error().message;
  auto rs =
      (*pool)->execute("SELECT id, i, n, f, b, s, d, ts, tz, tm, u, j, js, by, m, ip, arr FROM public.t");
  ASSERT_TRUE(rs);
  ASSERT_EQ(rs->rows.size(), 1u);
  std::vector<std::string> got;
  for (const auto& c : rs->rows[0]) got.push_back(c.data);
  // Several values return in the server's form: the uuid loses its braces and capitals, and tz
  // gains +00 because a time without a zone is read in the session's zone, UTC.
  EXPECT_EQ(got, (std::vector<std::string>{"9223372036854775807", "-5", "18446744073709551615", "1.25", "t",
                                           "it's; DROP TABLE t; --", "2024-01-02", "2024-01-02 03:04:05",
                                           "2024-01-02 03:04:05+00", "23:59:58",
                                           "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", R"({"k": [1, "two"]})",
                                           "[1, 2]", "\\x00ff", "sad", "10.0.0.1", "{1,2}"}));

  // A timestamp with "T" does not meet the format and goes as text; the server still reads it.
  DbInsertPayload t{db_, "public", "t",
                    nlohmann::json::parse(R"({"ts": "2024-01-02T03:04:05", "id": null})")};
  EXPECT_TRUE(db_insert_row(id, t));
  DbInsertPayload bad{db_, "public", "t", nlohmann::json::parse(R"({"nope": 1})")};
  auto refused = db_insert_row(id, bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "insert failed: column \"nope\" of relation \"t\" does not exist");
  // The number that fitted the numeric column above is beyond bigint's maximum of
  // 9223372036854775807, so it must be refused and not wrapped to a negative value.
  DbInsertPayload overflow{db_, "public", "t", nlohmann::json::parse(R"({"id": 18446744073709551615})")};
  auto over = db_insert_row(id, overflow);
  ASSERT_FALSE(over);
  EXPECT_NE(over.error().message.find("out of range"), std::string::npos) << over.error().message;
  db_disconnect(id);
}

TEST_F(PgDb, PoolReplacesAKilledConnectionAndRetriesTooManyClients) {
  auto pool = make_pool(input("kill", db_));
  ASSERT_TRUE(pool);
  auto pid = (*pool)->execute("SELECT pg_backend_pid()");
  ASSERT_TRUE(pid);
  ASSERT_TRUE(admin_->execute("SELECT pg_terminate_backend(" + pid->rows[0][0].data + ")"));
  // Termination is asynchronous. Waiting here makes sure the pool really holds a dead connection
  // when the next query asks for one.
  ASSERT_TRUE(backend_gone(pid->rows[0][0].data));
  auto after = (*pool)->execute("SELECT pg_backend_pid()");
  ASSERT_TRUE(after) << after.error().message;
  // A new pid shows that the query ran on a fresh connection, with no error reaching the caller.
  EXPECT_NE(after->rows[0][0].data, pid->rows[0][0].data);

  // A role limited to one connection: the pool waits for the limit to free instead of failing.
  const std::string role = "zt1_" + db_;
  // Roles belong to the whole server, so dropping the test's database does not remove them; one
  // left by an aborted run would make CREATE ROLE fail.
  ASSERT_TRUE(admin_->execute("DROP ROLE IF EXISTS " + quote_ident(role)));
  ASSERT_TRUE(
      admin_->execute("CREATE ROLE " + quote_ident(role) + " LOGIN CONNECTION LIMIT 1 PASSWORD 'pw1'"));
  auto limited = input("limited", db_);
  limited.user = role;
  limited.password = "pw1";
  // Creating the pool opens a connection, which takes the role's single slot until the pool is
  // released.
  auto first = make_pool(limited);
  ASSERT_TRUE(first) << first.error().message;
  // Unlike Pool::create below, the connection test reports the full server as a failure.
  auto second = db_test_connection(limited, nullptr);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().message.find("too many connections"), std::string::npos) << second.error().message;
  EXPECT_EQ(second.error().message.find("53300"), std::string::npos) << "the code is for us, not the text";
  // Frees the slot 300 ms later, while make_pool below is still trying. The thread uses first by
  // reference, so it must be joined before first goes out of scope.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    first->reset();
  });
  auto waited = make_pool(limited);
  release.join();
  EXPECT_TRUE(waited) << waited.error().message;
  waited->reset();
  (void)admin_->execute("DROP ROLE IF EXISTS " + quote_ident(role));

  // A server that is down (TCP refused) is said at once with the connect error, not with the
  // time-out text after the whole acquire time-out.
  auto closed = input("closed");
  closed.port = 1;
  auto t = driver_target(closed);
  const auto t0 = std::chrono::steady_clock::now();
  auto none = Pool::create(t->kind, t->connect, PoolSettings{});
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().message.find("Connection refused"), std::string::npos) << none.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

}  // namespace
}  // namespace zorvyn::db
