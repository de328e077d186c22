/*
 * Binds each listed record member to its key, a rule for absent input and a rule for output, all
 * as compile-time constants. The member pointer is a template argument, so each entry of a table
 * has its own type and generic code has to expand the tuple with std::apply instead of looping
 * over it. Presence speaks for reading, Write for writing, and the two are chosen separately, so a
 * member left out on output needs a Presence that accepts its absence on input. The type traits
 * let generic code branch on a member's type, and the assertions at the end stop the build when a
 * pinned field count changes.
 */
#pragma once
// Internal: the one field table per record. The reading engine (record_read.cpp) and the writers
// (record_write.cpp) walk these tables; no record has code of its own. Declaration order = positional
// JSON order = write order. Defaults are the records' member initialisers.
#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "config/records.h"

namespace zorvyn::config::detail {

// The kind matters most for a new field at the end of a record: required or optional there makes
// older, shorter arrays invalid, while defaulted or optional_default_absent still accepts them.
enum class Presence : std::uint8_t {
  required,                 // missing key: "missing field"; short array: invalid length
  optional,                 // missing key: absent; short array: invalid length (element needed, null ok)
  defaulted,                // missing key or short array: the member's default
  optional_default_absent,  // missing key or short array: absent
  map_only,                 // read and written by key only, never positional (kept after the others)
};

// should_write turns a rule into a yes or no from the member's type and value. when_present on a
// member that is not an optional, or when_non_empty on one that is not a vector, acts like always.
enum class Write : std::uint8_t {
  always,
  when_present,    // optional: only when it holds a value
  when_non_empty,  // list: only with at least one element
  unless_default,  // settings record: only when it differs from its default
  json_only,       // YAML never; JSON when present
};

// Left without a body, so an argument that is not a pointer to member fails to compile.
template <auto Member>
struct Field;
// Deduces the record and the member type from the pointer alone: Field<&KnownHost::port> gets
// KnownHost as record and the type of port as type. Only key, presence and write are object data,
// filled by position from the braces in the tables.
template <class R, class T, T R::*M>
struct Field<M> {
  using record = R;
  using type = T;
  // Part of the type and not of the object, so the writers reach it through the field's type and
  // apply it as r.*member.
  static constexpr T R::*member = M;
  // yaml_record emits the key as a plain scalar with no quoting check, so it must be text that
  // reads back as a string, not a number or a word such as true. It views a string literal, which
  // outlives the table.
  std::string_view key;
  Presence presence;
  Write write;
};

// A record without its own specialisation is a compile error here, not a record that silently has
// no fields.
template <class R>
struct Schema;  // name + fields, specialised below

// The writers take an enum's text from to_string and not from these words, so a word changed here
// must be changed there too if the two are to agree.
template <class E>
struct EnumSchema;

template <>
struct EnumSchema<SecurityType> {
  static constexpr std::array<std::string_view, 2> words{"password", "key"};
};
template <>
struct EnumSchema<TunnelKind> {
  static constexpr std::array<std::string_view, 3> words{"local", "remote", "dynamic"};
};

using P = Presence;
using W = Write;

// A record with no optional set is written with six keys, id to securityType. The other 17 fields
// are optional, so the positional form still needs all 23 elements, with null for each absent one.
// Unlike SshConnectionInput, this table lists no password and no keyValue.
template <>
struct Schema<ConfigConnection> {
  using R = ConfigConnection;
  static constexpr std::string_view name = "ConfigConnection";
  static constexpr auto fields = std::tuple{
      Field<&R::id>{"id", P::required, W::always},
      Field<&R::name>{"name", P::required, W::always},
      Field<&R::host>{"host", P::required, W::always},
      Field<&R::port>{"port", P::required, W::always},
      Field<&R::user>{"user", P::required, W::always},
      Field<&R::securityType>{"securityType", P::required, W::always},
      Field<&R::groupId>{"groupId", P::optional, W::when_present},
      Field<&R::keyPath>{"keyPath", P::optional, W::when_present},
      Field<&R::vaultId>{"vaultId", P::optional, W::when_present},
      Field<&R::keepAliveIntervalMs>{"keepAliveIntervalMs", P::optional, W::when_present},
      Field<&R::maxKeepAliveCount>{"maxKeepAliveCount", P::optional, W::when_present},
      Field<&R::readyTimeoutMs>{"readyTimeoutMs", P::optional, W::when_present},
      Field<&R::detectedOsCode>{"detectedOsCode", P::optional, W::when_present},
      Field<&R::connectionType>{"connectionType", P::optional, W::when_present},
      Field<&R::s3Endpoint>{"s3Endpoint", P::optional, W::when_present},
      Field<&R::s3Region>{"s3Region", P::optional, W::when_present},
      Field<&R::s3Subtype>{"s3Subtype", P::optional, W::when_present},
      Field<&R::s3AccessKey>{"s3AccessKey", P::optional, W::when_present},
      Field<&R::s3Bucket>{"s3Bucket", P::optional, W::when_present},
      Field<&R::ftpHost>{"ftpHost", P::optional, W::when_present},
      Field<&R::ftpPort>{"ftpPort", P::optional, W::when_present},
      Field<&R::ftpUser>{"ftpUser", P::optional, W::when_present},
      Field<&R::allowMcpHeadless>{"allowMcpHeadless", P::optional, W::when_present},
  };
};

// Read only (never written); the Write column is unused.
template <>
struct Schema<SshConnectionInput> {
  using R = SshConnectionInput;
  static constexpr std::string_view name = "SshConnectionInput";
  // name and vaultId are optional_default_absent, but stricter fields follow both, so a short
  // array still fails at one of those. For a missing key the two optional kinds give the same
  // result: absent.
  static constexpr auto fields = std::tuple{
      Field<&R::name>{"name", P::optional_default_absent, W::when_present},
      Field<&R::host>{"host", P::required, W::always},
      Field<&R::port>{"port", P::required, W::always},
      Field<&R::user>{"user", P::required, W::always},
      Field<&R::securityType>{"securityType", P::required, W::always},
      Field<&R::password>{"password", P::optional, W::when_present},
      Field<&R::keyPath>{"keyPath", P::optional, W::when_present},
      Field<&R::keyValue>{"keyValue", P::optional, W::when_present},
      Field<&R::vaultId>{"vaultId", P::optional_default_absent, W::when_present},
      Field<&R::keepAliveIntervalMs>{"keepAliveIntervalMs", P::optional, W::when_present},
      Field<&R::maxKeepAliveCount>{"maxKeepAliveCount", P::optional, W::when_present},
      Field<&R::readyTimeoutMs>{"readyTimeoutMs", P::optional, W::when_present},
      Field<&R::compression>{"compression", P::optional, W::when_present},
      Field<&R::allowMcpHeadless>{"allowMcpHeadless", P::optional, W::when_present},
  };
};

// A group without a parent is written with two keys, yet its positional form needs three elements,
// the last one null.
template <>
struct Schema<ConfigGroup> {
  using R = ConfigGroup;
  static constexpr std::string_view name = "ConfigGroup";
  static constexpr auto fields = std::tuple{
      Field<&R::id>{"id", P::required, W::always},
      Field<&R::name>{"name", P::required, W::always},
      Field<&R::parent>{"parent", P::optional, W::when_present},
  };
};

// No field has a default, so an entry that lacks its fingerprint is an error and not a host with
// an empty one.
template <>
struct Schema<KnownHost> {
  using R = KnownHost;
  static constexpr std::string_view name = "KnownHost";
  static constexpr auto fields = std::tuple{
      Field<&R::host>{"host", P::required, W::always},
      Field<&R::port>{"port", P::required, W::always},
      Field<&R::fingerprint>{"fingerprint", P::required, W::always},
  };
};

template <>
struct Schema<AppShortcut> {
  using R = AppShortcut;
  static constexpr std::string_view name = "AppShortcut";
  static constexpr auto fields = std::tuple{
      Field<&R::action>{"action", P::required, W::always},
      Field<&R::keys>{"keys", P::required, W::always},
  };
};

// The default for tags helps only the keyed form: command comes after it and is required, so an
// array has to reach the fifth element. Because tags is written always, the key is there even when
// the value equals its default.
template <>
struct Schema<Snippet> {
  using R = Snippet;
  static constexpr std::string_view name = "Snippet";
  static constexpr auto fields = std::tuple{
      Field<&R::id>{"id", P::required, W::always},
      Field<&R::label>{"label", P::required, W::always},
      Field<&R::description>{"description", P::optional, W::when_present},
      Field<&R::tags>{"tags", P::defaulted, W::always},
      Field<&R::command>{"command", P::required, W::always},
  };
};

// The first three fields have defaults, but rememberVaultDuration is optional and not
// optional_default_absent, so an array that stops after three elements is invalid while a map
// without that key is accepted.
template <>
struct Schema<GeneralSettings> {
  using R = GeneralSettings;
  static constexpr std::string_view name = "GeneralSettings";
  static constexpr auto fields = std::tuple{
      Field<&R::startupView>{"startupView", P::defaulted, W::always},
      Field<&R::confirmBeforeDisconnect>{"confirmBeforeDisconnect", P::defaulted, W::always},
      Field<&R::rememberVault>{"rememberVault", P::defaulted, W::always},
      Field<&R::rememberVaultDuration>{"rememberVaultDuration", P::optional, W::when_present},
  };
};

// The strict optional comes first, so an empty map gives the default record while an empty array
// is invalid. Once one element is present, possibly null, the four remaining fields may be left
// out.
template <>
struct Schema<ConnectionSettings> {
  using R = ConnectionSettings;
  static constexpr std::string_view name = "ConnectionSettings";
  static constexpr auto fields = std::tuple{
      Field<&R::duplicateTabBehavior>{"duplicateTabBehavior", P::optional, W::when_present},
      Field<&R::keepAliveIntervalMs>{"keepAliveIntervalMs", P::defaulted, W::always},
      Field<&R::connectionTimeoutMs>{"connectionTimeoutMs", P::defaulted, W::always},
      Field<&R::autoReconnect>{"autoReconnect", P::defaulted, W::always},
      Field<&R::compression>{"compression", P::defaulted, W::always},
  };
};

template <>
struct Schema<AuditSettings> {
  using R = AuditSettings;
  static constexpr std::string_view name = "AuditSettings";
  static constexpr auto fields = std::tuple{
      Field<&R::maxAuditLogLines>{"maxAuditLogLines", P::defaulted, W::always},
  };
};

// The field is written always, yet the whole section can still be missing from a config:
// ZorvynConfig drops it when the record equals its default, before this table is walked.
template <>
struct Schema<McpSettings> {
  using R = McpSettings;
  static constexpr std::string_view name = "McpSettings";
  static constexpr auto fields = std::tuple{
      Field<&R::enabled>{"enabled", P::defaulted, W::always},
  };
};

// Every field is defaulted, so an empty map and an empty array both give the default record, and
// an array may stop after any element.
template <>
struct Schema<DbClientSettings> {
  using R = DbClientSettings;
  static constexpr std::string_view name = "DbClientSettings";
  static constexpr auto fields = std::tuple{
      Field<&R::defaultPageSize>{"defaultPageSize", P::defaulted, W::always},
      Field<&R::maxPoolSizePerConnection>{"maxPoolSizePerConnection", P::defaulted, W::always},
      Field<&R::queryTimeoutMs>{"queryTimeoutMs", P::defaulted, W::always},
  };
};

// No field here needs an element, so arrays of any length up to seven are accepted: one element
// sets enableWebgl and leaves the six optionals absent. New fields at the end should keep to these
// two kinds to preserve that.
template <>
struct Schema<TerminalSettings> {
  using R = TerminalSettings;
  static constexpr std::string_view name = "TerminalSettings";
  static constexpr auto fields = std::tuple{
      Field<&R::enableWebgl>{"enableWebgl", P::defaulted, W::always},
      Field<&R::localShell>{"localShell", P::optional_default_absent, W::when_present},
      Field<&R::fontFamily>{"fontFamily", P::optional_default_absent, W::when_present},
      Field<&R::fontSize>{"fontSize", P::optional_default_absent, W::when_present},
      Field<&R::cursorStyle>{"cursorStyle", P::optional_default_absent, W::when_present},
      Field<&R::scrollbackLines>{"scrollbackLines", P::optional_default_absent, W::when_present},
      Field<&R::audibleBell>{"audibleBell", P::optional_default_absent, W::when_present},
  };
};

template <>
struct Schema<FileTransferSettings> {
  using R = FileTransferSettings;
  static constexpr std::string_view name = "FileTransferSettings";
  static constexpr auto fields = std::tuple{
      Field<&R::doubleClickToOpenDirectory>{"doubleClickToOpenDirectory", P::defaulted, W::always},
      Field<&R::enterToRenameFileOrDirectory>{"enterToRenameFileOrDirectory", P::defaulted, W::always},
      Field<&R::maxParallelJobTransferQueue>{"maxParallelJobTransferQueue", P::defaulted, W::always},
  };
};

// With nothing set, no key passes should_write and the record becomes an empty map, which libyaml
// prints as {}. ZorvynConfig writes this section always, so that empty map does appear in its
// output.
template <>
struct Schema<AppearanceSettings> {
  using R = AppearanceSettings;
  static constexpr std::string_view name = "AppearanceSettings";
  static constexpr auto fields = std::tuple{
      Field<&R::themeId>{"themeId", P::optional, W::when_present},
      Field<&R::theme>{"theme", P::optional, W::when_present},
      Field<&R::colorScheme>{"colorScheme", P::optional, W::when_present},
      Field<&R::appZoomLevel>{"appZoomLevel", P::optional, W::when_present},
  };
};

// The two writers differ for this record: at most nine keys in YAML and ten in JSON. Giving
// password the rule when_present would put it into the YAML text.
template <>
struct Schema<ConfigDbConnection> {
  using R = ConfigDbConnection;
  static constexpr std::string_view name = "ConfigDbConnection";
  static constexpr auto fields = std::tuple{
      Field<&R::id>{"id", P::required, W::always},
      Field<&R::name>{"name", P::required, W::always},
      Field<&R::driver>{"driver", P::required, W::always},
      Field<&R::host>{"host", P::required, W::always},
      Field<&R::port>{"port", P::required, W::always},
      Field<&R::user>{"user", P::required, W::always},
      Field<&R::database>{"database", P::optional, W::when_present},
      Field<&R::ssl>{"ssl", P::optional, W::when_present},
      Field<&R::vaultId>{"vaultId", P::optional, W::when_present},
      // The file never holds a database password (the vault does); the page needs it in memory.
      Field<&R::password>{"password", P::optional, W::json_only},
  };
};

// The listen and remote fields are optional whatever kind says, so a record that has been read may
// lack any of them, and code that uses one has to test it first.
template <>
struct Schema<PortForwardConfig> {
  using R = PortForwardConfig;
  static constexpr std::string_view name = "PortForwardConfig";
  static constexpr auto fields = std::tuple{
      Field<&R::id>{"id", P::required, W::always},
      Field<&R::label>{"label", P::required, W::always},
      Field<&R::description>{"description", P::optional, W::when_present},
      Field<&R::connectionId>{"connectionId", P::required, W::always},
      Field<&R::kind>{"kind", P::required, W::always},
      Field<&R::listenHost>{"listenHost", P::optional, W::when_present},
      Field<&R::listenPort>{"listenPort", P::optional, W::when_present},
      Field<&R::remoteHost>{"remoteHost", P::optional, W::when_present},
      Field<&R::remotePort>{"remotePort", P::optional, W::when_present},
      Field<&R::enabled>{"enabled", P::optional, W::when_present},
  };
};

// No part has a default, so a blob that lacks its salt, nonce or ciphertext is an error and is not
// read with an empty part.
template <>
struct Schema<VaultBlob> {
  using R = VaultBlob;
  static constexpr std::string_view name = "VaultBlob";
  static constexpr auto fields = std::tuple{
      Field<&R::salt>{"salt", P::required, W::always},
      Field<&R::nonce>{"nonce", P::required, W::always},
      Field<&R::ciphertext>{"ciphertext", P::required, W::always},
  };
};

// A missing name key gives the default name, but the required secret after it means that an array
// needs all three elements. Both writers put the secret out as it stands in the record, so their
// output has to be handled as secret data.
template <>
struct Schema<VaultEntry> {
  using R = VaultEntry;
  static constexpr std::string_view name = "VaultEntry";
  static constexpr auto fields = std::tuple{
      Field<&R::id>{"id", P::required, W::always},
      Field<&R::name>{"name", P::defaulted, W::always},
      Field<&R::secret>{"secret", P::required, W::always},
  };
};

// Written always, so a payload without entries still has its key, with [] as the value. On
// reading, a missing key gives the member's default.
template <>
struct Schema<VaultPayload> {
  using R = VaultPayload;
  static constexpr std::string_view name = "VaultPayload";
  static constexpr auto fields = std::tuple{
      Field<&R::entries>{"entries", P::defaulted, W::always},
  };
};

// vault, the fourth field, is the last one that insists on an element, so a positional array needs
// at least four and may stop anywhere after that. With empty lists, no optional set and default
// settings, only version, groups, connections and appearanceSettings are written. Sections dropped
// by unless_default or when_non_empty are defaulted on reading, so they return with their default
// values.
template <>
struct Schema<ZorvynConfig> {
  using R = ZorvynConfig;
  static constexpr std::string_view name = "ZorvynConfig";
  static constexpr auto fields = std::tuple{
      Field<&R::version>{"version", P::defaulted, W::always},
      Field<&R::groups>{"groups", P::defaulted, W::always},
      Field<&R::connections>{"connections", P::defaulted, W::always},
      Field<&R::vault>{"vault", P::optional, W::when_present},
      Field<&R::knownHosts>{"knownHosts", P::defaulted, W::when_non_empty},
      Field<&R::shortcuts>{"shortcuts", P::defaulted, W::when_non_empty},
      Field<&R::terminalSettings>{"terminalSettings", P::defaulted, W::unless_default},
      Field<&R::fileTransferSettings>{"fileTransferSettings", P::defaulted, W::unless_default},
      Field<&R::snippets>{"snippets", P::defaulted, W::when_non_empty},
      Field<&R::appearanceSettings>{"appearanceSettings", P::defaulted, W::always},
      Field<&R::portForwards>{"portForwards", P::defaulted, W::when_non_empty},
      Field<&R::auditSettings>{"auditSettings", P::optional_default_absent, W::when_present},
      Field<&R::connectionSettings>{"connectionSettings", P::defaulted, W::unless_default},
      Field<&R::mcpSettings>{"mcpSettings", P::defaulted, W::unless_default},
      Field<&R::dbConnections>{"dbConnections", P::defaulted, W::when_non_empty},
      Field<&R::dbClientSettings>{"dbClientSettings", P::defaulted, W::unless_default},
      Field<&R::generalSettings>{"generalSettings", P::optional_default_absent, W::when_present},
      Field<&R::account>{"account", P::map_only, W::when_present},
  };
};

// Matches the bare type only, not a const or reference form. should_write and the value writers
// deduce their type from a const reference parameter, which strips both.
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

// Counts map-only fields as well, so ZorvynConfig gives 18 here against 17 from positional_count.
// json_record uses it as an upper bound when it reserves space.
template <class R>
inline constexpr std::size_t kFieldCount =
    std::tuple_size_v<std::remove_cvref_t<decltype(Schema<R>::fields)>>;

// Fields of the positional form: all but the trailing map-only ones.
template <class R>
constexpr std::size_t positional_count() {
  std::size_t n = 0;
  // The comma fold visits the fields in order and adds 0 for a map-only field and 1 for any other;
  // == and ?: are evaluated before +=. Nothing here checks where the map-only fields stand, so
  // they must stay last for the count to be the length of the positional prefix.
  std::apply([&](const auto&... f) { ((n += f.presence == Presence::map_only ? 0 : 1), ...); },
             Schema<R>::fields);
  return n;
}

// Adding or removing a field, or turning one of ZorvynConfig's into map_only, breaks a count and
// stops the build, a cue to check what it does to positional data. Swapping two fields changes the
// positional order too but keeps the counts, so it passes unnoticed.
static_assert(positional_count<ZorvynConfig>() == 17);
static_assert(kFieldCount<ConfigConnection> == 23 && kFieldCount<SshConnectionInput> == 14);
static_assert(kFieldCount<ConfigDbConnection> == 10 && kFieldCount<PortForwardConfig> == 10);

}  // namespace zorvyn::config::detail
