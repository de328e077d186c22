/*
 * Keeps JSON texts in a map under one lock, each stamped with the second it was stored. Expired
 * entries leave when they are read or when something is put; no background work removes them.
 */
#include "db/metadata_cache.h"
#include "util/no_destructor.h"

#include <chrono>

namespace zorvyn::db {

std::uint64_t unix_now_secs() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::optional<std::string> MetadataCache::get(std::string_view key) {
  MutexLock l(mu_);
  auto it = map_.find(std::string(key));
  if (it == map_.end()) return std::nullopt;
  // An age of exactly 300 s is still fresh; 301 is not. If the clock steps back, the age counts as
  // 0.
  if (age(clock_(), it->second.stored_at) > kMetadataFreshSecs) {
    map_.erase(it);
    return std::nullopt;
  }
  return it->second.json;
}

void MetadataCache::put(std::string_view key, std::string json) {
  MutexLock l(mu_);
  const std::uint64_t now = clock_();
  // Purging first means a fresh entry is evicted only if the map is still full afterwards.
  std::erase_if(map_, [&](const auto& kv) { return age(now, kv.second.stored_at) > kMetadataFreshSecs; });
  if (map_.size() >= kMetadataMaxEntries) {
    auto oldest = map_.begin();
    // A linear scan is enough, as the map is capped at 512 entries.
    for (auto it = map_.begin(); it != map_.end(); ++it) {
      if (it->second.stored_at < oldest->second.stored_at) oldest = it;
    }
    map_.erase(oldest);
  }
  map_.insert_or_assign(std::string(key), Entry{std::move(json), now});
}

void MetadataCache::invalidate_prefix(std::string_view prefix) {
  MutexLock l(mu_);
  std::erase_if(map_, [&](const auto& kv) { return std::string_view(kv.first).starts_with(prefix); });
}

std::size_t MetadataCache::size() {
  MutexLock l(mu_);
  return map_.size();
}

MetadataCache& metadata_cache() {
  static util::NoDestructor<MetadataCache> cache;  // shared by every command until the process ends
  return *cache;
}

}  // namespace zorvyn::db
