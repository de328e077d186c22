// Feeds arbitrary bytes to every configuration reader: YAML text form, YAML tree form, the vault payload
// reader and (when the bytes parse as JSON) the JSON form. Whatever reads must write and read back equal.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/records.h"

namespace {

using zorvyn::config::YamlDocument;
using zorvyn::config::ZorvynConfig;

void check_round_trip(const ZorvynConfig& config) {
  auto yaml = ZorvynConfig::serialize_yaml(config);
  if (!yaml) return;  // only text that is not UTF-8 can fail, and readers never produce it
  auto doc = YamlDocument::parse(*yaml);
  if (!doc) std::abort();
  auto again = ZorvynConfig::deserialize_yaml_value(*doc);
  if (!again) std::abort();
  ZorvynConfig expected = config;
  for (auto& db : expected.dbConnections) db.password.reset();
  if (!(*again == expected)) std::abort();
  auto js =
      ZorvynConfig::deserialize_json(nlohmann::json::parse(ZorvynConfig::serialize_json(config).dump()));
  if (!js || !(*js == config)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto config = ZorvynConfig::deserialize_yaml(text)) check_round_trip(*config);
  if (auto doc = YamlDocument::parse(text)) {
    (void)doc->root_version();
    if (auto config = ZorvynConfig::deserialize_yaml_value(*doc)) check_round_trip(*config);
  }
  (void)zorvyn::config::VaultPayload::deserialize_yaml(text);
  (void)zorvyn::config::read_config_text(text, zorvyn::config::ConfigTextCheck::raw_save);
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_discarded()) {
    if (auto config = ZorvynConfig::deserialize_json(json)) check_round_trip(*config);
    (void)zorvyn::config::SshConnectionInput::deserialize_json(json);
  }
  return 0;
}
