// PostgreSQL through libpq: options, connect with a deadline, statements with typed parameters.
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "db/options.h"
#include "db/postgres/libpq.h"

namespace zorvyn::db {

PgSslMode pg_ssl_mode(const std::optional<std::string>& word) {
  if (!word) return PgSslMode::Prefer;
  if (*word == "disable") return PgSslMode::Disable;
  if (*word == "allow") return PgSslMode::Allow;
  if (*word == "prefer") return PgSslMode::Prefer;
  if (*word == "require") return PgSslMode::Require;
  if (*word == "verify-ca") return PgSslMode::VerifyCa;
  if (*word == "verify-full") return PgSslMode::VerifyFull;
  return PgSslMode::Prefer;
}

std::string_view pg_ssl_mode_name(PgSslMode mode) {
  switch (mode) {
    case PgSslMode::Disable:
      return "disable";
    case PgSslMode::Allow:
      return "allow";
    case PgSslMode::Prefer:
      return "prefer";
    case PgSslMode::Require:
      return "require";
    case PgSslMode::VerifyCa:
      return "verify-ca";
    case PgSslMode::VerifyFull:
      return "verify-full";
  }
  return "prefer";
}

PgConnectOptions postgres_connect_options(const ConnectionInput& c) {
  PgConnectOptions o;
  o.host = c.host;
  o.port = std::to_string(c.port);
  o.user = c.user;
  if (c.database && !c.database->empty()) o.database = c.database;
  if (c.password && !c.password->empty()) o.password = c.password;
  o.ssl = pg_ssl_mode(c.ssl);
  return o;
}

namespace {
// Session settings every connection starts with, so text cells read the same on every server.
// They come after PGOPTIONS so that a user's environment cannot change how cells read.
constexpr std::string_view kSessionOptions =
    "-c DateStyle=ISO,MDY -c TimeZone=UTC -c extra_float_digits=2 -c bytea_output=hex";
// libpq 15 has no sslrootcert=system: the verify modes fall back to the system bundle.
constexpr const char* kSystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";
}  // namespace

std::vector<std::pair<std::string, std::string>> libpq_params(const PgConnectOptions& o,
                                                              const EnvReader& env) {
  std::vector<std::pair<std::string, std::string>> p;
  p.emplace_back("host", o.host);
  p.emplace_back("port", o.port);
  p.emplace_back("user", o.user);
  if (o.database) p.emplace_back("dbname", *o.database);
  // Without a password libpq takes PGPASSWORD, else the password file entry that matches this
  // connection's own host, port, database and user: a stored password never reaches another server.
  if (o.password) p.emplace_back("password", *o.password);
  p.emplace_back("sslmode", std::string(pg_ssl_mode_name(o.ssl)));
  if (o.ssl == PgSslMode::VerifyCa || o.ssl == PgSslMode::VerifyFull) {
    bool have_root = env("PGSSLROOTCERT").has_value();
    if (!have_root) {
      if (auto home = env("HOME")) {
        std::error_code ec;
        have_root = std::filesystem::exists(*home + "/.postgresql/root.crt", ec);
      }
    }
    if (!have_root) p.emplace_back("sslrootcert", kSystemCaBundle);
  }
  p.emplace_back("application_name", std::string(kApplicationName));
  p.emplace_back("client_encoding", "UTF8");
  std::string options;
  if (auto extra = env("PGOPTIONS"); extra && !extra->empty()) options = *extra + " ";
  options += kSessionOptions;
  if (o.query_timeout_ms > 0) options += fmt::format(" -c statement_timeout={}", o.query_timeout_ms);
  p.emplace_back("options", options);
  return p;
}

namespace {

struct PgResultFree {
  void operator()(PGresult* r) const { pq().PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, PgResultFree>;

void ignore_notice(void*, const char*) {}

// libpq's text with verbose fields: take the SQLSTATE out for the retry decision and give back the
// usual one-line form ("FATAL:  sorry, too many clients already").
std::string tidy_message(std::string_view raw, std::string* sqlstate) {
  std::string out;
  std::size_t pos = 0;
  while (pos <= raw.size()) {
    std::size_t end = raw.find('\n', pos);
    if (end == std::string_view::npos) end = raw.size();
    std::string line(raw.substr(pos, end - pos));
    pos = end + 1;
    auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    line = line.substr(first);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    if (line.starts_with("LOCATION:")) continue;
    for (std::string_view sev : {"FATAL:  ", "ERROR:  ", "PANIC:  "}) {
      auto at = line.find(sev);
      if (at == std::string::npos) continue;
      std::size_t code_at = at + sev.size();
      if (line.size() >= code_at + 7 && line[code_at + 5] == ':' && line[code_at + 6] == ' ') {
        std::string code = line.substr(code_at, 5);
        if (std::all_of(code.begin(), code.end(), [](char ch) {
              return std::isdigit(static_cast<unsigned char>(ch)) ||
                     std::isupper(static_cast<unsigned char>(ch));
            })) {
          if (sqlstate && sqlstate->empty()) *sqlstate = code;
          line.erase(code_at, 7);
        }
      }
    }
    if (!out.empty()) out += ' ';
    out += line;
  }
  if (out.empty()) out = "unknown error";
  return out;
}

std::string result_error(const PGresult* r, PGconn* conn) {
  if (r) {
    const char* primary = pq().PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
    if (primary && *primary) {
      std::string text = primary;
      if (const char* detail = pq().PQresultErrorField(r, PG_DIAG_MESSAGE_DETAIL); detail && *detail) {
        text += "; ";
        text += detail;
      }
      return text;
    }
  }
  return tidy_message(pq().PQerrorMessage(conn), nullptr);
}

// The server's text; a statement that statement_timeout stopped is marked as such.
Error result_failure(const PGresult* r, PGconn* conn) {
  Error e{result_error(r, conn)};
  const char* code = r ? pq().PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  // 57014 is any cancel (also another session's); statement_timeout's own says so in its text.
  if (code && std::string_view(code) == "57014" && e.message.find("statement timeout") != std::string::npos)
    e.kind = ErrorKind::Cancelled;
  return e;
}

std::string format_double(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  return fmt::format("{}", d);
}

// Type OIDs of the built-in types that parameters are sent as.
constexpr Oid kBoolOid = 16, kByteaOid = 17, kInt8Oid = 20, kTextOid = 25, kFloat8Oid = 701, kDateOid = 1082,
              kTimeOid = 1083, kTimestampOid = 1114, kUuidOid = 2950, kJsonbOid = 3802;

class PgConnection final : public Connection {
 public:
  PgConnection(PGconn* conn, std::uint64_t query_timeout_ms) : conn_(conn), timeout_ms_(query_timeout_ms) {
    pq().PQsetNoticeProcessor(conn_, ignore_notice, nullptr);
    pq().PQsetErrorVerbosity(conn_, PQERRORS_DEFAULT);
  }
  ~PgConnection() override {
    if (conn_) pq().PQfinish(conn_);
  }

  DbKind kind() const override { return DbKind::Postgres; }

  Result<ResultSet> execute(std::string_view sql, std::span<const Param> params) override {
    if (!conn_) return fail("connection is closed");
    std::string text(sql);
    PgResult res;
    if (params.empty()) {
      res.reset(pq().PQexec(conn_, text.c_str()));
    } else {
      std::vector<std::string> storage(params.size());
      std::vector<const char*> values(params.size());
      std::vector<Oid> types(params.size());
      std::vector<int> lengths(params.size());
      std::vector<int> formats(params.size());
      for (std::size_t i = 0; i < params.size(); ++i)
        encode(params[i], storage[i], values[i], types[i], lengths[i], formats[i]);
      for (std::size_t i = 0; i < params.size(); ++i) {
        if (values[i]) values[i] = storage[i].c_str();
      }
      auto prepared = prepare(text, types);
      if (!prepared) return std::unexpected(prepared.error());
      res.reset(pq().PQexecPrepared(conn_, prepared->c_str(), static_cast<int>(params.size()), values.data(),
                                    lengths.data(), formats.data(), 0));
      if (res && pq().PQresultStatus(res.get()) == PGRES_FATAL_ERROR) {
        // A cached plan outlived a change of the tables it reads: prepare again, once.
        const char* code = pq().PQresultErrorField(res.get(), PG_DIAG_SQLSTATE);
        if (code && std::string_view(code) == "0A000") {
          forget(text, types);
          prepared = prepare(text, types);
          if (!prepared) return std::unexpected(prepared.error());
          res.reset(pq().PQexecPrepared(conn_, prepared->c_str(), static_cast<int>(params.size()),
                                        values.data(), lengths.data(), formats.data(), 0));
        }
      }
    }
    return collect(std::move(res));
  }

  Result<ResultSet> execute_single(std::string_view sql) override {
    if (!conn_) return fail("connection is closed");
    std::string text(sql);
    // The extended protocol takes one statement only; results come back as text.
    return collect(
        PgResult(pq().PQexecParams(conn_, text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0)));
  }

  // Rows arrive one by one (single-row mode), so no result is ever held beyond the cap. As with
  // PQexec, a text of several statements answers its last result.
  Result<ResultSet> execute_capped(std::string_view sql, std::size_t max_rows) override {
    if (!conn_) return fail("connection is closed");
    const std::string text(sql);
    if (!pq().PQsendQuery(conn_, text.c_str()))
      return fail(tidy_message(pq().PQerrorMessage(conn_), nullptr));
    pq().PQsetSingleRowMode(conn_);
    ResultSet rows;  // the result set whose rows are arriving
    bool in_rows = false;
    std::optional<Result<ResultSet>> last;
    while (PGresult* raw = pq().PQgetResult(conn_)) {
      PgResult res(raw);
      const auto status = pq().PQresultStatus(res.get());
      if (status == PGRES_SINGLE_TUPLE) {
        if (!in_rows) {
          rows = ResultSet{};
          rows.columns = columns_of(res.get());
          in_rows = true;
        }
        if (rows.rows.size() == max_rows) {
          res.reset();
          cancel_rest();
          rows.truncated = true;
          return rows;
        }
        rows.rows.push_back(row_of(res.get(), 0));
        continue;
      }
      if (status == PGRES_TUPLES_OK && in_rows) {  // the end of a result set's rows
        rows.affected_rows = affected_of(res.get());
        last = std::move(rows);
        in_rows = false;
        continue;
      }
      in_rows = false;  // an error after some rows replaces them
      if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH)
        return collect(std::move(res));  // ends the COPY and reads what follows
      last = collect(std::move(res));
    }
    if (!last) return fail(tidy_message(pq().PQerrorMessage(conn_), nullptr));
    return std::move(*last);
  }

  Result<void> set_query_timeout(std::chrono::milliseconds limit) override {
    const auto ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, limit.count()));
    if (ms == timeout_ms_) return {};
    if (!conn_) return fail("connection is closed");
    PgResult res(pq().PQexec(conn_, fmt::format("SET statement_timeout = {}", ms).c_str()));
    if (!res || pq().PQresultStatus(res.get()) != PGRES_COMMAND_OK)
      return fail(result_error(res.get(), conn_));
    timeout_ms_ = ms;
    return {};
  }

