// SQLite through the whole database client: real files in a temporary folder, real pools.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "db/columns.h"
#include "db/commands.h"
#include "db/metadata_cache.h"
#include "db/pool.h"
#include "db/query.h"
#include "db/registry.h"

namespace zorvyn::db {
namespace {

namespace fs = std::filesystem;

// Gives each test a folder of its own, named after the test and the process, so parallel runs do
// not share files. input() and connect() go through the registry as the program does; tests that
// need special pool settings call Pool::create themselves.
class SqliteDb : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("zorvyn-db-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
            "-" + std::to_string(::getpid()));
    // Process ids are reused, so a folder from a crashed run may carry the same name; its old
    // databases would make CREATE TABLE fail.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // For SQLite the host field carries the file path. Port and user stay unset, which is why the
  // metadata below shows 0 and an empty user.
  ConnectionInput input(const std::string& id, const std::string& host) {
    ConnectionInput c;
    c.id = id;
    c.name = "local";
    c.driver = "sqlite";
    c.host = host;
    return c;
  }
  // Registers the connection and returns its pool. The checks are EXPECT because ASSERT needs a
  // function returning void. The result shares ownership, so a pool held by a test outlives
  // db_disconnect.
  DbPool connect(const std::string& id, const std::string& host) {
    auto meta = db_connect(input(id, host), nullptr);
    EXPECT_TRUE(meta) << meta.error().message;
    auto pool = get_pool(id, "", 5);
    EXPECT_TRUE(pool);
    return *pool;
  }
  fs::path dir_;
};

TEST_F(SqliteDb, TestConnectionCreatesMissingFileAndKeepsNoState) {
  auto file = (dir_ / "new.db").string();
  auto r = db_test_connection(input("t1", file), nullptr);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, "ok");
  EXPECT_TRUE(fs::exists(file));
  // The successful test must not have registered t1, so listing its databases is refused.
  auto listed = db_list_databases("t1", std::nullopt);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message, "not connected: t1");
  EXPECT_EQ(*db_test_connection(input("t2", ""), nullptr), "ok");
}

TEST_F(SqliteDb, BadInputGivesDocumentedTexts) {
  auto bad = db_test_connection(input("b", (dir_ / "x.db").string() + "?foo=1"), nullptr);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("Invalid connection string: ")) << bad.error().message;

  // Driver names are matched exactly: the capital letter is enough for a refusal, and the text
  // repeats the name as given.
  auto driver = input("b", "");
  driver.driver = "Postgres";
  EXPECT_EQ(db_test_connection(driver, nullptr).error().message, "Unsupported database driver: Postgres");

  // SQLite creates a missing file but not a missing folder, so this fails on opening, not on
  // parsing the path.
  auto missing = db_test_connection(input("b", (dir_ / "nope" / "x.db").string()), nullptr);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("Connection failed: ")) << missing.error().message;

  // The vault is asked first and its refusal stands even with a password given.
  auto vaulted = input("b", "");
  vaulted.vault_id = "";
  vaulted.password = "given";
  // The callback stands in for the vault and fails whatever it is asked. Its text must come back
  // unchanged, without the "Connection failed: " prefix, since no connection was tried.
  auto locked = db_test_connection(
      vaulted, [](std::string_view) -> Result<std::string> { return fail("vault is locked"); });
  EXPECT_EQ(locked.error().message, "vault is locked");
}

