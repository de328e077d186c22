// Forgetting a trusted host key. (Accepting a key belongs with the SSH connect that shows the prompt.)
#include <algorithm>

#include "app/command_table.h"
#include "config/config_file.h"

namespace zorvyn::app {
namespace {

using config::ZorvynConfig;

Result<Json> ssh_remove_known_host(const Args& args) {
  auto host = args.get<std::string>("host");
  if (!host) return std::unexpected(host.error());
  auto port = args.get<std::uint16_t>("port");
  if (!port) return std::unexpected(port.error());
  // The page takes the answer as its configuration.
  auto config = config::update_config(
      [&](ZorvynConfig& c) {
        // Host names compare byte for byte: no case folding, no resolution.
        std::erase_if(c.knownHosts,
                      [&](const config::KnownHost& k) { return k.host == *host && k.port == *port; });
      },
      &config::page_config_copy());
  if (!config) return std::unexpected(config.error());
  return Json(ZorvynConfig::serialize_json(*config));
}

}  // namespace

void register_known_host_commands(CommandTable& table) {
  table.add({"ssh_remove_known_host", CommandKind::Sync, ssh_remove_known_host});
}

}  // namespace zorvyn::app
