#pragma once
// Pure parsers of what git prints, and the small text rules the operations share. Everything here
// works on bytes: file names and commit texts need not be UTF-8, so each record is decoded on its
// own (invalid sequences become U+FFFD) and one bad name never empties a whole listing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "git/error.h"
#include "git/records.h"
#include "util/text.h"

namespace zorvyn::git {

using RefLabelMap = std::unordered_map<std::string, std::vector<GitRefLabel>>;

// X and Y as git prints them ("." already mapped to a blank).
GitChangedFile git_change_from_xy(char x, char y, std::string path, std::optional<std::string> original);

// `git status --porcelain=v2 --branch -z` output. When `truncated`, the unfinished last record
// is dropped rather than reported as a bogus path.
GitStatusSnapshot parse_status_v2(std::string_view bytes, bool truncated);

// `git show --raw --numstat --format=` output: each file's status is git's own letter from its raw
// line (raw lines come first, in the numstat lines' order); without raw lines (a merge, or plain
// `--numstat` output) it is guessed from the counts.
GitCommitStat parse_numstat(std::string_view bytes);

// `for-each-ref --format=%(objectname)|%(*objectname)|%(refname)` output, grouped by commit.
RefLabelMap parse_ref_labels(std::string_view bytes);

// One `for-each-ref --format=%(refname)` line: branches and remote branches, never a remote HEAD.
std::optional<GitRefLabel> parse_ref_line(std::string_view line);

// `log --format=%H%x1f%an%x1f%ae%x1f%at%x1f%P%x1f%s` output.
std::vector<GitLogEntry> parse_log(std::string_view bytes, const RefLabelMap& labels, bool truncated);

// `config --get-regexp ^remote\..*\.url$` output; URLs have their passwords masked.
std::vector<GitRemoteInfo> parse_remotes(std::string_view bytes);

// Revisions for a history scope ("all", "current", "branch:K:N", "branches:...").
Result<std::vector<std::string>> parse_log_scope(const std::optional<std::string>& scope);

// 1 to 64 ASCII hexadecimal digits.
bool is_hex_sha(std::string_view text);

// "git version 2.39.5" -> "2.39.5"; "unknown" when no word begins with a digit.
std::string parse_git_version(std::string_view output);
// Piece-wise numeric comparison; a missing or non-numeric piece counts as 0.
bool version_is_new_enough(std::string_view found, std::string_view minimum);

// Masks the password of every "scheme://user:password@" in a text: "scheme://user:***@".
std::string redact_url_credentials(std::string_view text);

// Text helpers shared by the operations.
using util::ascii_lower;
std::string trim_ascii_whitespace(std::string_view text);
std::string trim_unicode_whitespace(std::string_view text);   // Unicode White_Space, UTF-8 input
std::vector<std::string> split_lines(std::string_view text);  // "\n"; trailing "\r"s dropped
// A control character: code points 0-31 and 127-159.
bool has_control_character(std::string_view utf8);

// Repository roots and paths as git receives them. On Windows the page may send "\"; on Linux
// "\" is an ordinary file-name byte and is left alone.
std::string to_git_separators(std::string text);

}  // namespace zorvyn::git
