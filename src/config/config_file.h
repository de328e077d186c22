#pragma once
// The configuration file: "config.yaml" (or "config.dev.yaml" when IS_DEV is "1", "true" or "yes")
// in the data folder, holding one YAML document of a ZorvynConfig. Nothing is cached: every load
// reads the file, every save writes the whole record.
//
// Any thread, any process. Saves (the migration and raw saves included) are serialised by a process
// mutex and an flock on "<config>.lock", and replace the file through "<config>.yaml.tmp" and a
// rename, so a load never sees a half-written file and two saves never interleave.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/records.h"
#include "util/mutex.h"
#include "util/result.h"

namespace zorvyn::config {

// No configuration a person writes or the program saves comes near this; a bigger file (or
// /dev/zero behind a link) is refused before it can fill memory.
inline constexpr std::uint64_t kMaxConfigFileBytes = 16u << 20;

// How the refusals below begin, so the page can tell them from a damaged file.
inline constexpr std::string_view kUnsafeConfigFolderText = "unsafe config folder: ";
inline constexpr std::string_view kNotOverwrittenText =
    "configuration not saved: the file on disk did not load and is kept as it is: ";
// Followed by the path.
inline constexpr std::string_view kChangedOnDiskText =
    "configuration not saved: the file changed on disk since it was loaded: ";

// A copy of the file that someone keeps in memory and saves back whole (the page's settings, the
// page's raw editor). It remembers the file as this copy last read or wrote it (a SHA-256 of the
// bytes, or that there was no file), and a save through it is refused while the file on disk is
// different: another window, an editor or a sync tool changed it, and the copy would drop that
// change. A copy that never read this path checks nothing. Any thread.
class ConfigCopy final {
 public:
  ConfigCopy() = default;
  ConfigCopy(const ConfigCopy&) = delete;
  ConfigCopy& operator=(const ConfigCopy&) = delete;

  struct Stamp {
    std::filesystem::path path;
    std::optional<std::array<unsigned char, 32>> digest;  // none: no file
    bool operator==(const Stamp&) const = default;
  };
  std::optional<Stamp> seen() const;
  void remember(std::optional<Stamp> stamp);

 private:
  mutable Mutex mutex_;
  std::optional<Stamp> seen_ GUARDED_BY(mutex_);
};

// The page's two copies: the configuration its views edit, and the raw editor's text.
ConfigCopy& page_config_copy();
ConfigCopy& page_raw_copy();

// The data folder ($XDG_CONFIG_HOME/zorvyn). Creates nothing.
std::filesystem::path app_data_dir();
// Creates nothing; reads IS_DEV on every call.
std::filesystem::path config_path();
// True when something is at config_path() (its metadata can be read).
bool config_file_exists();

// The default configuration when there is no file. A version 0 or 1 file is rewritten as 2.
// Links are followed; anything but a regular file, or one over kMaxConfigFileBytes, is refused.
// Errors: "failed to read config file: {}" ("not a regular file", "larger than 16 MiB", ...),
// "failed to parse config file: {}", "unsupported config version {} (this app supports up to 2)",
// "unsafe config folder: {dir} is writable by other users; ..." (the folder of the path or of the
// link's target), or the migration save's error. With `copy`, it remembers what was loaded.
Result<ZorvynConfig> load_config(ConfigCopy* copy = nullptr);

// Writes `config` with version 2 (the caller's record is not changed) and deletes a legacy
// config.json. A symbolic link at the path stays: the file it ends at is replaced (temporary
// beside that file). The file is always left 0600. A file on disk that does not load is never
// replaced (every save below refuses it the same way).
// Errors: "cannot save unsupported config version {} (max supported: 2)",
// "failed to create config dir: {}", "failed to serialize config: {}",
// "failed to write config tmp file: {}", "failed to commit config file: {}",
// "failed to remove legacy config file: {}", "unsafe config folder: {}",
// "configuration not saved: the file on disk did not load and is kept as it is: {load error}",
// and with `copy` "configuration not saved: the file changed on disk since it was loaded: {path}"
// (nothing written); a save through `copy` makes it remember what was written.
Result<void> save_config(const ZorvynConfig& config, ConfigCopy* copy = nullptr);

// Loads, applies `change` and saves while holding the save lock, so no other save falls between
// the load and the save. `follow` (the copy that asked for the change and applies it to itself)
// remembers the new file only when it had the file as it was before. Answers the saved record.
// Errors: load_config's and save_config's.
Result<ZorvynConfig> update_config(const std::function<void(ZorvynConfig&)>& change,
                                   ConfigCopy* follow = nullptr);

struct ConfigLoadResult {
  ZorvynConfig config;
  bool is_first_run = false;
  nlohmann::json to_json() const;  // {config, isFirstRun}
};
Result<ConfigLoadResult> config_load_with_first_run_flag(ConfigCopy* copy = nullptr);

// The file's text, or the default configuration's YAML when there is no file (nothing written).
// Errors: "failed to read config file: {}", "failed to generate default config: {}".
Result<std::string> config_read_raw(ConfigCopy* copy = nullptr);

// Checks `raw` exactly as a load would (a text the next load refuses is never stored), then writes
// it byte for byte, with the rules of save_config. Errors: "YAML parse error: {}",
// "failed to create config dir: {}", "failed to write config file: {}", and save_config's refusals.
Result<ZorvynConfig> config_save_raw(std::string_view raw, ConfigCopy* copy = nullptr);

// What a user chooses when the file does not load: whatever is at the configuration path (the
// file, a link, a FIFO) is renamed to "<path>.damaged-<UTC yyyymmddThhmmssZ>" beside it (a "-2",
// "-3"... suffix when that name is taken; nothing is ever replaced), so the next load starts
// afresh. Answers the new path. Errors: "there is no configuration file to move aside",
// "unsafe config folder: {}", "failed to move config file aside: {}".
Result<std::string> config_move_aside();

}  // namespace zorvyn::config
