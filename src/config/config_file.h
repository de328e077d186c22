#pragma once
// The configuration file: "config.yaml" (or "config.dev.yaml" when IS_DEV is "1", "true" or "yes")
// in the data folder, holding one YAML document of a ZorvynConfig. Nothing is cached: every load
// reads the file, every save writes the whole record.
//
// Any thread, any process. Saves (the migration and raw saves included) are serialised by a process
// mutex and an flock on "<config>.lock", and replace the file through "<config>.yaml.tmp" and a
// rename, so a load never sees a half-written file and two saves never interleave.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/records.h"
#include "util/result.h"

namespace zorvyn::config {

// No configuration a person writes or the program saves comes near this; a bigger file (or
// /dev/zero behind a link) is refused before it can fill memory.
inline constexpr std::uint64_t kMaxConfigFileBytes = 16u << 20;

// How the refusals below begin, so the page can tell them from a damaged file.
inline constexpr std::string_view kUnsafeConfigFolderText = "unsafe config folder: ";
inline constexpr std::string_view kNotOverwrittenText =
    "configuration not saved: the file on disk did not load and is kept as it is: ";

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
// link's target), or the migration save's error.
Result<ZorvynConfig> load_config();

// Writes `config` with version 2 (the caller's record is not changed) and deletes a legacy
// config.json. A symbolic link at the path stays: the file it ends at is replaced (temporary
// beside that file). The file is always left 0600. A file on disk that does not load is never
// replaced (every save below refuses it the same way).
// Errors: "cannot save unsupported config version {} (max supported: 2)",
// "failed to create config dir: {}", "failed to serialize config: {}",
// "failed to write config tmp file: {}", "failed to commit config file: {}",
// "failed to remove legacy config file: {}", "unsafe config folder: {}",
// "configuration not saved: the file on disk did not load and is kept as it is: {load error}".
Result<void> save_config(const ZorvynConfig& config);

struct ConfigLoadResult {
  ZorvynConfig config;
  bool is_first_run = false;
  nlohmann::json to_json() const;  // {config, isFirstRun}
};
Result<ConfigLoadResult> config_load_with_first_run_flag();

// The file's text, or the default configuration's YAML when there is no file (nothing written).
// Errors: "failed to read config file: {}", "failed to generate default config: {}".
Result<std::string> config_read_raw();

// Checks `raw` exactly as a load would (a text the next load refuses is never stored), then writes
// it byte for byte, with the rules of save_config. Errors: "YAML parse error: {}",
// "failed to create config dir: {}", "failed to write config file: {}", and save_config's refusals.
Result<ZorvynConfig> config_save_raw(std::string_view raw);

// What a user chooses when the file does not load: whatever is at the configuration path (the
// file, a link, a FIFO) is renamed to "<path>.damaged-<UTC yyyymmddThhmmssZ>" beside it (a "-2",
// "-3"... suffix when that name is taken; nothing is ever replaced), so the next load starts
// afresh. Answers the new path. Errors: "there is no configuration file to move aside",
// "unsafe config folder: {}", "failed to move config file aside: {}".
Result<std::string> config_move_aside();

}  // namespace zorvyn::config
