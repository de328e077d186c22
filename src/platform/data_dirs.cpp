#include "platform/data_dirs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "util/text.h"

namespace zorvyn::platform {
namespace fs = std::filesystem;

namespace {

// XDG rule: a value that is unset, empty or not absolute is ignored.
bool xdg_value(const char* name, fs::path& out) {
  const char* v = std::getenv(name);
  if (!v || !*v || v[0] != '/') return false;
  out = v;
  return true;
}

fs::path under_xdg(const char* var, const char* fallback_below_home) {
  fs::path base;
  if (!xdg_value(var, base)) base = DataDirs::home_dir() / fallback_below_home;
  return base / "zorvyn";
}

// XDG_DOWNLOAD_DIR of user-dirs.dirs: `XDG_DOWNLOAD_DIR="$HOME/Downloads"` or an absolute path in
// double quotes (the only forms the format allows); empty when absent or malformed.
fs::path user_dirs_download(const fs::path& file, const fs::path& home) {
  std::ifstream in(file);
  std::string line;
  constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
  fs::path found;
  while (std::getline(in, line)) {
    std::string_view v(line);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    if (!v.starts_with(key)) continue;
    v.remove_prefix(key.size());
    if (v.size() < 2 || v.front() != '"') continue;
    const auto close = v.find('"', 1);
    if (close == std::string_view::npos) continue;
    std::string_view value = v.substr(1, close - 1);
    if (value == "$HOME") {
      found = home;
    } else if (value.starts_with("$HOME/")) {
      found = home / std::string(value.substr(6));
    } else if (value.starts_with("/")) {
      found = std::string(value);
    }
  }
  return found;
}

}  // namespace

fs::path DataDirs::download_dir() {
  fs::path dir;
  if (xdg_value("XDG_DOWNLOAD_DIR", dir)) return dir;
  fs::path config;
  if (!xdg_value("XDG_CONFIG_HOME", config)) config = home_dir() / ".config";
  dir = user_dirs_download(config / "user-dirs.dirs", home_dir());
  return dir.empty() ? home_dir() / "Downloads" : dir;
}

fs::path expand_tilde(std::string_view text, TildeSeparators separators) {
  if (text == "~") return DataDirs::home_dir();
  const bool prefixed =
      text.size() >= 2 && text[0] == '~' &&
      (text[1] == '/' || (text[1] == '\\' && separators == TildeSeparators::slash_or_backslash));
  if (!prefixed) return fs::path(std::string(text));
  return DataDirs::home_dir() / fs::path(std::string(text.substr(2)));
}

fs::path DataDirs::home_dir() {
  fs::path home;
  if (xdg_value("HOME", home)) return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* res = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir) return res->pw_dir;
  return "/";
}

fs::path DataDirs::config_dir() { return under_xdg("XDG_CONFIG_HOME", ".config"); }
fs::path DataDirs::data_dir() { return under_xdg("XDG_DATA_HOME", ".local/share"); }
fs::path DataDirs::state_dir() { return under_xdg("XDG_STATE_HOME", ".local/state"); }

fs::path DataDirs::runtime_dir() {
  fs::path base;
  if (xdg_value("XDG_RUNTIME_DIR", base)) return base / "zorvyn";
  // Programs that start us with a trimmed environment (AI tools starting "--mcp" pass little more
  // than HOME and PATH) must still find the folder the desktop session uses: the login manager's
  // per-user folder, when it is there and private to us.
  const fs::path login_runtime = fs::path("/run/user") / std::to_string(::geteuid());
  struct stat st {};
  if (::stat(login_runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & 077) == 0)
    return login_runtime / "zorvyn";
  return state_dir() / "run";
}

Result<void> ensure_private_dir(const fs::path& dir) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(util::os_error_text(ENOTDIR));
  }
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    auto parent = ensure_private_dir(dir.parent_path());
    if (!parent) return parent;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(util::os_error_text(errno));
  return {};
}

}  // namespace zorvyn::platform