  Result<void> ping() override {
    if (!conn_) return fail("connection is closed");
    PgResult res(pq().PQexec(conn_, ""));
    if (!res || pq().PQresultStatus(res.get()) != PGRES_EMPTY_QUERY) {
      return fail(result_error(res.get(), conn_));
    }
    return {};
  }

  Result<void> close() override {
    if (conn_) pq().PQfinish(conn_);
    conn_ = nullptr;
    return {};
  }

  bool is_broken() const override { return !conn_ || pq().PQstatus(conn_) == CONNECTION_BAD; }

 private:
  // A COPY would leave the connection waiting for data nobody sends (or sending data nobody
  // reads): end it and read every remaining result, so the connection goes back to the pool idle.
  std::string end_copy(ExecStatusType status) {
    if (status == PGRES_COPY_IN) {
      pq().PQputCopyEnd(conn_, "COPY FROM STDIN is not supported");
    } else if (status == PGRES_COPY_OUT) {
      char* buf = nullptr;
      while (pq().PQgetCopyData(conn_, &buf, 0) > 0) pq().PQfreemem(buf);
    }
    while (PGresult* r = pq().PQgetResult(conn_)) pq().PQclear(r);
    return status == PGRES_COPY_IN ? "COPY FROM STDIN is not supported" : "COPY TO STDOUT is not supported";
  }