TEST_F(SqliteDb, ConnectListInsertColumnsAndDisconnect) {
  auto file = (dir_ / "app.db").string();
  // The host may carry a "sqlite:" prefix. The metadata returns it as entered, not as the path it
  // was reduced to.
  auto meta = db_connect(input("c1", "sqlite:" + file), nullptr);
  ASSERT_TRUE(meta) << meta.error().message;
  EXPECT_EQ(meta->dump(), R"({"id":"c1","name":"local","driver":"sqlite","host":"sqlite:)" + file +
                              R"(","port":0,"user":"","database":null,"connected":true})");
  auto pool = get_pool("c1", "", 5);
  ASSERT_TRUE(pool);
  // The child table covers the awkward cases: a quote in its name, a column without a type, a key
  // of two columns, one reference naming its column and one that does not. parent.code is UNIQUE
  // because SQLite requires that of a referenced column outside the primary key.
  ASSERT_TRUE(pool->pool->execute(
      "CREATE TABLE parent (id INTEGER PRIMARY KEY, code TEXT UNIQUE);"
      "CREATE TABLE \"we\"\"ird\" (a INTEGER NOT NULL DEFAULT 7, b, c TEXT REFERENCES parent(code),"
      " d INTEGER REFERENCES parent, e BLOB, f DATE, g DATETIME, h TIME, j TEXT, k REAL,"
      " PRIMARY KEY (a, b))"));

  auto dbs = db_list_databases("c1", std::nullopt);
  ASSERT_TRUE(dbs);
  EXPECT_EQ(dbs->dump(), R"([{"name":"main"}])");

  auto cols = db_get_table_columns("c1", "", "main", "we\"ird");
  ASSERT_TRUE(cols) << cols.error().message;
  // Ordinals follow SQLite's own numbering from 0, so the same call starts at 0 here and at 1 on
  // PostgreSQL. The default is the text "7", not a number.
  EXPECT_EQ((*cols)[0].dump(),
            R"({"name":"a","dataType":"INTEGER","nullable":false,"isPrimaryKey":true,"ordinal":0,)"
            R"("hasDefault":true,"defaultValue":"7","fkTable":null,"fkColumn":null,"fkSchema":null})");
  // SQLite allows a column without a declared type; it is reported as an empty string, not null.
  EXPECT_EQ((*cols)[1]["dataType"], "");
  EXPECT_EQ((*cols)[1]["isPrimaryKey"], true);
  EXPECT_EQ((*cols)[2]["fkTable"], "parent");
  EXPECT_EQ((*cols)[2]["fkColumn"], "code");
  // A reference to the parent's primary key names no column.
  EXPECT_EQ((*cols)[3]["fkTable"], "parent");
  EXPECT_TRUE((*cols)[3]["fkColumn"].is_null());

  ASSERT_TRUE(pool->pool->execute("INSERT INTO parent (id, code) VALUES (1, 'x')"));
  // c and d both point at the parent row inserted just before, so the foreign keys hold. j is 2^64
  // - 1, beyond SQLite's signed 64-bit integers, and its column is TEXT.
  DbInsertPayload row{"", "main", "we\"ird",
                      nlohmann::json::parse(R"({"a": 1, "b": "two", "c": "x", "d": 1, "e": "bytes",
                        "f": "2024-01-02", "g": "2024-01-02 03:04:05", "h": "23:59:58",
                        "j": 18446744073709551615, "k": 1.5})")};
  auto ok = db_insert_row("c1", row);
  ASSERT_TRUE(ok) << ok.error().message;
  auto back = pool->pool->execute("SELECT a, b, f, g, h, j, k, typeof(j) FROM \"we\"\"ird\"");
  ASSERT_TRUE(back);
  ASSERT_EQ(back->rows.size(), 1u);
  const auto& r = back->rows[0];
  EXPECT_EQ(r[0].data, "1");
  EXPECT_EQ(r[1].data, "two");
  EXPECT_EQ(r[2].data, "2024-01-02");
  EXPECT_EQ(r[3].data, "2024-01-02 03:04:05");
  EXPECT_EQ(r[4].data, "23:59:58");
  EXPECT_EQ(r[5].data, "18446744073709551615");  // kept exactly, as text
  EXPECT_EQ(r[6].data, "1.5");

  // An integer beyond 64 bits for a numeric column is refused, not rounded.
  DbInsertPayload big{"", "main", "we\"ird", nlohmann::json::parse(R"({"a": 18446744073709551615})")};
  EXPECT_EQ(db_insert_row("c1", big).error().message,
            "insert failed: integer 18446744073709551615 does not fit a signed 64-bit value");
  DbInsertPayload empty{"", "main", "parent", nlohmann::json::object()};
  EXPECT_EQ(db_insert_row("c1", empty).error().message, "no columns to insert");
  // The key (2, 1) is new and a is given, so the missing parent code is the one constraint this
  // row breaks.
  DbInsertPayload fk{"", "main", "we\"ird", nlohmann::json::parse(R"({"a": 2, "b": 1, "c": "missing"})")};
  auto refused = db_insert_row("c1", fk);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "insert failed: FOREIGN KEY constraint failed");

  // The registry must hold the last reference after the test gives up its own; then db_disconnect
  // frees the pool.
  std::weak_ptr<Pool> weak = pool->pool;
  pool->pool.reset();
  db_disconnect("c1");
  EXPECT_EQ(registered_pool_count("c1"), 0u);
  EXPECT_TRUE(weak.expired()) << "disconnect must free the pool";
  EXPECT_EQ(db_list_databases("c1", std::nullopt).error().message, "not connected: c1");
  // With a database name given, the listing returns that name without needing a connection, and
  // the blanks are not trimmed.
  EXPECT_EQ(db_list_databases("c1", std::string("  "))->dump(), R"([{"name":"  "}])");
}

