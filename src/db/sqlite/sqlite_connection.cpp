// SQLite: the connection-string reader, connect (foreign keys on, 5 s busy time-out), statements.
#include <sqlite3.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "db/options.h"
#include "util/text.h"

namespace zorvyn::db {

namespace {

constexpr int kBusyTimeoutMs = 5000;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; `plus_is_space` for form-encoded query parameters.
Result<std::string> percent_decode(std::string_view in, bool plus_is_space) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      int hi = i + 1 < in.size() ? hex_value(in[i + 1]) : -1;
      int lo = i + 2 < in.size() ? hex_value(in[i + 2]) : -1;
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
      out += c;
    } else if (c == '+' && plus_is_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  if (!util::is_valid_utf8(out)) return fail("invalid utf-8 sequence after percent-decoding");
  return out;
}

std::string percent_encode_path(std::string_view path) {
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~' || c == ':') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::atomic<std::uint64_t> g_memory_seq{0};

}  // namespace

Result<SqliteConnectOptions> sqlite_connect_options(std::string_view path) {
  auto invalid = [](std::string_view why) { return fail(fmt::format("Invalid connection string: {}", why)); };
  std::string_view text = path.empty() ? std::string_view(":memory:") : path;
  if (text.starts_with("sqlite://")) {
    text.remove_prefix(9);
  } else if (text.starts_with("sqlite:")) {
    text.remove_prefix(7);
  }
  std::string_view file = text, query;
  if (auto q = text.find('?'); q != std::string_view::npos) {
    file = text.substr(0, q);
    query = text.substr(q + 1);
  }

  SqliteConnectOptions o;
  int mode = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  bool memory_mode = false, immutable = false;
  int cache = 0;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    auto key = percent_decode(pair.substr(0, eq), true);
    auto value = percent_decode(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
    if (!key) return invalid(key.error().message);
    if (!value) return invalid(value.error().message);
    if (*key == "mode") {
      if (*value == "ro") {
        mode = SQLITE_OPEN_READONLY;
      } else if (*value == "rw") {
        mode = SQLITE_OPEN_READWRITE;
      } else if (*value == "rwc") {
        mode = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
      } else if (*value == "memory") {
        memory_mode = true;
      } else {
        return invalid(fmt::format("unknown value `{}` for `mode`", *value));
      }
    } else if (*key == "cache") {
      if (*value == "private") {
        cache = SQLITE_OPEN_PRIVATECACHE;
      } else if (*value == "shared") {
        cache = SQLITE_OPEN_SHAREDCACHE;
      } else {
        return invalid(fmt::format("unknown value `{}` for `cache`", *value));
      }
    } else if (*key == "immutable") {
      if (*value == "true" || *value == "1") {
        immutable = true;
      } else if (*value == "false" || *value == "0") {
        immutable = false;
      } else {
        return invalid(fmt::format("unknown value `{}` for `immutable`", *value));
      }
    } else if (*key == "vfs") {
      o.vfs = *value;
    } else {
      return invalid(fmt::format("unknown query parameter `{}`", *key));
    }
  }

  o.flags = mode | cache | SQLITE_OPEN_NOMUTEX;
  if (file == ":memory:" || memory_mode) {
    // A named shared-cache memory database, new each time options are built, so all connections
    // of one pool see the same data and two pools never do.
    o.in_memory = true;
    o.filename = fmt::format("file:zorvyn-mem-{}?mode=memory&cache=shared", ++g_memory_seq);
    o.flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    return o;
  }
  auto decoded = percent_decode(file, false);
  if (!decoded) return invalid(decoded.error().message);
  if (immutable) {
    o.filename = "file:" + percent_encode_path(*decoded) + "?immutable=1";
    o.flags |= SQLITE_OPEN_URI;
  } else {
    o.filename = *decoded;
  }
  return o;
}

namespace {

class SqliteConnection final : public Connection {
 public:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  ~SqliteConnection() override {
    if (db_) sqlite3_close_v2(db_);
  }

  DbKind kind() const override { return DbKind::Sqlite; }

  Result<ResultSet> execute(std::string_view sql, std::span<const Param> params) override {
    return run(sql, params, false);
  }

