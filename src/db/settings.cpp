/*
 * Serves the database client settings from one process-wide cache, filled through a loader that is
 * registered at run time. Loaded values are clamped before they are stored; when there is no
 * loader or it fails, the built-in defaults are stored and stay just as long. Replacing the loader
 * also invalidates the cache, so the next get asks the new one.
 */
#include "db/settings.h"

#include <algorithm>

#include "db/metadata_cache.h"
#include "util/no_destructor.h"

namespace zorvyn::db {

DbClientSettingsValues clamp_db_client_settings(DbClientSettingsValues raw) {
  raw.max_pool_size_per_connection =
      std::clamp<std::uint16_t>(raw.max_pool_size_per_connection, 1, kMaxPoolSizeLimit);
  raw.default_page_size = std::clamp<std::uint16_t>(raw.default_page_size, 1, kPageSizeLimit);
  return raw;
}

DbSettingsCache::DbSettingsCache(DbSettingsLoader loader, ClockFn clock)
    : loader_(std::move(loader)), clock_(std::move(clock)) {}

DbClientSettingsValues DbSettingsCache::get() {
  const std::uint64_t now = clock_();
  {
    MutexLock l(mu_);
    if (valid_) {
      // If the clock has gone back, the age is taken as 0; the unsigned subtraction would
      // otherwise wrap to a huge number.
      std::uint64_t age = now > stored_at_ ? now - stored_at_ : 0;
      if (age <= kSettingsCacheSecs) return values_;
    }
  }
  DbClientSettingsValues values;  // built-in defaults, taken as they are when loading fails
  if (loader_) {
    if (auto loaded = loader_()) values = clamp_db_client_settings(*loaded);
  }
  MutexLock l(mu_);
  valid_ = true;
  values_ = values;
  stored_at_ = now;
  return values;
}

namespace {
struct Global {
  Mutex mu;
  DbSettingsLoader loader GUARDED_BY(mu);
};
Global& global() {
  static util::NoDestructor<Global> g;
  return *g;
}
DbSettingsCache& settings_cache() {
  static util::NoDestructor<DbSettingsCache> cache(
      [] {
        DbSettingsLoader loader;
        {
          // The loader is copied under the lock and called after its release, so a slow load does
          // not hold up set_db_settings_loader.
          MutexLock l(global().mu);
          loader = global().loader;
        }
        if (!loader) return Result<DbClientSettingsValues>(fail("no configuration loader"));
        return loader();
      },
      unix_now_secs);
  return *cache;
}
}  // namespace

void DbSettingsCache::invalidate() {
  MutexLock l(mu_);
  valid_ = false;
}

void set_db_settings_loader(DbSettingsLoader loader) {
  {
    MutexLock l(global().mu);
    global().loader = std::move(loader);
  }
  settings_cache().invalidate();
}

DbClientSettingsValues get_db_client_settings() { return settings_cache().get(); }

}  // namespace zorvyn::db
