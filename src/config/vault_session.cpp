/*
 * Keeps one vault password for the whole process and runs the vault commands around it. The
 * unlocking functions try a password with open_vault and put it into the session only once it has
 * worked, while lookups and vault_set_entries take a private copy back out and use it after the
 * lock is released. A second lock guards the credential store, which remembers a password between
 * runs and whose failures never fail a command. Changing the password saves the configuration
 * first, then updates the session, then the remembered copy, so that a failed save leaves the
 * latter two alone.
 */
#include "config/vault_session.h"

#include <openssl/crypto.h>

#include <chrono>
#include <cstdio>
#include <limits>

#include "config/config_file.h"
#include "config/vault.h"
#include "util/log.h"
#include "util/mutex.h"
#include "util/no_destructor.h"

#ifndef ZORVYN_DEFAULT_VAULT_PASSWORD
#error "ZORVYN_DEFAULT_VAULT_PASSWORD comes from the build settings (cmake/BuildSettings.cmake)"
#endif

namespace zorvyn::config {
namespace {

// A password copy that is wiped when dropped.
class PasswordCopy final {
 public:
  explicit PasswordCopy(std::string value) : value_(std::move(value)) {}
  // OPENSSL_cleanse is used because a plain memset just before the string is freed may be dropped
  // as a dead store.
  ~PasswordCopy() { OPENSSL_cleanse(value_.data(), value_.size()); }
  // Copying is barred so that no second buffer escapes the wipe; callers pass the object on
  // through a unique_ptr.
  PasswordCopy(const PasswordCopy&) = delete;
  PasswordCopy& operator=(const PasswordCopy&) = delete;
  std::string_view get() const { return value_; }

 private:
  std::string value_;
};

struct VaultSession {
  Mutex mutex;
  // No value means locked. An empty string still counts as a password that is held.
  std::optional<std::string> password GUARDED_BY(mutex);
};

VaultSession& session() {
  static util::NoDestructor<VaultSession> s;  // lives until exit; lookups may run during shutdown
  return *s;
}

// Returns null when the session is locked. The copy is made under the lock, so the caller can run
// a slow open_vault or seal_vault while another thread replaces the password.
std::unique_ptr<PasswordCopy> current_password() {
  VaultSession& s = session();
  MutexLock lock(s.mutex);
  if (!s.password) return nullptr;
  return std::make_unique<PasswordCopy>(*s.password);
}

// The password held before is wiped.
void replace_password(std::optional<std::string> password) {
  VaultSession& s = session();
  MutexLock lock(s.mutex);
  // This comes before the assignment, which may free or reuse the old buffer and put it out of
  // reach.
  if (s.password) OPENSSL_cleanse(s.password->data(), s.password->size());
  s.password = std::move(password);
}

Mutex g_store_mutex;
std::shared_ptr<platform::CredentialStore> g_store GUARDED_BY(g_store_mutex);

// Creation happens under the lock, so two threads arriving first share one store. The returned
// shared_ptr keeps that store alive even if use_credential_store swaps it during a call.
std::shared_ptr<platform::CredentialStore> credential_store() {
  MutexLock lock(g_store_mutex);
  if (!g_store) g_store = platform::make_secret_service_store();
  return g_store;
}

}  // namespace

std::string_view default_vault_password() { return ZORVYN_DEFAULT_VAULT_PASSWORD; }

void set_current_vault_password(std::string_view password) { replace_password(std::string(password)); }

void lock_vault_session() { replace_password(std::nullopt); }

Result<std::string> lookup_vault_secret(std::string_view vault_id) {
  auto config = load_config();
  if (!config) return std::unexpected(config.error());
  if (!config->vault) return fail("vault is empty");
  auto password = current_password();
  if (!password) return fail("vault is locked");
  auto entries = open_vault(*config->vault, password->get());
  if (!entries) return std::unexpected(entries.error());
  Result<std::string> found = fail("vault entry not found");
  for (auto& e : *entries) {
    if (e.id == vault_id) {
      // A copy rather than a reference, because the loop below wipes every entry, the matching one
      // included.
      found = e.secret;
      break;
    }
  }
  for (auto& e : *entries) OPENSSL_cleanse(e.secret.data(), e.secret.size());
  return found;
}

std::int64_t now_epoch_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // A clock set before 1970 gives a negative count; later division rounds down, so 1,999,999 ns is
  // 1 ms.
  if (ns <= 0) return 0;
  return ns / 1'000'000;  // int64 nanoseconds end in 2262, far below INT64_MAX milliseconds
}

// Passing null makes the next credential_store() call create the default store again.
void use_credential_store(std::shared_ptr<platform::CredentialStore> store) {
  MutexLock lock(g_store_mutex);
  g_store = std::move(store);
}

Result<std::unique_ptr<platform::CredentialEntry>> vault_password_keyring_entry() {
  auto entry = credential_store()->open_entry(kVaultCredentialService, kVaultCredentialUser);
  if (!entry) return fail("vault credential store unavailable: ", entry.error());
  return entry;
}

// A missing store and a refused write both end in the one log line below, and the caller sees only
// false.
bool remember_vault_password(std::string_view password) {
  auto entry = vault_password_keyring_entry();
  Error error;
  if (entry) {
    auto stored = (*entry)->set_password(password);
    if (stored) return true;
    error = Error{"unable to remember vault password: " + stored.error().message};
  } else {
    error = entry.error();
  }
  util::log_line("vault", error.message);
  return false;
}

