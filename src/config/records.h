#pragma once
// The configuration records: everything the user saves, as plain values.
//
// Every record reads from three forms and writes to two:
//   - YAML text (an event stream; errors carry "path: message at line L column C"),
//   - a parsed YAML tree (`YamlDocument`; record errors carry the message only),
//   - a JSON value from the page (an object by key, or an array by position),
//   written as YAML text (the configuration file) and as JSON in declaration order.
// All of it is one field table per record (record_schema.h) driving one reading engine (record_read.cpp)
// and one pair of writers (record_write.cpp), so every record follows the same rules. Functions here are
// pure: no state, no I/O, callable from any thread at once. Failures come back as `Error` whose message is
// the reader's text ("missing field `id`", "invalid type: integer `5`, expected a string", ...); callers put
// their own words in front.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace zorvyn::config {

// The configuration format this program writes; a stored version above it is refused.
inline constexpr std::uint32_t kConfigVersion = 2;

// The 16-byte header line of the vault plaintext, before the payload's YAML.
inline constexpr std::string_view kVaultHeader = "ZORVYN_VAULT_V1\n";

enum class SecurityType : std::uint8_t { password, key };
enum class TunnelKind : std::uint8_t { local, remote, dynamic };

// "password"/"key", "local"/"remote"/"dynamic".
std::string_view to_string(SecurityType value);
std::string_view to_string(TunnelKind value);

class YamlDocument;

// One saved connection (SSH, S3 or FTP by `connectionType`). Holds no secret: `vaultId` names the entry.
// `securityType` is free text here: "key" means key authentication, anything else password.
struct ConfigConnection {
  std::string id;
  std::string name;
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  std::string securityType;
  std::optional<std::string> groupId;
  std::optional<std::string> keyPath;
  std::optional<std::string> vaultId;
  std::optional<std::uint64_t> keepAliveIntervalMs;
  std::optional<std::uint32_t> maxKeepAliveCount;
  std::optional<std::uint64_t> readyTimeoutMs;
  std::optional<std::string> detectedOsCode;
  std::optional<std::string> connectionType;
  std::optional<std::string> s3Endpoint;
  std::optional<std::string> s3Region;
  std::optional<std::string> s3Subtype;
  std::optional<std::string> s3AccessKey;
  std::optional<std::string> s3Bucket;
  std::optional<std::string> ftpHost;
  std::optional<std::uint16_t> ftpPort;
  std::optional<std::string> ftpUser;
  std::optional<bool> allowMcpHeadless;

  bool operator==(const ConfigConnection&) const = default;
  static Result<ConfigConnection> deserialize_json(const nlohmann::json& value);
};

// The `connection` argument of terminal_create: read from JSON only, never stored or written.
// It carries secrets (`password`, `keyValue`): never log it. A missing or null argument means a local
// terminal; that choice is the argument reader's (deserialize_json refuses null like any record).
struct SshConnectionInput {
  std::optional<std::string> name;
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  SecurityType securityType = SecurityType::password;
  std::optional<std::string> password;
  std::optional<std::string> keyPath;
  std::optional<std::string> keyValue;
  std::optional<std::string> vaultId;
  std::optional<std::uint64_t> keepAliveIntervalMs;
  std::optional<std::uint32_t> maxKeepAliveCount;
  std::optional<std::uint64_t> readyTimeoutMs;
  std::optional<bool> compression;
  std::optional<bool> allowMcpHeadless;

  bool operator==(const SshConnectionInput&) const = default;
  static Result<SshConnectionInput> deserialize_json(const nlohmann::json& value);
};

struct ConfigGroup {
  std::string id;
  std::string name;
  std::optional<std::string> parent;

  bool operator==(const ConfigGroup&) const = default;
  static Result<ConfigGroup> deserialize_json(const nlohmann::json& value);
};

// A trusted host key: `fingerprint` is base64 of the SHA-256 of the host key blob.
struct KnownHost {
  std::string host;
  std::uint16_t port = 0;
  std::string fingerprint;

  bool operator==(const KnownHost&) const = default;
  static Result<KnownHost> deserialize_json(const nlohmann::json& value);
};

struct AppShortcut {
  std::string action;
  std::vector<std::string> keys;

  bool operator==(const AppShortcut&) const = default;
  static Result<AppShortcut> deserialize_json(const nlohmann::json& value);
};

struct Snippet {
  std::string id;
  std::string label;
  std::optional<std::string> description;
  std::vector<std::string> tags;
  std::string command;

  bool operator==(const Snippet&) const = default;
  static Result<Snippet> deserialize_json(const nlohmann::json& value);
};

struct GeneralSettings {
  std::string startupView = "home";
  bool confirmBeforeDisconnect = true;
  bool rememberVault = false;
  std::optional<std::int64_t> rememberVaultDuration;  // Unix ms until which the remembered password works

  bool operator==(const GeneralSettings&) const = default;
  static Result<GeneralSettings> deserialize_json(const nlohmann::json& value);
};

