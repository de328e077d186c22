// Rows of the database client: connection test, connect, disconnect, listings, queries and row edits. Bodies
// run on the blocking pool (the dispatcher's rule), so they call the client's blocking functions directly.
#include "app/command_table.h"
#include "config/config_file.h"
#include "config/vault_session.h"
#include "db/commands.h"
#include "db/config_adapter.h"
#include "db/query.h"
#include "db/row_edits.h"
#include "db/settings.h"

namespace zorvyn::app {

namespace {

template <typename T>
using R = Result<T>;

// The saved-connection fields, read key by key in their documented order.
R<db::ConnectionInput> read_connection(const Args& a) {
  db::ConnectionInput c;
  // Each field is checked before the next is read, so with several bad fields the error names the
  // first one in this order.
  auto id = a.get<std::string>("id");
  if (!id) return std::unexpected(id.error());
  auto name = a.get<std::string>("name");
  if (!name) return std::unexpected(name.error());
  auto driver = a.get<std::string>("driver");
  if (!driver) return std::unexpected(driver.error());
  auto host = a.get<std::string>("host");
  if (!host) return std::unexpected(host.error());
  // Reading as a 16-bit unsigned value makes a port such as 70000 an argument error instead of
  // letting it wrap to 4464.
  auto port = a.get<std::uint16_t>("port");
  if (!port) return std::unexpected(port.error());
  auto user = a.get<std::string>("user");
  if (!user) return std::unexpected(user.error());
  // From here on the fields may be left out: absent or null becomes an empty optional, but a value
  // of the wrong type still fails the whole read.
  auto database = a.get_optional<std::string>("database");
  if (!database) return std::unexpected(database.error());
  auto ssl = a.get_optional<std::string>("ssl");
  if (!ssl) return std::unexpected(ssl.error());
  auto vault_id = a.get_optional<std::string>("vaultId");
  if (!vault_id) return std::unexpected(vault_id.error());
  auto password = a.get_optional<std::string>("password");
  if (!password) return std::unexpected(password.error());
  // Initialised by position, so this order must match the members of db::ConnectionInput.
  // Neighbouring fields share a type, and swapping two of them, say host and driver, would still
  // compile.
  return db::ConnectionInput{
      std::move(*id),   std::move(*name),     std::move(*driver), std::move(*host),     *port,
      std::move(*user), std::move(*database), std::move(*ssl),    std::move(*vault_id), std::move(*password)};
}

// Hands the database client a way to ask for a secret by vault id without knowing the vault
// session. The lookup runs when the client calls it, not when the row is registered, and its
// result is passed back unchanged.
const db::SecretLookup kVault = [](std::string_view vault_id) {
  return config::lookup_vault_secret(vault_id);
};

// Reads the named text arguments in order into `out`, stopping at the first error.
Result<void> read_texts(const Args& a, std::initializer_list<std::pair<const char*, std::string*>> keys) {
  // The pointers refer to the caller's strings, which must outlive this call. Texts read before a
  // failure have already been stored, so on error the caller has to drop all of its outputs, as
  // the rows below do by returning at once.
  for (auto [key, out] : keys) {
    auto v = a.get<std::string>(key);
    if (!v) return std::unexpected(v.error());
    *out = std::move(*v);
  }
  return {};
}

// Turns a client result into the row's answer by moving the value into JSON. The parentheses
// matter: Json{...} with braces could wrap the value in a one-element array.
template <typename T>
R<Json> answer(Result<T> r) {
  if (!r) return std::unexpected(r.error());
  return Json(std::move(*r));
}

}  // namespace

// Installs the settings loader first and then the rows, so no handler added here can run before
// the loader is set. All rows are async and run as independent tasks: two calls for one configId
// may overlap or finish out of order, and the page must await one before relying on its effect.
void register_db_commands(CommandTable& table) {
  // The config is loaded anew whenever the client invokes this loader, so nothing read at
  // registration time is kept. A load error is passed to the client instead of being replaced with
  // defaults.
  db::set_db_settings_loader([]() -> Result<db::DbClientSettingsValues> {
    auto cfg = config::load_config();
    if (!cfg) return std::unexpected(cfg.error());
    return db::settings_values_from(cfg->dbClientSettings);
  });
  table.add({"db_test_connection", CommandKind::Async, [](const Args& a) -> R<Json> {
               auto c = read_connection(a);
               if (!c) return std::unexpected(c.error());
               // The connection record is given away here and not used again; kVault goes along so
               // that a vaultId can be resolved to its secret.
               auto r = db::db_test_connection(std::move(*c), kVault);
               if (!r) return std::unexpected(r.error());
               return Json(*r);
             }});
  table.add({"db_connect", CommandKind::Async, [](const Args& a) -> R<Json> {
               auto c = read_connection(a);
               if (!c) return std::unexpected(c.error());
               auto r = db::db_connect(std::move(*c), kVault);
               if (!r) return std::unexpected(r.error());
               return Json(*r);
             }});
  table.add({"db_disconnect", CommandKind::Async, [](const Args& a) -> R<Json> {
               auto id = a.get<std::string>("configId");
               if (!id) return std::unexpected(id.error());
               // No outcome is read from this call, so the page gets null whether or not the id
               // had an open connection.
               db::db_disconnect(*id);
               return Json(nullptr);
             }});
  table.add({"db_list_databases", CommandKind::Async, [](const Args& a) -> R<Json> {
               auto id = a.get<std::string>("configId");
               if (!id) return std::unexpected(id.error());
               // Optional here, while the schema and object listings require a database. The empty
               // optional is handed on as it is, leaving the choice to the client.
               auto database = a.get_optional<std::string>("database");
               if (!database) return std::unexpected(database.error());
               auto r = db::db_list_databases(*id, *database);
               if (!r) return std::unexpected(r.error());
               return Json(*r);
             }});
  table.add({"db_insert_row", CommandKind::Async, [](const Args& a) -> R<Json> {
               auto id = a.get<std::string>("configId");
               if (!id) return std::unexpected(id.error());
               auto payload = a.get<db::DbInsertPayload>("payload");
               if (!payload) return std::unexpected(payload.error());
               auto r = db::db_insert_row(*id, *payload);
               if (!r) return std::unexpected(r.error());
               return Json(*r);
             }});
  table.add({"db_list_schemas", CommandKind::Async, [](const Args& a) -> R<Json> {
               std::string id, database;
               // The strings are filled in place and used only once every read has succeeded.
               if (auto ok = read_texts(a, {{"configId", &id}, {"database", &database}}); !ok) {
                 return std::unexpected(ok.error());
               }
               return answer(db::db_list_schemas(id, database));
             }});
  table.add({"db_list_objects", CommandKind::Async, [](const Args& a) -> R<Json> {
               std::string id, database, schema;
               if (auto ok = read_texts(a, {{"configId", &id}, {"database", &database}, {"schema", &schema}});
                   !ok) {
                 return std::unexpected(ok.error());
               }
               auto refresh = a.get_optional<bool>("refresh");
               if (!refresh) return std::unexpected(refresh.error());
               // An absent or null flag counts as false, while a non-boolean was already rejected
               // above. The arrow reaches through the result to the optional inside it.
               return answer(db::db_list_objects(id, database, schema, refresh->value_or(false)));
             }});
  table.add(
      {"db_execute_query", CommandKind::Async, [](const Args& a) -> R<Json> {
         std::string id, database, sql;
         if (auto ok = read_texts(a, {{"configId", &id}, {"database", &database}, {"sql", &sql}}); !ok) {
           return std::unexpected(ok.error());
         }
         auto allow = a.get_optional<bool>("allowDdl");
         if (!allow) return std::unexpected(allow.error());
         // DDL has to be requested explicitly: leaving out allowDdl, or sending null, passes
         // false.
         return answer(db::db_execute_query(id, database, sql, allow->value_or(false)));
       }});
  table.add({"db_query_table", CommandKind::Async, [](const Args& a) -> R<Json> {
               db::TableQuery q;
               // Writes straight into the query's own fields; on failure the half-filled query is
               // dropped with the handler's return.
               if (auto ok = read_texts(a, {{"configId", &q.config_id},
                                            {"database", &q.database},
                                            {"schema", &q.schema},
                                            {"table", &q.table}});
                   !ok) {
                 return std::unexpected(ok.error());
               }
               auto filter = a.get_optional<std::string>("filter");
               if (!filter) return std::unexpected(filter.error());
               auto order = a.get_optional<std::string>("orderBy");
               if (!order) return std::unexpected(order.error());
               // Limit and offset are signed and go on as given. This row sets no default and no
               // bound, so an absent limit reaches db_query_table as an empty optional.
               auto limit = a.get_optional<std::int64_t>("limit");
               if (!limit) return std::unexpected(limit.error());
               auto offset = a.get_optional<std::int64_t>("offset");
               if (!offset) return std::unexpected(offset.error());
               q.filter = std::move(*filter);
               q.order_by = std::move(*order);
               q.limit = *limit;
               q.offset = *offset;
               return answer(db::db_query_table(q));
             }});
  table.add({"db_update_row", CommandKind::Async, [](const Args& a) -> R<Json> {
               auto id = a.get<std::string>("configId");
               if (!id) return std::unexpected(id.error());
               // The payload is converted in full before the client is called, so a malformed one
               // is refused without touching the database.
               auto payload = a.get<db::DbUpdatePayload>("payload");
               if (!payload) return std::unexpected(payload.error());
               return answer(db::db_update_row(*id, *payload));
             }});
  table.add({"db_delete_rows", CommandKind::Async, [](const Args& a) -> R<Json> {
               auto id = a.get<std::string>("configId");
               if (!id) return std::unexpected(id.error());
               auto payload = a.get<db::DbDeletePayload>("payload");
               if (!payload) return std::unexpected(payload.error());
               return answer(db::db_delete_rows(*id, *payload));
             }});
  table.add({"db_batch_save", CommandKind::Async, [](const Args& a) -> R<Json> {
               db::DbBatchSaveArgs b;
               if (auto ok = read_texts(a, {{"configId", &b.config_id}, {"database", &b.database}}); !ok) {
                 return std::unexpected(ok.error());
               }
               // All three lists are required, though each may be empty: a save that only deletes
               // still sends "updates": [] and "inserts": []. Leaving a key out is a missing-key
               // error, not an empty list.
               auto updates = a.get<std::vector<db::DbUpdatePayload>>("updates");
               if (!updates) return std::unexpected(updates.error());
               auto inserts = a.get<std::vector<db::DbInsertPayload>>("inserts");
               if (!inserts) return std::unexpected(inserts.error());
               auto deletes = a.get<std::vector<db::DbDeletePayload>>("deletes");
               if (!deletes) return std::unexpected(deletes.error());
               // Reached only when every list has converted, so one bad delete stops the batch
               // before any update or insert is sent.
               b.updates = std::move(*updates);
               b.inserts = std::move(*inserts);
               b.deletes = std::move(*deletes);
               return answer(db::db_batch_save(b));
             }});
  table.add({"db_get_table_columns", CommandKind::Async, [](const Args& a) -> R<Json> {
               auto id = a.get<std::string>("configId");
               if (!id) return std::unexpected(id.error());
               auto database = a.get<std::string>("database");
               if (!database) return std::unexpected(database.error());
               auto schema = a.get<std::string>("schema");
               if (!schema) return std::unexpected(schema.error());
               auto table_name = a.get<std::string>("table");
               if (!table_name) return std::unexpected(table_name.error());
               // Four strings in a row: the compiler would not notice a swapped schema and table,
               // so keep this order in step with the client's signature.
               auto r = db::db_get_table_columns(*id, *database, *schema, *table_name);
               if (!r) return std::unexpected(r.error());
               return Json(*r);
             }});
}

}  // namespace zorvyn::app
