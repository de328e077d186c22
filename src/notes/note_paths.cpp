/*
 * Turns note paths and names typed or sent as text into checked values, and disk paths back into
 * note paths. validate_note_path splits the text itself, refuses rooted and climbing forms and
 * joins the remaining parts to the notes folder; relative_note_path goes the other way. The name
 * checks share check_name_chars, and split_folder_path applies the folder check piece by piece.
 * The code works on text alone, keeps no state and does not look at the disk.
 */
#include "notes/note_paths.h"

#include <fmt/format.h>

#include "util/text.h"
#include "util/unicode.h"

namespace zorvyn::notes {
namespace fs = std::filesystem;

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

bool is_drive_prefix(std::string_view p) {
  return p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

// Extension of a file name as the page's platform sees it: none for ".md" or "md".
std::optional<std::string_view> extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// Goes by code point, not byte, so that the error can quote a character of several bytes whole. An
// empty name passes; callers that mind must check before.
Result<void> check_name_chars(std::string_view name, std::string_view kind, std::string_view sep_text) {
  size_t i = 0;
  while (i < name.size()) {
    const size_t start = i;
    const char32_t cp = util::next_code_point(name, i);
    if (cp == '/' || cp == '\\') return fail(std::string(sep_text));
    if (cp < 0x20) return fail(fmt::format("{} name must not contain control characters", kind));
    if (cp == '"' || cp == '*' || cp == ':' || cp == '<' || cp == '>' || cp == '?' || cp == '|')
      return fail(
          fmt::format("{} name contains invalid character '{}'", kind, name.substr(start, i - start)));
  }
  return {};
}

}  // namespace

Result<fs::path> validate_note_path(const fs::path& notes_dir, std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return fail("note path must not contain NUL characters");
  // Drive with a root ("C:\x") or a UNC share ("\\server\share"): absolute on the page's side.
  if ((is_drive_prefix(path) && path.size() > 2 && is_sep(path[2])) ||
      (path.size() > 2 && is_sep(path[0]) && is_sep(path[1]) && !is_sep(path[2])))
    return fail("note path must be relative");
  std::string_view rest = path;
  if (is_drive_prefix(path)) {
    // Clearing bit 0x20 makes the ASCII letter upper case: "c:x.md" reports Disk(67), the code of
    // 'C'. A drive followed by a separator was already refused above.
    const char letter = static_cast<char>(path[0] & ~0x20);
    return fail(
        fmt::format("invalid path component: Prefix(PrefixComponent {{ raw: \"{}\", parsed: Disk({}) }})",
                    path.substr(0, 2), static_cast<int>(letter)));
  }
  if (!rest.empty() && is_sep(rest[0])) return fail("invalid path component: RootDir");
  std::vector<std::string_view> parts;
  size_t i = 0;
  // Running up to and including the size gives an empty path one empty part, which is dropped, so
  // it fails at the extension check. "a//.\b.md" leaves "a" and "b.md".
  while (i <= rest.size()) {
    size_t j = i;
    while (j < rest.size() && !is_sep(rest[j])) ++j;
    const std::string_view part = rest.substr(i, j - i);
    // Compared as a whole part, so a name such as "..a.md" is still allowed.
    if (part == "..") return fail("path traversal ('..') not allowed");
    if (!part.empty() && part != ".") parts.push_back(part);
    i = j + 1;
  }
  const auto ext = parts.empty() ? std::nullopt : extension(parts.back());
  // The comparison is case-sensitive: "a.MD" is refused.
  if (!ext || *ext != "md") return fail("note files must have a .md extension");
  fs::path full = notes_dir;
  for (auto p : parts) full /= std::string(p);
  return full;
}

std::optional<std::string> relative_note_path(const fs::path& notes_dir, const fs::path& full) {
  auto base = notes_dir.begin(), it = full.begin();
  for (; base != notes_dir.end(); ++base, ++it) {
    if (base->empty()) continue;  // a trailing "/" on the notes folder
    // Whole components are compared, not a text prefix, so "/notes2/a.md" does not count as below
    // "/notes".
    if (it == full.end() || *it != *base) return std::nullopt;
  }
  std::string out;
  for (; it != full.end(); ++it) {
    if (it->empty()) continue;
    if (!out.empty()) out += '/';
    out += it->string();
  }
  if (!util::is_valid_utf8(out)) return std::nullopt;
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

Result<void> validate_note_name(std::string_view name) {
  if (name.empty()) return fail("note name must not be empty");
  if (name == "." || name == "..") return fail(fmt::format("note name '{}' is not allowed", name));
  return check_name_chars(
      name, "note", "note name must not contain path separators \u2014 use / for folders in the path input");
}

// An empty part passes here; split_folder_path drops those before it calls.
Result<void> validate_folder_name(std::string_view part) {
  if (part == "." || part == "..") return fail(fmt::format("folder name '{}' is not allowed", part));
  return check_name_chars(part, "folder", "folder name must not contain path separators");
}

// " a / b/" gives "a" and "b", and an empty text gives an empty list, not an error. The first bad
// piece fails the whole path; a "\" does not split but is refused by the name check.
Result<std::vector<std::string>> split_folder_path(std::string_view text) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= text.size()) {
    size_t j = text.find('/', i);
    if (j == std::string_view::npos) j = text.size();
    const auto piece = util::trim_unicode(text.substr(i, j - i));
    if (!piece.empty()) {
      if (auto ok = validate_folder_name(piece); !ok) return std::unexpected(ok.error());
      parts.emplace_back(piece);
    }
    i = j + 1;
  }
  return parts;
}

}  // namespace zorvyn::notes
