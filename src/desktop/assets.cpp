/*
 * Serves the page's files from one blob linked into the executable. The first call turns the
 * included index into a table of views into that blob; lookups search it by key and decompress the
 * hit into a fresh buffer. The table is not changed once built, so lookups take no lock.
 */
#include "desktop/assets.h"

#include <brotli/decode.h>

#include <algorithm>

extern "C" const char zorvyn_assets_blob[];
extern "C" const char zorvyn_assets_blob_end[];

namespace zorvyn::desktop {
namespace {

struct Row {
  const char* key;
  const char* mime;
  size_t offset, csize, usize;
};

constexpr Row rows[] = {
#include "assets_index.inc"
};

}  // namespace

const std::vector<AssetEntry>& asset_entries() {
  static const std::vector<AssetEntry> entries = [] {
    std::vector<AssetEntry> out;
    for (const Row& r : rows)
      out.push_back({r.key, r.mime, std::string_view(zorvyn_assets_blob + r.offset, r.csize), r.usize});
    return out;
  }();
  return entries;
}

namespace {
const AssetEntry* find_entry(std::string_view key) {
  const auto& entries = asset_entries();
  // The binary search relies on the index listing its keys in ascending byte order; nothing here
  // sorts them.
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  return it == entries.end() || it->key != key ? nullptr : &*it;
}
}  // namespace

bool has_asset(std::string_view key) { return find_entry(key) != nullptr; }

std::optional<Asset> get_asset(std::string_view key) {
  const AssetEntry* it = find_entry(key);
  if (!it) return std::nullopt;
  Asset out{std::string(it->mime), std::string(it->plain_size, '\0')};
  size_t decoded = out.bytes.size();
  const auto res =
      BrotliDecoderDecompress(it->compressed.size(), reinterpret_cast<const uint8_t*>(it->compressed.data()),
                              &decoded, reinterpret_cast<uint8_t*>(out.bytes.data()));
  // `decoded` goes in as the buffer's capacity and comes back as the bytes written; a count other
  // than the index's size is a failure.
  if (res != BROTLI_DECODER_RESULT_SUCCESS || decoded != it->plain_size) return std::nullopt;
  return out;
}

std::optional<Asset> resolve_asset_request(std::string_view path) {
  path = path.substr(0, path.find('?'));
  if (path.empty() || path == "/") return get_asset("/index.html");
  // "/a?b=1" tries "/a", "/a.html" and "/a/index.html". A missing script therefore gets the entry
  // page, not an error.
  for (const std::string& candidate :
       {std::string(path), std::string(path) + ".html", std::string(path) + "/index.html"}) {
    if (auto a = get_asset(candidate)) return a;
  }
  return get_asset("/index.html");
}

}  // namespace zorvyn::desktop
