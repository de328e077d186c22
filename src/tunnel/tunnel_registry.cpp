/*
 * Keeps one entry per running tunnel and carries out start, stop and list on top of it.
 * tunnel_start gathers all it needs from the configuration and the vault, clears out an earlier
 * instance, spawns the thread and only then registers it. The entry and the thread's job share one
 * stop signal, which is how a later stop reaches the thread. tunnel_list joins the registry with
 * the saved tunnels, so it can also show a running tunnel whose configuration entry has been
 * deleted.
 */
#include <pthread.h>

#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "audit/audit_log.h"
#include "config/config_file.h"
#include "config/vault_session.h"
#include "runtime/runtime.h"
#include "tunnel/run_tunnel.h"
#include "tunnel/tunnel.h"
#include "tunnel/tunnel_status.h"
#include "util/log.h"
#include "util/mutex.h"
#include "util/no_destructor.h"

namespace zorvyn::tunnel {
namespace {

using config::PortForwardConfig;

// pthread names hold 15 bytes plus the terminator.
constexpr std::size_t kThreadNameMax = 15;

// The three texts are copies from the moment of the start, so a listing still has them after the
// saved tunnel is edited or deleted.
struct RunningTunnel {
  std::string label;
  std::string type;
  std::string connectionId;
  StopPtr stop;
  std::thread thread;
};

// Each entry owns a std::thread, and destroying or overwriting one that is still joinable ends the
// process. Entries therefore go through finish() before they are dropped or replaced.
class Registry final {
 public:
  // Removes the entry of `id` and waits for its thread, all under the lock, so a start or stop that
  // follows sees the port free.
  void stop_and_remove(std::string_view id) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    auto it = map_.find(std::string(id));
    if (it == map_.end()) return;
    // Moved out first, so that the map no longer holds the entry while its thread is being waited
    // for.
    RunningTunnel old = std::move(it->second);
    map_.erase(it);
    finish(old);
  }

  // Registers `entry`; an entry a concurrent start put there meanwhile is stopped, never orphaned.
  void insert(std::string id, RunningTunnel entry) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    // For a new id this creates an empty entry with a null stop pointer. The lock is held until it
    // is filled below, so running() cannot meet it.
    auto [it, fresh] = map_.try_emplace(std::move(id));
    if (!fresh) finish(it->second);
    it->second = std::move(entry);
  }

  struct Row {
    std::string id, label, type, connectionId;
  };
  // Returns copies, so the caller can work on them without the lock. An entry whose stop flag is
  // set stays in the map but is left out here; the order of the rows is unspecified.
  std::vector<Row> running() const EXCLUDES(mu_) {
    MutexLock lock(mu_);
    std::vector<Row> rows;
    for (const auto& [id, t] : map_)
      if (!t.stop->stopped()) rows.push_back({id, t.label, t.type, t.connectionId});
    return rows;
  }

 private:
  // The signal has to come before the join, or the wait could last forever. A thread that has
  // already returned is still joinable and is collected here too.
  static void finish(RunningTunnel& t) {
    t.stop->stop();
    if (t.thread.joinable()) t.thread.join();
  }

  mutable Mutex mu_;
  std::unordered_map<std::string, RunningTunnel> map_ GUARDED_BY(mu_);
};

Registry& running_tunnels() {
  static util::NoDestructor<Registry> registry;  // lives until the process ends; threads may outlive main
  return *registry;
}

std::string kind_text(const PortForwardConfig& t) { return std::string(config::to_string(t.kind)); }

// listenHost/listenPort for the local columns, and for a remote tunnel for the remote columns too.
TunnelStatus list_row(const PortForwardConfig* t, std::string id, std::string label, std::string type,
                      std::string via, std::string status) {
  // The values follow the field order of TunnelStatus, where `status` comes before the addresses
  // although it is the last parameter. Most are strings, so a swapped pair would still compile.
  TunnelStatus row{std::move(id),
                   std::move(label),
                   std::move(type),
                   std::move(status),
                   "127.0.0.1",
                   0,
                   std::string(kNoAddress),
                   0,
                   std::move(via),
                   std::nullopt};
  if (t == nullptr) return row;
  row.localHost = t->listenHost.value_or("127.0.0.1");
  row.localPort = t->listenPort.value_or(0);
  switch (t->kind) {
    case config::TunnelKind::local:
      row.remoteHost = t->remoteHost.value_or(std::string(kNoAddress));
      row.remotePort = t->remotePort.value_or(0);
      break;
    case config::TunnelKind::remote:
      row.remoteHost = t->listenHost.value_or(std::string(kNoAddress));
      row.remotePort = t->listenPort.value_or(0);
      break;
    case config::TunnelKind::dynamic:
      break;
  }
  return row;
}

}  // namespace

