// Paging through a 1,000,000-row table with db_query_table (first page, a page deep in the table,
// a filtered page, one page of 10,000 rows) on PostgreSQL and MariaDB, beside the servers' own
// clients kept connected for the whole run: one `psql` and one `mariadb` session fed the same SQL
// text through a pipe (output formatted, read and thrown away), and for PostgreSQL libpq's own
// round trip on one connection (PQexec, every value touched) as the floor. A sample is 20 pages;
// the sides run in interleaved pairs, each sample is checked by its rows before it counts, and the
// figures are medians of the pair ratios, printed with the machine's load.
//   db_page_bench [pairs] [case filter]
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "db/commands.h"
#include "db/postgres/libpq.h"
#include "db/query.h"
#include "db_bench_peers.h"
#include "transfer_bench_support.h"

extern char** environ;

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

[[noreturn]] void die(const std::string& why) {
  std::cerr << "[db_page_bench] " << why << "\n";
  std::exit(1);
}

struct Setup {
  Peers peers;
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
      if (auto meta = db_connect(in, nullptr); !meta) die(meta.error().message);
    }
  }
  static void check(const Result<ResultSet>& r) {
    if (!r) die("setup failed: " + r.error().message);
  }
};

TableQuery query(bool pg, const PageCase& c) {
  return TableQuery{
      pg ? "bench-pg" : "bench-my", kDb, pg ? "public" : kDb, "big", c.filter, "id", c.limit, c.offset};
}

std::string page_sql(bool pg, const PageCase& c) {
  auto built =
      build_table_query(pg ? DbKind::Postgres : DbKind::MySql, query(pg, c), 100,
                        []() -> Result<std::vector<std::string>> { return std::vector<std::string>{"id"}; });
  if (!built) die(built.error().message);
  return *built;
}

// Rows a page holds and its first id, as every side must see them.
struct Want {
  std::size_t rows;
  std::string first_id;
};

