/*
 * Turns raw file metadata into the text and numbers a folder listing shows, orders the listing,
 * and writes it as JSON. The converters for mode, time and name each work on single values.
 * Sorting uses the name converter for its keys, and the snapshot's JSON is built from the list's,
 * which is built from the entry's. Nothing is kept between calls.
 */
#include "transfer/dir_entry.h"

#include <algorithm>
#include <memory>
#include <numeric>

#include "util/text.h"
#include "util/unicode.h"

namespace zorvyn::transfer {

std::string permission_text(uint32_t mode) {
  std::string out(9, '-');
  static constexpr char kLetters[] = {'x', 'w', 'r'};
  // Bit 8 goes to index 0 and 8 % 3 = 2 picks 'r', so 0640 gives "rw-r-----".
  for (int bit = 8; bit >= 0; --bit)
    if (mode & (1u << bit)) out[static_cast<size_t>(8 - bit)] = kLetters[bit % 3];
  return out;
}

std::optional<uint64_t> modified_ms_from(int64_t sec, uint32_t nsec) {
  if (sec < 0) return std::nullopt;
  // The nanoseconds are cut, not rounded: 1 s and 999,999 ns give 1000.
  return static_cast<uint64_t>(sec) * 1000 + nsec / 1'000'000;
}

std::string unicode_lower(std::string_view text) { return util::lower_full(util::utf8_lossy(text)); }

void sort_dir_entries(std::vector<TransferDirEntry>& entries) {
  // Keys are made once per entry rather than once per comparison.
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (const auto& e : entries) keys.push_back(unicode_lower(e.name));
  std::vector<size_t> order(entries.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Only indexes move during the sort, because the comparison looks up both entries and keys by
  // original position. The entries themselves are moved afterwards.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (entries[a].is_dir != entries[b].is_dir) return entries[a].is_dir;
    // std::string compares bytes as unsigned char: UTF-8 byte order is code-point order.
    return keys[a] < keys[b];
  });
  std::vector<TransferDirEntry> sorted;
  sorted.reserve(entries.size());
  for (size_t i : order) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

nlohmann::ordered_json to_json(const TransferDirEntry& e) {
  nlohmann::ordered_json j;
  j["name"] = e.name;
  j["path"] = e.path;
  j["isDir"] = e.is_dir;
  j["isSymlink"] = e.is_symlink;
  // Both arms are wrapped in the JSON type because the conditional operator needs one common type.
  j["size"] = e.size ? nlohmann::ordered_json(*e.size) : nlohmann::ordered_json(nullptr);
  j["modifiedMs"] = e.modified_ms ? nlohmann::ordered_json(*e.modified_ms) : nlohmann::ordered_json(nullptr);
  j["permissions"] = e.permissions ? nlohmann::ordered_json(*e.permissions) : nlohmann::ordered_json(nullptr);
  return j;
}

nlohmann::ordered_json to_json(const std::vector<TransferDirEntry>& entries) {
  nlohmann::ordered_json j = nlohmann::ordered_json::array();
  for (const auto& e : entries) j.push_back(to_json(e));
  return j;
}

nlohmann::ordered_json to_json(const TransferDirSnapshot& s) {
  nlohmann::ordered_json j;
  j["path"] = s.path;
  j["parentPath"] = s.parent_path ? nlohmann::ordered_json(*s.parent_path) : nlohmann::ordered_json(nullptr);
  j["entries"] = to_json(s.entries);
  return j;
}

}  // namespace zorvyn::transfer
