#pragma once
// The user's credential store: secrets addressed by (service, user). On Linux this is the Secret
// Service (GNOME Keyring, KWallet) reached over D-Bus through libsecret; tests use MemoryCredentialStore.
// There is no fallback to a file: where no store answers, callers learn it from open_entry.
//
// Calls may block on D-Bus (or on an unlock prompt): never call them from the GTK main thread.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/mutex.h"
#include "util/result.h"

namespace zorvyn::platform {

// One credential of the store. Error texts are the store's own descriptions.
class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;
  // nullopt when nothing is stored under the pair.
  virtual Result<std::optional<std::string>> get_password() = 0;
  virtual Result<void> set_password(std::string_view password) = 0;
  // Removing a credential that does not exist is no error.
  virtual Result<void> delete_credential() = 0;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Reaches the store and addresses one credential; fails when no store answers.
  virtual Result<std::unique_ptr<CredentialEntry>> open_entry(std::string_view service,
                                                              std::string_view user) = 0;
};

// The Secret Service of the session bus (collection "default", so the secret survives logins).
std::unique_ptr<CredentialStore> make_secret_service_store();

// In-memory store for tests; `set_available(false)` makes open_entry fail like a missing D-Bus and
// `set_refuse_writes(true)` makes set_password fail like a locked collection.
class MemoryCredentialStore final : public CredentialStore {
 public:
  Result<std::unique_ptr<CredentialEntry>> open_entry(std::string_view service,
                                                      std::string_view user) override;
  void set_available(bool available);
  void set_refuse_writes(bool refuse);
  std::optional<std::string> stored(std::string_view service, std::string_view user);
  void put(std::string_view service, std::string_view user, std::string_view password);

 private:
  class Entry;
  struct State;
  std::shared_ptr<State> state_;  // shared with the entries handed out

 public:
  MemoryCredentialStore();
};

}  // namespace zorvyn::platform