TEST_F(SqliteDb, InsertInvalidatesCachedColumnsOfTheTable) {
  auto pool = connect("cache1", (dir_ / "c.db").string());
  // One table's name begins with the other's, which matters for the invalidation check further
  // down.
  ASSERT_TRUE(pool.pool->execute("CREATE TABLE users (id INTEGER); CREATE TABLE users_archive (id INTEGER)"));
  ASSERT_TRUE(db_get_table_columns("cache1", "", "main", "users"));
  ASSERT_TRUE(db_get_table_columns("cache1", "", "main", "users_archive"));
  // This goes straight to the pool, past the command functions that clear the cache, so the stored
  // list of one column is now out of date.
  ASSERT_TRUE(pool.pool->execute("ALTER TABLE users ADD COLUMN name TEXT"));
  EXPECT_EQ(db_get_table_columns("cache1", "", "main", "users")->size(), 1u) << "served from the cache";

  DbInsertPayload row{"", "main", "users", nlohmann::json::parse(R"({"id": 1})")};
  ASSERT_TRUE(db_insert_row("cache1", row));
  EXPECT_EQ(db_get_table_columns("cache1", "", "main", "users")->size(), 2u);
  // Inserting into users drops the entry of users_archive as well. That costs one more read of its
  // columns later but leaves nothing stale.
  EXPECT_FALSE(metadata_cache_get(columns_cache_key("cache1", "", "main", "users_archive")));

  // A missing table is no error: an empty list, cached like any other.
  EXPECT_EQ(db_get_table_columns("cache1", "", "main", "later")->size(), 0u);
  ASSERT_TRUE(pool.pool->execute("CREATE TABLE later (x INTEGER)"));
  // The table now exists, but the empty list remembered for it is still served.
  EXPECT_EQ(db_get_table_columns("cache1", "", "main", "later")->size(), 0u);
  db_disconnect("cache1");
  // Disconnecting clears the connection's entries, so a later connection with the same id starts
  // afresh.
  EXPECT_FALSE(metadata_cache_get(columns_cache_key("cache1", "", "main", "later")));
}

TEST_F(SqliteDb, SchemaChangesRunAsQueriesRefreshTheCachedListings) {
  // The returned pool is dropped at once; the registry keeps its own reference, so the calls below
  // still find it.
  connect("cache2", (dir_ / "d.db").string());
  ASSERT_TRUE(db_execute_query("cache2", "", "CREATE TABLE a (id INTEGER)", true));
  ASSERT_EQ(db_list_objects("cache2", "", "main")->size(), 1u);
  ASSERT_EQ(db_get_table_columns("cache2", "", "main", "a")->size(), 1u);
  // Reads leave the cache alone; the created table and the added column show at once.
  ASSERT_TRUE(db_execute_query("cache2", "", "SELECT * FROM a", false));
  // Looks into the cache directly, because db_get_table_columns would fill a missing entry and
  // hide the loss.
  EXPECT_TRUE(metadata_cache_get(columns_cache_key("cache2", "", "main", "a")));
  ASSERT_TRUE(db_execute_query("cache2", "", "CREATE TABLE b (id INTEGER)", true));
  ASSERT_TRUE(db_execute_query("cache2", "", "ALTER TABLE a ADD COLUMN name TEXT", true));
  EXPECT_EQ(db_list_objects("cache2", "", "main")->size(), 2u);
  EXPECT_EQ(db_get_table_columns("cache2", "", "main", "a")->size(), 2u);
  db_disconnect("cache2");
}

