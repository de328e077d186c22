#pragma once
// The database client's commands as plain functions: connection test, connect, disconnect, database
// listing, row insertion and column information. Each blocks while it talks to the server, so the
// command table runs them on the blocking pool. Results are the JSON the page receives; errors are
// the texts the page shows, never carrying a password.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/columns.h"
#include "db/options.h"
#include "db/sql.h"
#include "util/result.h"

namespace zorvyn::db {

// The secret of one vault entry by id (the vault's own errors: "vault is locked", ...).
using SecretLookup = std::function<Result<std::string>(std::string_view vault_id)>;

// The `payload` of db_insert_row: object form, or an array of the four values in this order.
struct DbInsertPayload {
  std::string database;
  std::string schema;
  std::string table;
  nlohmann::json row;
  static Result<DbInsertPayload> deserialize_json(const nlohmann::json& value);
};

// "ok" when one plain connection opens and closes; nothing is kept.
Result<std::string> db_test_connection(ConnectionInput args, const SecretLookup& lookup);
// Stores the connection input and makes sure the pool of (id, database) exists; answers
// DbConnectionMeta {id, name, driver, host, port, user, database, connected}.
Result<nlohmann::ordered_json> db_connect(ConnectionInput args, const SecretLookup& lookup);
// Forgets the connection's pools, input and cached metadata. Never fails.
void db_disconnect(std::string_view config_id);
// [{"name": ...}, ...]
Result<nlohmann::ordered_json> db_list_databases(std::string_view config_id,
                                                 const std::optional<std::string>& database);
// "ok" after one INSERT with typed parameters; clears the table's cached metadata.
Result<std::string> db_insert_row(std::string_view config_id, const DbInsertPayload& payload);
// The DbColumnInfo list in its JSON form.
Result<nlohmann::ordered_json> db_get_table_columns(std::string_view config_id, std::string_view database,
                                                    std::string_view schema, std::string_view table);

// Value parsers used by the binding rules (whole text must match).
std::optional<UuidValue> parse_uuid(std::string_view text);
std::optional<DateTimeValue> parse_datetime(std::string_view text);  // %Y-%m-%d %H:%M:%S
std::optional<DateValue> parse_date(std::string_view text);          // %Y-%m-%d
std::optional<TimeValue> parse_time(std::string_view text);          // %H:%M:%S
std::string unicode_lower(std::string_view text);

}  // namespace zorvyn::db
