// Paging through a 1,000,000-row table with db_query_table (first page, a page deep in the table,
// a filtered page) on PostgreSQL and MariaDB, beside `psql` and `mariadb` running the same SQL text
// in the same run, and one page of 10,000 rows. Each iteration runs the page 20 times; the clients run a file
// holding the statement 20 times (one connection, output formatted and thrown away).
#include <benchmark/benchmark.h>

#include <fstream>

#include "db/commands.h"
#include "db/query.h"
#include "db_bench_peers.h"

namespace zorvyn::db {
namespace {

constexpr const char* kDb = "zorvyn_page_bench";
constexpr int kRows = 1'000'000;
constexpr int kRepeats = 20;

struct PageCase {
  const char* name;
  std::optional<std::string> filter;
  std::int64_t offset;
  std::int64_t limit = 100;
};
const PageCase kCases[] = {
    {"first", std::nullopt, 0},
    {"deep", std::nullopt, 900'000},
    {"filtered", "amount > 5000 AND name LIKE 'n%7'", 0},
    // The largest page the view asks for: conversion and JSON dominate.
    {"page10k", std::nullopt, 500'000, 10'000},
};

struct Setup {
  Peers peers;
  std::filesystem::path dir;
  Setup() {
    auto admin = open_pool(pg_input("postgres"));
    (void)admin->execute(fmt::format("DROP DATABASE IF EXISTS {} WITH (FORCE)", kDb));
    check(admin->execute(fmt::format("CREATE DATABASE {}", kDb)));
    auto pg = open_pool(pg_input(kDb));
    check(pg->execute(fmt::format(
        "CREATE TABLE big (id bigint PRIMARY KEY, name text, amount numeric(12,2), created timestamp, "
        "flag bool, score float8); INSERT INTO big SELECT g, 'n' || g, g / 100.0, "
        "timestamp '2024-01-01' + g * interval '1 second', g % 2 = 0, g * 0.5 FROM generate_series(1, {}) g; "
        "ANALYZE big",
        kRows)));
    auto my = open_pool(my_input(""));
    check(my->execute(fmt::format("DROP DATABASE IF EXISTS {}", kDb)));
    check(my->execute(fmt::format("CREATE DATABASE {}", kDb)));
    check(my->execute(
        fmt::format("CREATE TABLE {}.big (id BIGINT PRIMARY KEY, name TEXT, amount DECIMAL(12,2), "
                    "created DATETIME, flag BOOLEAN, score DOUBLE)",
                    kDb)));
    check(my->execute(
        fmt::format("INSERT INTO {}.big SELECT seq, CONCAT('n', seq), seq / 100, "
                    "'2024-01-01' + INTERVAL seq SECOND, seq % 2 = 0, seq * 0.5 FROM {}.seq_1_to_{}",
                    kDb, kDb, kRows)));
    for (auto in : {pg_input(kDb), my_input(kDb)}) {
      auto meta = db_connect(in, nullptr);
      if (!meta) {
        std::cerr << "[db_page_bench] " << meta.error().message << "\n";
        std::exit(1);
      }
    }
    dir = std::filesystem::temp_directory_path() / fmt::format("zorvyn-page-bench-{}", ::getpid());
    std::filesystem::create_directories(dir);
  }
  ~Setup() { std::filesystem::remove_all(dir); }
  static void check(const Result<ResultSet>& r) {
    if (!r) {
      std::cerr << "[db_page_bench] setup failed: " << r.error().message << "\n";
      std::exit(1);
    }
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

TableQuery query(bool pg, const PageCase& c) {
  return TableQuery{
      pg ? "bench-pg" : "bench-my", kDb, pg ? "public" : kDb, "big", c.filter, "id", c.limit, c.offset};
}

void BM_Page(benchmark::State& state, bool pg, const PageCase& c) {
  setup();
  auto q = query(pg, c);
  std::size_t rows = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRepeats; ++i) {
      auto r = db_query_table(q);
      if (!r) {
        state.SkipWithError(r.error().message.c_str());
        return;
      }
      rows = (*r)["rows"].size();
      benchmark::DoNotOptimize(r);
    }
  }
  state.counters["rows"] = static_cast<double>(rows);
}

// The very SQL text our page ran, 20 times, through the server's own client.
void BM_Client(benchmark::State& state, bool pg, const PageCase& c) {
  setup();
  auto built =
      build_table_query(pg ? DbKind::Postgres : DbKind::MySql, query(pg, c), 100,
                        []() -> Result<std::vector<std::string>> { return std::vector<std::string>{"id"}; });
  if (!built) {
    state.SkipWithError(built.error().message.c_str());
    return;
  }
  auto file = setup().dir / fmt::format("{}-{}.sql", pg ? "pg" : "my", c.name);
  {
    std::ofstream out(file);
    for (int i = 0; i < kRepeats; ++i) out << *built << ";\n";
  }
  auto in = pg ? pg_input(kDb) : my_input(kDb);
  std::string cmd =
      pg ? fmt::format("PGPASSWORD={} psql -X -q -h {} -p {} -U {} -d {} -f {} >/dev/null", *in.password,
                       in.host, in.port, in.user, kDb, file.string())
         : fmt::format("MYSQL_PWD={} mariadb --no-defaults -h {} -P {} -u {} {} < {} >/dev/null",
                       *in.password, in.host, in.port, in.user, kDb, file.string());
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("client failed");
  }
}

void register_all() {
  for (const auto& c : kCases) {
    for (bool pg : {true, false}) {
      benchmark::RegisterBenchmark(fmt::format("Page20/{}/{}", pg ? "pg" : "my", c.name).c_str(),
                                   [pg, &c](benchmark::State& s) { BM_Page(s, pg, c); })
          ->Unit(benchmark::kMillisecond)
          ->Iterations(5);
      benchmark::RegisterBenchmark(fmt::format("Client20/{}/{}", pg ? "psql" : "mariadb", c.name).c_str(),
                                   [pg, &c](benchmark::State& s) { BM_Client(s, pg, c); })
          ->Unit(benchmark::kMillisecond)
          ->Iterations(5);
    }
  }
}

}  // namespace
}  // namespace zorvyn::db

int main(int argc, char** argv) {
  zorvyn::db::register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