TEST_F(SqliteDb, RefreshListsObjectsMadeOutsideTheProgram) {
  auto c = connect("cache3", (dir_ / "e.db").string());
  ASSERT_TRUE(db_execute_query("cache3", "", "CREATE TABLE a (id INTEGER)", true));
  ASSERT_EQ(db_list_objects("cache3", "", "main")->size(), 1u);
  // Another program's change: nothing of ours saw it, so the cached list stands until a refresh.
  ASSERT_TRUE(c.pool->execute("CREATE TABLE b (id INTEGER)"));
  EXPECT_EQ(db_list_objects("cache3", "", "main")->size(), 1u);
  EXPECT_EQ(db_list_objects("cache3", "", "main", true)->size(), 2u);
  // The refresh has replaced the stored list, so a plain call sees both tables as well.
  EXPECT_EQ(db_list_objects("cache3", "", "main")->size(), 2u);
  db_disconnect("cache3");
}

TEST_F(SqliteDb, MemoryPoolsAreSeparateAndShareWithinOnePool) {
  auto a = connect("mem-a", "");
  auto b = connect("mem-b", ":memory:");
  ASSERT_TRUE(a.pool->execute("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1)"));
  // Another connection of the same pool sees the table; the other pool does not.
  auto l1 = a.pool->acquire();
  // The first lease is still held, so this one has to be a second connection. A plain in-memory
  // database belongs to one connection, so the pool must arrange for its connections to share one.
  auto l2 = a.pool->acquire();
  ASSERT_TRUE(l1 && l2);
  EXPECT_TRUE((*l2)->execute("SELECT x FROM t", {}));
  EXPECT_FALSE(b.pool->execute("SELECT x FROM t"));
}

TEST_F(SqliteDb, PoolServesWaitersInOrderAndTimesOut) {
  auto opts = sqlite_connect_options((dir_ / "p.db").string());
  ASSERT_TRUE(opts);
  PoolSettings s;
  // With a single connection, whoever does not hold it must queue.
  s.max_connections = 1;
  s.acquire_timeout = std::chrono::milliseconds(2000);
  // The connect function keeps its own copy of the options because the pool may call it long after
  // this statement, whenever it opens another connection.
  auto pool = Pool::create(
      DbKind::Sqlite,
      [o = *opts](Clock::time_point, bool& r) {
        r = false;
        return sqlite_connect(o);
      },
      s);
  ASSERT_TRUE(pool);
  auto held = (*pool)->acquire();
  ASSERT_TRUE(held);

  std::mutex order_mu;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 5; ++i) {
    // i is captured by value, since the loop changes it; the rest is captured by reference, so the
    // threads are joined before those variables go. The lease is destroyed after the lock, so
    // order gets its entry before the next waiter can be served.
    waiters.emplace_back([&, i] {
      auto lease = (*pool)->acquire();
      ASSERT_TRUE(lease);
      std::lock_guard g(order_mu);
      order.push_back(i);
    });
    // Queue them in a known order: the next one starts once this one waits.
    const auto bound = Clock::now() + std::chrono::seconds(10);
    while ((*pool)->waiting() < static_cast<std::size_t>(i + 1) && Clock::now() < bound) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ((*pool)->waiting(), static_cast<std::size_t>(i + 1));
  }
  // Five waiters did not make the pool exceed its limit. Ending the held lease next starts the
  // chain: each waiter passes the connection on when it finishes.
  EXPECT_EQ((*pool)->open_connections(), 1u);
  { auto drop = std::move(*held); }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));

  auto again = (*pool)->acquire();
  ASSERT_TRUE(again);
  // again still holds the connection on this same thread, so the second acquire can end in nothing
  // but a time-out. The lower bound of 1900 ms leaves 100 ms of slack below the 2000 ms set above.
  auto start = Clock::now();
  auto timed_out = (*pool)->acquire();
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().message, kPoolTimeoutText);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1900));
}

