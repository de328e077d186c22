#pragma once
// Result cells as JSON values, per driver. Each result column gets one upper-case type name (the
// `dataType` the page shows); the converter reads a cell by that name. A cell that does not read as
// its type is shown in the form the server sent it (text, or base64 for bytes), never as null, so a
// value the page shows can be found again by the row edits. Pure functions; thread-safe.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "db/sql.h"

namespace zorvyn::db {

// SQLite: from the declared type ("NULL" for expressions and types it does not know).
std::string sqlite_type_name(std::string_view declared_type);
// MySQL / MariaDB: from the field's type, flags, length and character set. A column is binary only
// when its character set is binary (63): _bin collations and MariaDB's JSON (a LONGTEXT with
// utf8mb4_bin, marked "json" in the extended metadata) are text.
std::string mysql_type_name(const ColumnMeta& column);
// PostgreSQL: the built-in name of the type OID ("INT4", "CHAR" for bpchar, "INT4[]"), or nullopt
// for types the server must name (enums, domains, extension types).
std::optional<std::string> postgres_builtin_type_name(std::uint32_t oid);
// The catalogue statement that names any other type ($1 = the OID as int8).
std::string_view postgres_regtype_query();

nlohmann::json sqlite_cell_to_json(std::string_view type_name, const Cell& cell);
nlohmann::json mysql_cell_to_json(std::string_view type_name, const Cell& cell);
nlohmann::json postgres_cell_to_json(std::string_view type_name, const Cell& cell);
nlohmann::json cell_to_json(DbKind kind, std::string_view type_name, const Cell& cell);

// Date-time texts of the cells (fractions of a second dropped).
std::string format_datetime_ymd_hms(std::int64_t unix_seconds);

}  // namespace zorvyn::db
