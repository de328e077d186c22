// MySQL / MariaDB through MariaDB Connector/C: options, connect, statements with typed parameters
// (server-side prepared statements; results converted to text by the library).
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "db/mysql/libmariadb.h"
#include "db/options.h"

namespace zorvyn::db {

MySqlSslMode mysql_ssl_mode(const std::optional<std::string>& word) {
  if (!word) return MySqlSslMode::Preferred;
  if (*word == "disable") return MySqlSslMode::Disabled;
  if (*word == "allow" || *word == "prefer") return MySqlSslMode::Preferred;
  if (*word == "require") return MySqlSslMode::Required;
  if (*word == "verify-ca") return MySqlSslMode::VerifyCa;
  if (*word == "verify-full") return MySqlSslMode::VerifyIdentity;
  return MySqlSslMode::Preferred;
}

MySqlConnectOptions mysql_connect_options(const ConnectionInput& c) {
  MySqlConnectOptions o;
  o.host = c.host;
  o.port = c.port;
  o.user = c.user;
  if (c.database && !c.database->empty()) o.database = c.database;
  if (c.password && !c.password->empty()) o.password = c.password;
  o.ssl = mysql_ssl_mode(c.ssl);
  return o;
}

namespace {

// Appends to the server's sql_mode rather than replacing it; CONCAT_WS skips an empty mode so no
// leading comma is written.
constexpr const char* kSessionSetup =
    "SET sql_mode=(SELECT CONCAT_WS(',', NULLIF(@@sql_mode, ''), 'PIPES_AS_CONCAT', "
    "'NO_ENGINE_SUBSTITUTION')), time_zone='+00:00', NAMES utf8mb4 COLLATE utf8mb4_unicode_ci";

constexpr unsigned kBinaryCharset = 63;
constexpr unsigned long kInitialCellBuffer = 256;

std::string error_text(MYSQL* m) {
  const char* e = my().mysql_error(m);
  return (e && *e) ? std::string(e) : fmt::format("MySQL error {}", my().mysql_errno(m));
}
std::string stmt_error_text(MYSQL_STMT* s) {
  const char* e = my().mysql_stmt_error(s);
  return (e && *e) ? std::string(e) : fmt::format("MySQL error {}", my().mysql_stmt_errno(s));
}

// MariaDB's max_statement_time (seconds, fractions allowed) stops any statement; MySQL has only
// max_execution_time (milliseconds), which stops SELECTs.
std::string timeout_assignment(bool mariadb, std::uint64_t ms) {
  if (mariadb) return fmt::format("max_statement_time={}.{:03}", ms / 1000, ms % 1000);
  return fmt::format("max_execution_time={}", ms);
}

constexpr unsigned kMariadbStatementTimeout = 1969;  // ER_STATEMENT_TIMEOUT
constexpr unsigned kMysqlQueryTimeout = 3024;        // ER_QUERY_TIMEOUT

bool lost_connection(unsigned code) {
  return code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST || code == CR_CONN_HOST_ERROR;
}

ColumnMeta field_meta(const MYSQL_FIELD& f) {
  ColumnMeta m;
  m.name.assign(f.name, f.name_length);
  m.type_id = static_cast<std::uint32_t>(f.type);
  m.flags = f.flags;
  m.length = f.length;
  m.charset = f.charsetnr;
  m.decimals = f.decimals;
  MARIADB_CONST_STRING format{};
  if (my().mariadb_field_attr(&format, &f, MARIADB_FIELD_ATTR_FORMAT_NAME) == 0 && format.str) {
    m.format_name.assign(format.str, format.length);
  }
  return m;
}

CellKind text_kind(const ColumnMeta& m) {
  switch (static_cast<enum_field_types>(m.type_id)) {
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
      return m.charset == kBinaryCharset ? CellKind::Blob : CellKind::Text;
    case MYSQL_TYPE_BIT:
    case MYSQL_TYPE_GEOMETRY:
      return CellKind::Blob;
    default:
      return CellKind::Text;
  }
}

MYSQL_TIME to_mysql_time(const DateValue* d, const TimeValue* t, enum_mysql_timestamp_type kind) {
  MYSQL_TIME mt;
  std::memset(&mt, 0, sizeof mt);
  if (d) {
    mt.year = static_cast<unsigned>(d->year);
    mt.month = d->month;
    mt.day = d->day;
  }
  if (t) {
    mt.hour = t->hour;
    mt.minute = t->minute;
    mt.second = t->second;
  }
  mt.time_type = kind;
  return mt;
}

class MySqlConnection final : public Connection {
 public:
  explicit MySqlConnection(MYSQL* m) : m_(m) {}
  // After the login: the server kind decides how the time-out is worded.
  void started(std::uint64_t query_timeout_ms) {
    const char* info = my().mysql_get_server_info(m_);
    mariadb_ = info && std::string_view(info).find("MariaDB") != std::string_view::npos;
    timeout_ms_ = query_timeout_ms;
  }
  bool is_mariadb() const { return mariadb_; }
  ~MySqlConnection() override {
    if (m_) my().mysql_close(m_);
  }

