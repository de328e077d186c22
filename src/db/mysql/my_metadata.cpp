// MySQL catalogue readers: databases and the columns of one table.
#include "db/columns.h"

#include <algorithm>
#include <array>

namespace zorvyn::db {

namespace {

// The two placeholders are the schema and then the table. The foreign-key test sits in the join
// condition, not in WHERE, so a column without a foreign key keeps its row, with NULL in the three
// fk fields. A column that belongs to two foreign keys comes back as two rows.
constexpr const char* kColumnsQuery =
    "SELECT c.COLUMN_NAME, c.DATA_TYPE, c.IS_NULLABLE, c.ORDINAL_POSITION, "
    "IF(c.COLUMN_KEY = 'PRI', true, false) AS is_pk, "
    "IF(c.COLUMN_DEFAULT IS NOT NULL, true, false) AS has_default, c.COLUMN_DEFAULT, "
    "kcu.REFERENCED_TABLE_NAME AS fk_table, kcu.REFERENCED_COLUMN_NAME AS fk_column, "
    "kcu.REFERENCED_TABLE_SCHEMA AS fk_schema FROM information_schema.COLUMNS c "
    "LEFT JOIN information_schema.KEY_COLUMN_USAGE kcu ON c.TABLE_SCHEMA = kcu.TABLE_SCHEMA "
    "AND c.TABLE_NAME = kcu.TABLE_NAME AND c.COLUMN_NAME = kcu.COLUMN_NAME "
    "AND kcu.REFERENCED_TABLE_NAME IS NOT NULL WHERE c.TABLE_SCHEMA = ? AND c.TABLE_NAME = ? "
    "ORDER BY c.ORDINAL_POSITION";

// Names MySQL keeps for itself; matched byte for byte, so "MySQL" is still listed.
constexpr std::array<std::string_view, 4> kSystemSchemas = {"information_schema", "performance_schema",
                                                            "mysql", "sys"};

// The order of `params` must match the placeholders in the query. Because parameters are given,
// the MySQL connection runs this as a prepared statement.
Result<std::vector<DbColumnInfo>> fetch(Pool& pool, std::string_view schema, std::string_view table) {
  const Param params[] = {std::string(schema), std::string(table)};
  auto rs = pool.execute(kColumnsQuery, params);
  if (!rs) return std::unexpected(rs.error());
  return detail::catalogue_columns(*rs, DbKind::MySql);
}

}  // namespace

std::string_view mysql_columns_query() { return kColumnsQuery; }

Result<std::vector<DbColumnInfo>> mysql_get_columns(Pool& pool, std::string_view config_id,
                                                    std::string_view database, std::string_view schema,
                                                    std::string_view table) {
  // `database` goes into the cache lookup but not into the query, which filters on `schema`. The
  // lambda borrows this call's arguments by reference, so it must not outlive the call.
  return detail::cached_columns(config_id, database, schema, table,
                                [&] { return fetch(pool, schema, table); });
}

Result<std::vector<std::string>> mysql_list_databases(Pool& pool) {
  // The result is passed on unchecked, error included. The filter gives false for "sys" and true
  // for "shop".
  auto rs = pool.execute("SHOW DATABASES");
  return detail::first_column_names(rs, [](std::string_view name) {
    return std::find(kSystemSchemas.begin(), kSystemSchemas.end(), name) == kSystemSchemas.end();
  });
}

}  // namespace zorvyn::db
