#include "audit/audit_log.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>

#include "audit/audit_settings.h"
#include "platform/atomic_file.h"
#include "platform/data_dirs.h"
#include "platform/file_lock.h"
#include "platform/private_file.h"
#include "util/log.h"
#include "util/mutex.h"
#include "util/text.h"

namespace zorvyn::audit {
namespace fs = std::filesystem;
namespace {

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Lines by the log's rule: split at LF, one CR before the LF dropped, blank lines and an
// unterminated last line counted.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    std::string_view line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

// What this process knows about the log between appends: enough to count its lines without
// reading it, trusted only while the file's identity is the one recorded here.
struct LogState {
  fs::path path;
  platform::FileIdentity identity;
  std::uint64_t lines = 0;
  bool ends_with_lf = false;
  bool utf8_ok = true;
  bool has_cr = false;  // a cut must then rewrite the lines rather than copy the bytes

  // Takes in bytes appended to the file (by us or by another process of ours).
  void absorb(std::string_view bytes) {
    if (bytes.empty()) return;
    const std::uint64_t old_lf = lines - (lines > 0 && !ends_with_lf ? 1 : 0);
    const auto lf = old_lf + static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
    ends_with_lf = bytes.back() == '\n';
    lines = lf + (ends_with_lf ? 0 : 1);
    // Valid text ends with a whole character, so valid text appended to it stays valid.
    utf8_ok = utf8_ok && util::is_valid_utf8(bytes);
    has_cr = has_cr || bytes.find('\r') != std::string_view::npos;
  }
};

Mutex g_log_mutex;
std::optional<LogState> g_state GUARDED_BY(g_log_mutex);

// Brings the state up to date with the file whose identity is `now`: nothing to do when it is the
// one recorded; only the new bytes are read when the same file grew (appends by another process);
// otherwise the whole file is read. Clearing and cutting replace the file (a new inode), so growth of
// the same inode can only be appends.
bool refresh_state(const fs::path& path, const platform::FileIdentity& now) REQUIRES(g_log_mutex) {
  if (g_state && g_state->path == path && g_state->identity == now) return true;
  const bool grew = g_state && g_state->path == path && g_state->identity.device == now.device &&
                    g_state->identity.inode == now.inode && now.size > g_state->identity.size;
  if (!grew) g_state = LogState{path, {}, 0, false, true, false};
  auto tail = platform::read_file_from(path, grew ? g_state->identity.size : 0);
  if (!tail) {
    g_state.reset();
    return false;
  }
  g_state->absorb(tail->bytes);
  g_state->identity = tail->identity;
  return true;
}

// Byte offset of the line that follows the first `drop` lines, reading only as far as needed.
std::optional<std::uint64_t> offset_after_lines(const fs::path& path, std::uint64_t drop) {
  constexpr std::uint64_t kChunk = 64 * 1024;
  std::uint64_t offset = 0;
  while (drop > 0) {
    auto chunk = platform::read_file_from(path, offset, kChunk);
    if (!chunk || chunk->bytes.empty()) return std::nullopt;
    std::size_t pos = 0;
    while (drop > 0) {
      const std::size_t nl = chunk->bytes.find('\n', pos);
      if (nl == std::string::npos) break;
      pos = nl + 1;
      --drop;
    }
    offset += drop == 0 ? pos : chunk->bytes.size();
  }
  return offset;
}

// Cuts the log to its newest `max_lines` lines. Nothing here is reported: on any failure the log
// keeps its content. Once the log is full this runs on every append, so the common case (lines that
// end in a bare LF) copies the kept bytes in the kernel and fsyncs nothing; the rename keeps the
// replacement atomic.
void cut_log(std::uint32_t max_lines) REQUIRES(g_log_mutex) {
  LogState& state = *g_state;
  const std::uint64_t drop = state.lines - max_lines;
  fs::path tmp_name = state.path.filename();
  tmp_name += ".tmp";
  if (!state.has_cr && state.ends_with_lf) {
    auto offset = offset_after_lines(state.path, drop);
    if (!offset) return;
    auto id = platform::replace_with_tail(state.path, *offset, tmp_name.string());
    if (!id) return;
    state.identity = *id;
    state.lines = max_lines;
    return;
  }
  // Carriage returns before line feeds are dropped and an unterminated last line gets its LF.
  auto whole = platform::read_file_from(state.path, 0);
  if (!whole || whole->identity != state.identity) return;
  const auto lines = split_lines(whole->bytes);
  if (lines.size() <= max_lines) return;
  std::string kept;
  kept.reserve(whole->bytes.size());
  for (std::size_t i = lines.size() - max_lines; i < lines.size(); ++i) {
    kept.append(lines[i]);
    kept += '\n';
  }
  if (!platform::write_file_atomic(state.path, kept, {0600, tmp_name.string(), /*sync=*/false})) return;
  auto id = platform::file_identity(state.path);
  if (!id || !*id) {
    g_state.reset();
    return;
  }
  state.identity = **id;
  state.lines = max_lines;
  state.ends_with_lf = true;
  state.has_cr = kept.find('\r') != std::string::npos;
}

fs::path sibling(const fs::path& path, std::string_view suffix) {
  fs::path p = path;
  p += std::string(suffix);
  return p;
}

}  // namespace

nlohmann::ordered_json AuditEvent::to_json() const {
  nlohmann::ordered_json j;
  j["ts"] = ts;
  j["event"] = event;
  j["user"] = user;
  j["host"] = host;
  j["detail"] = detail;
  if (session_id) j["sessionId"] = *session_id;
  return j;
}

fs::path audit_log_path() { return platform::DataDirs::state_dir() / "audit.log.jsonl"; }

std::uint32_t clamp_max_lines(std::optional<std::uint32_t> configured) {
  if (!configured) return kDefaultMaxLines;
  return std::clamp(*configured, kMinMaxLines, kMaxMaxLines);
}

std::string audit_command_excerpt(std::string_view command) {
  std::size_t chars = 0, i = 0;
  while (i < command.size() && chars < kMaxQuotedCommandChars) {
    const auto c = static_cast<unsigned char>(command[i]);
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++chars;
  }
  if (i >= command.size()) return std::string(command);
  return std::string(command.substr(0, i)) + "\xE2\x80\xA6";
}

void audit_log_event(std::string_view event, std::string_view user, std::string_view host,
                     std::string_view detail, std::optional<std::string_view> session_id) {
  AuditEvent record{now_ms(),
                    std::string(event),
                    std::string(user),
                    std::string(host),
                    std::string(detail),
                    session_id ? std::optional<std::string>(*session_id) : std::nullopt};
  std::string line;
  try {
    line = record.to_json().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (...) {
    line.clear();
  }
  line += '\n';
  const std::uint32_t max_lines = clamp_max_lines(configured_audit_max_lines());

  const fs::path path = audit_log_path();
  (void)platform::ensure_private_dir(path.parent_path());

  MutexLock lock(g_log_mutex);
  // Without the lock file (a read-only folder) the append is still attempted and reported.
  auto file_lock = platform::FileLock::acquire(sibling(path, ".lock"));
  (void)file_lock;

  std::uint64_t size_before = 0;
  if (auto id = platform::file_identity(path); id && *id) {
    if (refresh_state(path, **id)) size_before = g_state->identity.size;
  } else {
    g_state = LogState{path, {}, 0, false, true, false};
  }

  bool open_failed = false;
  auto after = platform::append_private_file(path, line, &open_failed);
  if (!after) {
    util::log("audit", "{}{}", open_failed ? "failed to open audit log: " : "failed to write audit event: ",
              after.error().message);
    g_state.reset();
    return;
  }
  const bool only_ours = g_state && after->size == size_before + line.size() &&
                         (size_before == 0 || (after->device == g_state->identity.device &&
                                               after->inode == g_state->identity.inode));
  if (only_ours) {
    g_state->absorb(line);
    g_state->identity = *after;
  } else if (!refresh_state(path, *after)) {
    return;
  }
  if (g_state->lines > max_lines && g_state->utf8_ok) cut_log(max_lines);
}

Result<std::vector<AuditEvent>> audit_log_read(std::optional<std::uint64_t> limit) {
  const std::uint64_t take = limit.value_or(kDefaultReadLimit);
  const fs::path path = audit_log_path();
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return std::vector<AuditEvent>{};
  auto text = platform::read_file(path);
  if (!text) {
    if (text.error().is_os(EISDIR)) return fail("read: ", text.error());
    return fail("open: ", text.error());
  }
  if (!util::is_valid_utf8(*text)) return fail("read: stream did not contain valid UTF-8");
  const auto lines = split_lines(*text);
  const std::size_t first = lines.size() > take ? lines.size() - static_cast<std::size_t>(take) : 0;
  std::vector<AuditEvent> out;
  for (std::size_t i = lines.size(); i-- > first;)
    if (auto e = parse_audit_line(lines[i])) out.push_back(std::move(*e));
  return out;
}

Result<void> audit_log_clear() {
  const fs::path path = audit_log_path();
  MutexLock lock(g_log_mutex);
  auto file_lock = platform::FileLock::acquire(sibling(path, ".lock"));
  (void)file_lock;
  g_state.reset();
  // Replaced rather than truncated, so that a grown file of the same inode always means appends.
  if (auto r = platform::write_file_atomic(path, "", {0600, {}, /*sync=*/false}); !r)
    return fail("clear: ", r.error());
  return {};
}

std::optional<AuditEvent> parse_audit_line(std::string_view line) {
  bool repeated = false;
  std::set<std::string> keys;
  const auto check_keys = [&](int depth, nlohmann::json::parse_event_t ev, nlohmann::json& parsed) {
    if (depth == 1 && ev == nlohmann::json::parse_event_t::key &&
        !keys.insert(parsed.get<std::string>()).second)
      repeated = true;
    return true;
  };
  nlohmann::json j = nlohmann::json::parse(line, check_keys, /*allow_exceptions=*/false);
  if (j.is_discarded() || repeated) return std::nullopt;

  const auto text = [](const nlohmann::json& v, std::string& out) {
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
  };
  const auto fill = [&](const nlohmann::json& ts, const nlohmann::json& ev, const nlohmann::json& user,
                        const nlohmann::json& host, const nlohmann::json& detail,
                        const nlohmann::json* session) -> std::optional<AuditEvent> {
    AuditEvent e;
    if (!ts.is_number_unsigned() && !(ts.is_number_integer() && ts.get<std::int64_t>() >= 0))
      return std::nullopt;
    e.ts = ts.get<std::uint64_t>();
    if (!text(ev, e.event) || !text(user, e.user) || !text(host, e.host) || !text(detail, e.detail))
      return std::nullopt;
    if (session && !session->is_null()) {
      std::string s;
      if (!text(*session, s)) return std::nullopt;
      e.session_id = std::move(s);
    }
    return e;
  };

  if (j.is_array()) {
    if (j.size() != 6) return std::nullopt;
    return fill(j[0], j[1], j[2], j[3], j[4], &j[5]);
  }
  if (!j.is_object()) return std::nullopt;
  for (const char* k : {"ts", "event", "user", "host", "detail"})
    if (!j.contains(k)) return std::nullopt;
  const auto sid = j.find("sessionId");
  return fill(j["ts"], j["event"], j["user"], j["host"], j["detail"], sid == j.end() ? nullptr : &*sid);
}

}  // namespace zorvyn::audit
