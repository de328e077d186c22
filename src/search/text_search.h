#pragma once
// Text search over a folder tree: literal (case-insensitive, full Unicode lower-casing) or RE2
// regular expression, with comma-separated glob filters. Matches come in depth-first walk order
// (the folder listing's own order), at most kMaxMatches of them. Files are searched by a pool of
// worker threads while one thread walks; only regular files of at most kMaxFileBytes that hold no
// zero byte and are valid UTF-8 are searched, links are never followed. Blocking: run it on the
// blocking pool. Calls share nothing.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace zorvyn::search {

inline constexpr size_t kMaxMatches = 500;                // the page lists no more
inline constexpr size_t kMaxFileBytes = 2 * 1024 * 1024;  // larger files are generated or binary
inline constexpr size_t kMaxTextChars = 240;              // code points of the line shown per match

struct SearchMatch {
  std::string path;     // relative to the root, "/"-separated
  uint64_t line = 0;    // 1-based
  uint64_t column = 0;  // 1-based byte offset in the whole line (the lower-cased copy in literal mode)
  std::string text;     // the line trimmed of Unicode white space, cut to kMaxTextChars
  bool operator==(const SearchMatch&) const = default;
};

struct SearchRequest {
  std::string root_path;
  std::string query;
  std::optional<std::string> include_patterns;
  std::optional<std::string> exclude_patterns;
  bool regex = false;
};

struct SearchOptions {
  unsigned threads = 0;                       // 0: one per hardware thread
  const std::atomic<bool>* cancel = nullptr;  // set to stop early: the call fails "search cancelled"
};

// Errors: "Current folder is not available", "Invalid {include|exclude} pattern '{}': {}",
// "Invalid search regex: {}", "search cancelled".
Result<std::vector<SearchMatch>> search_text(const SearchRequest& request, const SearchOptions& options = {});

nlohmann::ordered_json to_json(const std::vector<SearchMatch>& matches);

// Glob item → RE2 pattern text (exposed for tests): "**/" → "(?:.*/)?", "**" → ".*",
// "*" → "[^/]*", "?" → "[^/]", "{a,b}" → literal alternatives; anchored with ^ and $.
std::string glob_to_regex_text(std::string_view glob);

// Splits a literal-mode pattern list at commas outside braces; items trimmed, empty ones dropped.
std::vector<std::string> split_pattern_list(std::string_view text);

}  // namespace zorvyn::search
