// The tunnel commands: each reads its own arguments and runs on the blocking pool (configuration
// reads, vault opening and waits for a stopped tunnel's thread all block).
#include "app/command_table.h"
#include "tunnel/tunnel.h"

namespace zorvyn::app {

// These rows are Async, so the dispatcher gives each call its own task and keeps no order between
// them: a stop sent right after a start may run first.
void register_tunnel_commands(CommandTable& table) {
  table.add({"tunnel_start", CommandKind::Async, [](const Args& a) -> Result<Json> {
               auto id = a.get<std::string>("id");
               if (!id) return std::unexpected(id.error());
               // An absent password is not an error and reaches tunnel_start as an empty optional;
               // only a failed read ends the call here.
               auto password = a.get_optional<std::string>("password");
               if (!password) return std::unexpected(password.error());
               auto key_value = a.get_optional<std::string>("keyValue");
               if (!key_value) return std::unexpected(key_value.error());
               auto started = tunnel::tunnel_start(*id, std::move(*password), std::move(*key_value));
               if (!started) return std::unexpected(started.error());
               return Json(nullptr);
             }});
  table.add({"tunnel_stop", CommandKind::Async, [](const Args& a) -> Result<Json> {
               auto id = a.get<std::string>("id");
               if (!id) return std::unexpected(id.error());
               // Nothing is checked after the stop, so the call is answered with null whenever
               // tunnel_stop returns.
               tunnel::tunnel_stop(*id);
               return Json(nullptr);
             }});
  // The list is turned into text and parsed again to obtain a Json value. An exception on the way
  // becomes an error answer in Dispatcher::run.
  table.add({"tunnel_list", CommandKind::Async,
             [](const Args&) -> Result<Json> { return Json::parse(tunnel::tunnel_list().dump()); }});
  table.add({"tunnel_start_all_enabled", CommandKind::Async, [](const Args&) -> Result<Json> {
               auto started = tunnel::tunnel_start_all_enabled();
               if (!started) return std::unexpected(started.error());
               return Json(nullptr);
             }});
}

}  // namespace zorvyn::app
