#pragma once
// Saved SSH port-forward tunnels: start, stop and list them, and the process-wide registry of the
// running ones.
//
// Any thread; every function blocks (configuration read, vault opening, waiting for a stopped
// tunnel's thread), so call them from the blocking pool. The registry lock is held only for lookups,
// inserts and removals, and while waiting for a stopped tunnel's thread to end: tunnel threads never
// take it.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace zorvyn::tunnel {

// Starts the saved tunnel `id` on its own thread "tunnel-{id}" (a running instance of the same id is
// stopped first). A vault secret of the tunnel's connection takes the place of `key_value` ("key"
// connections) or `password` (all others). Writes the audit record "tunnel".
// Errors: load_config's, "tunnel {id} not found in config", lookup_vault_secret's,
// "spawn thread: {cause}".
Result<void> tunnel_start(std::string_view id, std::optional<std::string> password,
                          std::optional<std::string> key_value);

// Stops the tunnel `id` and waits for its thread; an id that is not running is no error.
void tunnel_stop(std::string_view id);

// The running tunnels ("active"), then the saved ones that are not running ("stopped"), as an array
// of TunnelStatus objects. An unreadable configuration counts as one with no tunnels.
nlohmann::ordered_json tunnel_list();

// Starts every saved tunnel whose `enabled` is true, each on its own pool thread, without waiting.
// Error: load_config's.
Result<void> tunnel_start_all_enabled();

}  // namespace zorvyn::tunnel