  static std::vector<ColumnMeta> columns_of(const PGresult* r) {
    std::vector<ColumnMeta> columns;
    const int nf = pq().PQnfields(r);
    columns.reserve(static_cast<std::size_t>(nf));
    for (int c = 0; c < nf; ++c) {
      ColumnMeta m;
      m.name = pq().PQfname(r, c);
      m.type_id = pq().PQftype(r, c);
      int mod = pq().PQfmod(r, c);
      m.length = mod < 0 ? 0 : static_cast<std::uint64_t>(mod);
      columns.push_back(std::move(m));
    }
    return columns;
  }

  static Row row_of(const PGresult* r, int t) {
    const int nf = pq().PQnfields(r);
    Row row(static_cast<std::size_t>(nf));
    for (int c = 0; c < nf; ++c) {
      if (pq().PQgetisnull(r, t, c)) continue;
      row[static_cast<std::size_t>(c)].kind = CellKind::Text;
      row[static_cast<std::size_t>(c)].data.assign(pq().PQgetvalue(r, t, c),
                                                   static_cast<std::size_t>(pq().PQgetlength(r, t, c)));
    }
    return row;
  }

  static std::uint64_t affected_of(PGresult* r) {
    const char* affected = pq().PQcmdTuples(r);
    return affected && *affected ? std::strtoull(affected, nullptr, 10) : 0;
  }

