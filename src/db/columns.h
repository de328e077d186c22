#pragma once
// Column information of one table, per driver, through the metadata cache (five minutes), and the
// databases a connection shows. The readers run on the calling thread and block while the server
// answers; they take no lock across a statement.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/pool.h"
#include "db/registry.h"
#include "util/result.h"

namespace zorvyn::db {

struct DbColumnInfo {
  std::string name;
  std::string data_type;
  bool nullable = false;
  bool is_primary_key = false;
  std::int32_t ordinal = 0;  // 1-based for PostgreSQL and MySQL, 0-based for SQLite
  bool has_default = false;
  std::optional<std::string> default_value;
  std::optional<std::string> fk_table;
  std::optional<std::string> fk_column;
  std::optional<std::string> fk_schema;

  bool operator==(const DbColumnInfo&) const = default;
};

// Compact JSON array, ten keys per object in field order, absent optionals as null.
std::string columns_to_json(const std::vector<DbColumnInfo>& columns);
nlohmann::ordered_json columns_to_json_value(const std::vector<DbColumnInfo>& columns);
// Strict reader of that form: the six required keys exactly once, optional keys missing or null,
// other keys skipped, an element may be an array of the ten values. Fails on anything else.
Result<std::vector<DbColumnInfo>> columns_from_json(std::string_view text);

std::string columns_cache_key(std::string_view config_id, std::string_view database, std::string_view schema,
                              std::string_view table);

// Column readers; errors read "query failed fetching columns: {}".
Result<std::vector<DbColumnInfo>> postgres_get_columns(Pool& pool, std::string_view config_id,
                                                       std::string_view database, std::string_view schema,
                                                       std::string_view table);
Result<std::vector<DbColumnInfo>> mysql_get_columns(Pool& pool, std::string_view config_id,
                                                    std::string_view database, std::string_view schema,
                                                    std::string_view table);
Result<std::vector<DbColumnInfo>> sqlite_get_columns(Pool& pool, std::string_view config_id,
                                                     std::string_view database, std::string_view schema,
                                                     std::string_view table);
// The catalogue statements the PostgreSQL and MySQL readers send (schema and table as parameters).
std::string_view postgres_columns_query();
std::string_view mysql_columns_query();

// The reader of the pool's kind.
Result<std::vector<DbColumnInfo>> get_columns(const DbPool& pool, std::string_view config_id,
                                              std::string_view database, std::string_view schema,
                                              std::string_view table);

// Database names; errors read "query failed: {}".
Result<std::vector<std::string>> postgres_list_databases(Pool& pool);
Result<std::vector<std::string>> mysql_list_databases(Pool& pool);
Result<std::vector<std::string>> sqlite_list_databases(Pool& pool);

// --- shared by the driver files -------------------------------------------------------------
namespace detail {
// The cache frame around one driver's catalogue query.
Result<std::vector<DbColumnInfo>> cached_columns(
    std::string_view config_id, std::string_view database, std::string_view schema, std::string_view table,
    const std::function<Result<std::vector<DbColumnInfo>>()>& fetch);
// Strict cell readers.
Result<std::string> cell_text(const Row& row, std::size_t i);
Result<std::optional<std::string>> cell_optional_text(const Row& row, std::size_t i);
Result<std::int64_t> cell_int(const Row& row, std::size_t i);
Result<bool> cell_pg_bool(const Row& row, std::size_t i);
// The ten catalogue columns of the PostgreSQL and MySQL column queries, one record per row.
Result<std::vector<DbColumnInfo>> catalogue_columns(const ResultSet& rs, DbKind kind);
// Column 0 of every row as text ("query failed: {}" on errors), kept when `keep` says so.
Result<std::vector<std::string>> first_column_names(const Result<ResultSet>& rs,
                                                    const std::function<bool(std::string_view)>& keep);
}  // namespace detail

}  // namespace zorvyn::db
