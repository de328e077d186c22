#pragma once
// Process-wide pools per (connection id, database) and the connection inputs `db_connect` stored.
// Lock order where two are held (only in disconnect): registry, inputs, metadata cache. Each lock is
// held only for a look-up, insert or removal, never while a pool is created.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/options.h"
#include "db/pool.h"
#include "util/result.h"

namespace zorvyn::db {

// A shared handle of one pool; the kind tells the SQL dialect.
struct DbPool {
  DbKind kind;
  std::shared_ptr<Pool> pool;
};

// The pool settings every pool of the registry is made with.
PoolSettings registry_pool_settings(std::uint32_t max_connections, bool in_memory);

// The registered pool of (config_id, database), else one created from the stored input (the first
// registered pool wins a race). Fails with "not connected: {id}", "Unsupported database driver: {}",
// "Invalid connection string: {}" or "Failed to create pool: {}".
Result<DbPool> get_pool(std::string_view config_id, std::string_view database, std::uint32_t max_connections);

void store_connection_input(ConnectionInput input);
std::optional<ConnectionInput> find_connection_input(std::string_view config_id);

// Drops every pool of the connection (handles still held elsewhere finish their work), its input,
// and the cached metadata under the bare id.
void disconnect_connection(std::string_view config_id);

// Pools currently registered for the connection (tests and diagnostics).
std::size_t registered_pool_count(std::string_view config_id);

}  // namespace zorvyn::db
