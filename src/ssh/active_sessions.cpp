#include "ssh/active_sessions.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <nlohmann/json.hpp>

#include "config/vault_crypto.h"
#include "platform/atomic_file.h"
#include "platform/data_dirs.h"
#include "platform/local_fs.h"
#include "util/base64.h"
#include "util/mutex.h"
#include "util/no_destructor.h"

namespace zorvyn::ssh {
namespace {

constexpr std::string_view kSealMagic = "Z1";
// The file lists a handful of sessions; anything much larger is not ours.
constexpr std::uint64_t kMaxFileBytes = 16 * 1024 * 1024;

struct SealState {
  Mutex mu;
  std::shared_ptr<platform::CredentialStore> store GUARDED_BY(mu);
  // Fetched once; `tried` stops a missing Secret Service from being asked again on every rewrite.
  std::shared_ptr<config::VaultKey> key GUARDED_BY(mu);
  bool tried_read GUARDED_BY(mu) = false;
  bool tried_create GUARDED_BY(mu) = false;
};

SealState& seal_state() {
  static util::NoDestructor<SealState> state;
  return *state;
}

// Reads the key from the store; creates it when `create` and none is stored.
std::shared_ptr<config::VaultKey> seal_key(bool create) {
  auto& st = seal_state();
  MutexLock lock(st.mu);
  if (st.key) return st.key;
  if (st.tried_create || (!create && st.tried_read)) return nullptr;
  st.tried_read = true;
  if (create) st.tried_create = true;
  if (!st.store) st.store = platform::make_secret_service_store();
  auto entry = st.store->open_entry(kSessionSealService, kSessionSealUser);
  if (!entry) return nullptr;
  auto stored = (*entry)->get_password();
  if (!stored) return nullptr;
  auto key = std::make_shared<config::VaultKey>();
  if (*stored) {
    auto raw = util::base64_decode_standard(**stored);
    OPENSSL_cleanse((*stored)->data(), (*stored)->size());
    if (!raw || raw->size() != config::kVaultKeyLen) return nullptr;
    std::copy(raw->begin(), raw->end(), key->data());
    OPENSSL_cleanse(raw->data(), raw->size());
  } else {
    if (!create) return nullptr;
    if (RAND_bytes(key->data(), static_cast<int>(config::kVaultKeyLen)) != 1) return nullptr;
    std::string text = util::base64_encode_standard(
        std::string_view(reinterpret_cast<const char*>(key->data()), config::kVaultKeyLen));
    const bool saved = static_cast<bool>((*entry)->set_password(text));
    OPENSSL_cleanse(text.data(), text.size());
    if (!saved) return nullptr;
  }
  st.key = key;
  return key;
}

Mutex& file_mutex() {
  static util::NoDestructor<Mutex> mu;
  return *mu;
}

}  // namespace

McpSessionInfo McpSessionInfo::from_connection(config::SshConnectionInput connection) {
  McpSessionInfo info;
  info.host = connection.host;
  info.user = connection.user;
  info.name = connection.name;
  info.port = connection.port;
  info.connection = std::move(connection);
  return info;
}

terminal::SessionMap<McpSessionInfoPtr>& mcp_session_info() {
  static util::NoDestructor<terminal::SessionMap<McpSessionInfoPtr>> map;
  return *map;
}

std::filesystem::path active_sessions_path() {
  return platform::DataDirs::runtime_dir() / "active-sessions.json";
}

void use_session_seal_store(std::shared_ptr<platform::CredentialStore> store) {
  auto& st = seal_state();
  MutexLock lock(st.mu);
  st.store = std::move(store);
  st.key.reset();
  st.tried_read = st.tried_create = false;
}

std::optional<std::string> seal_session_secret(std::string_view secret) {
  auto key = seal_key(true);
  if (!key) return std::nullopt;
  auto sealed = config::seal_bytes_with_key(secret, *key);
  if (!sealed) return std::nullopt;
  std::string raw;
  raw.reserve(kSealMagic.size() + sealed->nonce.size() + sealed->ciphertext.size());
  raw.append(kSealMagic).append(sealed->nonce).append(sealed->ciphertext);
  return util::base64_encode_standard(raw);
}

std::optional<std::string> unseal_session_secret(std::string_view sealed) {
  auto raw = util::base64_decode_standard(sealed);
  if (!raw || raw->size() < kSealMagic.size() + config::kVaultNonceLen + config::kVaultTagLen ||
      std::string_view(*raw).substr(0, kSealMagic.size()) != kSealMagic)
    return std::nullopt;
  auto key = seal_key(false);
  if (!key) return std::nullopt;
  const std::string_view body(*raw);
  auto plain = config::open_vault_bytes(body.substr(kSealMagic.size() + config::kVaultNonceLen),
                                        body.substr(kSealMagic.size(), config::kVaultNonceLen), *key);
  if (!plain) return std::nullopt;
  return std::move(*plain);
}

std::string serialize_active_sessions(const std::vector<std::pair<std::string, McpSessionInfoPtr>>& entries) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& [id, info] : entries) {
    if (!info) continue;
    const auto& c = info->connection;
    nlohmann::ordered_json e;
    e["sessionId"] = id;
    e["name"] = info->name && !info->name->empty() ? *info->name : info->user + "@" + info->host;
    e["host"] = info->host;
    e["port"] = info->port;
    e["user"] = info->user;
    e["securityType"] = c.securityType == config::SecurityType::key ? "key" : "password";
    if (c.password)
      if (auto s = seal_session_secret(*c.password)) e["password"] = *s;
    if (c.keyValue)
      if (auto s = seal_session_secret(*c.keyValue)) e["keyValue"] = *s;
    if (c.keyPath) e["keyPath"] = *c.keyPath;
    list.push_back(std::move(e));
  }
  return list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
}