  DbKind kind() const override { return DbKind::MySql; }

  Result<ResultSet> execute(std::string_view sql, std::span<const Param> params) override {
    if (!m_) return fail("connection is closed");
    return params.empty() ? run_text(sql) : run_prepared(sql, params);
  }

  // Multi-statements are never enabled on our connections, so the text protocol runs one statement.
  Result<ResultSet> execute_single(std::string_view sql) override {
    if (!m_) return fail("connection is closed");
    return run_text(sql);
  }

  Result<ResultSet> execute_capped(std::string_view sql, std::size_t max_rows) override {
    if (!m_) return fail("connection is closed");
    return run_text(sql, max_rows);
  }

  Result<void> set_query_timeout(std::chrono::milliseconds limit) override {
    const auto ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, limit.count()));
    if (ms == timeout_ms_) return {};
    if (!m_) return fail("connection is closed");
    const std::string set = "SET SESSION " + timeout_assignment(mariadb_, ms);
    if (my().mysql_real_query(m_, set.data(), set.size()) != 0)
      return note_failure(my().mysql_errno(m_), error_text(m_));
    timeout_ms_ = ms;
    return {};
  }

  Result<void> ping() override {
    if (!m_) return fail("connection is closed");
    if (my().mysql_ping(m_) != 0) {
      broken_ = true;
      return fail(error_text(m_));
    }
    return {};
  }

  Result<void> close() override {
    if (m_) my().mysql_close(m_);
    m_ = nullptr;
    return {};
  }

  bool is_broken() const override { return !m_ || broken_; }

 private:
  std::unexpected<Error> note_failure(unsigned code, std::string text) {
    if (lost_connection(code)) broken_ = true;
    if (code == kMariadbStatementTimeout || code == kMysqlQueryTimeout)
      return fail(ErrorKind::Cancelled, std::move(text));
    return fail(std::move(text));
  }

  // Without a cap the whole result is stored at once; with one, rows are read as the server sends
  // them (mysql_use_result) and reading stops at the first row past the cap. The protocol has no
  // way to stop a result midway, so the connection is then cut instead of drained: the pool
  // replaces it and the server ends the statement when its next write fails.
  Result<ResultSet> run_text(std::string_view sql, std::optional<std::size_t> max_rows = std::nullopt) {
    if (my().mysql_real_query(m_, sql.data(), sql.size()) != 0) {
      return note_failure(my().mysql_errno(m_), error_text(m_));
    }
    ResultSet out;
    MYSQL_RES* res = max_rows ? my().mysql_use_result(m_) : my().mysql_store_result(m_);
    if (!res) {
      if (my().mysql_field_count(m_) != 0) return note_failure(my().mysql_errno(m_), error_text(m_));
      out.affected_rows = my().mysql_affected_rows(m_);
      drain_more_results();
      return out;
    }
    unsigned nf = my().mysql_num_fields(res);
    MYSQL_FIELD* fields = my().mysql_fetch_fields(res);
    for (unsigned i = 0; i < nf; ++i) out.columns.push_back(field_meta(fields[i]));
    if (!max_rows) out.rows.reserve(static_cast<std::size_t>(my().mysql_num_rows(res)));
    while (MYSQL_ROW r = my().mysql_fetch_row(res)) {
      if (max_rows && out.rows.size() == *max_rows) {
        out.truncated = true;
        cut(res);
        return out;
      }
      unsigned long* lengths = my().mysql_fetch_lengths(res);
      Row row(nf);
      for (unsigned i = 0; i < nf; ++i) {
        if (!r[i]) continue;
        row[i].kind = text_kind(out.columns[i]);
        row[i].data.assign(r[i], lengths[i]);
      }
      out.rows.push_back(std::move(row));
    }
    // Read row by row, a failure shows only once the rows stop.
    if (max_rows && my().mysql_errno(m_) != 0) {
      const unsigned code = my().mysql_errno(m_);
      std::string text = error_text(m_);
      my().mysql_free_result(res);
      return note_failure(code, std::move(text));
    }
    my().mysql_free_result(res);
    drain_more_results();
    return out;
  }

