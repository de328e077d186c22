#pragma once
// The database client's settings (pool size, page size, query time-out) read from the configuration
// through a 30-second cache and clamped to what the pool and the table query can work with.
// Thread-safe; the lock is never held while the configuration is read.
#include <cstdint>
#include <functional>

#include "util/mutex.h"
#include "util/result.h"

namespace zorvyn::db {

inline constexpr std::uint64_t kSettingsCacheSecs = 30;
inline constexpr std::uint16_t kMaxPoolSizeLimit = 20;
inline constexpr std::uint16_t kPageSizeLimit = 1000;

struct DbClientSettingsValues {
  std::uint16_t max_pool_size_per_connection = 5;
  std::uint16_t default_page_size = 100;
  std::uint64_t query_timeout_ms = 30000;
};

// Reads the configured values (unclamped) from the configuration file.
using DbSettingsLoader = std::function<Result<DbClientSettingsValues>()>;

DbClientSettingsValues clamp_db_client_settings(DbClientSettingsValues raw);

class DbSettingsCache final {
 public:
  using ClockFn = std::function<std::uint64_t()>;
  DbSettingsCache(DbSettingsLoader loader, ClockFn clock);
  // Never fails: a configuration that cannot be read gives the built-in defaults, cached as well.
  DbClientSettingsValues get() EXCLUDES(mu_);
  void invalidate() EXCLUDES(mu_);

 private:
  DbSettingsLoader loader_;
  ClockFn clock_;
  Mutex mu_;
  bool valid_ GUARDED_BY(mu_) = false;
  DbClientSettingsValues values_ GUARDED_BY(mu_);
  std::uint64_t stored_at_ GUARDED_BY(mu_) = 0;
};

// Installs how the process-wide cache reads the configuration (the application does this at start;
// without it the built-in defaults are used). Values cached from an earlier loader are dropped.
void set_db_settings_loader(DbSettingsLoader loader);
DbClientSettingsValues get_db_client_settings();

}  // namespace zorvyn::db
