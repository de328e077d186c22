#include "desktop/single_instance.h"

#include <gio/gio.h>
#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "platform/data_dirs.h"
#include "platform/file_lock.h"
#include "platform/local_socket.h"
#include "util/log.h"
#include "util/text.h"

namespace zorvyn::desktop {
namespace {
namespace fs = std::filesystem;

// An element of a bus name may not begin with a digit: the hash follows a letter.
constexpr std::string_view kAppIdPrefix = "com.zorvyn.desktop.h";
// 64 bits of the path's SHA-256 tell configurations apart; the id stays short.
constexpr std::size_t kHashHexChars = 16;
constexpr std::string_view kActivateLine = "activate\n";
constexpr std::string_view kShownLine = "shown\n";
// A running window answers at once; one that takes this long is stuck, and the new start says so.
constexpr auto kHandOverTimeout = std::chrono::seconds(10);
constexpr auto kActivateReadTimeout = std::chrono::seconds(2);
constexpr int kReleaseNameTimeoutMs = 2000;

struct Instance final {
  std::function<void()> on_activate;  // main thread
  GApplication* app = nullptr;        // primary on the session bus
  std::string app_id;
  // Without a bus: the lock while this process runs, and the socket later starts hand over through.
  std::optional<platform::FileLock> lock;
  std::unique_ptr<platform::LocalSocketServer> server;
  std::thread listener;

  void stop_listening() {
    if (server) server->stop();
    if (listener.joinable()) listener.join();
    server.reset();
    lock.reset();
  }
  // At exit the listener is woken and joined (a joinable thread would end the process).
  ~Instance() { stop_listening(); }
};

Instance& instance() {
  static Instance i;
  return i;
}

std::string instance_hash(std::string_view config_path) {
  std::array<unsigned char, 32> digest{};
  unsigned int size = 0;
  EVP_Digest(config_path.data(), config_path.size(), digest.data(), &size, EVP_sha256(), nullptr);
  return util::hex_lower(std::span(digest).first(kHashHexChars / 2));
}

void activate_on_main() {
  auto* run = new std::function<void()>([] {
    if (auto& f = instance().on_activate) f();
  });
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      run, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

Result<InstanceRole> claim_with_lock(const std::string& hash, bool own_window) {
  Instance& inst = instance();
  const fs::path dir = platform::DataDirs::runtime_dir();
  const fs::path base = dir / ("desktop-" + hash);
  // A runtime folder that cannot be had leaves nothing to guard with: the window still opens.
  if (auto made = platform::ensure_private_dir(dir); !made) {
    util::log("zorvyn", "no single-instance guard (runtime folder {}): {}", dir.string(),
              made.error().message);
    return InstanceRole::primary;
  }
  auto lock = platform::FileLock::try_acquire(fs::path(base) += ".lock");
  if (!lock) {
    util::log("zorvyn", "no single-instance guard: {}", lock.error().message);
    return InstanceRole::primary;
  }
  const fs::path socket = fs::path(base) += ".sock";
  if (*lock) {
    inst.lock = std::move(**lock);
    auto server = platform::LocalSocketServer::listen(socket);
    if (!server) {
      util::log("zorvyn", "later starts cannot hand over to this window: {}", server.error().message);
      return InstanceRole::primary;
    }
    inst.server = std::move(*server);
    inst.listener = std::thread([server = inst.server.get()] {
      while (auto peer = server->accept()) {
        peer->set_read_timeout(kActivateReadTimeout);
        std::array<char, 32> buffer{};
        auto n = peer->read_some(buffer);
        if (n && std::string_view(buffer.data(), *n).starts_with(kActivateLine)) {
          activate_on_main();
          (void)peer->write_all(kShownLine);
        }
      }
    });
    return InstanceRole::primary;
  }
  if (own_window) return InstanceRole::independent;
  const auto refused = [](std::string_view cause) {
    return fail(fmt::format(
        "another Zorvyn window is running on this configuration, but it did not answer: {}", cause));
  };
  auto peer = platform::connect_local_socket(socket);
  if (!peer) return refused(peer.error().message);
  (*peer)->set_read_timeout(std::chrono::duration_cast<std::chrono::milliseconds>(kHandOverTimeout));
  if (!(*peer)->write_all(kActivateLine)) return refused("the connection was closed");
  std::array<char, 32> buffer{};
  auto n = (*peer)->read_some(buffer);
  if (!n) return refused(n.error().message);
  if (!std::string_view(buffer.data(), *n).starts_with(kShownLine))
    return refused("the connection was closed");
  return InstanceRole::handed_over;
}

}  // namespace

Result<InstanceRole> claim_single_instance(std::string_view config_path, bool own_window,
                                           std::function<void()> on_activate) {
  Instance& inst = instance();
  inst.on_activate = std::move(on_activate);
  // One configuration however its path is spelled (a trailing slash, a link in HOME).
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(fs::path(config_path), ec);
  const std::string hash = instance_hash(ec ? std::string(config_path) : canonical.string());
  const std::string id = std::string(kAppIdPrefix) + hash;
  GApplication* app = g_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication*, gpointer) {
                     if (auto& f = instance().on_activate) f();
                   }),
                   nullptr);
  GError* error = nullptr;
  const bool registered = g_application_register(app, nullptr, &error);
  // Without a session bus GApplication registers without being unique: the lock takes over.
  if (registered && g_application_get_dbus_connection(app) != nullptr) {
    if (!g_application_get_is_remote(app)) {
      inst.app = app;
      inst.app_id = id;
      return InstanceRole::primary;
    }
    if (own_window) {
      g_object_unref(app);
      return InstanceRole::independent;
    }
    g_application_activate(app);
    // The call is sent from the connection's own thread: wait until it has left.
    GError* flush_error = nullptr;
    const bool sent =
        g_dbus_connection_flush_sync(g_application_get_dbus_connection(app), nullptr, &flush_error);
    std::string cause = flush_error ? flush_error->message : "";
    if (flush_error) g_error_free(flush_error);
    g_object_unref(app);
    if (!sent)
      return fail("another Zorvyn window is running on this configuration, but it did not answer: " + cause);
    return InstanceRole::handed_over;
  }
  if (error) {
    util::log("zorvyn", "session bus: {}", error->message);
    g_error_free(error);
  }
  g_object_unref(app);
  return claim_with_lock(hash, own_window);
}

void release_single_instance() {
  Instance& inst = instance();
  if (inst.app) {
    // The bus drops the name of a closed connection only once it sees it closed; the new start of
    // ourselves must find the name free.
    if (GDBusConnection* bus = g_application_get_dbus_connection(inst.app)) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
          g_variant_new("(s)", inst.app_id.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
          kReleaseNameTimeoutMs, nullptr, nullptr);
      if (reply) g_variant_unref(reply);
    }
  }
  inst.stop_listening();
}

}  // namespace zorvyn::desktop
