#pragma once
// Connection options per driver, built from one saved database connection. Building options never
// touches the network; connecting is the driver's `*_connect`.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/sql.h"
#include "util/result.h"

namespace zorvyn::db {

// The fields of a saved database connection that the client reads. `password` holds the secret
// itself (already fetched from the vault by the caller when the connection names a vault entry).
struct ConnectionInput {
  std::string id;
  std::string name;
  std::string driver;  // "postgres", "mysql" or "sqlite"
  std::string host;    // SQLite: the database file path / connection string
  std::uint16_t port = 0;
  std::string user;
  std::optional<std::string> database;
  std::optional<std::string> ssl;
  std::optional<std::string> vault_id;
  std::optional<std::string> password;
};

enum class PgSslMode { Disable, Allow, Prefer, Require, VerifyCa, VerifyFull };
enum class MySqlSslMode { Disabled, Preferred, Required, VerifyCa, VerifyIdentity };

// The TLS word is matched byte for byte; absent or unknown words mean "prefer".
PgSslMode pg_ssl_mode(const std::optional<std::string>& word);
MySqlSslMode mysql_ssl_mode(const std::optional<std::string>& word);
std::string_view pg_ssl_mode_name(PgSslMode mode);  // libpq's sslmode words

inline constexpr std::string_view kApplicationName = "zorvyn-db-client";

struct PgConnectOptions {
  std::string host;  // empty values are passed as-is: libpq then uses PGHOST / the socket
  std::string port;
  std::string user;
  std::optional<std::string> database;
  std::optional<std::string> password;
  PgSslMode ssl = PgSslMode::Prefer;
  std::uint64_t query_timeout_ms = 0;  // session limit of every statement; 0: none
};

struct MySqlConnectOptions {
  std::string host;
  std::uint16_t port = 3306;
  std::string user;
  std::optional<std::string> database;
  std::optional<std::string> password;
  MySqlSslMode ssl = MySqlSslMode::Preferred;
  std::uint64_t query_timeout_ms = 0;
};

struct SqliteConnectOptions {
  std::string filename;  // as handed to sqlite3_open_v2 (a file: URI when `flags` has SQLITE_OPEN_URI)
  int flags = 0;
  std::optional<std::string> vfs;
  bool in_memory = false;  // every connection of one pool shares this in-memory database
  std::uint64_t query_timeout_ms = 0;
};

PgConnectOptions postgres_connect_options(const ConnectionInput& connection);
MySqlConnectOptions mysql_connect_options(const ConnectionInput& connection);
// Fails with "Invalid connection string: {reason}".
Result<SqliteConnectOptions> sqlite_connect_options(std::string_view path);

// libpq keyword/value pairs for a connect, with the fixed session settings and the environment's
// PGOPTIONS appended (the `options` keyword would otherwise replace it). `environment` reads one
// variable (std::getenv in production).
using EnvReader = std::function<std::optional<std::string>(const char*)>;
std::vector<std::pair<std::string, std::string>> libpq_params(const PgConnectOptions& options,
                                                              const EnvReader& environment);

// Opens one connection, giving up at `deadline`. `retryable` is set when the server could take the
// connection later (refused TCP, too many clients, starting up); the pool retries those.
using ConnectFn =
    std::function<Result<std::unique_ptr<Connection>>(Clock::time_point deadline, bool& retryable)>;

Result<std::unique_ptr<Connection>> postgres_connect(const PgConnectOptions& options,
                                                     Clock::time_point deadline, bool& retryable);
Result<std::unique_ptr<Connection>> mysql_connect(const MySqlConnectOptions& options,
                                                  Clock::time_point deadline, bool& retryable);
Result<std::unique_ptr<Connection>> sqlite_connect(const SqliteConnectOptions& options);

// The driver chosen by the connection's `driver` word (byte for byte) with its connect function,
// whose connections start with `query_timeout_ms` as their statement limit (set in the login's own
// exchange, no extra round trip). Fails with "Unsupported database driver: {word}" or the SQLite
// options' error.
// statement_timeout's ceiling (a signed 32-bit count of milliseconds, about 24.8 days): a longer
// configured time-out means the same as this one instead of a setting the server refuses.
inline constexpr std::uint64_t kMaxQueryTimeoutMs = 2147483647;
inline std::uint64_t effective_query_timeout(std::uint64_t ms) { return std::min(ms, kMaxQueryTimeoutMs); }

struct DriverTarget {
  DbKind kind;
  ConnectFn connect;
  bool in_memory = false;
};
Result<DriverTarget> driver_target(const ConnectionInput& connection, std::uint64_t query_timeout_ms = 0);

}  // namespace zorvyn::db
