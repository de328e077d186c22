// MySQL catalogue readers: databases and the columns of one table.
#include "db/columns.h"

#include <array>

namespace zorvyn::db {

namespace {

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
constexpr std::array<std::string_view, 4> kSystemSchemas = {"information_schema",
                                                            "performance_schema", "mysql", "sys"};

Result<std::vector<DbColumnInfo>> fetch(Pool& pool, std::string_view schema, std::string_view table) {
  const Param params[] = {std::string(schema), std::string(table)};
  auto rs = pool.execute(kColumnsQuery, params);
  if (!rs) return std::unexpected(rs.error());
  std::vector<DbColumnInfo> out;
  out.reserve(rs->rows.size());
  using namespace detail;
  for (const auto& row : rs->rows) {
    ZORVYN_DB_TRY(name, cell_text(row, 0));
    ZORVYN_DB_TRY(type, cell_text(row, 1));
    ZORVYN_DB_TRY(nullable, cell_text(row, 2));
    ZORVYN_DB_TRY(ordinal, cell_int(row, 3));
    ZORVYN_DB_TRY(pk, cell_int(row, 4));
    ZORVYN_DB_TRY(has_default, cell_int(row, 5));
    ZORVYN_DB_TRY(def, cell_optional_text(row, 6));
    ZORVYN_DB_TRY(fk_table, cell_optional_text(row, 7));
    ZORVYN_DB_TRY(fk_column, cell_optional_text(row, 8));
    ZORVYN_DB_TRY(fk_schema, cell_optional_text(row, 9));
    // The position is unsigned 32-bit on the server; kept bit for bit in the signed field.
    DbColumnInfo c{std::move(name), std::move(type), nullable == "YES", pk == 1,
                   static_cast<std::int32_t>(static_cast<std::uint32_t>(ordinal)), has_default == 1,
                   std::move(def), std::move(fk_table), std::move(fk_column), std::move(fk_schema)};
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

std::string_view mysql_columns_query() { return kColumnsQuery; }

Result<std::vector<DbColumnInfo>> mysql_get_columns(Pool& pool, std::string_view config_id,
                                                    std::string_view database,
                                                    std::string_view schema,
                                                    std::string_view table) {
  return detail::cached_columns(config_id, database, schema, table,
                                [&] { return fetch(pool, schema, table); });
}

Result<std::vector<std::string>> mysql_list_databases(Pool& pool) {
  auto rs = pool.execute("SHOW DATABASES");
  if (!rs) return fail("query failed: ", rs.error());
  std::vector<std::string> names;
  for (const auto& row : rs->rows) {
    auto name = detail::cell_text(row, 0);
    if (!name) return fail("query failed: column 0 is not text");
    bool system = false;
    for (auto s : kSystemSchemas) system = system || *name == s;
    if (!system) names.push_back(std::move(*name));
  }
  return names;
}

}  // namespace zorvyn::db