Result<void> tunnel_start(std::string_view id, std::optional<std::string> password,
                          std::optional<std::string> key_value) {
  auto config = config::load_config();
  if (!config) return std::unexpected(config.error());
  const PortForwardConfig* found = nullptr;
  for (const auto& t : config->portForwards)
    if (t.id == id) {
      found = &t;
      break;
    }
  if (found == nullptr) return fail(fmt::format("tunnel {} not found in config", id));
  // `found` points into `config`, which ends with this function, while the thread lives on; it
  // needs a copy of its own.
  PortForwardConfig tunnel = found->clone();

  for (const auto& c : config->connections) {
    if (c.id != tunnel.connectionId) continue;
    audit::audit_log_event("tunnel", c.user, c.host,
                           fmt::format("Tunnel opened \u00b7 {} \u00b7 {}", tunnel.label, kind_text(tunnel)));
    if (c.vaultId) {
      auto secret = config::lookup_vault_secret(*c.vaultId);
      if (!secret) return std::unexpected(secret.error());
      (c.securityType == "key" ? key_value : password) = std::move(*secret);
    }
    break;
  }

  auto& registry = running_tunnels();
  // The error returns above come before this line, so a missing tunnel or a failed vault lookup
  // leaves a running instance untouched.
  registry.stop_and_remove(id);

  auto stop = std::make_shared<StopSignal>();
  // Label and connection id are copied here, before `tunnel` is moved into the job below.
  RunningTunnel entry{tunnel.label, kind_text(tunnel), tunnel.connectionId, stop, {}};
  // The prefix takes 7 of the 15 bytes and leaves 8 for the id: "office-db-01" gives
  // "tunnel-office-d". Without the cut, pthread_setname_np would refuse a longer name.
  const std::string name = ("tunnel-" + std::string(id)).substr(0, kThreadNameMax);
  try {
    entry.thread =
        std::thread([job = TunnelJob{std::move(tunnel), std::move(password), std::move(key_value), stop},
                     name, tid = std::string(id)]() mutable {
          ::pthread_setname_np(::pthread_self(), name.c_str());
          // An exception leaving a thread's function would end the whole process, so it is logged
          // here instead.
          try {
            run_tunnel(std::move(job));
          } catch (const std::exception& e) {
            util::log(fmt::format("tunnel:{}", tid), "tunnel thread failed: {}", e.what());
          }
        });
  } catch (const std::system_error& e) {
    return fail(fmt::format("spawn thread: {}", e.what()));
  }
  registry.insert(std::string(id), std::move(entry));
  return {};
}

void tunnel_stop(std::string_view id) { running_tunnels().stop_and_remove(id); }

nlohmann::ordered_json tunnel_list() {
  const auto running = running_tunnels().running();
  auto config = config::load_config();
  const std::vector<PortForwardConfig> none;
  // Refers to one of the two vectors without copying it; the pointers in by_id stay valid because
  // neither changes below.
  const auto& saved = config ? config->portForwards : none;

  std::unordered_map<std::string, const PortForwardConfig*> by_id;
  for (const auto& t : saved) by_id[t.id] = &t;  // a repeated id: the later entry wins

  auto rows = nlohmann::ordered_json::array();
  std::unordered_set<std::string> active;
  for (const auto& r : running) {
    auto it = by_id.find(r.id);
    rows.push_back(
        list_row(it == by_id.end() ? nullptr : it->second, r.id, r.label, r.type, r.connectionId, "active")
            .to_json());
    active.insert(r.id);
  }
  for (const auto& t : saved)
    if (!active.contains(t.id))
      rows.push_back(list_row(&t, t.id, t.label, kind_text(t), t.connectionId, "stopped").to_json());
  return rows;
}

Result<void> tunnel_start_all_enabled() {
  auto config = config::load_config();
  if (!config) return std::unexpected(config.error());
  for (const auto& t : config->portForwards) {
    // A tunnel without an `enabled` field counts as disabled.
    if (!t.enabled.value_or(false)) continue;
    // The task owns a copy of the id, because `config` is gone by the time it may run. It passes
    // no secrets, so only a vault entry can supply one, and the result of each start is dropped.
    runtime::shared_runtime().blocking().submit(
        [id = t.id] { (void)tunnel_start(id, std::nullopt, std::nullopt); });
  }
  return {};
}

}  // namespace zorvyn::tunnel
