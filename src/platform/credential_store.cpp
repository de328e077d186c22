/*
 * Provides two credential stores behind one interface: one calls libsecret synchronously, the
 * other keeps secrets in a map in memory. In both, open_entry first checks that the store is
 * reachable, then returns an entry bound to one service and user pair, which does the lookups,
 * writes and removals. Libsecret entries hold just those two strings and pass them as attributes
 * with every call. Memory entries share one mutex-guarded State with their store, so a change made
 * through either is seen by both.
 */
#include "platform/credential_store.h"

#include <libsecret/secret.h>

#include <map>
#include <utility>

namespace zorvyn::platform {
namespace {

// One schema for every credential of the program; the pair is carried as two attributes.
const SecretSchema* credential_schema() {
  // The attribute names must match those passed in the calls below, and the null name ends the
  // list. Changing a name here would leave secrets that are already stored unmatched by later
  // lookups.
  static const SecretSchema schema = {"com.zorvyn.desktop.Credential",
                                      SECRET_SCHEMA_NONE,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// Owns a GError and turns it into our error text.
class GErrorOwner final {
 public:
  GErrorOwner() = default;
  ~GErrorOwner() {
    if (err_) g_error_free(err_);
  }
  // A copy would free the same GError twice.
  GErrorOwner(const GErrorOwner&) = delete;
  GErrorOwner& operator=(const GErrorOwner&) = delete;
  // GLib expects the pointer to be null on entry, so use a fresh owner for each call.
  GError** out() { return &err_; }
  bool failed() const { return err_ != nullptr; }
  std::string text() const { return err_ && err_->message ? err_->message : "unknown error"; }

 private:
  GError* err_ = nullptr;
};

class SecretServiceEntry final : public CredentialEntry {
 public:
  SecretServiceEntry(std::string service, std::string user)
      : service_(std::move(service)), user_(std::move(user)) {}

  Result<std::optional<std::string>> get_password() override {
    GErrorOwner err;
    // Null comes back both on failure and when nothing matches, so the error is tested before the
    // pointer. The closing nullptr ends the attribute list.
    gchar* pw = secret_password_lookup_sync(credential_schema(), nullptr, err.out(), "service",
                                            service_.c_str(), "user", user_.c_str(), nullptr);
    if (err.failed()) return fail(err.text());
    if (!pw) return std::optional<std::string>{};
    std::optional<std::string> out(pw);
    secret_password_free(pw);  // wipes the copy libsecret made
    return out;
  }

  Result<void> set_password(std::string_view password) override {
    // The label is for display in keyring programs; lookups go by the attributes. Service "mail"
    // and user "ann" give "mail (ann)".
    const std::string label = service_ + " (" + user_ + ")";
    // A string_view need not end in a NUL, which the C call relies on.
    const std::string pw(password);
    GErrorOwner err;
    // An item in the collection with the same attributes is updated, so storing twice leaves one
    // secret with the newer value.
    const gboolean ok = secret_password_store_sync(credential_schema(), SECRET_COLLECTION_DEFAULT,
                                                   label.c_str(), pw.c_str(), nullptr, err.out(), "service",
                                                   service_.c_str(), "user", user_.c_str(), nullptr);
    if (err.failed()) return fail(err.text());
    if (!ok) return fail("the Secret Service did not store the secret");
    return {};
  }

  Result<void> delete_credential() override {
    GErrorOwner err;
    // The returned boolean tells whether anything was removed. It is ignored, so a pair with no
    // match counts as success.
    secret_password_clear_sync(credential_schema(), nullptr, err.out(), "service", service_.c_str(), "user",
                               user_.c_str(), nullptr);
    if (err.failed()) return fail(err.text());
    return {};
  }

 private:
  std::string service_;
  std::string user_;
};

class SecretServiceStore final : public CredentialStore {
 public:
  Result<std::unique_ptr<CredentialEntry>> open_entry(std::string_view service,
                                                      std::string_view user) override {
    // Connecting first tells "no store at all" apart from "the store refused".
    GErrorOwner err;
    SecretService* svc = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, err.out());
    if (err.failed() || !svc) return fail(err.failed() ? err.text() : "no Secret Service");
    // This gives back the reference taken by the probe; the entry does not hold the service
    // object.
    g_object_unref(svc);
    return std::unique_ptr<CredentialEntry>(new SecretServiceEntry(std::string(service), std::string(user)));
  }
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_store() {
  return std::make_unique<SecretServiceStore>();
}

// Lives as long as the store or an entry still refers to it, so an entry stays usable after its
// store is destroyed.
struct MemoryCredentialStore::State {
  Mutex mutex;
  bool available GUARDED_BY(mutex) = true;
  bool refuse_writes GUARDED_BY(mutex) = false;
  std::map<std::pair<std::string, std::string>, std::string> items GUARDED_BY(mutex);
};

class MemoryCredentialStore::Entry final : public CredentialEntry {
 public:
  Entry(std::shared_ptr<State> state, std::string service, std::string user)
      : state_(std::move(state)), key_(std::move(service), std::move(user)) {}

  Result<std::optional<std::string>> get_password() override {
    MutexLock lock(state_->mutex);
    // Neither switch is consulted here: an entry opened earlier keeps reading after
    // set_available(false).
    auto it = state_->items.find(key_);
    if (it == state_->items.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second};
  }
  Result<void> set_password(std::string_view password) override {
    MutexLock lock(state_->mutex);
    // The refusal comes before the map is touched, so the old value stays.
    if (state_->refuse_writes) return fail("the collection is locked");
    state_->items[key_] = std::string(password);
    return {};
  }
  Result<void> delete_credential() override {
    MutexLock lock(state_->mutex);
    // Erasing a missing key does nothing, which makes repeated deletes succeed. refuse_writes has
    // no effect on removal.
    state_->items.erase(key_);
    return {};
  }

 private:
  std::shared_ptr<State> state_;
  std::pair<std::string, std::string> key_;
};

MemoryCredentialStore::MemoryCredentialStore() : state_(std::make_shared<State>()) {}

Result<std::unique_ptr<CredentialEntry>> MemoryCredentialStore::open_entry(std::string_view service,
                                                                           std::string_view user) {
  auto& s = state_;
  {
    // The lock covers just the availability test; building the entry reads none of the guarded
    // fields.
    MutexLock lock(s->mutex);
    if (!s->available) return fail("Cannot autolaunch D-Bus without X11 $DISPLAY");
  }
  return std::unique_ptr<CredentialEntry>(new Entry(s, std::string(service), std::string(user)));
}

void MemoryCredentialStore::set_available(bool available) {
  auto& s = state_;
  MutexLock lock(s->mutex);
  s->available = available;
}

void MemoryCredentialStore::set_refuse_writes(bool refuse) {
  auto& s = state_;
  MutexLock lock(s->mutex);
  s->refuse_writes = refuse;
}

// Looks straight into the map, so it answers even while the store is set unavailable.
std::optional<std::string> MemoryCredentialStore::stored(std::string_view service, std::string_view user) {
  auto& s = state_;
  MutexLock lock(s->mutex);
  auto it = s->items.find({std::string(service), std::string(user)});
  if (it == s->items.end()) return std::nullopt;
  return it->second;
}

// Bypasses refuse_writes and replaces an existing value, so a secret can be planted in a store
// that refuses set_password.
void MemoryCredentialStore::put(std::string_view service, std::string_view user, std::string_view password) {
  auto& s = state_;
  MutexLock lock(s->mutex);
  s->items[{std::string(service), std::string(user)}] = std::string(password);
}

}  // namespace zorvyn::platform