  // Ends a result that is still arriving without reading it. Shut, the socket gives freeing the
  // result (which reads to the end of the rows) only what had already arrived; the zero linger
  // makes the close reset the link, so the server's blocked write fails at once instead of
  // waiting out its write time-out on a window that never opens again.
  void cut(MYSQL_RES* res) {
    const my_socket fd = my().mysql_get_socket(m_);
    if (fd != MARIADB_INVALID_SOCKET) {
      const linger reset{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      ::shutdown(fd, SHUT_RDWR);
    }
    my().mysql_free_result(res);
    broken_ = true;
  }

  void drain_more_results() {
    while (my().mysql_more_results(m_) && my().mysql_next_result(m_) == 0) {
      if (MYSQL_RES* extra = my().mysql_store_result(m_)) my().mysql_free_result(extra);
    }
  }

  Result<ResultSet> run_prepared(std::string_view sql, std::span<const Param> params) {
    struct StmtClose {
      void operator()(MYSQL_STMT* s) const { my().mysql_stmt_close(s); }
    };
    std::unique_ptr<MYSQL_STMT, StmtClose> stmt(my().mysql_stmt_init(m_));
    if (!stmt) return note_failure(my().mysql_errno(m_), error_text(m_));
    if (my().mysql_stmt_prepare(stmt.get(), sql.data(), sql.size()) != 0) {
      return note_failure(my().mysql_stmt_errno(stmt.get()), stmt_error_text(stmt.get()));
    }
    if (my().mysql_stmt_param_count(stmt.get()) != params.size()) {
      return fail(fmt::format("statement expects {} parameters, {} given",
                              my().mysql_stmt_param_count(stmt.get()), params.size()));
    }
    // Buffers the binds point into; reserved up front so they never move.
    std::vector<MYSQL_BIND> binds(params.size());
    std::vector<std::string> texts(params.size());
    std::vector<long long> ints(params.size());
    std::vector<double> doubles(params.size());
    std::vector<signed char> flags(params.size());
    std::vector<MYSQL_TIME> times(params.size());
    std::vector<unsigned long> lengths(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
      MYSQL_BIND& b = binds[i];
      std::memset(&b, 0, sizeof b);
      auto text = [&](enum_field_types type, const std::string& value) {
        texts[i] = value;
        lengths[i] = texts[i].size();
        b.buffer_type = type;
        b.buffer = texts[i].data();
        b.buffer_length = lengths[i];
        b.length = &lengths[i];
      };
      std::visit(
          [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
              b.buffer_type = MYSQL_TYPE_NULL;
            } else if constexpr (std::is_same_v<T, bool>) {
              flags[i] = v ? 1 : 0;
              b.buffer_type = MYSQL_TYPE_TINY;
              b.buffer = &flags[i];
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
              ints[i] = v;
              b.buffer_type = MYSQL_TYPE_LONGLONG;
              b.buffer = &ints[i];
            } else if constexpr (std::is_same_v<T, double>) {
              doubles[i] = v;
              b.buffer_type = MYSQL_TYPE_DOUBLE;
              b.buffer = &doubles[i];
            } else if constexpr (std::is_same_v<T, std::string>) {
              text(MYSQL_TYPE_STRING, v);
            } else if constexpr (std::is_same_v<T, UntypedText> || std::is_same_v<T, UuidValue> ||
                                 std::is_same_v<T, JsonValue>) {
              text(MYSQL_TYPE_STRING, v.text);
            } else if constexpr (std::is_same_v<T, BytesValue>) {
              text(MYSQL_TYPE_BLOB, v.bytes);
            } else if constexpr (std::is_same_v<T, DateTimeValue>) {
              times[i] = to_mysql_time(&v.date, &v.time, MYSQL_TIMESTAMP_DATETIME);
              b.buffer_type = MYSQL_TYPE_DATETIME;
              b.buffer = &times[i];
            } else if constexpr (std::is_same_v<T, DateValue>) {
              times[i] = to_mysql_time(&v, nullptr, MYSQL_TIMESTAMP_DATE);
              b.buffer_type = MYSQL_TYPE_DATE;
              b.buffer = &times[i];
            } else if constexpr (std::is_same_v<T, TimeValue>) {
              times[i] = to_mysql_time(nullptr, &v, MYSQL_TIMESTAMP_TIME);
              b.buffer_type = MYSQL_TYPE_TIME;
              b.buffer = &times[i];
            }
          },
          params[i]);
    }
    if (my().mysql_stmt_bind_param(stmt.get(), binds.data()) != 0 ||
        my().mysql_stmt_execute(stmt.get()) != 0) {
      return note_failure(my().mysql_stmt_errno(stmt.get()), stmt_error_text(stmt.get()));
    }
    ResultSet out;
    MYSQL_RES* meta = my().mysql_stmt_result_metadata(stmt.get());
    if (!meta) {
      out.affected_rows = my().mysql_stmt_affected_rows(stmt.get());
      return out;
    }
    unsigned nf = my().mysql_num_fields(meta);
    MYSQL_FIELD* fields = my().mysql_fetch_fields(meta);
    for (unsigned i = 0; i < nf; ++i) out.columns.push_back(field_meta(fields[i]));
    my().mysql_free_result(meta);

    if (my().mysql_stmt_store_result(stmt.get()) != 0) {
      return note_failure(my().mysql_stmt_errno(stmt.get()), stmt_error_text(stmt.get()));
    }
    // Every column is fetched as a string: the library converts numbers and dates to text.
    std::vector<MYSQL_BIND> rb(nf);
    std::vector<std::string> cells(nf, std::string(kInitialCellBuffer, '\0'));
    std::vector<unsigned long> cell_len(nf);
    std::vector<my_bool> is_null(nf), truncated(nf);
    for (unsigned i = 0; i < nf; ++i) {
      std::memset(&rb[i], 0, sizeof rb[i]);
      rb[i].buffer_type = MYSQL_TYPE_STRING;
      rb[i].buffer = cells[i].data();
      rb[i].buffer_length = kInitialCellBuffer;
      rb[i].length = &cell_len[i];
      rb[i].is_null = &is_null[i];
      rb[i].error = &truncated[i];
    }
    if (my().mysql_stmt_bind_result(stmt.get(), rb.data()) != 0) {
      return note_failure(my().mysql_stmt_errno(stmt.get()), stmt_error_text(stmt.get()));
    }
    out.rows.reserve(static_cast<std::size_t>(my().mysql_stmt_num_rows(stmt.get())));
    while (true) {
      int rc = my().mysql_stmt_fetch(stmt.get());
      if (rc == MYSQL_NO_DATA) break;
      if (rc == 1) return note_failure(my().mysql_stmt_errno(stmt.get()), stmt_error_text(stmt.get()));
      Row row(nf);
      for (unsigned i = 0; i < nf; ++i) {
        if (is_null[i]) continue;
        row[i].kind = text_kind(out.columns[i]);
        if (cell_len[i] <= kInitialCellBuffer) {
          row[i].data.assign(cells[i].data(), cell_len[i]);
          continue;
        }
        // Longer than the bound buffer: fetch the whole cell again into a buffer of its size.
        std::string whole(cell_len[i], '\0');
        MYSQL_BIND one;
        std::memset(&one, 0, sizeof one);
        unsigned long got = 0;
        one.buffer_type = MYSQL_TYPE_STRING;
        one.buffer = whole.data();
        one.buffer_length = cell_len[i];
        one.length = &got;
        if (my().mysql_stmt_fetch_column(stmt.get(), &one, i, 0) != 0) {
          return note_failure(my().mysql_stmt_errno(stmt.get()), stmt_error_text(stmt.get()));
        }
        whole.resize(std::min<unsigned long>(got, cell_len[i]));
        row[i].data = std::move(whole);
      }
      out.rows.push_back(std::move(row));
    }
    return out;
  }