struct ConnectionSettings {
  std::optional<std::string> duplicateTabBehavior;
  std::uint64_t keepAliveIntervalMs = 5000;
  std::uint64_t connectionTimeoutMs = 20000;
  bool autoReconnect = false;
  bool compression = false;

  bool operator==(const ConnectionSettings&) const = default;
  bool is_default() const { return *this == ConnectionSettings{}; }
  static Result<ConnectionSettings> deserialize_json(const nlohmann::json& value);
};

struct AuditSettings {
  std::uint32_t maxAuditLogLines = 5000;

  bool operator==(const AuditSettings&) const = default;
  static Result<AuditSettings> deserialize_json(const nlohmann::json& value);
};

struct McpSettings {
  bool enabled = false;

  bool operator==(const McpSettings&) const = default;
  bool is_default() const { return *this == McpSettings{}; }
  static Result<McpSettings> deserialize_json(const nlohmann::json& value);
};

struct DbClientSettings {
  std::uint16_t defaultPageSize = 100;
  std::uint16_t maxPoolSizePerConnection = 5;
  std::uint64_t queryTimeoutMs = 30000;

  bool operator==(const DbClientSettings&) const = default;
  bool is_default() const { return *this == DbClientSettings{}; }
  static Result<DbClientSettings> deserialize_json(const nlohmann::json& value);
};

struct TerminalSettings {
  bool enableWebgl = true;
  std::optional<std::string> localShell;
  std::optional<std::string> fontFamily;
  std::optional<std::uint32_t> fontSize;
  std::optional<std::string> cursorStyle;
  std::optional<std::uint32_t> scrollbackLines;
  std::optional<bool> audibleBell;

  bool operator==(const TerminalSettings&) const = default;
  bool is_default() const { return *this == TerminalSettings{}; }
  static Result<TerminalSettings> deserialize_json(const nlohmann::json& value);
};

struct FileTransferSettings {
  bool doubleClickToOpenDirectory = false;
  bool enterToRenameFileOrDirectory = true;
  std::uint8_t maxParallelJobTransferQueue = 2;

  bool operator==(const FileTransferSettings&) const = default;
  bool is_default() const { return *this == FileTransferSettings{}; }
  static Result<FileTransferSettings> deserialize_json(const nlohmann::json& value);
};

struct AppearanceSettings {
  std::optional<std::string> themeId;
  std::optional<std::string> theme;
  std::optional<std::string> colorScheme;
  std::optional<std::uint16_t> appZoomLevel;

  bool operator==(const AppearanceSettings&) const = default;
  static Result<AppearanceSettings> deserialize_json(const nlohmann::json& value);
};

// One saved database connection, also the argument of db_connect / db_test_connection.
// `password` lives in memory and in the JSON form only; the YAML writer never writes it.
struct ConfigDbConnection {
  std::string id;
  std::string name;
  std::string driver;
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  std::optional<std::string> database;
  std::optional<std::string> ssl;
  std::optional<std::string> vaultId;
  std::optional<std::string> password;

  bool operator==(const ConfigDbConnection&) const = default;
  static Result<ConfigDbConnection> deserialize_json(const nlohmann::json& value);
};

// A saved tunnel. Records are values: a copy (`PortForwardConfig::clone` or the copy constructor)
// shares nothing with its source.
struct PortForwardConfig {
  std::string id;
  std::string label;
  std::optional<std::string> description;
  std::string connectionId;
  TunnelKind kind = TunnelKind::local;
  std::optional<std::string> listenHost;
  std::optional<std::uint16_t> listenPort;
  std::optional<std::string> remoteHost;
  std::optional<std::uint16_t> remotePort;
  std::optional<bool> enabled;

  bool operator==(const PortForwardConfig&) const = default;
  PortForwardConfig clone() const { return *this; }
  static Result<PortForwardConfig> deserialize_json(const nlohmann::json& value);
};

// The sealed vault as stored: base64 texts, never decoded here.
struct VaultBlob {
  std::string salt;
  std::string nonce;
  std::string ciphertext;

  bool operator==(const VaultBlob&) const = default;
  static Result<VaultBlob> deserialize_json(const nlohmann::json& value);
};

// One secret of the vault.
struct VaultEntry {
  std::string id;
  std::string name;
  std::string secret;

  bool operator==(const VaultEntry&) const = default;
};

// The vault's plaintext after kVaultHeader.
struct VaultPayload {
  std::vector<VaultEntry> entries;

  bool operator==(const VaultPayload&) const = default;
  // Reads the payload YAML (text form). Error texts never quote a scalar's content (found values are
  // named by kind only, e.g. "invalid type: a string, expected a sequence"), so no secret can leak into
  // a message; path and position are kept.
  static Result<VaultPayload> deserialize_yaml(std::string_view text);
  // The payload YAML: `entries`, each with `id`, `name` and `secret`, all always.
  static Result<std::string> serialize_yaml(const VaultPayload& payload);
};

