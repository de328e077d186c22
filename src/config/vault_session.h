#pragma once
// The process's current vault password (VaultSession), secret lookup by vault id, the remembered
// password in the credential store, and the bodies of the four vault commands.
//
// Any thread. The session lock is held only to copy the password in or out, never while a vault is
// opened or sealed, a file is touched or the credential store is called. Credential-store calls may
// block on D-Bus: keep them off the GTK thread. No function here logs or returns a password.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config_file.h"
#include "config/records.h"
#include "platform/credential_store.h"
#include "util/result.h"

namespace zorvyn::config {

inline constexpr std::string_view kVaultCredentialService = "com.zorvyn.desktop";
inline constexpr std::string_view kVaultCredentialUser = "vault-password";

// The password of a vault the user never protected (a build setting).
std::string_view default_vault_password();

void set_current_vault_password(std::string_view password);
// Wipes and drops the current password: lookups fail with "vault is locked" until the next unlock.
// The program keeps an open vault open; tests lock it so that no case sees another's password.
void lock_vault_session();

// The secret of the first entry whose id equals `vault_id` exactly, from the vault on disk.
// Errors: load_config's, "vault is empty", "vault is locked", open_vault's, "vault entry not found".
Result<std::string> lookup_vault_secret(std::string_view vault_id);

// Milliseconds since 1970 (0 before it, saturating at INT64_MAX).
std::int64_t now_epoch_ms();

// Replaces the credential store (tests); the default is the Secret Service, made on first use.
void use_credential_store(std::shared_ptr<platform::CredentialStore> store);

// Error: "vault credential store unavailable: {}".
Result<std::unique_ptr<platform::CredentialEntry>> vault_password_keyring_entry();
// False (with one "[vault] ..." line on standard error) when the store is missing or refuses.
bool remember_vault_password(std::string_view password);
// Every failure is ignored.
void forget_vault_password();
// Remembering is on and `rememberVaultDuration` lies after `now_ms`.
bool remembered_password_valid(const ZorvynConfig& config, std::int64_t now_ms);

struct VaultAutoUnlockResult {
  std::vector<VaultEntry> entries;
  bool is_default_password = false;
  bool is_remembered = false;
  nlohmann::json to_json() const;
};
struct VaultUnlockResult {
  std::vector<VaultEntry> entries;
  bool is_remembered = false;
  nlohmann::json to_json() const;
};
nlohmann::json entries_to_json(const std::vector<VaultEntry>& entries);

// Default password, then (while remembering is valid) the remembered one. Fails only on a damaged
// vault; a vault neither opens answers empty entries and both flags false.
Result<VaultAutoUnlockResult> vault_auto_unlock(const ZorvynConfig& config);
// Errors: "vault has no entries", open_vault's ("wrong_password").
Result<VaultUnlockResult> vault_unlock(const ZorvynConfig& config, std::string_view password,
                                       bool remember_vault);
// Seals `entries` under the current password and saves `config` with the new vault (through
// `copy`, see save_config). Errors: "vault is locked", seal_vault's, save_config's.
Result<ZorvynConfig> vault_set_entries(ZorvynConfig config, const std::vector<VaultEntry>& entries,
                                       ConfigCopy* copy = nullptr);
// Errors: "vault is locked", open_vault's, seal_vault's, save_config's (then nothing changed).
Result<ZorvynConfig> vault_change_password(ZorvynConfig config,
                                           std::optional<std::string_view> current_password,
                                           std::string_view new_password, ConfigCopy* copy = nullptr);

}  // namespace zorvyn::config
