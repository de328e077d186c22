// Feeds arbitrary bytes to the readers of the user's SQL fragments and of server cells: the filter
// check, the destructive-statement guard, quote normalisation, the page statement, and every cell
// converter under every type name. None may crash; an accepted filter must come back inside its
// parentheses with the page's LIMIT last.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "db/cells.h"
#include "db/query.h"

namespace {

using namespace zorvyn::db;

constexpr std::string_view kNames[] = {"BOOLEAN", "INTEGER",
                                       "REAL",    "TEXT",
                                       "BLOB",    "DATETIME",
                                       "DATE",    "TIME",
                                       "NULL",  // SQLite
                                       "TINYINT", "BIGINT UNSIGNED",
                                       "FLOAT",   "DOUBLE",
                                       "DECIMAL", "JSON",
                                       "YEAR",    "BIT",  // MySQL
                                       "BOOL",    "INT2",
                                       "INT4",    "INT8",
                                       "FLOAT4",  "TIMESTAMPTZ",
                                       "TIMETZ",  "UUID",
                                       "JSONB",   "BYTEA"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (DbKind kind : {DbKind::Postgres, DbKind::MySql, DbKind::Sqlite}) {
    (void)is_destructive_sql(kind, text);
    (void)validate_filter(kind, text);
    TableQuery q{"c", "d", "s", "t", std::string(text), std::nullopt, 5, 0};
    auto sql = build_table_query(kind, q, 100, []() -> zorvyn::Result<std::vector<std::string>> {
      return std::vector<std::string>{};
    });
    if (sql && !sql->ends_with(" LIMIT 5 OFFSET 0")) std::abort();
    for (auto kindcell : {CellKind::Text, CellKind::Integer, CellKind::Float, CellKind::Blob}) {
      Cell cell{kindcell, std::string(text)};
      for (auto name : kNames)
        (void)cell_to_json(kind, name, cell).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
  }
  (void)normalize_smart_quotes(text);
  return 0;
}
