#pragma once
// Where the program keeps its files. One place decides every folder so that components never
// read XDG variables themselves. Thread-safe; each call re-reads the environment (tests change it).
#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace zorvyn::platform {

struct DataDirs final {
  // $XDG_CONFIG_HOME/zorvyn (default ~/.config/zorvyn): config.yaml, themes/.
  static std::filesystem::path config_dir();
  // $XDG_DATA_HOME/zorvyn (default ~/.local/share/zorvyn): notes/, the webview profile.
  static std::filesystem::path data_dir();
  // $XDG_STATE_HOME/zorvyn (default ~/.local/state/zorvyn): logs and the audit log.
  static std::filesystem::path state_dir();
  // $XDG_RUNTIME_DIR/zorvyn, else /run/user/<uid>/zorvyn when that folder is ours and private, else
  // <state_dir>/run: the session file, the MCP socket.
  static std::filesystem::path runtime_dir();
  // $HOME, else the password database's home folder.
  static std::filesystem::path home_dir();
  // Where downloads go: $XDG_DOWNLOAD_DIR, else XDG_DOWNLOAD_DIR of the user's user-dirs.dirs
  // ($XDG_CONFIG_HOME/user-dirs.dirs, the file xdg-user-dir reads), else ~/Downloads. Not created.
  static std::filesystem::path download_dir();
};

// Which separators may follow a leading "~". "\" is an ordinary file-name character here; only
// SSH key paths, which may come from a configuration written on Windows, also take "~\".
enum class TildeSeparators { slash, slash_or_backslash };

// "~" alone is the home folder; "~/rest" (or "~\rest", as `separators` allows) is rest below it;
// any other text ("~user/..." included) comes back unchanged. Never fails and touches no file.
std::filesystem::path expand_tilde(std::string_view text,
                                   TildeSeparators separators = TildeSeparators::slash);

// Creates `dir` and any missing parents; the folders created are mode 0700.
// Fails with "{strerror} (os error N)".
Result<void> ensure_private_dir(const std::filesystem::path& dir);

}  // namespace zorvyn::platform