void write_active_sessions_file() {
  // Sealing may wait on D-Bus: fetch the key before any lock is held.
  (void)seal_key(true);
  // One rewrite at a time, each from a snapshot taken inside it, so the last file written always
  // shows the newest state of the map.
  MutexLock lock(file_mutex());
  std::string bytes;
  try {
    bytes = serialize_active_sessions(mcp_session_info().snapshot());
  } catch (const std::exception&) {
    return;  // text that is not UTF-8 cannot be written as JSON; the old file stays
  }
  const auto path = active_sessions_path();
  if (!platform::ensure_private_dir(path.parent_path())) return;
  (void)platform::write_file_atomic(path, bytes,
                                    {.new_file_mode = 0600, .temp_name = "active-sessions.json.tmp"});
}

Result<std::vector<ActiveSessionEntry>> read_active_sessions() {
  const auto path = active_sessions_path();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::vector<ActiveSessionEntry>{};
  auto bytes = platform::read_regular_file(path, kMaxFileBytes);
  if (!bytes) return fail("failed to read active sessions: " + bytes.error().message);
  nlohmann::json doc = nlohmann::json::parse(*bytes, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return fail("invalid active sessions file: not a JSON array");
  std::vector<ActiveSessionEntry> out;
  for (const auto& e : doc) {
    if (!e.is_object()) return fail("invalid active sessions file: entry is not an object");
    auto text = [&](const char* key) -> std::optional<std::string> {
      auto it = e.find(key);
      if (it == e.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    ActiveSessionEntry entry;
    auto id = text("sessionId");
    auto host = text("host");
    auto user = text("user");
    auto port = e.find("port");
    if (!id || !host || !user || port == e.end() || !port->is_number_unsigned() ||
        port->get<std::uint64_t>() > 65535)
      return fail("invalid active sessions file: entry lacks sessionId, host, port or user");
    entry.session_id = *id;
    entry.host = *host;
    entry.user = *user;
    entry.port = static_cast<std::uint16_t>(port->get<std::uint64_t>());
    entry.name = text("name").value_or(entry.user + "@" + entry.host);
    entry.security_type = text("securityType").value_or("password");
    if (auto s = text("password")) entry.password = unseal_session_secret(*s);
    if (auto s = text("keyValue")) entry.key_value = unseal_session_secret(*s);
    entry.key_path = text("keyPath");
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace zorvyn::ssh
