// What git prints about other people's repositories (file names, commit texts, author names, ref
// names) goes through these parsers. The first byte picks the parser (bit 3: the output was cut
// short), the rest is git's output. Every record must be valid UTF-8, since the page receives it as
// JSON, and the history scope must only ever yield revisions that git cannot read as options.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "git/parser.h"
#include "util/text.h"

namespace {

using namespace zorvyn::git;
using zorvyn::util::is_valid_utf8;

void check(bool ok) {
  if (!ok) std::abort();
}

// Serialising throws on invalid UTF-8; an exception out of here is reported as a crash.
template <typename T>
void check_json(const T& value) {
  (void)to_json(value).dump();
}

void check_label(const GitRefLabel& label) {
  check(is_valid_utf8(label.name));
  check(label.kind == "branch" || label.kind == "remote" || label.kind == "tag");
  check(!(label.kind == "remote" && label.name.ends_with("/HEAD")));
}

void status(std::string_view bytes, bool truncated) {
  const GitStatusSnapshot snap = parse_status_v2(bytes, truncated);
  check(snap.truncated == truncated);
  for (const GitChangedFile& f : snap.changed_files) {
    check(is_valid_utf8(f.path) && (!f.original_path || is_valid_utf8(*f.original_path)));
    check(f.index_status.size() == 1 && f.worktree_status.size() == 1);
  }
  check_json(snap);
}

void numstat(std::string_view bytes) {
  const GitCommitStat stat = parse_numstat(bytes);
  check(stat.files_changed == stat.file_changes.size());
  for (const GitCommitFileChange& c : stat.file_changes) check(!c.path.empty() && is_valid_utf8(c.path));
  check_json(stat);
}

RefLabelMap ref_labels(std::string_view bytes) {
  RefLabelMap labels = parse_ref_labels(bytes);
  for (const auto& [sha, list] : labels) {
    check(is_hex_sha(sha));
    for (const GitRefLabel& label : list) check_label(label);
  }
  // The branch listing decodes git's output before it reads the lines.
  for (const std::string& line : split_lines(zorvyn::util::utf8_lossy(bytes)))
    if (auto label = parse_ref_line(line)) check_label(*label);
  return labels;
}

// The ref listing comes first, up to the first NUL (git prints none in either), then the log.
void log(std::string_view bytes, bool truncated) {
  const std::size_t nul = bytes.find('\0');
  const RefLabelMap labels = ref_labels(bytes.substr(0, nul));
  const std::string_view out = nul == std::string_view::npos ? std::string_view() : bytes.substr(nul + 1);
  const auto entries = parse_log(out, labels, truncated);
  for (const GitLogEntry& e : entries) {
    check(is_hex_sha(e.sha) && e.sha.starts_with(e.short_sha) && !e.short_sha.empty());
    check(is_valid_utf8(e.author) && is_valid_utf8(e.author_email) && is_valid_utf8(e.subject));
    for (const std::string& p : e.parents) check(!p.empty() && is_valid_utf8(p));
    for (const GitRefLabel& label : e.refs) check_label(label);
  }
  check_json(entries);
}

void remotes(std::string_view bytes) {
  const auto list = parse_remotes(bytes);
  for (const GitRemoteInfo& r : list) {
    check(!r.name.empty() && !r.url.empty() && is_valid_utf8(r.name) && is_valid_utf8(r.url));
    check(redact_url_credentials(r.url) == r.url);  // nothing left to mask
  }
  check_json(list);
  const std::string masked = redact_url_credentials(bytes);
  check(redact_url_credentials(masked) == masked);
  if (is_valid_utf8(bytes)) check(is_valid_utf8(masked));
}

// Scopes come from the page as JSON strings.
void log_scope(std::string_view bytes, bool absent) {
  const auto scope = absent ? std::nullopt : std::optional<std::string>(zorvyn::util::utf8_lossy(bytes));
  auto revs = parse_log_scope(scope);
  if (!revs) return;
  check(!revs->empty());
  for (const std::string& rev : *revs) {
    if (rev == "--all" || rev == "HEAD") continue;
    std::string_view name = rev;
    check(name.starts_with("refs/heads/") || name.starts_with("refs/remotes/"));
    name.remove_prefix(name.starts_with("refs/heads/") ? 11 : 13);
    check(!name.empty() && !has_control_character(name));
  }
}

void version(std::string_view bytes) {
  const std::string found = parse_git_version(bytes);
  check(found == "unknown" || (found[0] >= '0' && found[0] <= '9'));
  check(is_valid_utf8(found));
  check(version_is_new_enough(found, found));
  const std::size_t nul = bytes.find('\0');
  if (nul != std::string_view::npos) (void)version_is_new_enough(bytes.substr(0, nul), bytes.substr(nul + 1));
}

void text(std::string_view bytes) {
  check(ascii_lower(bytes).size() == bytes.size());
  const std::string trimmed = trim_ascii_whitespace(bytes);
  check(bytes.find(trimmed) != std::string_view::npos && trim_ascii_whitespace(trimmed) == trimmed);
  const std::string utf8 = zorvyn::util::utf8_lossy(bytes);
  const std::string utrimmed = trim_unicode_whitespace(utf8);
  check(is_valid_utf8(utrimmed) && trim_unicode_whitespace(utrimmed) == utrimmed);
  (void)has_control_character(bytes);
  for (const std::string& line : split_lines(bytes))
    check(line.find('\n') == std::string::npos && !line.ends_with('\r'));
  // The status reader hands over only ASCII status letters.
  auto ascii = [](char c) { return static_cast<char>(c & 0x7f); };
  if (bytes.size() >= 2) check_json(git_change_from_xy(ascii(bytes[0]), ascii(bytes[1]), "p", std::nullopt));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t pick = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool truncated = (pick & 0x08) != 0;
  switch (pick & 0x07) {
    case 0:
      status(bytes, truncated);
      break;
    case 1:
      numstat(bytes);
      break;
    case 2:
      (void)ref_labels(bytes);
      break;
    case 3:
      log(bytes, truncated);
      break;
    case 4:
      remotes(bytes);
      break;
    case 5:
      log_scope(bytes, truncated);
      break;
    case 6:
      version(bytes);
      break;
    default:
      text(bytes);
      break;
  }
  return 0;
}
