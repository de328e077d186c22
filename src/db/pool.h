#pragma once
// A connection pool of our own: up to `max_connections` connections of one driver, handed out in
// the order callers began to wait (FIFO tickets), each idle connection pinged before it is handed
// out, idle and old connections retired by one process-wide upkeep thread.
//
// Thread-safe. The pool's lock is held only to take or return a connection, never while connecting,
// pinging or running a statement. A pool lives while any handle or lease refers to it; when the last
// goes, its idle connections are closed.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "db/options.h"
#include "db/sql.h"
#include "util/mutex.h"
#include "util/result.h"

namespace zorvyn::db {

inline constexpr auto kAcquireTimeout = std::chrono::seconds(30);
inline constexpr auto kIdleTimeout = std::chrono::seconds(600);
inline constexpr auto kMaxLifetime = std::chrono::seconds(1800);
inline constexpr auto kUpkeepInterval = std::chrono::seconds(30);
inline constexpr auto kFirstRetryPause = std::chrono::milliseconds(10);
inline constexpr auto kMaxRetryPause = std::chrono::seconds(1);
static_assert(kUpkeepInterval < kIdleTimeout, "upkeep must run more often than connections idle out");

// Stops the upkeep thread and waits for it (at the program's end); a pool created later starts it again.
void stop_pool_upkeep();

inline constexpr std::string_view kPoolTimeoutText = "pool timed out while waiting for an open connection";

struct PoolSettings {
  std::uint32_t max_connections = 5;  // at least 1
  std::chrono::milliseconds acquire_timeout = kAcquireTimeout;
  std::chrono::seconds idle_timeout = kIdleTimeout;
  std::chrono::seconds max_lifetime = kMaxLifetime;
  bool test_before_acquire = true;
  // In-memory SQLite: the database exists only while a connection is open, so the last one stays.
  bool keep_one_open = false;
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

class Pool;

// One connection borrowed from a pool; returned when the lease ends (discarded when broken).
class Lease final {
 public:
  Lease(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn, Clock::time_point created);
  ~Lease();
  Lease(Lease&&) noexcept = default;
  Lease& operator=(Lease&&) = delete;
  Lease(const Lease&) = delete;

  Connection& operator*() { return *conn_; }
  Connection* operator->() { return conn_.get(); }

 private:
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Connection> conn_;
  Clock::time_point created_;
};

class Pool final : public std::enable_shared_from_this<Pool> {
 public:
  // Opens the first connection, retrying refusals that may pass (with a growing pause) until the
  // acquire time-out; fails with the driver's error or the time-out text.
  static Result<std::shared_ptr<Pool>> create(DbKind kind, ConnectFn connect, PoolSettings settings);

  Result<Lease> acquire();
  // Borrows a connection for one statement.
  Result<ResultSet> execute(std::string_view sql, std::span<const Param> params = {});
  Result<ResultSet> execute(const Statement& statement) {
    return execute(statement.text(), statement.params());
  }

  DbKind kind() const { return kind_; }
  std::uint32_t max_connections() const { return settings_.max_connections; }
  std::size_t open_connections() EXCLUDES(mu_);
  std::size_t idle_connections() EXCLUDES(mu_);
  // Callers queued in acquire() for a connection.
  std::size_t waiting() EXCLUDES(mu_);
  // Closes idle connections past the idle time-out or the lifetime (the upkeep thread's work).
  void retire_expired() EXCLUDES(mu_);

  Pool(DbKind kind, ConnectFn connect, PoolSettings settings);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

 private:
  friend class Lease;
  struct Idle {
    std::unique_ptr<Connection> conn;
    Clock::time_point created;
    Clock::time_point idle_since;
  };
  void give_back(std::unique_ptr<Connection> conn, Clock::time_point created) EXCLUDES(mu_);
  Result<std::unique_ptr<Connection>> open_with_retry(Clock::time_point deadline);
  std::deque<Idle> take_expired(Clock::time_point now) REQUIRES(mu_);

  const DbKind kind_;
  const ConnectFn connect_;
  const PoolSettings settings_;
  Mutex mu_;
  CondVar cv_;
  std::deque<Idle> idle_ GUARDED_BY(mu_);
  std::size_t open_ GUARDED_BY(mu_) = 0;  // idle + leased + being opened
  std::deque<std::uint64_t> waiters_ GUARDED_BY(mu_);
  std::uint64_t next_ticket_ GUARDED_BY(mu_) = 0;
};

}  // namespace zorvyn::db
