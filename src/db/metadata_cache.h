#pragma once
// Short-lived cache of catalogue answers (column, object and schema lists) as their JSON text.
// Entries are fresh for 300 s, at most 512 are kept, and writers clear them by key prefix after a
// change. One lock guards the map; it is a leaf lock (nothing else is taken while it is held), so
// callers may hold their own locks while calling. Thread-safe.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "util/mutex.h"

namespace zorvyn::db {

inline constexpr std::uint64_t kMetadataFreshSecs = 300;
inline constexpr std::size_t kMetadataMaxEntries = 512;

// Whole seconds since the Unix epoch from the wall clock; 0 before 1970.
std::uint64_t unix_now_secs();

class MetadataCache final {
 public:
  using ClockFn = std::function<std::uint64_t()>;
  explicit MetadataCache(ClockFn clock = unix_now_secs) : clock_(std::move(clock)) {}
  MetadataCache(const MetadataCache&) = delete;
  MetadataCache& operator=(const MetadataCache&) = delete;

  // A copy of a fresh entry; an expired entry is removed and answers nothing.
  std::optional<std::string> get(std::string_view key) EXCLUDES(mu_);
  // Purges expired entries, evicts the single oldest when full, then stores or replaces.
  void put(std::string_view key, std::string json) EXCLUDES(mu_);
  // Removes every entry whose key starts with `prefix` (byte-wise, no separator added).
  void invalidate_prefix(std::string_view prefix) EXCLUDES(mu_);
  std::size_t size() EXCLUDES(mu_);

 private:
  struct Entry {
    std::string json;
    std::uint64_t stored_at;
  };
  static std::uint64_t age(std::uint64_t now, std::uint64_t stored) {
    return now > stored ? now - stored : 0;
  }
  ClockFn clock_;
  Mutex mu_;
  std::unordered_map<std::string, Entry> map_ GUARDED_BY(mu_);
};

// The process-wide cache the database commands share.
MetadataCache& metadata_cache();

inline std::optional<std::string> metadata_cache_get(std::string_view key) {
  return metadata_cache().get(key);
}
inline void metadata_cache_put(std::string_view key, std::string json) {
  metadata_cache().put(key, std::move(json));
}
inline void metadata_cache_invalidate_prefix(std::string_view prefix) {
  metadata_cache().invalidate_prefix(prefix);
}

}  // namespace zorvyn::db
