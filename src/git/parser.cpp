/*
 * Turns the bytes git prints into the records of the git commands, and checks or rewrites a few
 * strings such as log scopes, paths, versions and URLs. The parsers share one pattern: cut the
 * output into records, cut each record into fields, and skip a record that does not fit instead of
 * failing; only the log scope parser can return an error. The steps pass around views into the
 * input or into a local string, and results are copied out before that string goes away. The ref
 * labels are parsed first, because the log parser attaches them to its entries by full sha.
 * Nothing is kept between calls.
 */
#include "git/parser.h"
#include "util/unicode.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "util/text.h"

namespace zorvyn::git {
namespace {

// Stands between the fields of one log line, while the lines themselves end in a newline.
constexpr char kUnitSeparator = '\x1f';
// A SHA-256 object name has 64 hex digits, a SHA-1 name 40, so both fit.
constexpr std::size_t kMaxShaLength = 64;
constexpr std::size_t kShortShaLength = 7;

// One code point of a UTF-8 text; an invalid byte counts as U+FFFD of length 1.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  // The caller must ensure i < s.size(). Each path moves i on by at least one byte, so a loop over
  // the text ends.
  const auto b0 = static_cast<unsigned char>(s[i]);
  int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  // A stray continuation byte, a lead byte of no known form and a sequence cut off by the end of
  // the text all use up a single byte.
  if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    // Only the lead byte is used up here. The byte that broke the sequence may begin a character
    // of its own and is read again by the next call.
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += static_cast<std::size_t>(len);
  return cp;
}

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The whole text must be the number: "12x", "+12", an empty text and a value too large for Int all
// give 0. Callers therefore strip a sign first where git prints one.
template <typename Int>
Int parse_int_or_zero(std::string_view text) {
  Int value{};
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) return 0;
  return value;
}

