#pragma once
// Row edits: single-row update, row deletion and the batch save, with the rules they share (how a
// JSON value becomes a typed parameter, key conditions, the table reference, the cache prefix).
//
// Every update and delete must find exactly one row: an edit whose key is incomplete, or whose
// key matches no row or several, fails and changes nothing (each statement runs in a transaction
// that is rolled back then). The batch runs in one transaction and is rolled back whole on the
// first failure. The functions block while the server works.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/columns.h"
#include "db/commands.h"
#include "db/sql.h"
#include "util/result.h"

namespace zorvyn::db {

// How strings are bound: Plain as text; Key also as UUIDs (PostgreSQL) and date-times; Full also
// as dates and times of day, by the column's declared type. On PostgreSQL a string that takes no
// typed form is sent untyped, so the server reads it as the column's own type.
enum class BindMode { Plain, Key, Full };

struct DbUpdatePayload {
  std::string database, schema, table;
  std::vector<std::string> primary_key;
  nlohmann::json values;
  static Result<DbUpdatePayload> deserialize_json(const nlohmann::json& value);
};

struct DbDeletePayload {
  std::string database, schema, table;
  nlohmann::json ids;
  static Result<DbDeletePayload> deserialize_json(const nlohmann::json& value);
};

struct DbBatchSaveArgs {
  std::string config_id, database;
  std::vector<DbUpdatePayload> updates;
  std::vector<DbInsertPayload> inserts;
  std::vector<DbDeletePayload> deletes;
};

// The parameter for a non-null JSON value; `declared_lower` is the column's declared type in lower
// case (empty when unknown). Fails only for an integer above the signed 64-bit range that the
// column could not hold exactly (SQLite).
Result<Param> json_param(DbKind kind, const nlohmann::json& value, std::string_view declared_lower,
                         BindMode mode);
// The declared type of `column` in the list, lower-cased; empty when it is not listed.
std::string declared_type(const std::vector<DbColumnInfo>& columns, std::string_view column);
std::string table_reference(DbKind kind, std::string_view schema, std::string_view table);
std::string table_cache_prefix(std::string_view config_id, std::string_view database, std::string_view schema,
                               std::string_view table);

// nullopt: nothing to set (no statement runs). Errors: "no primary key values for WHERE clause",
// "no value for primary key column '{}'".
Result<std::optional<Statement>> build_update(DbKind kind, const DbUpdatePayload& p,
                                              const std::vector<DbColumnInfo>& columns, BindMode set_mode);
// Errors: "no id values for WHERE clause".
Result<Statement> build_delete(DbKind kind, const DbDeletePayload& p);
// Errors: "no columns to insert", or an integer no column can hold.
Result<Statement> build_insert(DbKind kind, std::string_view schema, std::string_view table,
                               const nlohmann::json& row, const std::vector<DbColumnInfo>& columns,
                               BindMode mode = BindMode::Full);

// "ok", or the error text the page shows.
Result<std::string> db_update_row(std::string_view config_id, const DbUpdatePayload& payload);
Result<std::string> db_delete_rows(std::string_view config_id, const DbDeletePayload& payload);
Result<std::string> db_batch_save(const DbBatchSaveArgs& args);

}  // namespace zorvyn::db
