// Rows of the configuration, vault, audit-log and account commands. The bodies live in config/ and
// audit/; these rows only read arguments and shape answers.
#include "app/command_table.h"
#include "app/commands/desktop_services.h"
#include "audit/audit_log.h"
#include "config/account.h"
#include "config/config_file.h"
#include "config/vault_session.h"
#include "util/json_read.h"

namespace zorvyn::app {
namespace {

using config::ZorvynConfig;

// The `entries` argument of vault_set_entries: objects by key (unknown keys ignored, `name`
// defaulting to "") or arrays of [id, name, secret].
struct VaultEntryArg {
  config::VaultEntry entry;

  // util::read_json uses this hook for each element when vault_set_entries reads its vector.
  // Fields are checked in a fixed order and the first failure is returned, so the error text
  // depends on that order.
  static Result<VaultEntryArg> deserialize_json(const Json& value) {
    constexpr std::string_view kWanted = "struct VaultEntry";
    VaultEntryArg out;
    auto text = [](const Json& v) { return util::read_json<std::string>(v); };
    if (value.is_array()) {
      // Anything but exactly three elements is refused: ["id-1", "db"] gives "invalid length 2,
      // expected struct VaultEntry with 3 elements". The indexing below relies on this.
      if (value.size() < 3 || value.size() > 3)
        return fail("invalid length " + std::to_string(value.size()) +
                    ", expected struct VaultEntry with 3 elements");
      auto id = text(value[0]);
      if (!id) return std::unexpected(id.error());
      auto name = text(value[1]);
      if (!name) return std::unexpected(name.error());
      auto secret = text(value[2]);
      if (!secret) return std::unexpected(secret.error());
      out.entry = {std::move(*id), std::move(*name), std::move(*secret)};
      return out;
    }
    if (!value.is_object()) return fail(util::invalid_type_text(value, kWanted));
    // Both required keys are checked before any value is read, so {"id": 5} reports the missing
    // secret, not the badly typed id. The check must stay first: operator[] on a const Json needs
    // the key to exist.
    for (const char* key : {"id", "secret"})
      if (!value.contains(key)) return fail(util::missing_field_text(key));
    auto id = text(value["id"]);
    if (!id) return std::unexpected(id.error());
    out.entry.id = std::move(*id);
    // Only a missing name keeps the default. A name that is present, even as null, has to pass the
    // string reader.
    if (auto it = value.find("name"); it != value.end()) {
      auto name = text(*it);
      if (!name) return std::unexpected(name.error());
      out.entry.name = std::move(*name);
    }
    auto secret = text(value["secret"]);
    if (!secret) return std::unexpected(secret.error());
    out.entry.secret = std::move(*secret);
    return out;
  }
};

Json config_json(const ZorvynConfig& c) { return Json(ZorvynConfig::serialize_json(c)); }

// For results whose value type has its own to_json() member; the outer Json(...) turns whatever
// key order that returns into the page's JSON type.
template <typename T>
Result<Json> as_json(Result<T> r) {
  if (!r) return std::unexpected(r.error());
  return Json(r->to_json());
}

// A void success has no value to send, so the page receives null.
Result<Json> null_or_error(Result<void> r) {
  if (!r) return std::unexpected(r.error());
  return Json(nullptr);
}

// Leaves queue_key empty, so the rows registered through here share the common sync queue and run
// in arrival order. A config_save and a vault_set_entries sent after it therefore do not overlap.
void add_sync(CommandTable& table, std::string_view name, Handler handler) {
  table.add({name, CommandKind::Sync, std::move(handler)});
}

}  // namespace

void register_config_commands(CommandTable& table) {
  add_sync(table, "config_load", [](const Args&) -> Result<Json> {
    // The rows that load or save the parsed config pass this same page_config_copy() object, while
    // the raw-text rows share page_raw_copy(). A new row has to pick the one that matches the form
    // it handles.
    auto c = config::load_config(&config::page_config_copy());
    if (!c) return std::unexpected(c.error());
    return config_json(*c);
  });
  add_sync(table, "config_load_with_first_run_flag", [](const Args&) {
    return as_json(config::config_load_with_first_run_flag(&config::page_config_copy()));
  });
  add_sync(table, "config_save", [](const Args& args) -> Result<Json> {
    auto c = args.get<ZorvynConfig>("config");
    if (!c) return std::unexpected(c.error());
    auto saved = config::save_config(*c, &config::page_config_copy());
    // The theme follows only a successful save; after an error it stays as it was and the error is
    // returned below.
    if (saved) follow_saved_theme(c->appearanceSettings);
    return null_or_error(saved);
  });
  add_sync(table, "config_read_raw", [](const Args&) -> Result<Json> {
    auto text = config::config_read_raw(&config::page_raw_copy());
    if (!text) return std::unexpected(text.error());
    return Json(std::move(*text));
  });
  add_sync(table, "config_save_raw", [](const Args& args) -> Result<Json> {
    auto raw = args.get<std::string>("raw");
    if (!raw) return std::unexpected(raw.error());
    // The call returns the config parsed from the text, which supplies both the theme settings and
    // the answer, so the page need not parse the raw text itself.
    auto c = config::config_save_raw(*raw, &config::page_raw_copy());
    if (!c) return std::unexpected(c.error());
    follow_saved_theme(c->appearanceSettings);
    return config_json(*c);
  });
  add_sync(table, "config_move_aside", [](const Args&) -> Result<Json> {
    auto moved = config::config_move_aside();
    if (!moved) return std::unexpected(moved.error());
    return Json(std::move(*moved));
  });

  add_sync(table, "vault_auto_unlock", [](const Args& args) -> Result<Json> {
    auto c = args.get<ZorvynConfig>("config");
    if (!c) return std::unexpected(c.error());
    return as_json(config::vault_auto_unlock(*c));
  });
  add_sync(table, "vault_unlock", [](const Args& args) -> Result<Json> {
    auto c = args.get<ZorvynConfig>("config");
    if (!c) return std::unexpected(c.error());
    auto password = args.get<std::string>("password");
    if (!password) return std::unexpected(password.error());
    // Required, unlike an optional flag: a call without rememberVault is rejected before any
    // unlock is tried.
    auto remember = args.get<bool>("rememberVault");
    if (!remember) return std::unexpected(remember.error());
    return as_json(config::vault_unlock(*c, *password, *remember));
  });
  add_sync(table, "vault_set_entries", [](const Args& args) -> Result<Json> {
    auto c = args.get<ZorvynConfig>("config");
    if (!c) return std::unexpected(c.error());
    // The whole list is converted before anything is saved, so one malformed entry rejects the
    // call and leaves the stored vault alone.
    auto entries = args.get<std::vector<VaultEntryArg>>("entries");
    if (!entries) return std::unexpected(entries.error());
    std::vector<config::VaultEntry> list;
    list.reserve(entries->size());
    // Moves the strings out of the argument wrappers; `entries` must not be read after this loop.
    for (auto& e : *entries) list.push_back(std::move(e.entry));
    auto saved = config::vault_set_entries(std::move(*c), list, &config::page_config_copy());
    if (!saved) return std::unexpected(saved.error());
    return config_json(*saved);
  });
  add_sync(table, "vault_change_password", [](const Args& args) -> Result<Json> {
    auto c = args.get<ZorvynConfig>("config");
    if (!c) return std::unexpected(c.error());
    // Two layers: the outer result fails on a wrong type, the inner optional is empty when the key
    // is absent or null. An empty string is still a value and is passed on as one.
    auto current = args.get_optional<std::string>("currentPassword");
    if (!current) return std::unexpected(current.error());
    auto next = args.get<std::string>("newPassword");
    if (!next) return std::unexpected(next.error());
    // The view points into the string held by `current`, which lives until the handler returns and
    // so outlasts the call.
    auto saved = config::vault_change_password(
        std::move(*c), *current ? std::optional<std::string_view>(**current) : std::nullopt, *next,
        &config::page_config_copy());
    if (!saved) return std::unexpected(saved.error());
    return config_json(*saved);
  });

  add_sync(table, "audit_log_read", [](const Args& args) -> Result<Json> {
    auto limit = args.get_optional<std::uint64_t>("limit");
    if (!limit) return std::unexpected(limit.error());
    auto events = audit::audit_log_read(*limit);
    if (!events) return std::unexpected(events.error());
    // Starting from an explicit array makes an empty log answer [] instead of null.
    Json out = Json::array();
    for (const auto& e : *events) out.push_back(Json(e.to_json()));
    return out;
  });
  add_sync(table, "audit_log_clear", [](const Args&) { return null_or_error(audit::audit_log_clear()); });

  add_sync(table, "account_read_token", [](const Args&) -> Result<Json> {
    auto token = config::account_read_token();
    if (!token) return std::unexpected(token.error());
    // Three outcomes are kept apart: a read error rejects the call, no token answers null, and a
    // token answers its text. The double dereference goes through the result and then the
    // optional.
    return *token ? Json(std::move(**token)) : Json(nullptr);
  });
  add_sync(table, "account_write_token", [](const Args& args) -> Result<Json> {
    auto token = args.get<std::string>("token");
    if (!token) return std::unexpected(token.error());
    return null_or_error(config::account_write_token(*token));
  });
  add_sync(table, "account_delete_token",
           [](const Args&) { return null_or_error(config::account_delete_token()); });
  add_sync(table, "account_console_url",
           [](const Args&) -> Result<Json> { return Json(config::account_console_url()); });
}

}  // namespace zorvyn::app