  Result<ResultSet> execute_single(std::string_view sql) override { return run(sql, {}, true); }

  Result<ResultSet> execute_capped(std::string_view sql, std::size_t max_rows) override {
    return run(sql, {}, false, max_rows);
  }

  // SQLite has no server to stop a statement: a progress handler checks the clock every
  // kProgressSteps virtual-machine steps and interrupts the statement past its deadline.
  Result<void> set_query_timeout(std::chrono::milliseconds limit) override {
    if (!db_) return fail("connection is closed");
    const bool had = limit_.count() > 0;
    limit_ = std::max(limit, std::chrono::milliseconds(0));
    if (had != (limit_.count() > 0))
      sqlite3_progress_handler(db_, limit_.count() > 0 ? kProgressSteps : 0,
                               limit_.count() > 0 ? on_progress : nullptr, this);
    return {};
  }

  Result<void> ping() override { return {}; }

  Result<void> close() override {
    if (!db_) return {};
    int rc = sqlite3_close(db_);
    if (rc != SQLITE_OK) return fail(sqlite3_errmsg(db_));
    db_ = nullptr;
    return {};
  }

  bool is_broken() const override { return !db_; }

 private:
  // Stepping stops at the first row past `max_rows`: the statement is finalized unfinished and the
  // statements after it in the text do not run.
  Result<ResultSet> run(std::string_view sql, std::span<const Param> params, bool single,
                        std::size_t max_rows = SIZE_MAX) {
    if (!db_) return fail("connection is closed");
    if (single) {
      // Every statement of the text is prepared before the first runs: one that follows the first
      // refuses the whole text.
      const char* cursor = sql.data();
      const char* end = sql.data() + sql.size();
      int statements = 0;
      while (cursor < end) {
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(db_, cursor, static_cast<int>(end - cursor), &raw, &tail) != SQLITE_OK) {
          if (statements > 0) return fail("only one statement is allowed");
          return fail(sqlite3_errmsg(db_));
        }
        if (raw) ++statements;
        sqlite3_finalize(raw);
        cursor = tail ? tail : end;
        if (statements > 1) return fail("only one statement is allowed");
      }
    }
    ResultSet out;
    const char* cursor = sql.data();
    const char* end = sql.data() + sql.size();
    std::size_t next_param = 0;
    timed_out_ = false;
    deadline_ = Clock::now() + limit_;
    while (cursor < end) {
      sqlite3_stmt* raw = nullptr;
      const char* tail = nullptr;
      int rc = sqlite3_prepare_v2(db_, cursor, static_cast<int>(end - cursor), &raw, &tail);
      if (rc != SQLITE_OK) return fail(sqlite3_errmsg(db_));
      std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
      cursor = tail ? tail : end;
      if (!stmt) continue;  // white space or a comment
      int count = sqlite3_bind_parameter_count(stmt.get());
      for (int i = 1; i <= count; ++i) {
        if (next_param >= params.size()) return fail("too few parameters for the statement");
        if (auto bound = bind(stmt.get(), i, params[next_param++]); !bound) {
          return std::unexpected(bound.error());
        }
      }
      int nc = sqlite3_column_count(stmt.get());
      if (nc > 0) {
        out.columns.clear();
        out.rows.clear();
        for (int c = 0; c < nc; ++c) {
          ColumnMeta m;
          m.name = sqlite3_column_name(stmt.get(), c);
          if (const char* d = sqlite3_column_decltype(stmt.get(), c)) m.declared_type = d;
          out.columns.push_back(std::move(m));
        }
      }
      while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        if (out.rows.size() == max_rows) {
          out.truncated = true;
          return out;
        }
        Row row(static_cast<std::size_t>(nc));
        for (int c = 0; c < nc; ++c) read_cell(stmt.get(), c, row[static_cast<std::size_t>(c)]);
        out.rows.push_back(std::move(row));
      }
      if (rc != SQLITE_DONE) return step_failure(rc);
      // A read-only statement leaves the count of an earlier change on this connection in place.
      if (!sqlite3_stmt_readonly(stmt.get())) {
        out.affected_rows = static_cast<std::uint64_t>(sqlite3_changes64(db_));
      }
    }
    if (next_param != params.size()) return fail("too many parameters for the statement");
    return out;
  }

