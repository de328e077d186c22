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

// The peer of ZORVYN_TEST_<kind>_* under a fixed connection id.
inline ConnectionInput peer_input(const char* kind, const char* driver, const char* id,
                                  const std::string& database) {
  auto var = [&](const char* field) { return env(fmt::format("ZORVYN_TEST_{}_{}", kind, field).c_str()); };
  ConnectionInput c;
  c.id = id;
  c.driver = driver;
  c.host = var("HOST");
  c.port = static_cast<std::uint16_t>(std::atoi(var("PORT").c_str()));
  c.user = var("USER");
  c.password = var("PASSWORD");
  c.database = database;
  return c;
}
inline ConnectionInput pg_input(const std::string& database) {
  return peer_input("PG", "postgres", "bench-pg", database);
}
inline ConnectionInput my_input(const std::string& database) {
  return peer_input("MYSQL", "mysql", "bench-my", database);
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
