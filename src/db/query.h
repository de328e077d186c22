#pragma once
// Reading data: free queries, the paged table view, and the schema and object listings. Each
// function blocks while the server answers (the command table runs them on the blocking pool).
// Results are the JSON the page receives; errors are the texts it shows.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sql.h"
#include "util/result.h"

namespace zorvyn::db {

inline constexpr std::int64_t kMaxPageRows = 10000;
// A free query's answer is built in memory twice (driver result, JSON), then again in the page.
// Drivers stop reading at the row after it, so a larger result is never held.
inline constexpr std::size_t kMaxQueryRows = 100000;
static_assert(kMaxPageRows <= static_cast<std::int64_t>(kMaxQueryRows));

inline constexpr std::string_view kDestructiveText =
    "Destructive operation detected. Set allowDdl=true to confirm execution.";

// Typographic quotes to plain ones, outside plain-quoted literals only: text inside '...' or "..."
// is data and stays as written; a literal opened by a typographic quote closes at the next one.
std::string normalize_smart_quotes(std::string_view text);
// True when any statement of the text (comments, blanks and opening parentheses skipped, any run
// of white space between words) drops, truncates, alters, creates a schema object, deletes, grants,
// revokes, vacuums, reindexes, clusters, copies or renames, or runs EXPLAIN ANALYZE on one of them.
bool is_destructive_sql(DbKind kind, std::string_view text);
// The user's WHERE condition, trimmed. Quotes and comments are blanked by the driver's own rules;
// then no semicolon, none of the fifteen statement keywords, balanced parentheses, no
// unterminated quote or comment, and (MySQL) no executable comment.
Result<void> validate_filter(DbKind kind, std::string_view filter);
bool char_is_alphanumeric(char32_t c);

// DbQueryResult {columns, rows, totalCount: null, executionTimeMs, executedSql}.
Result<nlohmann::json> db_execute_query(std::string_view config_id, std::string_view database,
                                        std::string_view sql, bool allow_ddl);

struct TableQuery {
  std::string config_id, database, schema, table;
  std::optional<std::string> filter, order_by;
  std::optional<std::int64_t> limit, offset;
};
// The page's statement, or the first check's error. `column_names` is asked only when a sort
// column has to be checked; its error is the answer unchanged.
using ColumnNamesFn = std::function<Result<std::vector<std::string>>()>;
Result<std::string> build_table_query(DbKind kind, const TableQuery& q, std::int64_t default_page,
                                      const ColumnNamesFn& column_names);
Result<nlohmann::json> db_query_table(const TableQuery& q);

// [{"name"}] / [{"name", "schema", "objectType"}], cached for five minutes. `refresh` asks the
// server again (the user's "Refresh Objects": objects made outside the program show at once).
Result<nlohmann::json> db_list_schemas(std::string_view config_id, std::string_view database);
Result<nlohmann::json> db_list_objects(std::string_view config_id, std::string_view database,
                                       std::string_view schema, bool refresh = false);

}  // namespace zorvyn::db
