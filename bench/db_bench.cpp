// Connect and read the columns of a 200-table schema, on PostgreSQL and MariaDB, beside `psql` and
// `mariadb` running the same catalogue statement for the same 200 tables in the same run.
//
// Servers: the ZORVYN_TEST_PG_* / ZORVYN_TEST_MYSQL_* variables when set, else the benchmark starts
// them itself with tests/peers/start-*.sh (run from the source folder, as scripts/bench does).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <fmt/format.h>

#include "db/columns.h"
#include "db/metadata_cache.h"
#include "db/options.h"
#include "db/pool.h"
#include "db/registry.h"
#include "db_bench_peers.h"

namespace zorvyn::db {
namespace {

// Times logging in and reading the columns of every table in a generated schema, through the
// program's driver and pool code and through the command-line clients. `setup()` creates the
// databases, the tables and one SQL script per client on its first call, and removes the scripts
// at exit. `read_all_columns` is the shared workload on the program's side, and `run_client`
// starts `psql` or `mariadb` on the other. The metadata cache outlives the single benchmarks, so
// those that measure the server invalidate it in each round, while the cached one fills it first
// and leaves it alone.
constexpr int kTables = 200;
constexpr const char* kBenchDb = "zorvyn_bench";
constexpr const char* kSchemaPg = "bench";

// Zero-padded, so names run from t000 to t199, all of equal length and valid without quotes.
std::string table_name(int i) { return fmt::format("t{:03}", i); }

// 200 tables of 8 columns: a primary key, defaults, and a foreign key to the previous table.
std::string schema_ddl(bool mysql, const std::string& schema) {
  std::string sql;
  // Ascending order matters: t005 references t004, which must already exist, and t000 references
  // nothing.
  for (int i = 0; i < kTables; ++i) {
    std::string q = mysql ? quote_ident_mysql(schema) + "." + table_name(i) : schema + "." + table_name(i);
    // Eight columns, the number `read_all_columns` checks for; change both together. The text must
    // hold no semicolon except the closing one, because `Setup` splits the MariaDB script there.
    sql += fmt::format(
        "CREATE TABLE {} (id BIGINT PRIMARY KEY, name VARCHAR(80) NOT NULL DEFAULT 'x', "
        "amount DECIMAL(12,2), created TIMESTAMP NULL, flag BOOLEAN DEFAULT TRUE, note TEXT, "
        "score DOUBLE PRECISION, parent BIGINT{});",
        q,
        i == 0 ? ""
               : fmt::format(" REFERENCES {}(id)", mysql ? quote_ident_mysql(schema) + "." + table_name(i - 1)
                                                         : schema + "." + table_name(i - 1)));
  }
  return sql;
}

// `peers` is the first member, so its constructor has started any servers and set their variables
// before the body below asks for connection details.
struct Setup {
  Peers peers;
  std::string script_dir;
  Setup() {
    // Connected to the `postgres` database because PostgreSQL cannot drop or create the database a
    // session is using.
    auto admin = open_pool(pg_input("postgres"));
    (void)admin->execute(fmt::format("DROP DATABASE IF EXISTS {} WITH (FORCE)", kBenchDb));
    // The result of the drop above is ignored; should the old database still be there, this
    // checked statement fails and ends the run.
    check(admin->execute(fmt::format("CREATE DATABASE {}", kBenchDb)));
    auto pg = open_pool(pg_input(kBenchDb));
    // PostgreSQL takes the schema and all 200 tables as one text of many statements.
    check(pg->execute(fmt::format("CREATE SCHEMA {};", kSchemaPg) + schema_ddl(false, kSchemaPg)));

    auto my = open_pool(my_input(""));
    check(my->execute(fmt::format("DROP DATABASE IF EXISTS {}", kBenchDb)));
    check(my->execute(fmt::format("CREATE DATABASE {}", kBenchDb)));
    // One statement per call: the text protocol does not run several at once.
    std::string ddl = schema_ddl(true, kBenchDb);
    // Each piece runs up to, not including, its semicolon. The text ends with one, so `find`
    // always succeeds and the last step puts `start` exactly at the end.
    for (std::size_t start = 0; start < ddl.size();) {
      auto end = ddl.find(';', start);
      check(my->execute(ddl.substr(start, end - start)));
      start = end + 1;
    }

    script_dir = std::filesystem::temp_directory_path() / fmt::format("zorvyn-bench-{}", ::getpid());
    std::filesystem::create_directories(script_dir);
    // The readers' own statement, 200 times, in each client's prepared-statement form.
    std::ofstream psql(script_dir + "/pg.sql");
    // Prepared once and executed 200 times, so the client too parses the statement only once.
    psql << "PREPARE cols(text, text) AS " << postgres_columns_query() << ";\n";
    for (int i = 0; i < kTables; ++i)
      psql << "EXECUTE cols('" << kSchemaPg << "', '" << table_name(i) << "');\n";
    std::ofstream mysql(script_dir + "/my.sql");
    std::string q(mysql_columns_query());
    std::string escaped;
    // The statement becomes a quoted string in the next line, so each quote inside is doubled: 'x'
    // turns into ''x''.
    for (char c : q) escaped += c == '\'' ? std::string("''") : std::string(1, c);
    mysql << "PREPARE cols FROM '" << escaped << "';\n";
    // MariaDB accepts literals after USING, where MySQL takes only user variables. Both script
    // streams close when the constructor returns, so clients started later read complete files.
    for (int i = 0; i < kTables; ++i)
      mysql << "EXECUTE cols USING '" << kBenchDb << "', '" << table_name(i) << "';\n";
  }
  // The body runs before the members are destroyed, so the scripts go first and any servers
  // started here stop afterwards.
  ~Setup() { std::filesystem::remove_all(script_dir); }
  // A half-built schema would make every figure meaningless, so any failure ends the process.
  static void check(const Result<ResultSet>& r) {
    if (!r) {
      std::cerr << "[db_bench] setup failed: " << r.error().message << "\n";
      std::exit(1);
    }
  }
};

// The first caller pays for the whole set-up; benchmarks call it ahead of their loop to keep that
// out of the timing.
Setup& setup() {
  static Setup s;
  return s;
}

// One lookup per table, 200 in a row, stopping at the first failure. For MariaDB callers pass the
// database name as `schema`, since the two are the same thing there.
void read_all_columns(benchmark::State& state, Pool& pool, DbKind kind, const char* id, const char* schema) {
  for (int i = 0; i < kTables; ++i) {
    auto cols = kind == DbKind::Postgres ? postgres_get_columns(pool, id, kBenchDb, schema, table_name(i))
                                         : mysql_get_columns(pool, id, kBenchDb, schema, table_name(i));
    // Checking the count keeps an empty or partial answer from passing as a fast one.
    if (!cols || cols->size() != 8) {
      state.SkipWithError(cols ? "wrong column count" : cols.error().message.c_str());
      return;
    }
  }
}

// Goes through the shell, so process start, login and output are all in the time. The child's CPU
// time is not charged to this process; compare the wall-clock column.
void run_client(benchmark::State& state, const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) state.SkipWithError(("client failed: " + cmd).c_str());
}

// The password travels in the environment so psql does not prompt, and `-X` skips the user's
// start-up file, which could change what is run or printed.
std::string psql_cmd() {
  auto in = pg_input(kBenchDb);
  return fmt::format("PGPASSWORD={} psql -X -q -h {} -p {} -U {} -d {} -f {}/pg.sql >/dev/null", *in.password,
                     in.host, in.port, in.user, kBenchDb, setup().script_dir);
}
// `--no-defaults` has to be the first option for the client to honour it; it keeps local option
// files out of the comparison.
std::string mariadb_cmd() {
  auto in = my_input(kBenchDb);
  return fmt::format("MYSQL_PWD={} mariadb --no-defaults -h {} -P {} -u {} {} < {}/my.sql >/dev/null",
                     *in.password, in.host, in.port, in.user, kBenchDb, setup().script_dir);
}

void BM_Pg_Connect(benchmark::State& state) {
  auto in = pg_input(kBenchDb);
  auto target = driver_target(in);
  setup();
  for (auto _ : state) {
    // Fresh for each attempt, as is the deadline. The connection goes out of scope inside the loop
    // body, so releasing it is timed too.
    bool retry = false;
    auto c = target->connect(Clock::now() + kAcquireTimeout, retry);
    if (!c) state.SkipWithError(c.error().message.c_str());
  }
}
void BM_Pg_ConnectAndColumns200(benchmark::State& state) {
  setup();
  for (auto _ : state) {
    // Without this, later rounds could be answered from the entries of the first and never reach
    // the server.
    metadata_cache().invalidate_prefix("");
    // Opened inside the loop so that login is included, as it is for `psql` running its script.
    auto pool = open_pool(pg_input(kBenchDb));
    read_all_columns(state, *pool, DbKind::Postgres, "bench-pg", kSchemaPg);
  }
}
// The pool is opened ahead of the loop, so this is the columns figure without the login.
void BM_Pg_Columns200_OpenPool(benchmark::State& state) {
  auto pool = open_pool(pg_input(kBenchDb));
  setup();
  for (auto _ : state) {
    metadata_cache().invalidate_prefix("");
    read_all_columns(state, *pool, DbKind::Postgres, "bench-pg", kSchemaPg);
  }
}
void BM_Pg_Columns200_Cached(benchmark::State& state) {
  auto pool = open_pool(pg_input(kBenchDb));
  setup();
  // An unmeasured pass fills the cache; the loop then repeats the same lookups without
  // invalidating it.
  read_all_columns(state, *pool, DbKind::Postgres, "bench-pg", kSchemaPg);
  for (auto _ : state) read_all_columns(state, *pool, DbKind::Postgres, "bench-pg", kSchemaPg);
}
void BM_Psql_ConnectAndColumns200(benchmark::State& state) {
  setup();
  for (auto _ : state) run_client(state, psql_cmd());
}

void BM_My_Connect(benchmark::State& state) {
  auto target = driver_target(my_input(kBenchDb));
  setup();
  for (auto _ : state) {
    bool retry = false;
    auto c = target->connect(Clock::now() + kAcquireTimeout, retry);
    if (!c) state.SkipWithError(c.error().message.c_str());
  }
}
void BM_My_ConnectAndColumns200(benchmark::State& state) {
  setup();
  for (auto _ : state) {
    metadata_cache().invalidate_prefix("");
    auto pool = open_pool(my_input(kBenchDb));
    read_all_columns(state, *pool, DbKind::MySql, "bench-my", kBenchDb);
  }
}
// MariaDB counterpart of the open-pool case: the pool stays, the cached metadata is dropped each
// round.
void BM_My_Columns200_OpenPool(benchmark::State& state) {
  auto pool = open_pool(my_input(kBenchDb));
  setup();
  for (auto _ : state) {
    metadata_cache().invalidate_prefix("");
    read_all_columns(state, *pool, DbKind::MySql, "bench-my", kBenchDb);
  }
}
void BM_Mariadb_ConnectAndColumns200(benchmark::State& state) {
  setup();
  for (auto _ : state) run_client(state, mariadb_cmd());
}
// `pg` picks the client. The command sends an empty statement, which leaves process start and
// login as the cost.
void BM_Client_Connect(benchmark::State& state, bool pg) {
  setup();
  auto p = pg_input(kBenchDb);
  auto m = my_input(kBenchDb);
  std::string cmd =
      pg ? fmt::format("PGPASSWORD={} psql -X -q -h {} -p {} -U {} -d {} -c '' >/dev/null", *p.password,
                       p.host, p.port, p.user, kBenchDb)
         : fmt::format("MYSQL_PWD={} mariadb --no-defaults -h {} -P {} -u {} {} -e '' >/dev/null",
                       *m.password, m.host, m.port, m.user, kBenchDb);
  for (auto _ : state) run_client(state, cmd);
}

// Fixed counts keep the run short: 50 for bare connects, 20 for client starts and cached reads, 5
// for rounds of 200 queries. The captured name becomes a suffix, as in BM_Client_Connect/psql.
BENCHMARK(BM_Pg_Connect)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK_CAPTURE(BM_Client_Connect, psql, true)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Pg_ConnectAndColumns200)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Psql_ConnectAndColumns200)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Pg_Columns200_OpenPool)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Pg_Columns200_Cached)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_My_Connect)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK_CAPTURE(BM_Client_Connect, mariadb, false)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_My_ConnectAndColumns200)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Mariadb_ConnectAndColumns200)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_My_Columns200_OpenPool)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace zorvyn::db

BENCHMARK_MAIN();