  Result<ResultSet> collect(PgResult res) {
    if (!res) return fail(tidy_message(pq().PQerrorMessage(conn_), nullptr));
    auto status = pq().PQresultStatus(res.get());
    if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
      res.reset();
      return fail(end_copy(status));
    }
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY) {
      return std::unexpected(result_failure(res.get(), conn_));
    }
    ResultSet out;
    out.columns = columns_of(res.get());
    const int nt = pq().PQntuples(res.get());
    out.rows.reserve(static_cast<std::size_t>(nt));
    for (int r = 0; r < nt; ++r) out.rows.push_back(row_of(res.get(), r));
    out.affected_rows = affected_of(res.get());
    return out;
  }

  // After the caller stopped reading: the server is asked to cancel the statement, and what it
  // sent before the cancel took effect is read and dropped, so the connection goes back idle. A
  // transaction the cancel left failed is rolled back. When no cancel can be sent, the connection
  // is closed instead (the pool then replaces it).
  void cancel_rest() {
    bool sent = false;
    if (PGcancel* c = pq().PQgetCancel(conn_)) {
      char why[256];
      sent = pq().PQcancel(c, why, sizeof why) == 1;
      pq().PQfreeCancel(c);
    }
    if (!sent) {
      pq().PQfinish(conn_);
      conn_ = nullptr;
      return;
    }
    while (PGresult* r = pq().PQgetResult(conn_)) {
      const auto status = pq().PQresultStatus(r);
      pq().PQclear(r);
      if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
        end_copy(status);
        break;
      }
    }
    if (pq().PQtransactionStatus(conn_) == PQTRANS_INERROR) PgResult(pq().PQexec(conn_, "ROLLBACK"));
  }

  static void encode(const Param& p, std::string& s, const char*& value, Oid& type, int& length,
                     int& format) {
    value = "";  // replaced by the storage's pointer once all storage is in place
    length = 0;
    format = 0;
    type = 0;
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
            value = nullptr;
          } else if constexpr (std::is_same_v<T, bool>) {
            s = v ? "t" : "f";
            type = kBoolOid;
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            s = std::to_string(v);
            type = kInt8Oid;
          } else if constexpr (std::is_same_v<T, double>) {
            s = format_double(v);
            type = kFloat8Oid;
          } else if constexpr (std::is_same_v<T, std::string>) {
            s = v;
            type = kTextOid;
          } else if constexpr (std::is_same_v<T, UntypedText>) {
            s = v.text;
          } else if constexpr (std::is_same_v<T, UuidValue>) {
            s = v.text;
            type = kUuidOid;
          } else if constexpr (std::is_same_v<T, DateTimeValue>) {
            s = format_datetime(v);
            type = kTimestampOid;
          } else if constexpr (std::is_same_v<T, DateValue>) {
            s = format_date(v);
            type = kDateOid;
          } else if constexpr (std::is_same_v<T, TimeValue>) {
            s = format_time(v);
            type = kTimeOid;
          } else if constexpr (std::is_same_v<T, JsonValue>) {
            s = v.text;
            type = kJsonbOid;
          } else if constexpr (std::is_same_v<T, BytesValue>) {
            s = v.bytes;
            type = kByteaOid;
            format = 1;
          }
        },
        p);
    length = static_cast<int>(s.size());
  }

  // Statements with parameters are prepared once per connection and kept (least recently used
  // out first): the catalogue queries cost far more to plan than to run.
  static std::string cache_key(const std::string& sql, const std::vector<Oid>& types) {
    std::string key = sql;
    for (Oid t : types) key += fmt::format("\x1f{}", t);
    return key;
  }

  Result<std::string> prepare(const std::string& sql, const std::vector<Oid>& types) {
    std::string key = cache_key(sql, types);
    if (auto it = statements_.find(key); it != statements_.end()) {
      lru_.splice(lru_.begin(), lru_, it->second.second);
      return it->second.first;
    }
    if (statements_.size() >= kStatementCacheSize) {
      const std::string& victim = lru_.back();
      auto it = statements_.find(victim);
      PgResult gone(pq().PQexec(conn_, ("DEALLOCATE " + it->second.first).c_str()));
      statements_.erase(it);
      lru_.pop_back();
    }
    std::string name = fmt::format("zorvyn_s{}", ++statement_seq_);
    PgResult res(
        pq().PQprepare(conn_, name.c_str(), sql.c_str(), static_cast<int>(types.size()), types.data()));
    if (!res || pq().PQresultStatus(res.get()) != PGRES_COMMAND_OK)
      return fail(result_error(res.get(), conn_));
    lru_.push_front(key);
    statements_.emplace(std::move(key), std::make_pair(name, lru_.begin()));
    return name;
  }

  void forget(const std::string& sql, const std::vector<Oid>& types) {
    auto it = statements_.find(cache_key(sql, types));
    if (it == statements_.end()) return;
    PgResult gone(pq().PQexec(conn_, ("DEALLOCATE " + it->second.first).c_str()));
    lru_.erase(it->second.second);
    statements_.erase(it);
  }

  static constexpr std::size_t kStatementCacheSize = 100;
  PGconn* conn_;
  std::uint64_t timeout_ms_;  // the session's statement_timeout
  std::list<std::string> lru_;
  std::unordered_map<std::string, std::pair<std::string, std::list<std::string>::iterator>> statements_;
  std::uint64_t statement_seq_ = 0;
};

