// Rows of the database client: connection test, connect, disconnect, database listing, row insertion
// and column information. Bodies run on the blocking pool (the dispatcher's rule), so they call the
// client's blocking functions directly.
#include "app/command_table.h"
#include "config/config_file.h"
#include "config/vault_session.h"
#include "db/commands.h"
#include "db/config_adapter.h"
#include "db/settings.h"

namespace zorvyn::app {

namespace {

template <typename T>
using R = Result<T>;

// The saved-connection fields, read key by key in their documented order.
R<db::ConnectionInput> read_connection(const Args& a) {
  db::ConnectionInput c;
  auto id = a.get<std::string>("id");
  if (!id) return std::unexpected(id.error());
  auto name = a.get<std::string>("name");
  if (!name) return std::unexpected(name.error());
  auto driver = a.get<std::string>("driver");
  if (!driver) return std::unexpected(driver.error());
  auto host = a.get<std::string>("host");
  if (!host) return std::unexpected(host.error());
  auto port = a.get<std::uint16_t>("port");
  if (!port) return std::unexpected(port.error());
  auto user = a.get<std::string>("user");
  if (!user) return std::unexpected(user.error());
  auto database = a.get_optional<std::string>("database");
  if (!database) return std::unexpected(database.error());
  auto ssl = a.get_optional<std::string>("ssl");
  if (!ssl) return std::unexpected(ssl.error());
  auto vault_id = a.get_optional<std::string>("vaultId");
  if (!vault_id) return std::unexpected(vault_id.error());
  auto password = a.get_optional<std::string>("password");
  if (!password) return std::unexpected(password.error());
  return db::ConnectionInput{std::move(*id),   std::move(*name),     std::move(*driver),
                             std::move(*host), *port,                std::move(*user),
                             std::move(*database), std::move(*ssl),  std::move(*vault_id),
                             std::move(*password)};
}

const db::SecretLookup kVault = [](std::string_view vault_id) {
  return config::lookup_vault_secret(vault_id);
};

// The page's JSON type keeps keys sorted; the component answers in its documented order.
Json to_page(const nlohmann::ordered_json& v) { return Json::parse(v.dump()); }

}  // namespace

void register_db_commands(CommandTable& table) {
  db::set_db_settings_loader([]() -> Result<db::DbClientSettingsValues> {
    auto cfg = config::load_config();
    if (!cfg) return std::unexpected(cfg.error());
    return db::settings_values_from(cfg->dbClientSettings);
  });
  table.add({"db_test_connection", CommandKind::Async, [](const Args& a) -> R<Json> {
               auto c = read_connection(a);
               if (!c) return std::unexpected(c.error());
               auto r = db::db_test_connection(std::move(*c), kVault);
               if (!r) return std::unexpected(r.error());
               return Json(*r);
             }});
  table.add({"db_connect", CommandKind::Async, [](const Args& a) -> R<Json> {
               auto c = read_connection(a);
               if (!c) return std::unexpected(c.error());
               auto r = db::db_connect(std::move(*c), kVault);
               if (!r) return std::unexpected(r.error());
               return to_page(*r);
             }});
  table.add({"db_disconnect", CommandKind::Async, [](const Args& a) -> R<Json> {
               auto id = a.get<std::string>("configId");
               if (!id) return std::unexpected(id.error());
               db::db_disconnect(*id);
               return Json(nullptr);
             }});
  table.add({"db_list_databases", CommandKind::Async, [](const Args& a) -> R<Json> {
               auto id = a.get<std::string>("configId");
               if (!id) return std::unexpected(id.error());
               auto database = a.get_optional<std::string>("database");
               if (!database) return std::unexpected(database.error());
               auto r = db::db_list_databases(*id, *database);
               if (!r) return std::unexpected(r.error());
               return to_page(*r);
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
  table.add({"db_get_table_columns", CommandKind::Async, [](const Args& a) -> R<Json> {
               auto id = a.get<std::string>("configId");
               if (!id) return std::unexpected(id.error());
               auto database = a.get<std::string>("database");
               if (!database) return std::unexpected(database.error());
               auto schema = a.get<std::string>("schema");
               if (!schema) return std::unexpected(schema.error());
               auto table_name = a.get<std::string>("table");
               if (!table_name) return std::unexpected(table_name.error());
               auto r = db::db_get_table_columns(*id, *database, *schema, *table_name);
               if (!r) return std::unexpected(r.error());
               return to_page(*r);
             }});
}

}  // namespace zorvyn::app
