/*
 * Hands out connection pools by connection id and database, and makes each one on first demand.
 * get_pool looks in the pool map; on a miss it takes a copy of the input that
 * store_connection_input saved under the id, so that call must come first. The pool is built with
 * no lock held and registered afterwards, so two callers may build for the same key at once.
 * disconnect_connection takes away the pools and the input together, after which get_pool fails
 * for that id until an input is stored again.
 */
#include "db/registry.h"

#include <map>
#include <utility>

#include <fmt/format.h>

#include "db/metadata_cache.h"
#include "db/settings.h"
#include "util/mutex.h"
#include "util/no_destructor.h"

namespace zorvyn::db {

namespace {

// Keyed by the (id, database) pair rather than the joined "id::db" text, so an id that itself
// contains "::" can never be served another connection's pool.
using PoolKey = std::pair<std::string, std::string>;

struct Registry {
  Mutex mu;
  std::map<PoolKey, DbPool, std::less<>> pools GUARDED_BY(mu);
};
struct Inputs {
  Mutex mu;
  std::map<std::string, ConnectionInput, std::less<>> by_id GUARDED_BY(mu);
};

Registry& registry() {
  static util::NoDestructor<Registry> r;  // process-wide, never destroyed
  return *r;
}
Inputs& inputs() {
  static util::NoDestructor<Inputs> i;
  return *i;
}

}  // namespace

// A maximum of 0 is raised to 1. An in-memory database lasts only as long as a connection to it,
// hence keep_one_open.
PoolSettings registry_pool_settings(std::uint32_t max_connections, bool in_memory) {
  PoolSettings s;
  s.max_connections = max_connections == 0 ? 1 : max_connections;
  s.keep_one_open = in_memory;
  return s;
}

// max_connections counts only when the pool is created here; a pool already registered is returned
// with the size it was made with.
Result<DbPool> get_pool(std::string_view config_id, std::string_view database,
                        std::uint32_t max_connections) {
  PoolKey key{std::string(config_id), std::string(database)};
  {
    MutexLock l(registry().mu);
    if (auto it = registry().pools.find(key); it != registry().pools.end()) return it->second;
  }
  auto input = find_connection_input(config_id);
  if (!input) return fail(fmt::format("not connected: {}", config_id));
  // Changes the local copy only; the stored input keeps its own database.
  input->database = std::string(database);

  auto target = driver_target(*input, get_db_client_settings().query_timeout_ms);
  if (!target) return std::unexpected(target.error());
  auto pool = Pool::create(target->kind, std::move(target->connect),
                           registry_pool_settings(max_connections, target->in_memory));
  if (!pool) return fail("Failed to create pool: ", pool.error());

  DbPool made{target->kind, std::move(*pool)};
  MutexLock l(registry().mu);
  // The lock is declared after `made`, so it is released first and a losing pool is let go outside
  // it.
  auto [it, inserted] = registry().pools.try_emplace(std::move(key), made);
  return it->second;  // when another call registered first, its pool wins and ours is dropped
}

void store_connection_input(ConnectionInput input) {
  MutexLock l(inputs().mu);
  // Copied out first, because the input that holds the id is moved in the same call.
  std::string id = input.id;
  inputs().by_id.insert_or_assign(std::move(id), std::move(input));
}

std::optional<ConnectionInput> find_connection_input(std::string_view config_id) {
  MutexLock l(inputs().mu);
  auto it = inputs().by_id.find(config_id);
  if (it == inputs().by_id.end()) return std::nullopt;
  return it->second;
}

void disconnect_connection(std::string_view config_id) {
  std::vector<DbPool> dropped;  // released after the locks, so no pool closes under them
  {
    MutexLock reg(registry().mu);
    auto& pools = registry().pools;
    for (auto it = pools.begin(); it != pools.end();) {
      if (it->first.first == config_id) {
        dropped.push_back(std::move(it->second));
        it = pools.erase(it);
      } else {
        ++it;
      }
    }
    MutexLock in(inputs().mu);
    if (auto it = inputs().by_id.find(config_id); it != inputs().by_id.end()) {
      inputs().by_id.erase(it);
    }
    metadata_cache_invalidate_prefix(config_id);
  }
}

std::size_t registered_pool_count(std::string_view config_id) {
  MutexLock l(registry().mu);
  std::size_t n = 0;
  for (const auto& [key, pool] : registry().pools) n += key.first == config_id ? 1 : 0;
  return n;
}

}  // namespace zorvyn::db
