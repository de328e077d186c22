#pragma once
// The open SSH terminals as other parts of the program need them: `mcp_session_info()` (session id
// → connection data, secrets included, in memory only) and "active-sessions.json" in the runtime
// folder, which the `--mcp` process reads to reach those terminals again.
//
// In the file, "password" and "keyValue" are sealed: AES-256-GCM under a random 32-byte key kept in
// the Secret Service (service "com.zorvyn.desktop", user "active-sessions-key"), written as standard
// Base64 of "Z1" || nonce (12) || ciphertext || tag (16). Where no Secret Service answers, those
// keys are left out: a secret never reaches the file in the clear. File 0600 in a 0700 folder.
//
// Any thread. The sealing key is fetched once per process (the first call may wait on D-Bus: keep
// it off the GTK thread) and cached.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/records.h"
#include "platform/credential_store.h"
#include "terminal/terminal_registry.h"
#include "util/result.h"

namespace zorvyn::ssh {

inline constexpr std::string_view kSessionSealService = "com.zorvyn.desktop";
inline constexpr std::string_view kSessionSealUser = "active-sessions-key";

// One open SSH terminal: the connection as it was used (vault secret in place) and copies of its
// main fields.
struct McpSessionInfo {
  config::SshConnectionInput connection;
  std::string host;
  std::string user;
  std::optional<std::string> name;
  std::uint16_t port = 0;
  static McpSessionInfo from_connection(config::SshConnectionInput connection);
};
using McpSessionInfoPtr = std::shared_ptr<const McpSessionInfo>;

// Session id → info; the file lists it in the map's own (unspecified) order.
terminal::SessionMap<McpSessionInfoPtr>& mcp_session_info();

// $XDG_RUNTIME_DIR/zorvyn/active-sessions.json (see DataDirs::runtime_dir).
std::filesystem::path active_sessions_path();

// Rewrites the file from mcp_session_info(): temporary "active-sessions.json.tmp" beside it, then a
// rename, so readers see one whole state. Never fails towards its caller; when writing fails the
// previous file stays.
void write_active_sessions_file();

// One entry of the file, secrets unsealed (absent when they were left out or cannot be unsealed).
struct ActiveSessionEntry {
  std::string session_id;
  std::string name;  // the connection's name, else "{user}@{host}"
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  std::string security_type;  // "key" or "password"
  std::optional<std::string> password;
  std::optional<std::string> key_value;
  std::optional<std::string> key_path;
};

// Reads and unseals the file. A missing file is an empty list.
// Errors: "failed to read active sessions: {}", "invalid active sessions file: {}".
Result<std::vector<ActiveSessionEntry>> read_active_sessions();

// The file's bytes for `entries` (pretty JSON, no final newline); secrets sealed or left out.
std::string serialize_active_sessions(const std::vector<std::pair<std::string, McpSessionInfoPtr>>& entries);

// Sealing of one secret; nullopt when no key is available (no Secret Service) or sealing fails.
std::optional<std::string> seal_session_secret(std::string_view secret);
std::optional<std::string> unseal_session_secret(std::string_view sealed);

// Replaces the store holding the sealing key and forgets the cached key (tests; the default is the
// Secret Service).
void use_session_seal_store(std::shared_ptr<platform::CredentialStore> store);

}  // namespace zorvyn::ssh