  MYSQL* m_;
  bool broken_ = false;
  bool mariadb_ = true;
  std::uint64_t timeout_ms_ = 0;  // the session's statement limit
};

// "Too many connections": the server is there and will take us soon. A refused TCP connection is
// not waited on: a server that is down says so at once, not after the time-out.
bool is_retryable(unsigned code) { return code == 1040; }

}  // namespace

Result<std::unique_ptr<Connection>> mysql_connect(const MySqlConnectOptions& o, Clock::time_point deadline,
                                                  bool& retryable) {
  retryable = false;
  ZORVYN_CHECK(load_libmariadb());
  auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now());
  if (left.count() <= 0) return fail("pool timed out while waiting for an open connection");
  MYSQL* m = my().mysql_init(nullptr);
  if (!m) return fail("out of memory");
  std::unique_ptr<MySqlConnection> owner(new MySqlConnection(m));

  // TCP always: with "localhost" the library would otherwise take the Unix socket and ignore the
  // port, reaching a different server from the one named.
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  my().mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
  // A server must never be able to ask for a local file.
  unsigned local_infile = 0;
  my().mysql_optionsv(m, MYSQL_OPT_LOCAL_INFILE, &local_infile);
  my().mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  unsigned timeout = static_cast<unsigned>(std::max<long long>(1, left.count()));
  my().mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  my_bool yes = 1;
  switch (o.ssl) {
    case MySqlSslMode::Disabled:
      break;
    case MySqlSslMode::Preferred:
    case MySqlSslMode::Required:
      // Asks for TLS when the server offers it; REQUIRED is checked after the handshake.
      my().mysql_ssl_set(m, nullptr, nullptr, nullptr, nullptr, nullptr);
      break;
    case MySqlSslMode::VerifyCa:
    case MySqlSslMode::VerifyIdentity:
      // The library checks the chain (system trust store when no CA is given) and the host name.
      my().mysql_ssl_set(m, nullptr, nullptr, nullptr, nullptr, nullptr);
      my().mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &yes);
      my().mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &yes);
      break;
  }
  const char* password = o.password ? o.password->c_str() : nullptr;
  const char* database = o.database ? o.database->c_str() : nullptr;
  // FOUND_ROWS: an UPDATE reports the rows it matched, also those it left unchanged, as the other
  // servers do; row edits check that count to know their key found exactly one row.
  if (!my().mysql_real_connect(m, o.host.c_str(), o.user.c_str(), password, database, o.port, nullptr,
                               CLIENT_MULTI_RESULTS | CLIENT_FOUND_ROWS)) {
    std::string text = error_text(m);
    retryable = is_retryable(my().mysql_errno(m));
    return fail(std::move(text));
  }
  if (o.ssl != MySqlSslMode::Disabled && o.ssl != MySqlSslMode::Preferred &&
      my().mysql_get_ssl_cipher(m) == nullptr) {
    return fail("TLS is required, but the server does not support it");
  }
  owner->started(o.query_timeout_ms);
  std::string setup = kSessionSetup;
  if (o.query_timeout_ms > 0) setup += ", " + timeout_assignment(owner->is_mariadb(), o.query_timeout_ms);
  if (my().mysql_real_query(m, setup.data(), setup.size()) != 0) {
    return fail(error_text(m));
  }
  return std::unique_ptr<Connection>(owner.release());
}

}  // namespace zorvyn::db
