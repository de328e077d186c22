/*
 * Carries out the database client's commands on top of the connection registry, the column readers
 * and the metadata cache. db_connect stores the connection input and opens a pool; the later
 * commands carry just the connection id and ask get_pool for the pool of that id and database. The
 * pool size limit is read from the settings on each call. A failing step returns at once with its
 * error, except the column lookup of an insert, which is optional.
 */
#include "db/commands.h"

#include <fmt/format.h>

#include "db/metadata_cache.h"
#include "db/registry.h"
#include "db/row_edits.h"
#include "db/settings.h"

namespace zorvyn::db {

using ojson = nlohmann::ordered_json;

namespace {

// The password the connection uses: the vault's secret when an entry is named (no fallback to the
// given password), else the given password.
Result<void> resolve_password(ConnectionInput& args, const SecretLookup& lookup) {
  // Without a vault entry the password in args stays as given.
  if (!args.vault_id) return {};
  // Calling an empty std::function would throw, so a missing lookup becomes an error result.
  if (!lookup) return fail("vault session unavailable");
  auto secret = lookup(*args.vault_id);
  if (!secret) return std::unexpected(secret.error());
  // Overwrites a password that came with the input, so the vault entry wins when both are present.
  args.password = std::move(*secret);
  return {};
}

}  // namespace

// Works on its own copy of the input and connects directly, without storing the input or touching
// a pool. The password must be resolved before driver_target reads args.
Result<std::string> db_test_connection(ConnectionInput args, const SecretLookup& lookup) {
  if (auto r = resolve_password(args, lookup); !r) return std::unexpected(r.error());
  auto target = driver_target(args);
  if (!target) return std::unexpected(target.error());
  // connect needs this output, but the test makes one attempt and ignores it.
  bool retryable = false;
  // The limit is passed as a point in time, not as a duration.
  auto conn = target->connect(Clock::now() + kAcquireTimeout, retryable);
  if (!conn) return fail("Connection failed: ", conn.error());
  // A connection that opens but doesn't close properly still fails the test.
  if (auto closed = (*conn)->close(); !closed) return fail("Close failed: ", closed.error());
  return std::string("ok");
}

Result<ojson> db_connect(ConnectionInput args, const SecretLookup& lookup) {
  // Copied first because args.database is cleared and args is moved away below, while the answer
  // and the pool still need the name.
  const std::optional<std::string> requested_db = args.database;
  if (auto r = resolve_password(args, lookup); !r) return std::unexpected(r.error());
  const auto settings = get_db_client_settings();

  // Built before args is moved. It leaves out the password and the vault id, and it reaches the
  // caller only if the pool opens, which makes "connected" true.
  ojson meta = ojson::object();
  meta["id"] = args.id;
  meta["name"] = args.name;
  meta["driver"] = args.driver;
  meta["host"] = args.host;
  meta["port"] = args.port;
  meta["user"] = args.user;
  meta["database"] = requested_db ? ojson(*requested_db) : ojson(nullptr);
  meta["connected"] = true;

  // The database is chosen per pool, not per input.
  args.database.reset();
  // args.id can't be relied on after the move in the next line.
  const std::string id = args.id;
  // get_pool receives the id and not the input, so the input has to be stored first.
  store_connection_input(std::move(args));
  // No requested database becomes an empty name here, whereas the answer shows it as null.
  auto pool = get_pool(id, requested_db.value_or(""), settings.max_pool_size_per_connection);
  if (!pool) return std::unexpected(pool.error());
  return meta;
}

void db_disconnect(std::string_view config_id) { disconnect_connection(config_id); }

Result<ojson> db_list_databases(std::string_view config_id, const std::optional<std::string>& database) {
  auto as_json = [](const std::vector<std::string>& names) {
    ojson out = ojson::array();
    for (const auto& n : names) out.push_back(ojson{{"name", n}});
    return out;
  };
  // A named database is returned as the only entry, without a server query or a check that the
  // connection exists.
  if (database && !database->empty()) return as_json({*database});
  const auto settings = get_db_client_settings();
  auto input = find_connection_input(config_id);
  if (!input) return fail(fmt::format("not connected: {}", config_id));
  // db_connect clears the database before storing, so an input from there selects the pool with
  // the empty name.
  auto pool = get_pool(config_id, input->database.value_or(""), settings.max_pool_size_per_connection);
  if (!pool) return std::unexpected(pool.error());
  Result<std::vector<std::string>> names;
  switch (pool->kind) {
    case DbKind::Postgres:
      names = postgres_list_databases(*pool->pool);
      break;
    case DbKind::MySql:
      names = mysql_list_databases(*pool->pool);
      break;
    case DbKind::Sqlite:
      names = sqlite_list_databases(*pool->pool);
      break;
  }
  if (!names) return std::unexpected(names.error());
  return as_json(*names);
}

// The order matters: the column types are needed to build the statement, and the cache is cleared
// only after the server has accepted the row.
Result<std::string> db_insert_row(std::string_view config_id, const DbInsertPayload& payload) {
  const auto settings = get_db_client_settings();
  auto pool = get_pool(config_id, payload.database, settings.max_pool_size_per_connection);
  if (!pool) return std::unexpected(pool.error());
  // Without column information every value is bound by its JSON kind alone.
  auto columns = get_columns(*pool, config_id, payload.database, payload.schema, payload.table);
  // An INSERT needs at least one column, so an empty object is refused along with other JSON
  // kinds.
  if (!payload.row.is_object() || payload.row.empty()) return fail("no columns to insert");
  auto st = build_insert(pool->kind, payload.schema, payload.table, payload.row,
                         columns ? *columns : std::vector<DbColumnInfo>{}, BindMode::Full);
  if (!st) return fail("insert failed: ", st.error());
  if (auto done = pool->pool->execute(*st); !done) return fail("insert failed: ", done.error());
  // A failed insert returns earlier and leaves the cached entries in place.
  metadata_cache_invalidate_prefix(
      table_cache_prefix(config_id, payload.database, payload.schema, payload.table));
  return std::string("ok");
}

// Unlike in db_insert_row, a failed column lookup is the caller's error here. The list may come
// from the cache.
Result<ojson> db_get_table_columns(std::string_view config_id, std::string_view database,
                                   std::string_view schema, std::string_view table) {
  const auto settings = get_db_client_settings();
  auto pool = get_pool(config_id, database, settings.max_pool_size_per_connection);
  if (!pool) return std::unexpected(pool.error());
  auto columns = get_columns(*pool, config_id, database, schema, table);
  if (!columns) return std::unexpected(columns.error());
  return columns_to_json_value(*columns);
}

}  // namespace zorvyn::db
