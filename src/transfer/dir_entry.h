#pragma once
// The folder-listing records shared by the local, SFTP and FTP browsers, their JSON form and
// their listing order. Plain values; the functions are pure and thread-safe.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zorvyn::transfer {

struct TransferDirEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
  bool is_symlink = false;
  std::optional<uint64_t> size;
  std::optional<uint64_t> modified_ms;
  std::optional<std::string> permissions;
};

struct TransferDirSnapshot {
  std::string path;
  std::optional<std::string> parent_path;
  std::vector<TransferDirEntry> entries;
};

// "rwxr-xr-x" from the nine low bits of a Unix mode; type and special bits do not show.
std::string permission_text(uint32_t mode);

// Milliseconds since the epoch for a time given as seconds and nanoseconds; nullopt before 1970.
std::optional<uint64_t> modified_ms_from(int64_t sec, uint32_t nsec);

// The full Unicode lower-case mapping of UTF-8 text (final sigma and special casing included).
// Ill-formed input is first made lossy.
std::string unicode_lower(std::string_view text);

// Listing order: folders first, then by the lower-cased names in code-point order; ties keep
// their order (stable).
void sort_dir_entries(std::vector<TransferDirEntry>& entries);

// JSON in declaration order with every key present (absent values as null).
nlohmann::ordered_json to_json(const TransferDirEntry& entry);
nlohmann::ordered_json to_json(const std::vector<TransferDirEntry>& entries);
nlohmann::ordered_json to_json(const TransferDirSnapshot& snapshot);

}  // namespace zorvyn::transfer