TEST_F(SqliteDb, IdleAndOldConnectionsRetireButAMemoryDatabaseKeepsOne) {
  // A clock the test moves by hand. It is shared because the pools keep a copy of the now
  // function, and atomic because the upkeep thread may read it while the test changes it.
  auto fake_now = std::make_shared<std::atomic<Clock::rep>>(0);
  auto make = [&](const std::string& host, bool keep) {
    auto opts = sqlite_connect_options(host);
    PoolSettings s;
    // An in-memory database vanishes with its last connection, so its pool has to keep one open
    // past the idle limit; a file loses nothing by closing.
    s.keep_one_open = keep;
    s.now = [fake_now] { return Clock::time_point(Clock::duration(fake_now->load())); };
    return *Pool::create(
        DbKind::Sqlite,
        [o = *opts](Clock::time_point, bool& r) {
          r = false;
          return sqlite_connect(o);
        },
        s);
  };
  auto file_pool = make((dir_ / "i.db").string(), false);
  auto mem_pool = make("", true);
  ASSERT_TRUE(mem_pool->execute("CREATE TABLE keep (x INTEGER)"));
  EXPECT_EQ(file_pool->open_connections(), 1u);
  *fake_now = std::chrono::duration_cast<Clock::duration>(kIdleTimeout - std::chrono::seconds(1)).count();
  // One second short of the limit the connection stays. At exactly kIdleTimeout, checked next, it
  // goes, so the limit itself already counts as expired.
  file_pool->retire_expired();
  EXPECT_EQ(file_pool->open_connections(), 1u);
  *fake_now = std::chrono::duration_cast<Clock::duration>(kIdleTimeout).count();
  file_pool->retire_expired();
  mem_pool->retire_expired();
  EXPECT_EQ(file_pool->open_connections(), 0u);
  EXPECT_EQ(mem_pool->open_connections(), 1u);
  EXPECT_TRUE(mem_pool->execute("SELECT x FROM keep")) << "the in-memory tables must survive";
  EXPECT_TRUE(file_pool->execute("SELECT 1")) << "a retired pool opens again on demand";
}

TEST_F(SqliteDb, UpkeepStopsAtOnceAndStartsAgainForANewPool) {
  auto make = [&] {
    auto opts = sqlite_connect_options((dir_ / "u.db").string());
    return Pool::create(
        DbKind::Sqlite,
        [o = *opts](Clock::time_point, bool& r) {
          r = false;
          return sqlite_connect(o);
        },
        PoolSettings{});
  };
  // The second round makes a pool after upkeep was stopped, so creation has to cope with a stopped
  // thread. The query in each round shows that a pool goes on working without upkeep.
  for (int round = 0; round < 2; ++round) {
    auto pool = make();
    ASSERT_TRUE(pool);
    // The upkeep thread sleeps kUpkeepInterval between rounds; a stop must not wait for that.
    const auto start = Clock::now();
    stop_pool_upkeep();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2)) << "round " << round;
    EXPECT_TRUE((*pool)->execute("SELECT 1"));
  }
  stop_pool_upkeep();  // nothing left to stop
}

TEST_F(SqliteDb, ConcurrentFirstCallsRegisterOnePool) {
  ConnectionInput in = input("race", (dir_ / "r.db").string());
  // Stores the settings without opening a pool, so the calls below compete to create the first
  // one.
  store_connection_input(in);
  // std::launch::async gives each call its own thread; under the default policy they might run one
  // after another inside get(), with no race to test.
  std::vector<std::future<Result<DbPool>>> calls;
  for (int i = 0; i < 10; ++i)
    calls.push_back(std::async(std::launch::async, [] { return get_pool("race", "x", 5); }));
  std::shared_ptr<Pool> first;
  for (auto& c : calls) {
    auto p = c.get();
    ASSERT_TRUE(p);
    if (!first) first = p->pool;
    // Comparing pointers shows that the callers share one pool. The count below also rules out a
    // second pool left in the registry by a thread that lost the race.
    EXPECT_EQ(p->pool, first);
  }
  EXPECT_EQ(registered_pool_count("race"), 1u);
  db_disconnect("race");
}

}  // namespace
}  // namespace zorvyn::db