struct ZorvynConfig {
  std::uint32_t version = kConfigVersion;
  std::vector<ConfigGroup> groups;
  std::vector<ConfigConnection> connections;
  std::optional<VaultBlob> vault;
  std::vector<KnownHost> knownHosts;
  std::vector<AppShortcut> shortcuts;
  TerminalSettings terminalSettings;
  FileTransferSettings fileTransferSettings;
  std::vector<Snippet> snippets;
  AppearanceSettings appearanceSettings;
  std::vector<PortForwardConfig> portForwards;
  std::optional<AuditSettings> auditSettings;
  ConnectionSettings connectionSettings;
  McpSettings mcpSettings;
  std::vector<ConfigDbConnection> dbConnections;
  DbClientSettings dbClientSettings;
  std::optional<GeneralSettings> generalSettings;
  // The page's linked account, kept opaque so that a linked account survives a save. Only a mapping /
  // JSON object is kept (anything else under `account` is skipped like an unknown key); it takes no part
  // in the positional JSON form, which stays at 17 elements.
  std::optional<nlohmann::json> account;

  bool operator==(const ZorvynConfig&) const = default;

  // The record read from an empty mapping: version 2, empty lists, default sections.
  static ZorvynConfig make_default();

  // YAML text form: first document only, nesting budget 128; a syntax error or a second document fails.
  // Errors read "path: message at line L column C" (path and position left out where they are empty).
  static Result<ZorvynConfig> deserialize_yaml(std::string_view text);
  // YAML tree form, from a document parsed with YamlDocument::parse (null root = default config).
  // Errors are the message alone.
  static Result<ZorvynConfig> deserialize_yaml_value(const YamlDocument& document);
  // JSON form (the page's `config` argument): an object by key (keys in ascending byte order), or an
  // array by position (4 to 17 elements).
  static Result<ZorvynConfig> deserialize_json(const nlohmann::json& value);

  // The configuration file's text. Fails only on the YAML emitter's error (e.g. text that is not UTF-8).
  static Result<std::string> serialize_yaml(const ZorvynConfig& config);
  // The JSON object for the page, keys in declaration order; embed it or dump() it (compact).
  static nlohmann::ordered_json serialize_json(const ZorvynConfig& config);
};

// JSON of single records for command results (keys in declaration order, absent fields left out,
// ConfigDbConnection with its `password` when present). Compact text: `.dump()`.
nlohmann::ordered_json serialize_json(const ConfigConnection& value);
nlohmann::ordered_json serialize_json(const ConfigGroup& value);
nlohmann::ordered_json serialize_json(const KnownHost& value);
nlohmann::ordered_json serialize_json(const AppShortcut& value);
nlohmann::ordered_json serialize_json(const Snippet& value);
nlohmann::ordered_json serialize_json(const ConfigDbConnection& value);
nlohmann::ordered_json serialize_json(const PortForwardConfig& value);
nlohmann::ordered_json serialize_json(const VaultEntry& value);
nlohmann::ordered_json serialize_json(const ZorvynConfig& value);

namespace detail {
struct YamlEvents;
}

// A YAML text parsed into a checked tree: first document only, every mapping free of repeated keys,
// nesting at most 128 levels (the whole document), aliases expanded under the repetition limit and a cap
// on the size they build. Immutable and cheap to copy.
class YamlDocument final {
 public:
  // Errors carry path and position: "duplicate entry with key \"id\"", "recursion limit exceeded at
  // line L column C", "unknown anchor at ...", syntax errors, more than one document.
  static Result<YamlDocument> parse(std::string_view text);

  // The root's `version` when the root is a mapping holding an integer there (the loader's check).
  std::optional<std::uint64_t> root_version() const;

  const detail::YamlEvents& events() const { return *events_; }

 private:
  explicit YamlDocument(std::shared_ptr<const detail::YamlEvents> events) : events_(std::move(events)) {}
  std::shared_ptr<const detail::YamlEvents> events_;
};

// The one check of a configuration file's text, shared by the loader and the raw-text save, so that a
// raw save can never store a file that the next load refuses.
//   ConfigTextCheck::load:     the YAML tree form, the version check, then the record (what load uses).
//   ConfigTextCheck::raw_save: the YAML text form first (its errors have the best paths), then all of
//                              the load check.
// On failure the kind says which: a reading error (Other; the loader reports "failed to parse config
// file: " + message) or a version above kConfigVersion (UnsupportedVersion, message "unsupported config
// version N (this app supports up to 2)", reported as it stands). The raw save reports either as
// "YAML parse error: " + message. The record comes back as read: a version below 2 is the loader's to
// upgrade.
enum class ConfigTextCheck : std::uint8_t { load, raw_save };
Result<ZorvynConfig> read_config_text(std::string_view text, ConfigTextCheck check);

}  // namespace zorvyn::config
