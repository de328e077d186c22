#pragma once
// The database peers of the benchmarks: the ZORVYN_TEST_PG_* / ZORVYN_TEST_MYSQL_* variables when
// set, else the servers are started with tests/peers/start-*.sh (run from the source folder, as
// scripts/bench does) and stopped at exit.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>

#include <fmt/format.h>

#include "db/options.h"
#include "db/pool.h"
#include "db/registry.h"

namespace zorvyn::db {

inline std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Starts the peers this run needs when their variables are missing; stops them at exit.
struct Peers {
  std::filesystem::path root;
  Peers() {
    if (!env("ZORVYN_TEST_PG_HOST").empty() && !env("ZORVYN_TEST_MYSQL_HOST").empty()) return;
    char tmpl[] = "/tmp/zorvyn-bench-peers.XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    root = tmpl;
    for (const char* peer : {"postgres", "mariadb"}) {
      std::string cmd = fmt::format("bash tests/peers/start-{}.sh {}", peer, root.string());
      FILE* p = ::popen(cmd.c_str(), "r");
      if (!p) std::abort();
      char line[1024];
      while (std::fgets(line, sizeof line, p)) {
        std::istringstream words(line);
        std::string w;
        while (words >> w) {
          auto eq = w.find('=');
          if (eq != std::string::npos) ::setenv(w.substr(0, eq).c_str(), w.substr(eq + 1).c_str(), 1);
        }
      }
      if (::pclose(p) != 0) {
        std::cerr << "[bench] could not start " << peer << " (run from the source folder)\n";
        std::exit(1);
      }
    }
  }
  ~Peers() {
    if (root.empty()) return;
    (void)std::system(fmt::format("bash tests/peers/stop-all.sh {} >/dev/null 2>&1", root.string()).c_str());
    std::filesystem::remove_all(root);
  }
};

inline ConnectionInput pg_input(const std::string& database) {
  ConnectionInput c;
  c.id = "bench-pg";
  c.driver = "postgres";
  c.host = env("ZORVYN_TEST_PG_HOST");
  c.port = static_cast<std::uint16_t>(std::atoi(env("ZORVYN_TEST_PG_PORT").c_str()));
  c.user = env("ZORVYN_TEST_PG_USER");
  c.password = env("ZORVYN_TEST_PG_PASSWORD");
  c.database = database;
  return c;
}

inline ConnectionInput my_input(const std::string& database) {
  ConnectionInput c;
  c.id = "bench-my";
  c.driver = "mysql";
  c.host = env("ZORVYN_TEST_MYSQL_HOST");
  c.port = static_cast<std::uint16_t>(std::atoi(env("ZORVYN_TEST_MYSQL_PORT").c_str()));
  c.user = env("ZORVYN_TEST_MYSQL_USER");
  c.password = env("ZORVYN_TEST_MYSQL_PASSWORD");
  c.database = database;
  return c;
}

inline std::shared_ptr<Pool> open_pool(const ConnectionInput& in) {
  auto target = driver_target(in);
  auto pool = Pool::create(target->kind, target->connect, PoolSettings{});
  if (!pool) {
    std::cerr << "[bench] " << pool.error().message << "\n";
    std::exit(1);
  }
  return *pool;
}

}  // namespace zorvyn::db
