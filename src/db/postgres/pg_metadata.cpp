// PostgreSQL catalogue readers: databases and the columns of one table.
#include "db/columns.h"

namespace zorvyn::db {

namespace {

// Constraint names are unique only within a schema, so every join on a constraint name also
// matches its schema; otherwise a same-named constraint of another schema could report the wrong
// primary key or foreign-key target.
constexpr const char* kColumnsQuery =
    "SELECT c.column_name, c.data_type, c.is_nullable, c.ordinal_position, "
    "EXISTS (SELECT 1 FROM information_schema.key_column_usage kcu "
    "JOIN information_schema.table_constraints tc ON kcu.constraint_name = tc.constraint_name "
    "AND tc.constraint_schema = kcu.constraint_schema "
    "WHERE kcu.table_schema = c.table_schema AND kcu.table_name = c.table_name "
    "AND kcu.column_name = c.column_name AND tc.constraint_type = 'PRIMARY KEY') AS is_pk, "
    "c.column_default IS NOT NULL AS has_default, c.column_default, "
    "(SELECT ccu.table_name FROM information_schema.key_column_usage kcu "
    "JOIN information_schema.constraint_column_usage ccu ON ccu.constraint_name = kcu.constraint_name "
    "AND ccu.constraint_schema = kcu.constraint_schema "
    "JOIN information_schema.table_constraints tc ON tc.constraint_name = kcu.constraint_name "
    "AND tc.constraint_schema = kcu.constraint_schema "
    "WHERE kcu.table_schema = c.table_schema AND kcu.table_name = c.table_name "
    "AND kcu.column_name = c.column_name AND tc.constraint_type = 'FOREIGN KEY' LIMIT 1) AS fk_table, "
    "(SELECT ccu.column_name FROM information_schema.key_column_usage kcu "
    "JOIN information_schema.constraint_column_usage ccu ON ccu.constraint_name = kcu.constraint_name "
    "AND ccu.constraint_schema = kcu.constraint_schema "
    "JOIN information_schema.table_constraints tc ON tc.constraint_name = kcu.constraint_name "
    "AND tc.constraint_schema = kcu.constraint_schema "
    "WHERE kcu.table_schema = c.table_schema AND kcu.table_name = c.table_name "
    "AND kcu.column_name = c.column_name AND tc.constraint_type = 'FOREIGN KEY' LIMIT 1) AS fk_column, "
    "(SELECT ccu.table_schema FROM information_schema.key_column_usage kcu "
    "JOIN information_schema.constraint_column_usage ccu ON ccu.constraint_name = kcu.constraint_name "
    "AND ccu.constraint_schema = kcu.constraint_schema "
    "JOIN information_schema.table_constraints tc ON tc.constraint_name = kcu.constraint_name "
    "AND tc.constraint_schema = kcu.constraint_schema "
    "WHERE kcu.table_schema = c.table_schema AND kcu.table_name = c.table_name "
    "AND kcu.column_name = c.column_name AND tc.constraint_type = 'FOREIGN KEY' LIMIT 1) AS fk_schema "
    "FROM information_schema.columns c WHERE c.table_schema = $1 AND c.table_name = $2 "
    "ORDER BY c.ordinal_position";

// Binds the schema and table names to $1 and $2 of kColumnsQuery, so they travel as parameter
// values and never become part of the SQL text. The rows come back sorted by ordinal_position. A
// failed query returns its error unchanged, before any conversion of rows is tried.
Result<std::vector<DbColumnInfo>> fetch(Pool& pool, std::string_view schema, std::string_view table) {
  // The order matters: the first entry fills $1 (table_schema), the second $2 (table_name).
  // Swapped, the query would still run but look for a table named after the schema.
  const Param params[] = {std::string(schema), std::string(table)};
  auto rs = pool.execute(kColumnsQuery, params);
  if (!rs) return std::unexpected(rs.error());
  return detail::catalogue_columns(*rs, DbKind::Postgres);
}

}  // namespace

// Gives code outside the unnamed namespace a view of the query text. The view points at a string
// literal, so it stays valid for the whole run.
std::string_view postgres_columns_query() { return kColumnsQuery; }

// config_id and database do not reach the query. PostgreSQL's information_schema covers only the
// database a session is connected to, so the pool must already belong to that database.
Result<std::vector<DbColumnInfo>> postgres_get_columns(Pool& pool, std::string_view config_id,
                                                       std::string_view database, std::string_view schema,
                                                       std::string_view table) {
  // The query is handed over as a callback instead of being run here. The callback captures the
  // arguments by reference, so it must not be kept beyond this call.
  return detail::cached_columns(config_id, database, schema, table,
                                [&] { return fetch(pool, schema, table); });
}

// Leaves out template databases such as template1 through datistemplate. The result is passed on
// without a check here, so first_column_names receives a failed query as well as a good one.
Result<std::vector<std::string>> postgres_list_databases(Pool& pool) {
  auto rs = pool.execute("SELECT datname FROM pg_database WHERE datistemplate = false ORDER BY datname");
  return detail::first_column_names(rs, nullptr);
}

}  // namespace zorvyn::db
