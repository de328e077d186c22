#pragma once
// The SQL layer under the database client: one small vocabulary shared by the three drivers.
//
// - `Param`: a typed statement parameter. Drivers send each type in its own native form (PostgreSQL
//   with a type OID, MySQL as a MYSQL_BIND of the matching type, SQLite through sqlite3_bind_*).
// - `ResultSet`: every cell in text form (bytes for binary columns), beside the raw column metadata the
//   driver gives (PostgreSQL type OID, MySQL field type/flags/length/charset, SQLite declared type), so
//   callers convert cells by the server's own type identity.
// - `Connection`: one open connection; not thread-safe, used by one thread at a time (the pool hands
//   it out through a `Lease`).
//
// Sessions run with fixed settings (UTC, ISO dates, UTF-8) so that text cells read the same way on
// every server; the driver files set them at connect time.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/result.h"

namespace zorvyn::db {

enum class DbKind { Postgres, MySql, Sqlite };

struct DateValue {
  int year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
};
struct TimeValue {
  unsigned hour = 0;  // 0..23
  unsigned minute = 0;
  unsigned second = 0;
};
struct DateTimeValue {
  DateValue date;
  TimeValue time;
};

// Canonical lower-case hyphenated UUID text ("8-4-4-4-12").
struct UuidValue {
  std::string text;
};
// A JSON document in compact text form (PostgreSQL sends it as jsonb).
struct JsonValue {
  std::string text;
};
struct BytesValue {
  std::string bytes;
};
// Text whose type the server infers from the context (PostgreSQL OID 0), so enum, inet, numeric,
// interval ... columns accept it; the other drivers treat it as plain text.
struct UntypedText {
  std::string text;
};

using Param = std::variant<std::monostate, bool, std::int64_t, double, std::string, UntypedText, UuidValue,
                           DateTimeValue, DateValue, TimeValue, JsonValue, BytesValue>;

std::string format_date(const DateValue& d);          // YYYY-MM-DD
std::string format_time(const TimeValue& t);          // HH:MM:SS
std::string format_datetime(const DateTimeValue& v);  // YYYY-MM-DD HH:MM:SS

struct ColumnMeta {
  std::string name;
  std::uint32_t type_id = 0;  // PostgreSQL type OID, MySQL enum_field_types; SQLite: 0
  std::string declared_type;  // SQLite declared type; MySQL/PostgreSQL: empty
  std::uint32_t flags = 0;    // MySQL field flags
  std::uint64_t length = 0;   // MySQL display length; PostgreSQL type modifier
  std::uint32_t charset = 0;  // MySQL character set number (63 = binary)
  std::uint32_t decimals = 0;
  std::string format_name;  // MariaDB extended metadata ("json" for JSON columns); else empty
};

// Storage class of one cell. PostgreSQL and MySQL give Text (or Blob for binary columns);
// SQLite gives the value's own storage class.
enum class CellKind : std::uint8_t { Null, Text, Integer, Float, Blob };

struct Cell {
  CellKind kind = CellKind::Null;
  std::string data;  // text form; raw bytes for Blob

  bool is_null() const { return kind == CellKind::Null; }
};

using Row = std::vector<Cell>;

struct ResultSet {
  std::vector<ColumnMeta> columns;
  std::vector<Row> rows;
  std::uint64_t affected_rows = 0;
  // Set by execute_capped: a result set held more rows than the cap, so reading stopped early.
  bool truncated = false;

  // Index of the first column with this name, or nullopt.
  std::optional<std::size_t> column_index(std::string_view name) const;
};

class Connection {
 public:
  virtual ~Connection() = default;
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  virtual DbKind kind() const = 0;
  // Runs one statement with bound parameters and collects every row. An error's text is the
  // server's or the library's description, never including a credential.
  virtual Result<ResultSet> execute(std::string_view sql, std::span<const Param> params) = 0;
  // Runs exactly one statement without parameters; a text holding a second statement is refused
  // before anything runs (PostgreSQL's extended protocol, MySQL without multi-statements, SQLite by
  // the prepare tail), so text built around user input can never carry a statement of its own.
  virtual Result<ResultSet> execute_single(std::string_view sql) = 0;
  // Runs a parameterless text as execute() does, but holds at most `max_rows` rows of any result
  // set: when one more row arrives, reading stops, `truncated` is set and the rest is never
  // fetched (the statement is cancelled, or the connection is closed and reports is_broken()).
  virtual Result<ResultSet> execute_capped(std::string_view sql, std::size_t max_rows) = 0;
  // The longest a statement may run from now on (0: no limit), held by the session so that no
  // statement pays a round trip for it: the setting is sent only when it differs from the one in
  // force. A statement it stops fails with ErrorKind::Cancelled (the servers cancel it).
  virtual Result<void> set_query_timeout(std::chrono::milliseconds limit) = 0;
  // Cheap round trip that proves the connection is still usable.
  virtual Result<void> ping() = 0;
  // Orderly close; the connection is unusable afterwards.
  virtual Result<void> close() = 0;
  // True once the link to the server is known to be lost: the pool then discards the connection.
  virtual bool is_broken() const = 0;
};

using Clock = std::chrono::steady_clock;

// Builds SQL text and its parameters together: `bind` writes the driver's placeholder ("$n" for
// PostgreSQL, "?" otherwise) and records the value, so placeholders and values can never disagree.
class Statement final {
 public:
  explicit Statement(DbKind kind) : kind_(kind) {}
  Statement& sql(std::string_view text) {
    sql_ += text;
    return *this;
  }
  Statement& bind(Param value);

  const std::string& text() const { return sql_; }
  std::span<const Param> params() const { return params_; }
  DbKind kind() const { return kind_; }

 private:
  DbKind kind_;
  std::string sql_;
  std::vector<Param> params_;
};

// Identifier quoting: the name between quote characters, each quote character inside doubled.
std::string quote_ident(std::string_view name);        // "name" (PostgreSQL, SQLite)
std::string quote_ident_mysql(std::string_view name);  // `name` (MySQL)
std::string quote_ident_for(DbKind kind, std::string_view name);

}  // namespace zorvyn::db