void forget_vault_password() {
  if (auto entry = vault_password_keyring_entry()) (void)(*entry)->delete_credential();
}

bool remembered_password_valid(const ZorvynConfig& config, std::int64_t now_ms) {
  const auto& g = config.generalSettings;
  // Despite its name, rememberVaultDuration is compared as a point in time in epoch milliseconds.
  // The comparison is strict: with now_ms 1000, a value of 1000 has expired and 1001 is still
  // valid.
  return g && g->rememberVault && g->rememberVaultDuration && *g->rememberVaultDuration > now_ms;
}

nlohmann::json entries_to_json(const std::vector<VaultEntry>& entries) {
  // Starting from array() makes an empty vector come out as [] instead of null.
  auto out = nlohmann::json::array();
  for (const auto& e : entries) out.push_back(nlohmann::json(serialize_json(e)));
  return out;
}

nlohmann::json VaultAutoUnlockResult::to_json() const {
  nlohmann::json j;
  j["entries"] = entries_to_json(entries);
  j["isDefaultPassword"] = is_default_password;
  j["isRemembered"] = is_remembered;
  return j;
}

nlohmann::json VaultUnlockResult::to_json() const {
  nlohmann::json j;
  j["entries"] = entries_to_json(entries);
  j["isRemembered"] = is_remembered;
  return j;
}

Result<VaultAutoUnlockResult> vault_auto_unlock(const ZorvynConfig& config) {
  if (!config.vault) {
    // Without a vault the session is still unlocked, so that vault_set_entries can seal the first
    // one under the default password.
    set_current_vault_password(default_vault_password());
    return VaultAutoUnlockResult{{}, true, false};
  }
  auto opened = open_vault(*config.vault, default_vault_password());
  if (opened) {
    set_current_vault_password(default_vault_password());
    return VaultAutoUnlockResult{std::move(*opened), true, false};
  }
  // Only a wrong password is a reason to try the remembered one; another error would not be cured
  // by a different password.
  if (!opened.error().is(ErrorKind::WrongPassword)) return std::unexpected(opened.error());
  if (remembered_password_valid(config, now_epoch_ms())) {
    if (auto entry = vault_password_keyring_entry()) {
      // The outer test is for a store failure, the inner one for a store that holds no password.
      // Either way control falls through to the empty answer, with the session left as it was.
      if (auto pw = (*entry)->get_password(); pw && *pw) {
        PasswordCopy remembered(std::move(**pw));
        if (auto with_remembered = open_vault(*config.vault, remembered.get())) {
          set_current_vault_password(remembered.get());
          return VaultAutoUnlockResult{std::move(*with_remembered), false, true};
        }
      }
    }
  }
  return VaultAutoUnlockResult{{}, false, false};
}

Result<VaultUnlockResult> vault_unlock(const ZorvynConfig& config, std::string_view password,
                                       bool remember_vault) {
  if (!config.vault) return fail("vault has no entries");
  auto entries = open_vault(*config.vault, password);
  if (!entries) return std::unexpected(entries.error());
  // Set only after open_vault succeeded, so a mistyped password does not displace a working one.
  // Unlocking without remember_vault also deletes a password stored earlier.
  set_current_vault_password(password);
  bool remembered = false;
  if (remember_vault)
    remembered = remember_vault_password(password);
  else
    forget_vault_password();
  return VaultUnlockResult{std::move(*entries), remembered};
}

Result<ZorvynConfig> vault_set_entries(ZorvynConfig config, const std::vector<VaultEntry>& entries,
                                       ConfigCopy* copy) {
  auto password = current_password();
  if (!password) return fail("vault is locked");
  auto blob = seal_vault(entries, password->get());
  if (!blob) return std::unexpected(blob.error());
  config.vault = std::move(*blob);
  if (auto saved = save_config(config, copy); !saved) return std::unexpected(saved.error());
  return config;
}

Result<ZorvynConfig> vault_change_password(ZorvynConfig config,
                                           std::optional<std::string_view> current_password_arg,
                                           std::string_view new_password, ConfigCopy* copy) {
  // A supplied password takes precedence and works even on a locked session. The parameter's
  // suffix keeps it from hiding the function current_password().
  std::unique_ptr<PasswordCopy> current =
      current_password_arg ? std::make_unique<PasswordCopy>(std::string(*current_password_arg))
                           : current_password();
  if (!current) return fail("vault is locked");
  std::vector<VaultEntry> entries;
  if (config.vault) {
    auto opened = open_vault(*config.vault, current->get());
    if (!opened) return std::unexpected(opened.error());
    entries = std::move(*opened);
  }
  auto blob = seal_vault(entries, new_password);
  // Placed before the check of blob so that the secrets are wiped whether or not sealing worked.
  for (auto& e : entries) OPENSSL_cleanse(e.secret.data(), e.secret.size());
  if (!blob) return std::unexpected(blob.error());
  config.vault = std::move(*blob);
  if (auto saved = save_config(config, copy); !saved) return std::unexpected(saved.error());
  // Must follow the save: if the save failed, the session would hold a password that does not open
  // the vault on disk.
  set_current_vault_password(new_password);
  if (remembered_password_valid(config, now_epoch_ms()))
    (void)remember_vault_password(new_password);
  else
    forget_vault_password();
  return config;
}

}  // namespace zorvyn::config