// Runs of whitespace count as one gap, so no word is empty. The words are views into `text`, which
// must outlive them.
std::vector<std::string_view> split_ascii_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_ascii_space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_ascii_space(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// The text after the n-th blank, or nullopt when there are fewer blanks.
std::optional<std::string_view> after_nth_blank(std::string_view rest, int n) {
  // Blanks are counted one by one and not merged, and whatever follows the n-th stays whole,
  // further blanks included: "a b c d" with n = 2 gives "c d". That keeps file names with blanks
  // intact.
  std::size_t pos = 0;
  for (int k = 0; k < n; ++k) {
    const std::size_t blank = rest.find(' ', pos);
    if (blank == std::string_view::npos) return std::nullopt;
    pos = blank + 1;
  }
  return rest.substr(pos);
}

// Splits `bytes` at `sep`; with `truncated`, the piece after the last separator is unfinished and
// dropped.
std::vector<std::string_view> split_records(std::string_view bytes, char sep, bool truncated) {
  // Cutting just behind the last separator keeps every finished record. Without any separator
  // nothing is known to be complete, so the result is empty.
  if (truncated) {
    const std::size_t last = bytes.rfind(sep);
    bytes = last == std::string_view::npos ? std::string_view() : bytes.substr(0, last + 1);
  }
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // Empty pieces in the middle are kept, but a separator at the very end opens no further piece:
  // "a,,b," gives "a", "" and "b". A caller that needs a trailing empty piece adds one more
  // separator to the text.
  while (start < bytes.size()) {
    std::size_t end = bytes.find(sep, start);
    if (end == std::string_view::npos) end = bytes.size();
    out.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string_view drop_trailing_cr(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// A name in git's C quoting ("a\"b\tc", octal "\ooo"): the bytes it stands for and the length it
// takes, or nullopt unless `text` begins with one complete quoted name.
std::optional<std::pair<std::string, std::size_t>> read_c_quoted(std::string_view text) {
  if (!text.starts_with('"')) return std::nullopt;
  auto is_octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (std::size_t i = 1; i < text.size(); ++i) {
    // The length counts both quotes, so the caller can tell whether anything follows the name.
    if (text[i] == '"') return std::pair{std::move(out), i + 1};
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // A backslash as the last character has nothing to escape, so the name is incomplete.
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      case '\\':
      case '"':
        out += text[i];
        break;
      default:
        // Three octal digits are required, and the first may be at most 3 so that the value fits a
        // byte. "\303\251" becomes the bytes 195 and 169, which is "é" in UTF-8.
        if (i + 2 >= text.size() || text[i] > '3' || !is_octal(text[i]) || !is_octal(text[i + 1]) ||
            !is_octal(text[i + 2]))
          return std::nullopt;
        out += static_cast<char>((text[i] - '0') * 64 + (text[i + 1] - '0') * 8 + (text[i + 2] - '0'));
        // Stops on the last digit, since the loop's own step moves past it.
        i += 2;
    }
  }
  return std::nullopt;
}

// The name field of a numstat line: one name, or "old => new" for a rename. Even with
// core.quotePath off git quotes each name that holds a quote, a backslash or a control character;
// a plain name never begins with a quote, so anything that does not read as quoted stays as it is.
std::string numstat_path(std::string_view field) {
  constexpr std::string_view kArrow = " => ";
  // Accepts the text only if one quoted name fills it to the end.
  auto whole = [](std::string_view text) -> std::optional<std::string> {
    auto quoted = read_c_quoted(text);
    if (!quoted || quoted->second != text.size()) return std::nullopt;
    return std::move(quoted->first);
  };
  // The old name, or the single name, is quoted. For example, "a\tb" => c gives the old name with
  // a real tab, then the arrow, then c unchanged.
  if (auto from = read_c_quoted(field)) {
    if (from->second == field.size()) return std::move(from->first);
    std::string_view to = field.substr(from->second);
    if (!to.starts_with(kArrow)) return std::string(field);
    to.remove_prefix(kArrow.size());
    if (!to.starts_with('"')) return from->first + std::string(kArrow) + std::string(to);
    if (auto unquoted = whole(to)) return from->first + std::string(kArrow) + *unquoted;
    return std::string(field);
  }
  // Only the new name can be quoted here. Each arrow followed by a quote is tried until the rest
  // reads as one complete quoted name; if none does, the field is returned as it came.
  if (field.ends_with('"')) {
    for (std::size_t at = field.find(" => \""); at != std::string_view::npos;
         at = field.find(" => \"", at + 1))
      if (auto to = whole(field.substr(at + kArrow.size())))
        return std::string(field.substr(0, at)) + std::string(kArrow) + *to;
  }
  return std::string(field);
}

}  // namespace

std::string trim_ascii_whitespace(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string trim_unicode_whitespace(std::string_view text) { return std::string(util::trim_unicode(text)); }

// Returns copies and not views, because callers pass in temporaries. A line loses all its trailing
// carriage returns, and a final newline adds no empty line.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : split_records(text, '\n', false)) out.emplace_back(drop_trailing_cr(line));
  return out;
}

// Finds the ranges 0 to 31 and 127 to 159. Whole code points are tested because bytes 128 to 159
// also occur inside ordinary characters: "À" is C3 80, and its second byte alone would look like a
// control character.
bool has_control_character(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size();) {
    const char32_t cp = next_code_point(utf8, i);
    if (cp <= 31 || (cp >= 127 && cp <= 159)) return true;
  }
  return false;
}

// Only on Windows is the backslash a separator; elsewhere it is a legal character in a file name
// and must stay.
std::string to_git_separators(std::string text) {
#ifdef _WIN32
  std::replace(text.begin(), text.end(), '\\', '/');
#endif
  return text;
}

// Abbreviated names pass too, since any length from 1 to 64 is accepted, in either letter case.
bool is_hex_sha(std::string_view text) {
  return !text.empty() && text.size() <= kMaxShaLength && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// Expects a blank for an unchanged side. "M" with a blank is staged only, a blank with "M" is
// unstaged only, and "MM" is both.
GitChangedFile git_change_from_xy(char x, char y, std::string path, std::optional<std::string> original) {
  GitChangedFile f;
  f.path = std::move(path);
  f.original_path = std::move(original);
  f.index_status = std::string(1, x);
  f.worktree_status = std::string(1, y);
  f.unstaged = y != ' ';
  // Must return before the general rule below, which would take the "?" in the index column for a
  // staged change.
  if (x == '?') {
    f.untracked = true;
    f.staged = false;
    f.unstaged = true;
    f.status_label = "Untracked";
    return f;
  }
  f.staged = x != ' ';
  // The order of the tests decides mixed states: "AM" is labelled Added because the file is new,
  // and "RM" is labelled Modified because M is tested before R.
  auto either = [&](char c) { return x == c || y == c; };
  if (x == 'A')
    f.status_label = "Added";
  else if (x == 'M' || y == 'M')
    f.status_label = "Modified";
  else if (either('D'))
    f.status_label = "Deleted";
  else if (either('R'))
    f.status_label = "Renamed";
  else if (either('C'))
    f.status_label = "Copied";
  else if (either('U'))
    f.status_label = "Unmerged";
  else
    f.status_label = "Changed";
  return f;
}

// Reads the NUL-separated form of git's porcelain v2 status: "# " header records first, then one
// record per changed file. A cut-off output still yields the complete records before the cut.
GitStatusSnapshot parse_status_v2(std::string_view bytes, bool truncated) {
  GitStatusSnapshot snap;
  snap.truncated = truncated;
  std::vector<std::string_view> records;
  for (std::string_view r : split_records(bytes, '\0', truncated))
    if (!r.empty()) records.push_back(r);

  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::string record = util::utf8_lossy(records[i]);
    std::string_view r = record;
    // Removes the prefix from r only when it matches, so the tests below can be tried in turn on
    // the same text.
    auto take = [&](std::string_view prefix) {
      if (!r.starts_with(prefix)) return false;
      r.remove_prefix(prefix.size());
      return true;
    };
    if (take("# branch.oid ")) {
      if (r != "(initial)") snap.head_sha = std::string(r);  // an unborn branch has no commit yet
      continue;
    }
    if (take("# branch.head ")) {
      snap.branch = std::string(r);
      snap.is_detached = r == "(detached)";
      continue;
    }
    if (take("# branch.upstream ")) {
      snap.upstream = std::string(r);
      continue;
    }
    if (take("# branch.ab ")) {
      const auto words = split_ascii_words(r);
      // The sign has to go before the number is parsed: "+2 -5" gives 2 ahead and 5 behind.
      auto count = [](std::string_view w, char sign) {
        while (!w.empty() && w.front() == sign) w.remove_prefix(1);
        return parse_int_or_zero<std::uint32_t>(w);
      };
      if (!words.empty()) snap.ahead = count(words[0], '+');
      if (words.size() > 1) snap.behind = count(words[1], '-');
      continue;
    }
    // Other headers are skipped here, before the file records are tried.
    if (take("# ")) continue;

    // The number of blanks between the status letters and the path, counted after the record type
    // is removed. An ordinary record has seven fields before its path: XY, submodule state, three
    // modes and two object names. A rename adds a score, which makes eight; an unmerged record has
    // four modes and three object names, which makes nine.
    int blanks = 0;
    std::optional<std::string> original;
    if (take("1 ")) {
      blanks = 7;
    } else if (take("2 ")) {
      blanks = 8;
      // A rename's old path arrives as the next record. It is consumed here, as otherwise a name
      // beginning with "? " would be read as an untracked file. If the output ends before it, the
      // old path is an empty string, not nullopt.
      original = i + 1 < records.size() ? util::utf8_lossy(records[++i]) : std::string();
    } else if (take("u ")) {
      blanks = 9;
    } else if (take("? ")) {
      snap.changed_files.push_back(git_change_from_xy('?', '?', std::string(r), std::nullopt));
      continue;
    } else {
      continue;  // ignored-file records and anything unknown
    }
    // Each status letter is stored as a one-byte string, so a byte from the middle of a multi-byte
    // character must not get in.
    auto is_status_char = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
    if (r.size() < 2 || !is_status_char(r[0]) || !is_status_char(r[1])) continue;
    // Version 2 writes "." for an unchanged side, where the shared helper expects a blank.
    const char x = r[0] == '.' ? ' ' : r[0];
    const char y = r[1] == '.' ? ' ' : r[1];
    const auto path = after_nth_blank(r, blanks);
    if (!path) continue;
    snap.changed_files.push_back(git_change_from_xy(x, y, std::string(*path), std::move(original)));
  }
  return snap;
}

// Takes raw and numstat lines from one output and pairs them by position: the n-th numstat line
// gets the n-th raw letter. The raw lines must come first, because a letter is looked up as soon
// as its numstat line is read.
GitCommitStat parse_numstat(std::string_view bytes) {
  GitCommitStat stat;
  std::vector<char> letters;  // from the raw lines, in file order
  std::size_t numstat_lines = 0;
  for (std::string_view raw : split_records(bytes, '\n', false)) {
    const std::string_view line = drop_trailing_cr(raw);
    const std::size_t t1 = line.find('\t');
    // Lines without a tab are neither raw nor numstat lines.
    if (t1 == std::string_view::npos) continue;
    if (line.starts_with(':')) {
      // ":<mode> <mode> <sha> <sha> <status>\t<path>"; a merge's combined lines ("::") carry one
      // letter per parent and are not paired.
      if (line.starts_with("::")) continue;
      const std::string_view fields = line.substr(0, t1);
      // The status is the last field before the tab and may carry a score, so only its first
      // character is taken: "R086" gives "R". An unreadable status still pushes "?", which keeps
      // the later letters in step.
      const std::size_t blank = fields.find_last_of(' ');
      letters.push_back(blank == std::string_view::npos || blank + 1 >= fields.size() ? '?'
                                                                                      : fields[blank + 1]);
      continue;
    }
    const std::size_t t2 = line.find('\t', t1 + 1);
    if (t2 == std::string_view::npos) continue;
    // Counted before an empty path can skip the line, so that the following files still meet their
    // own letters.
    const std::size_t file = numstat_lines++;
    const std::string_view added = line.substr(0, t1);
    const std::string_view removed = line.substr(t1 + 1, t2 - t1 - 1);
    GitCommitFileChange change;
    change.path = util::utf8_lossy(numstat_path(line.substr(t2 + 1)));
    if (change.path.empty()) continue;
    // Git prints "-" in place of the line counts of a binary file.
    if (added == "-" || removed == "-") {
      change.is_binary = true;
    } else {
      change.added = parse_int_or_zero<std::uint32_t>(added);
      change.removed = parse_int_or_zero<std::uint32_t>(removed);
    }
    // No letter is left for merges or when raw lines are missing. The status is then inferred: an
    // arrow in the path means renamed, otherwise the counts decide, so 5 added and 0 removed reads
    // as added.
    const char letter = file < letters.size() ? letters[file] : '\0';
    if (letter == 'A')
      change.status = "added";
    else if (letter == 'D')
      change.status = "deleted";
    else if (letter == 'R')
      change.status = "renamed";
    else if (letter == 'M' || letter == 'T')
      change.status = "modified";
    else if (change.path.find(" => ") != std::string::npos)
      change.status = "renamed";
    else if (change.added > 0 && change.removed == 0)
      change.status = "added";
    else if (change.added == 0 && change.removed > 0)
      change.status = "deleted";
    else
      change.status = "modified";
    change.status_label = change.status;
    stat.insertions += change.added;
    stat.deletions += change.removed;
    stat.file_changes.push_back(std::move(change));
  }
  stat.files_changed = static_cast<std::uint32_t>(stat.file_changes.size());
  return stat;
}

// Returns the name without its prefix of 11 or 13 characters. A remote's HEAD is dropped because
// it only points to another of that remote's branches.
std::optional<GitRefLabel> parse_ref_line(std::string_view line) {
  if (line.starts_with("refs/heads/")) return GitRefLabel{std::string(line.substr(11)), "branch"};
  if (line.starts_with("refs/remotes/")) {
    const std::string_view rest = line.substr(13);
    if (rest.ends_with("/HEAD")) return std::nullopt;
    return GitRefLabel{std::string(rest), "remote"};
  }
  return std::nullopt;
}

// Each line reads "object|peeled|ref". The map's keys are the commit names as printed, so they
// must be full names to match those in the log.
RefLabelMap parse_ref_labels(std::string_view bytes) {
  RefLabelMap map;
  for (const std::string& line : split_lines(util::utf8_lossy(bytes))) {
    const std::size_t p1 = line.find('|');
    const std::size_t p2 = p1 == std::string::npos ? std::string::npos : line.find('|', p1 + 1);
    const std::string_view view = line;
    const std::string_view object = view.substr(0, std::min(p1, view.size()));
    const std::string_view peeled =
        p1 == std::string::npos
            ? std::string_view()
            : view.substr(p1 + 1, p2 == std::string::npos ? std::string_view::npos : p2 - p1 - 1);
    // A ref name may itself hold "|": it is everything after the second one.
    const std::string_view ref = p2 == std::string::npos ? std::string_view() : view.substr(p2 + 1);
    // An annotated tag is an object of its own, and the peeled name is the commit it points to.
    // The label goes on that commit, as the log lists commits and not tag objects. For a branch or
    // a lightweight tag the peeled field is empty and the object itself is used.
    const std::string_view commit = peeled.empty() ? object : peeled;
    if (!is_hex_sha(commit)) continue;
    std::optional<GitRefLabel> label;
    if (ref.starts_with("refs/tags/"))
      label = GitRefLabel{std::string(ref.substr(10)), "tag"};
    else
      label = parse_ref_line(ref);
    if (label) map[std::string(commit)].push_back(std::move(*label));
  }
  return map;
}

// The fields of a line are sha, author, email, time, parents and subject, in that order.
std::vector<GitLogEntry> parse_log(std::string_view bytes, const RefLabelMap& labels, bool truncated) {
  std::vector<GitLogEntry> entries;
  for (std::string_view raw : split_records(bytes, '\n', truncated)) {
    const std::string line = util::utf8_lossy(drop_trailing_cr(raw));
    if (line.empty() || line.find(kUnitSeparator) == std::string::npos) continue;
    std::string_view fields[6];
    std::string_view rest = line;
    int n = 0;
    // At most five cuts are made, so a separator inside the subject stays part of it. A shorter
    // line leaves the remaining fields empty, which gives time 0, no parents and an empty subject.
    for (; n < 5; ++n) {
      const std::size_t sep = rest.find(kUnitSeparator);
      if (sep == std::string_view::npos) break;
      fields[n] = rest.substr(0, sep);
      rest.remove_prefix(sep + 1);
    }
    fields[n] = rest;
    if (!is_hex_sha(fields[0])) continue;
    GitLogEntry e;
    e.sha = std::string(fields[0]);
    e.short_sha = e.sha.substr(0, kShortShaLength);
    e.author = std::string(fields[1]);
    e.author_email = std::string(fields[2]);
    std::string_view time = fields[3];
    // The number parser does not accept a plus sign.
    if (time.starts_with('+')) time.remove_prefix(1);
    e.timestamp_secs = parse_int_or_zero<std::int64_t>(time);
    // A root commit has an empty field and so no parents; a merge lists several, separated by
    // blanks.
    for (std::string_view p : split_ascii_words(fields[4])) e.parents.emplace_back(p);
    e.subject = std::string(fields[5]);
    if (const auto it = labels.find(e.sha); it != labels.end()) e.refs = it->second;
    entries.push_back(std::move(e));
  }
  return entries;
}

// Reads lines of a config key, whitespace and a value: "remote.origin.url" followed by a URL gives
// the remote "origin". A name may hold dots, as only the fixed prefix and suffix are removed. A
// remote with several URLs gives one entry for each.
std::vector<GitRemoteInfo> parse_remotes(std::string_view bytes) {
  std::vector<GitRemoteInfo> out;
  for (const std::string& line : split_lines(util::utf8_lossy(bytes))) {
    const auto ws = std::find_if(line.begin(), line.end(), is_ascii_space);
    if (ws == line.end()) continue;
    const std::string key = trim_ascii_whitespace(std::string_view(line.begin(), ws));
    const std::string url = trim_ascii_whitespace(std::string_view(ws, line.end()));
    constexpr std::string_view kPrefix = "remote.", kSuffix = ".url";
    // The length test also protects the subtraction below. "remote.url" passes both other tests
    // because the two share a dot, but its 10 characters are fewer than 7 + 4 and the unsigned
    // length would wrap around.
    if (!key.starts_with(kPrefix) || !key.ends_with(kSuffix) || key.size() <= kPrefix.size() + kSuffix.size())
      continue;
    std::string name = key.substr(kPrefix.size(), key.size() - kPrefix.size() - kSuffix.size());
    if (url.empty()) continue;
    out.push_back({std::move(name), redact_url_credentials(url)});
  }
  return out;
}

// Turns the page's scope into revision arguments for git log. A missing scope means all refs.
Result<std::vector<std::string>> parse_log_scope(const std::optional<std::string>& scope) {
  auto bad_branch = [] { return std::unexpected(errors::command_failed("git log", "invalid branch scope")); };
  // Cuts at the first colon into kind and name. The full ref name leaves no doubt between a branch
  // and a tag of the same name, and a name beginning with a dash cannot be taken for an option.
  auto target = [](std::string_view t) -> std::optional<std::string> {
    const std::size_t colon = t.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view kind = t.substr(0, colon);
    const std::string_view name = t.substr(colon + 1);
    if (name.empty() || has_control_character(name)) return std::nullopt;
    if (kind == "branch") return "refs/heads/" + std::string(name);
    if (kind == "remote") return "refs/remotes/" + std::string(name);
    return std::nullopt;
  };
  if (!scope || *scope == "all") return std::vector<std::string>{"--all"};
  if (*scope == "current") return std::vector<std::string>{"HEAD"};
  std::string_view s = *scope;
  if (s.starts_with("branches:")) {
    std::vector<std::string> revs;
    // The added comma keeps an empty last item visible, so "branches:" alone and a list ending in
    // a comma are refused.
    const std::string items = std::string(s.substr(9)) + ",";
    for (std::string_view item : split_records(items, ',', false)) {
      if (item == "current") {
        revs.emplace_back("HEAD");
        continue;
      }
      // An item may be written like a single scope: "branch:branch:main" becomes
      // "refs/heads/main". "remote:origin/dev" has no such prefix and is read directly.
      if (item.starts_with("branch:")) item.remove_prefix(7);
      auto rev = target(item);
      if (!rev) return bad_branch();
      revs.push_back(std::move(*rev));
    }
    return revs;
  }
  if (s.starts_with("branch:")) {
    auto rev = target(s.substr(7));
    if (!rev) return bad_branch();
    return std::vector<std::string>{std::move(*rev)};
  }
  return std::unexpected(errors::command_failed("git log", "invalid history scope"));
}

// Takes the first word that begins with a digit and keeps at most three of its pieces: "git
// version 2.45.1.windows.1" gives "2.45.1".
std::string parse_git_version(std::string_view output) {
  const std::string text = trim_ascii_whitespace(util::utf8_lossy(output));
  for (std::string_view word : split_ascii_words(text)) {
    if (word.empty() || word[0] < '0' || word[0] > '9') continue;
    std::string version;
    int pieces = 0;
    const std::string dotted = std::string(word) + ".";
    for (std::string_view piece : split_records(dotted, '.', false)) {
      if (pieces == 3) break;
      if (pieces > 0) version += '.';
      version += piece;
      ++pieces;
    }
    return version;
  }
  return "unknown";
}

// Compares piece by piece as numbers, so 2.10 is newer than 2.9. The first difference decides, and
// equal versions pass. Missing or non-numeric pieces count as 0, so "unknown" fails against any
// minimum above zero.
bool version_is_new_enough(std::string_view found, std::string_view minimum) {
  // The pieces are views into these two strings, which therefore need names that live to the end
  // of the function.
  const std::string found_text = std::string(found) + ".", minimum_text = std::string(minimum) + ".";
  const auto have = split_records(found_text, '.', false);
  const auto need = split_records(minimum_text, '.', false);
  for (std::size_t i = 0; i < need.size(); ++i) {
    const std::uint32_t h = i < have.size() ? parse_int_or_zero<std::uint32_t>(have[i]) : 0;
    const std::uint32_t n = parse_int_or_zero<std::uint32_t>(need[i]);
    if (h != n) return h > n;
  }
  return true;
}

std::string redact_url_credentials(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t scheme_end = text.find("://", i);
    if (scheme_end == std::string_view::npos) break;
    const std::size_t auth_start = scheme_end + 3;
    std::size_t auth_end = auth_start;
    // Quotes and whitespace end the host part as well, so that a URL quoted inside a sentence does
    // not run on into the words after it.
    while (auth_end < text.size() && text[auth_end] != '/' && text[auth_end] != '?' &&
           text[auth_end] != '#' && text[auth_end] != '\'' && text[auth_end] != '"' &&
           !is_ascii_space(text[auth_end]))
      ++auth_end;
    const std::string_view authority = text.substr(auth_start, auth_end - auth_start);
    // The last "@" is used because a password may hold one itself: in "u:p@q@h" the host is "h".
    // Without an "@", a colon belongs to a port and nothing is replaced.
    const std::size_t at = authority.rfind('@');
    out.append(text.substr(i, auth_start - i));
    if (at != std::string_view::npos) {
      const std::string_view userinfo = authority.substr(0, at);
      // The first colon ends the user name; later ones belong to the password.
      const std::size_t colon = userinfo.find(':');
      if (colon != std::string_view::npos) {
        out.append(userinfo.substr(0, colon + 1));
        out.append("***");
        out.append(authority.substr(at));
      } else {
        out.append(authority);
      }
    } else {
      out.append(authority);
    }
    // Continues behind the host part, which lies at least three characters further on, so the loop
    // always ends.
    i = auth_end;
  }
  out.append(text.substr(i));
  return out;
}

}  // namespace zorvyn::git
