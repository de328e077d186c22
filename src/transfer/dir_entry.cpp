#include "transfer/dir_entry.h"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <memory>
#include <numeric>

#include "util/text.h"

namespace zorvyn::transfer {

namespace {

struct CaseMapCloser {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

// One case map per thread: ICU case maps are not safe to share between threads.
UCaseMap* root_case_map() {
  thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode err = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, CaseMapCloser>(ucasemap_open("", 0, &err));
  }();
  return map.get();
}

}  // namespace

std::string permission_text(uint32_t mode) {
  std::string out(9, '-');
  static constexpr char kLetters[] = {'x', 'w', 'r'};
  for (int bit = 8; bit >= 0; --bit)
    if (mode & (1u << bit)) out[static_cast<size_t>(8 - bit)] = kLetters[bit % 3];
  return out;
}

std::optional<uint64_t> modified_ms_from(int64_t sec, uint32_t nsec) {
  if (sec < 0) return std::nullopt;
  return static_cast<uint64_t>(sec) * 1000 + nsec / 1'000'000;
}

std::string unicode_lower(std::string_view text) {
  const std::string valid = util::utf8_lossy(text);
  // Plain ASCII needs no ICU call; most names are.
  if (std::all_of(valid.begin(), valid.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out = valid;
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  UCaseMap* map = root_case_map();
  if (!map) return valid;
  std::string out(valid.size() + 16, '\0');
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), valid.data(),
                                   static_cast<int32_t>(valid.size()), &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<size_t>(n));
    err = U_ZERO_ERROR;
    n = ucasemap_utf8ToLower(map, out.data(), n, valid.data(), static_cast<int32_t>(valid.size()), &err);
  }
  if (U_FAILURE(err)) return valid;
  out.resize(static_cast<size_t>(n));
  return out;
}

void sort_dir_entries(std::vector<TransferDirEntry>& entries) {
  // Keys are made once per entry rather than once per comparison.
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (const auto& e : entries) keys.push_back(unicode_lower(e.name));
  std::vector<size_t> order(entries.size());
  std::iota(order.begin(), order.end(), size_t{0});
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
