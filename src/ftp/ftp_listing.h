#pragma once
// Reading FTP LIST lines and building remote FTP paths. Pure functions, safe from any thread.
//
// Three line forms give entries, tried in this order: the Unix long form of ls -l, the DOS/IIS
// form, and RFC 3659 fact lines. A line of any other shape, or one whose size or date does not
// convert, gives none; so do the names "." and "..". Times are read as UTC.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvyn::ftp {

struct FtpListEntry {
  std::string name;
  bool is_dir = false;
  bool is_symlink = false;
  std::optional<uint64_t> size;         // none for a folder
  std::optional<uint64_t> modified_ms;  // none before the epoch or when the line has no time
};

// `now_s` (seconds since the epoch) places a Unix date that carries a time but no year: in the
// current year, or in the one before when that moment would lie more than 180 days ahead.
std::optional<FtpListEntry> parse_list_line(std::string_view line, int64_t now_s);

// The folder holding `path`: trailing "/" ignored; "/" for "/x"; none for "/", "", "." or a
// name without "/".
std::optional<std::string> ftp_parent_path(std::string_view path);

// `folder` (trailing "/" removed, "" counting as the root) joined with `name` by "/".
std::string ftp_join_path(std::string_view folder, std::string_view name);

}  // namespace zorvyn::ftp