// A client program kept running for the whole bench: statements go to its standard input, and a
// sample ends when the line the marker statement prints comes back.
class ClientSession final {
 public:
  ClientSession(std::vector<std::string> argv, std::vector<std::string> env_extra, std::string marker_sql)
      : marker_sql_(std::move(marker_sql)) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) die("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<std::string> env_strings = std::move(env_extra);
    for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), envp.data()) != 0)
      die("cannot start " + argv[0]);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~ClientSession() {
    ::close(to_);  // end of input: the client logs out and exits
    ::close(from_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  ClientSession(const ClientSession&) = delete;
  ClientSession& operator=(const ClientSession&) = delete;

  // Runs the text and answers everything the client printed before the marker.
  std::string run(const std::string& sql) {
    const std::string text = sql + marker_sql_;
    for (std::size_t done = 0; done < text.size();) {
      ssize_t n = ::write(to_, text.data() + done, text.size() - done);
      if (n <= 0) die("client input closed");
      done += static_cast<std::size_t>(n);
    }
    std::string got;
    char buf[65536];
    for (;;) {
      if (auto at = got.find(kMarker); at != std::string::npos) {
        auto end = got.find('\n', at);
        if (end != std::string::npos) {
          got.resize(at);
          return got;
        }
      }
      ssize_t n = ::read(from_, buf, sizeof buf);
      if (n <= 0) die("client output ended: " + got.substr(0, 400));
      got.append(buf, static_cast<std::size_t>(n));
    }
  }

  static constexpr std::string_view kMarker = "zorvyn-bench-sample-end";

 private:
  std::string marker_sql_;
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
};

std::unique_ptr<ClientSession> psql_session() {
  auto in = pg_input(kDb);
  return std::make_unique<ClientSession>(
      std::vector<std::string>{"psql", "-X", "-q", "-h", in.host, "-p", std::to_string(in.port), "-U",
                               in.user, "-d", kDb},
      std::vector<std::string>{"PGPASSWORD=" + *in.password},
      fmt::format("\\echo {}\n", ClientSession::kMarker));
}

std::unique_ptr<ClientSession> mariadb_session() {
  auto in = my_input(kDb);
  // --unbuffered: each result is written out when it is complete, as on a terminal.
  return std::make_unique<ClientSession>(
      std::vector<std::string>{"mariadb", "--no-defaults", "--batch", "--unbuffered", "-h", in.host, "-P",
                               std::to_string(in.port), "-u", in.user, kDb},
      std::vector<std::string>{"MYSQL_PWD=" + *in.password},
      fmt::format("SELECT '{}' AS m;\n", ClientSession::kMarker));
}

std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// A sample checks what it got and ends the run when it is wrong.
using Sample = std::function<void()>;

void run_case(bool pg, const PageCase& c, int pairs) {
  const std::string sql = page_sql(pg, c);
  const auto q = query(pg, c);
  Want want;
  {
    auto r = db_query_table(q);
    if (!r) die(r.error().message);
    want.rows = (*r)["rows"].size();
    want.first_id = want.rows ? (*r)["rows"][0]["id"].dump() : "";
  }
  Sample ours = [&] {
    for (int i = 0; i < kRepeats; ++i) {
      auto r = db_query_table(q);
      if (!r) die(r.error().message);
      const auto& rows = (*r)["rows"];
      if (rows.size() != want.rows || (want.rows && rows[0]["id"].dump() != want.first_id))
        die(fmt::format("{} page answered {} rows", c.name, rows.size()));
    }
  };
  std::string batch;
  for (int i = 0; i < kRepeats; ++i) batch += sql + ";\n";
  auto client = pg ? psql_session() : mariadb_session();
  Sample theirs = [&] {
    const std::string out = client->run(batch);
    // psql ends each result with "(N rows)"; mariadb --batch writes a header line and one per row.
    const bool ok = pg ? count_of(out, fmt::format("({} rows)", want.rows)) == kRepeats &&
                             count_of(out, " " + want.first_id + " |") >= kRepeats
                       : count_of(out, "\n") == kRepeats * (want.rows + 1) + 1 &&
                             count_of(out, "\n" + want.first_id + "\t") == kRepeats;
    if (!ok) die(fmt::format("{} client output not as expected: {}", c.name, out.substr(0, 300)));
  };
  PGconn* raw = nullptr;
  Sample floor;
  if (pg) {
    auto in = pg_input(kDb);
    const std::string conninfo = fmt::format("host={} port={} user={} password={} dbname={}", in.host,
                                             in.port, in.user, *in.password, kDb);
    if (auto loaded = load_libpq(); !loaded) die(loaded.error().message);
    raw = pq().PQconnectdb(conninfo.c_str());
    if (pq().PQstatus(raw) != CONNECTION_OK) die(pq().PQerrorMessage(raw));
    floor = [&] {
      for (int i = 0; i < kRepeats; ++i) {
        PGresult* r = pq().PQexec(raw, sql.c_str());
        std::size_t bytes = 0;
        const int nt = pq().PQntuples(r), nf = pq().PQnfields(r);
        for (int t = 0; t < nt; ++t)
          for (int f = 0; f < nf; ++f) bytes += static_cast<std::size_t>(pq().PQgetlength(r, t, f));
        const bool ok = pq().PQresultStatus(r) == PGRES_TUPLES_OK &&
                        static_cast<std::size_t>(nt) == want.rows &&
                        (nt == 0 || pq().PQgetvalue(r, 0, 0) == want.first_id);
        pq().PQclear(r);
        if (!ok || (nt > 0 && bytes == 0)) die(fmt::format("{} libpq page not as expected", c.name));
      }
    };
  }
  // One warm-up of each side, then the pairs, the order within a pair alternating.
  std::vector<bench::Side> sides;
  for (const Sample* s : {&ours, &theirs, &floor}) {
    if (!*s) continue;
    (*s)();
    sides.push_back([s] {
      return bench::ms_of([s] {
        (*s)();
        return true;
      });
    });
  }
  const auto t = bench::interleaved(pairs, sides);
  const auto vs_theirs = bench::pair_ratios(t[0], t[1]);
  std::string line =
      fmt::format("Page20/{}/{}: {} rows; ours {:.2f} ms, {} {:.2f} ms, ours/{} {:.2f} (pairs {:.2f}-{:.2f})",
                  pg ? "pg" : "my", c.name, want.rows, bench::median(t[0]), pg ? "psql" : "mariadb",
                  bench::median(t[1]), pg ? "psql" : "mariadb", bench::median(vs_theirs),
                  *std::min_element(vs_theirs.begin(), vs_theirs.end()),
                  *std::max_element(vs_theirs.begin(), vs_theirs.end()));
  if (floor)
    line += fmt::format("; libpq {:.2f} ms, ours/libpq {:.2f}", bench::median(t[2]),
                        bench::median(bench::pair_ratios(t[0], t[2])));
  std::cout << line << "; " << pairs << " pairs, " << bench::load_text() << std::endl;
  if (raw) pq().PQfinish(raw);
}

}  // namespace
}  // namespace zorvyn::db

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (!std::string_view(argv[i]).starts_with("--")) args.emplace_back(argv[i]);  // scripts/bench's flags
  }
  const int pairs = !args.empty() ? std::max(1, std::atoi(args[0].c_str())) : 9;
  const std::string filter = args.size() > 1 ? args[1] : "";
  zorvyn::db::Setup setup;
  for (const auto& c : zorvyn::db::kCases) {
    for (bool pg : {true, false}) {
      const std::string name = fmt::format("{}/{}", pg ? "pg" : "my", c.name);
      if (name.find(filter) == std::string::npos) continue;
      zorvyn::db::run_case(pg, c, pairs);
    }
  }
  return 0;
}