// Too many clients, or starting up: the server is there and will take us soon. A refused TCP
// connection is not waited on: a server that is down says so at once, not after the time-out.
bool is_retryable(const std::string& sqlstate) { return sqlstate == "53300" || sqlstate == "57P03"; }

}  // namespace

Result<std::unique_ptr<Connection>> postgres_connect(const PgConnectOptions& options,
                                                     Clock::time_point deadline, bool& retryable) {
  retryable = false;
  ZORVYN_CHECK(load_libpq());
  auto params = libpq_params(options, [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  });
  std::vector<const char*> keys, values;
  for (const auto& [k, v] : params) {
    keys.push_back(k.c_str());
    values.push_back(v.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);

  PGconn* raw = pq().PQconnectStartParams(keys.data(), values.data(), 0);
  if (!raw) return fail("out of memory");
  // The verbose form carries the SQLSTATE of a refusal; it is stripped from the text shown.
  pq().PQsetErrorVerbosity(raw, PQERRORS_VERBOSE);
  auto failure = [&]() -> std::unexpected<Error> {
    std::string sqlstate;
    std::string text = tidy_message(pq().PQerrorMessage(raw), &sqlstate);
    retryable = is_retryable(sqlstate);
    pq().PQfinish(raw);
    return fail(std::move(text));
  };
  if (pq().PQstatus(raw) == CONNECTION_BAD) return failure();

  PostgresPollingStatusType st = PGRES_POLLING_WRITING;
  while (true) {
    if (st == PGRES_POLLING_OK) break;
    if (st == PGRES_POLLING_FAILED) return failure();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      pq().PQfinish(raw);
      return fail("pool timed out while waiting for an open connection");
    }
    pollfd pfd{pq().PQsocket(raw), static_cast<short>(st == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
    int rc = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (rc < 0 && errno != EINTR) return failure();
    if (rc > 0 || pfd.fd < 0) st = pq().PQconnectPoll(raw);
  }
  return std::unique_ptr<Connection>(new PgConnection(raw, options.query_timeout_ms));
}

}  // namespace zorvyn::db
