// Custom themes in the data folder and the small desktop commands.
#include <filesystem>

#include "app/command_table.h"
#include "app/commands/desktop_services.h"
#include "app/startup.h"
#include "platform/atomic_file.h"
#include "platform/data_dirs.h"
#include "util/json_read.h"
#include "util/mutex.h"
#include "util/text.h"

namespace zorvyn::app {
namespace {
namespace fs = std::filesystem;

// Serves the desktop page commands: custom themes, clipboard, opening addresses and the updater
// question. The theme handlers work straight on "<id>.json" files in the themes folder, while the
// window-bound ones go through the callbacks in `services`. That set is shared state:
// set_desktop_services replaces it under services_mu, and its users take a copy through
// current_services, test the callback they need and call it with the lock released. Until
// callbacks are installed, the commands answer with an error or false.
Mutex services_mu;
DesktopServices services GUARDED_BY(services_mu);

// Returns a copy so that a callback runs without services_mu held, and stays alive even if
// set_desktop_services swaps the set in the meantime.
DesktopServices current_services() {
  MutexLock lock(services_mu);
  return services;
}

fs::path themes_dir() { return platform::DataDirs::config_dir() / "themes"; }

// Non-empty, and no "/", "\" or ".." anywhere: the id becomes a file name in the themes folder.
Result<void> check_theme_id(std::string_view id) {
  if (id.empty() || id.find('/') != id.npos || id.find('\\') != id.npos || id.find("..") != id.npos)
    return fail("theme id contains invalid characters");
  return {};
}

// A missing folder is an empty list, not an error. A file that cannot be read, is not UTF-8 or
// does not parse is skipped, so one broken theme does not hide the others. The order is that of
// the directory walk, which is unspecified.
Result<Json> theme_list_custom(const Args&) {
  Json out = Json::array();
  std::error_code ec;
  const fs::path dir = themes_dir();
  if (!fs::exists(dir, ec)) return out;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail("failed to read themes directory: " + util::os_error_text(ec.value()));
  // increment(ec) is used because ++ would throw on a read error. A failure part way ends the walk
  // and still answers the themes gathered so far.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (p.extension() != ".json") continue;
    auto text = platform::read_file(p);
    if (!text || !util::is_valid_utf8(*text)) continue;
    // No callback and exceptions off: bad JSON comes back as a discarded value, tested next.
    Json value = Json::parse(*text, nullptr, false);
    if (value.is_discarded()) continue;
    out.push_back(std::move(value));
  }
  return out;
}

// The theme's own "id" picks the file, so "night" is stored as night.json and a second save with
// that id replaces the first.
Result<Json> theme_save_custom(const Args& args) {
  auto theme = args.get<Json>("theme");
  if (!theme) return std::unexpected(theme.error());
  if (!theme->is_object())
    return fail(
        args_detail::invalid_args_text("theme", args.command(), util::invalid_type_text(*theme, "a map")));
  auto id = theme->find("id");
  if (id == theme->end() || !id->is_string()) return fail("theme JSON must have a string 'id' field");
  const std::string name = id->get<std::string>();
  if (auto ok = check_theme_id(name); !ok) return std::unexpected(ok.error());
  const fs::path dir = themes_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  // Tests the error code and not the return value, which is also false when the folder already
  // exists.
  if (ec) return fail("failed to create themes directory: " + util::os_error_text(ec.value()));
  std::string text;
  // dump throws when a string in the theme is not valid UTF-8; the catch turns that into an
  // ordinary error answer.
  try {
    text = theme->dump(2);
  } catch (const std::exception& e) {
    return fail(std::string("failed to serialize theme: ") + e.what());
  }
  if (auto w = platform::write_file_atomic(dir / (name + ".json"), text); !w)
    return fail("failed to write theme file: ", w.error());
  return nullptr;
}

Result<Json> theme_delete_custom(const Args& args) {
  auto id = args.get<std::string>("id");
  if (!id) return std::unexpected(id.error());
  // The id must pass the same check as on saving before it is joined into a path that gets
  // removed.
  if (auto ok = check_theme_id(*id); !ok) return std::unexpected(ok.error());
  const fs::path file = themes_dir() / (*id + ".json");
  std::error_code ec;
  if (!fs::exists(file, ec)) return fail("theme '" + *id + "' not found");
  if (!fs::remove(file, ec)) return fail("failed to delete theme file: " + util::os_error_text(ec.value()));
  return nullptr;
}

Result<Json> clipboard_write(const Args& args) {
  auto text = args.get<std::string>("text");
  if (!text) return std::unexpected(text.error());
  const auto s = current_services();
  // Calling an empty std::function would throw, so the missing window is answered here.
  if (!s.write_clipboard) return fail("the clipboard is not available without the desktop window");
  if (auto r = s.write_clipboard(std::move(*text)); !r) return std::unexpected(r.error());
  return nullptr;
}

Result<Json> open_url(const Args& args) {
  auto url = args.get<std::string>("url");
  if (!url) return std::unexpected(url.error());
  // Only web, mail and phone addresses: a page must not make the system run a local file or a
  // handler of another scheme.
  const std::string_view u = *url;
  if (!(u.starts_with("http://") || u.starts_with("https://") || u.starts_with("mailto:") ||
        u.starts_with("tel:")))
    return fail("failed to open URL: only http, https, mailto and tel addresses are opened");
  const auto s = current_services();
  if (!s.open_url) return fail("failed to open URL: the desktop window is not running");
  if (auto r = s.open_url(*url); !r) return std::unexpected(r.error());
  return nullptr;
}

Result<Json> set_menu_enabled(const Args& args) {
  // The program has no application menu; the flag is read so a wrong call still fails.
  if (auto enabled = args.get<bool>("enabled"); !enabled) return std::unexpected(enabled.error());
  return nullptr;
}

Result<Json> updater_supported(const Args&) {
  const auto s = current_services();
  // Without a window this is a plain false, not an error as with the clipboard and open_url.
  return s.updater_supported ? s.updater_supported() : false;
}

}  // namespace

// Replaces the whole set, with no merging: a callback left empty in `s` becomes unavailable even
// if an earlier call had set it.
void set_desktop_services(DesktopServices s) {
  MutexLock lock(services_mu);
  services = std::move(s);
}

void follow_saved_theme(const config::AppearanceSettings& a) {
  const auto s = current_services();
  if (s.follow_theme) s.follow_theme(theme_look(a).dark);
}

void register_desktop_commands(CommandTable& table) {
  table.add({"clipboard_write", CommandKind::Sync, clipboard_write});
  table.add({"updater_supported", CommandKind::Sync, updater_supported});
  table.add({"set_menu_enabled", CommandKind::Sync, set_menu_enabled});
  table.add({"open_url", CommandKind::Sync, open_url});
  table.add({"theme_list_custom", CommandKind::Sync, theme_list_custom});
  table.add({"theme_save_custom", CommandKind::Sync, theme_save_custom});
  table.add({"theme_delete_custom", CommandKind::Sync, theme_delete_custom});
}

}  // namespace zorvyn::app
