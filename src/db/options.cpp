/*
 * Turns a saved connection into a DriverTarget: the driver word picks the options builder, and the
 * connect function keeps its own copy of the options, so it can be called repeatedly after the
 * input is gone.
 */
#include "db/options.h"

#include <fmt/format.h>

namespace zorvyn::db {

Result<DriverTarget> driver_target(const ConnectionInput& c, std::uint64_t query_timeout_ms) {
  // Capped before the branches so every driver gets the same limit: 3000000000 becomes 2147483647,
  // and 0 stays 0.
  query_timeout_ms = effective_query_timeout(query_timeout_ms);
  if (c.driver == "postgres") {
    auto o = postgres_connect_options(c);
    o.query_timeout_ms = query_timeout_ms;
    return DriverTarget{DbKind::Postgres, [o](Clock::time_point deadline, bool& retryable) {
                          return postgres_connect(o, deadline, retryable);
                        }};
  }
  if (c.driver == "mysql") {
    auto o = mysql_connect_options(c);
    o.query_timeout_ms = query_timeout_ms;
    return DriverTarget{DbKind::MySql, [o](Clock::time_point deadline, bool& retryable) {
                          return mysql_connect(o, deadline, retryable);
                        }};
  }
  if (c.driver == "sqlite") {
    auto o = sqlite_connect_options(c.host);
    if (!o) return std::unexpected(o.error());
    o->query_timeout_ms = query_timeout_ms;
    return DriverTarget{DbKind::Sqlite,
                        [o = *o](Clock::time_point, bool& retryable) {
                          // The deadline is ignored, and a failed open is final: the pool does not
                          // retry it.
                          retryable = false;
                          return sqlite_connect(o);
                        },
                        o->in_memory};
  }
  return fail(fmt::format("Unsupported database driver: {}", c.driver));
}

}  // namespace zorvyn::db
