/*
 * Shares a bounded number of connections among callers. acquire queues callers by ticket, takes an
 * idle connection or opens a new one, and wraps it in a Lease whose destructor gives it back. The
 * open count covers idle, leased and still-opening connections; it is guarded by the pool's mutex
 * together with the idle list and the queue, while connecting, pinging and closing happen outside
 * that lock. A single background thread, started when a pool is created, retires expired idle
 * connections.
 */
#include "db/pool.h"
#include "platform/owned_thread.h"
#include "util/no_destructor.h"

#include <algorithm>
#include <vector>

namespace zorvyn::db {

namespace {

// One thread for all pools, holding only weak references: a pool that is gone is simply dropped.
struct Upkeep {
  Mutex mu;
  std::vector<std::weak_ptr<Pool>> pools GUARDED_BY(mu);
  std::unique_ptr<platform::OwnedThread> thread GUARDED_BY(mu);
};

Upkeep& upkeep() {
  // Never destroyed: pools may register until the process ends; stop_pool_upkeep ends the thread.
  static util::NoDestructor<Upkeep> u;
  return *u;
}

void upkeep_loop(const platform::StopSignal& stop) {
  while (!stop.wait_for(kUpkeepInterval)) {
    // Strong references are collected under the lock but used after it, so closing connections
    // does not block pools that are registering. If one of them is the last reference, the pool
    // ends here.
    std::vector<std::shared_ptr<Pool>> live;
    {
      MutexLock l(upkeep().mu);
      auto& pools = upkeep().pools;
      for (auto& w : pools) {
        if (auto p = w.lock()) live.push_back(std::move(p));
      }
      std::erase_if(pools, [](const std::weak_ptr<Pool>& w) { return w.expired(); });
    }
    for (auto& p : live) p->retire_expired();
  }
}

void watch(const std::shared_ptr<Pool>& pool) {
  MutexLock l(upkeep().mu);
  upkeep().pools.push_back(pool);
  // A thread that cannot start leaves idle connections to the pools' own time-outs until the next
  // pool tries again.
  if (!upkeep().thread) try {
      upkeep().thread = std::make_unique<platform::OwnedThread>(upkeep_loop);
    } catch (const std::system_error&) {
    }
}

}  // namespace

// Leaves the thread slot empty, so a pool created later starts a new thread.
void stop_pool_upkeep() {
  std::unique_ptr<platform::OwnedThread> thread;
  {
    MutexLock l(upkeep().mu);
    thread = std::move(upkeep().thread);
  }
  if (thread) thread->stop_and_join();  // outside the lock: the loop takes it
}

Lease::Lease(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn, Clock::time_point created)
    : pool_(std::move(pool)), conn_(std::move(conn)), created_(created) {}

Lease::~Lease() {
  if (pool_ && conn_) pool_->give_back(std::move(conn_), created_);
}

Pool::Pool(DbKind kind, ConnectFn connect, PoolSettings settings)
    : kind_(kind), connect_(std::move(connect)), settings_(std::move(settings)) {}

Pool::~Pool() = default;

Result<std::shared_ptr<Pool>> Pool::create(DbKind kind, ConnectFn connect, PoolSettings settings) {
  if (settings.max_connections == 0) settings.max_connections = 1;
  auto pool = std::make_shared<Pool>(kind, std::move(connect), std::move(settings));
  // The first connection is opened before anyone can see the pool, so bad settings or a failed
  // login surface here and the pool is not registered for upkeep.
  auto first = pool->open_with_retry(Clock::now() + pool->settings_.acquire_timeout);
  if (!first) return std::unexpected(first.error());
  {
    MutexLock l(pool->mu_);
    auto now = pool->settings_.now();
    pool->idle_.push_back(Idle{std::move(*first), now, now});
    pool->open_ = 1;
  }
  watch(pool);
  return pool;
}

Result<std::unique_ptr<Connection>> Pool::open_with_retry(Clock::time_point deadline) {
  auto pause = std::chrono::duration_cast<Clock::duration>(kFirstRetryPause);
  for (;;) {
    bool retryable = false;
    auto conn = connect_(deadline, retryable);
    if (conn || !retryable) return conn;
    // Gives up early when the next pause would reach the deadline, rather than sleeping towards a
    // certain time-out.
    if (Clock::now() + pause >= deadline) return fail(std::string(kPoolTimeoutText));
    std::this_thread::sleep_for(pause);
    pause = std::min<Clock::duration>(pause * 2, kMaxRetryPause);
  }
}

// The caller must hold the mutex. Expired entries are returned, not destroyed, so that the caller
// can close them after unlocking.
std::deque<Pool::Idle> Pool::take_expired(Clock::time_point now) {
  std::deque<Idle> out;
  for (auto it = idle_.begin(); it != idle_.end();) {
    bool old = now - it->created >= settings_.max_lifetime;
    bool stale = now - it->idle_since >= settings_.idle_timeout;
    // The count drops as entries go, so the last one is spared when keep_one_open is set: with two
    // expired idle connections and none leased, the first is removed (2 to 1) and the second
    // stays.
    if ((old || stale) && !(settings_.keep_one_open && open_ <= 1)) {
      out.push_back(std::move(*it));
      it = idle_.erase(it);
      --open_;
    } else {
      ++it;
    }
  }
  return out;
}

void Pool::retire_expired() {
  std::deque<Idle> expired;
  {
    MutexLock l(mu_);
    expired = take_expired(settings_.now());
    if (!expired.empty()) cv_.notify_all();
  }
  // Connections close here, outside the lock.
}

Result<Lease> Pool::acquire() {
  const auto deadline = Clock::now() + settings_.acquire_timeout;
  std::deque<Idle> expired;
  std::optional<Idle> reused;
  {
    MutexLock l(mu_);
    const std::uint64_t ticket = next_ticket_++;
    waiters_.push_back(ticket);
    for (;;) {
      // Only the front ticket may take a connection, which serves callers in order of arrival.
      // That is why wake-ups use notify_all: waking one arbitrary waiter could miss the one
      // allowed to act.
      if (waiters_.front() == ticket) {
        for (auto& e : take_expired(settings_.now())) expired.push_back(std::move(e));
        if (!idle_.empty()) {
          reused = std::move(idle_.back());  // the most recently used one is the likeliest alive
          idle_.pop_back();
          break;
        }
        if (open_ < settings_.max_connections) {
          // The place is reserved before connecting, so callers that connect at the same time
          // cannot exceed the maximum.
          ++open_;
          break;
        }
      }
      if (cv_.wait_until(mu_, deadline) == std::cv_status::timeout) {
        // The ticket must leave the queue, or those behind it would never reach the front.
        std::erase(waiters_, ticket);
        cv_.notify_all();
        return fail(std::string(kPoolTimeoutText));
      }
    }
    waiters_.pop_front();
    cv_.notify_all();
  }
  expired.clear();

  if (reused) {
    if (!settings_.test_before_acquire || reused->conn->ping()) {
      // The original creation time travels with the lease, so reuse does not extend the
      // connection's lifetime.
      return Lease(shared_from_this(), std::move(reused->conn), reused->created);
    }
    reused.reset();  // dead: its place is taken by a fresh connection below
  }
  auto conn = open_with_retry(deadline);
  if (!conn) {
    MutexLock l(mu_);
    // Frees the place, whether it was newly reserved or inherited from a dead connection, and lets
    // a waiter try.
    --open_;
    cv_.notify_all();
    return std::unexpected(conn.error());
  }
  return Lease(shared_from_this(), std::move(*conn), settings_.now());
}

void Pool::give_back(std::unique_ptr<Connection> conn, Clock::time_point created) {
  auto now = settings_.now();
  bool discard = conn->is_broken() || now - created >= settings_.max_lifetime;
  {
    MutexLock l(mu_);
    // A healthy connection past its lifetime is kept if it is the last one and keep_one_open is
    // set; a broken one is dropped regardless.
    if (discard && !(settings_.keep_one_open && open_ <= 1 && !conn->is_broken())) {
      --open_;
    } else {
      idle_.push_back(Idle{std::move(conn), created, now});
    }
    cv_.notify_all();
  }
  // A discarded connection closes here, outside the lock.
}

Result<ResultSet> Pool::execute(std::string_view sql, std::span<const Param> params) {
  auto lease = acquire();
  if (!lease) return std::unexpected(lease.error());
  return (*lease)->execute(sql, params);
}

std::size_t Pool::open_connections() {
  MutexLock l(mu_);
  return open_;
}

std::size_t Pool::idle_connections() {
  MutexLock l(mu_);
  return idle_.size();
}

std::size_t Pool::waiting() {
  MutexLock l(mu_);
  return waiters_.size();
}

}  // namespace zorvyn::db
