#pragma once
// The front end compiled into the executable: one brotli-compressed entry per built file.
// Lookup is read-only and thread-safe; each get decompresses afresh.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvyn::desktop {

struct AssetEntry {
  std::string_view key;   // "/index.html", "/assets/index-….js"
  std::string_view mime;  // by extension
  std::string_view compressed;
  size_t plain_size;
};

struct Asset {
  std::string mime;
  std::string bytes;
};

// Every entry, sorted by key.
const std::vector<AssetEntry>& asset_entries();

// The entry with exactly this key, decompressed.
std::optional<Asset> get_asset(std::string_view key);

// Whether an entry has exactly this key, without decompressing it (the page is 400 KB: a few ms).
bool has_asset(std::string_view key);

// Answers a request of the page's origin: the path before any "?", then path + ".html",
// path + "/index.html", and last "/index.html" (so routes of the page get the entry page).
std::optional<Asset> resolve_asset_request(std::string_view path);

}  // namespace zorvyn::desktop