  std::unexpected<Error> step_failure(int rc) {
    if ((rc & 0xff) == SQLITE_INTERRUPT && timed_out_) return fail(ErrorKind::Cancelled, "interrupted");
    return fail(sqlite3_errmsg(db_));
  }

  static int on_progress(void* self) {
    auto* c = static_cast<SqliteConnection*>(self);
    if (Clock::now() < c->deadline_) return 0;
    c->timed_out_ = true;
    return 1;
  }

  static void read_cell(sqlite3_stmt* s, int c, Cell& cell) {
    switch (sqlite3_column_type(s, c)) {
      case SQLITE_NULL:
        cell.kind = CellKind::Null;
        break;
      case SQLITE_INTEGER:
        cell.kind = CellKind::Integer;
        cell.data = std::to_string(sqlite3_column_int64(s, c));
        break;
      case SQLITE_FLOAT:
        cell.kind = CellKind::Float;
        cell.data = fmt::format("{}", sqlite3_column_double(s, c));
        break;
      case SQLITE_BLOB: {
        cell.kind = CellKind::Blob;
        const void* p = sqlite3_column_blob(s, c);
        cell.data.assign(static_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(s, c)));
        break;
      }
      default: {
        cell.kind = CellKind::Text;
        const unsigned char* p = sqlite3_column_text(s, c);
        cell.data.assign(reinterpret_cast<const char*>(p),
                         static_cast<std::size_t>(sqlite3_column_bytes(s, c)));
        break;
      }
    }
  }

  Result<void> bind(sqlite3_stmt* s, int i, const Param& p) {
    int rc = std::visit(
        [&](const auto& v) -> int {
          using T = std::decay_t<decltype(v)>;
          auto text = [&](const std::string& t) {
            return sqlite3_bind_text64(s, i, t.data(), t.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
          };
          if constexpr (std::is_same_v<T, std::monostate>) {
            return sqlite3_bind_null(s, i);
          } else if constexpr (std::is_same_v<T, bool>) {
            return sqlite3_bind_int(s, i, v ? 1 : 0);
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            return sqlite3_bind_int64(s, i, v);
          } else if constexpr (std::is_same_v<T, double>) {
            return sqlite3_bind_double(s, i, v);
          } else if constexpr (std::is_same_v<T, std::string>) {
            return text(v);
          } else if constexpr (std::is_same_v<T, UntypedText> || std::is_same_v<T, UuidValue> ||
                               std::is_same_v<T, JsonValue>) {
            return text(v.text);
          } else if constexpr (std::is_same_v<T, DateTimeValue>) {
            return text(format_datetime(v));
          } else if constexpr (std::is_same_v<T, DateValue>) {
            return text(format_date(v));
          } else if constexpr (std::is_same_v<T, TimeValue>) {
            return text(format_time(v));
          } else if constexpr (std::is_same_v<T, BytesValue>) {
            return sqlite3_bind_blob64(s, i, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT);
          }
        },
        p);
    if (rc != SQLITE_OK) return fail(sqlite3_errmsg(db_));
    return {};
  }

  static constexpr int kProgressSteps = 1000;  // a clock read per ~1000 steps costs next to nothing
  sqlite3* db_;
  std::chrono::milliseconds limit_{0};
  Clock::time_point deadline_{};
  bool timed_out_ = false;
};

}  // namespace

Result<std::unique_ptr<Connection>> sqlite_connect(const SqliteConnectOptions& o) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(o.filename.c_str(), &raw, o.flags, o.vfs ? o.vfs->c_str() : nullptr);
  std::unique_ptr<Connection> conn(new SqliteConnection(raw));
  if (rc != SQLITE_OK) {
    std::string text = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return fail(std::move(text));
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  // A double-quoted name that is no column would otherwise be read as a string literal:
  // WHERE "nosuchcol" = 'nosuchcol' is then true for every row.
  sqlite3_db_config(raw, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
  if (auto r = conn->execute("PRAGMA foreign_keys = ON", {}); !r) return fail(r.error().message);
  ZORVYN_CHECK(conn->set_query_timeout(std::chrono::milliseconds(o.query_timeout_ms)));
  return conn;
}

}  // namespace zorvyn::db
