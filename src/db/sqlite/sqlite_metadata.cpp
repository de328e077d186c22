// SQLite catalogue readers: the one database "main" and the columns of one table (two PRAGMAs).
#include "db/columns.h"

#include <fmt/format.h>

namespace zorvyn::db {

namespace {

Result<std::optional<std::string>> named_optional(const ResultSet& rs, const Row& row,
                                                  std::string_view name) {
  auto i = rs.column_index(name);
  if (!i) return fail(fmt::format("no column `{}`", name));
  return detail::cell_optional_text(row, *i);
}
Result<std::string> named_text(const ResultSet& rs, const Row& row, std::string_view name) {
  auto i = rs.column_index(name);
  if (!i) return fail(fmt::format("no column `{}`", name));
  return detail::cell_text(row, *i);
}
Result<std::int64_t> named_int(const ResultSet& rs, const Row& row, std::string_view name) {
  auto i = rs.column_index(name);
  if (!i) return fail(fmt::format("no column `{}`", name));
  return detail::cell_int(row, *i);
}

Result<std::vector<DbColumnInfo>> fetch(Pool& pool, std::string_view table) {
  const std::string q = quote_ident(table);
  auto info = pool.execute(fmt::format("PRAGMA table_info({})", q));
  if (!info) return std::unexpected(info.error());
  // No foreign keys when the second statement fails.
  auto fks = pool.execute(fmt::format("PRAGMA foreign_key_list({})", q));
  std::vector<DbColumnInfo> out;
  for (const auto& row : info->rows) {
    ZORVYN_TRY(name, named_text(*info, row, "name"));
    ZORVYN_TRY(type, named_optional(*info, row, "type"));
    ZORVYN_TRY(notnull, named_int(*info, row, "notnull"));
    ZORVYN_TRY(pk, named_int(*info, row, "pk"));
    ZORVYN_TRY(cid, named_int(*info, row, "cid"));
    ZORVYN_TRY(def, named_optional(*info, row, "dflt_value"));
    DbColumnInfo c;
    c.name = std::move(name);
    c.data_type = type.value_or("");
    c.nullable = notnull == 0;
    c.is_primary_key = pk > 0;
    c.ordinal = static_cast<std::int32_t>(cid);
    c.has_default = def.has_value();
    c.default_value = std::move(def);
    if (fks) {
      for (const auto& fk : fks->rows) {
        auto from = named_optional(*fks, fk, "from");
        if (!from || !*from || **from != c.name) continue;
        // A reference to the parent's primary key has no "to" column: the table alone is known.
        auto to_table = named_optional(*fks, fk, "table");
        auto to_column = named_optional(*fks, fk, "to");
        if (to_table) c.fk_table = *to_table;
        if (to_column) c.fk_column = *to_column;
        break;
      }
    }
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

Result<std::vector<DbColumnInfo>> sqlite_get_columns(Pool& pool, std::string_view config_id,
                                                     std::string_view database, std::string_view schema,
                                                     std::string_view table) {
  return detail::cached_columns(config_id, database, schema, table, [&] { return fetch(pool, table); });
}

Result<std::vector<std::string>> sqlite_list_databases(Pool&) { return std::vector<std::string>{"main"}; }

}  // namespace zorvyn::db
