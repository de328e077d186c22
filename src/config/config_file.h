#pragma once
// The configuration file: "config.yaml" (or "config.dev.yaml" when IS_DEV is "1", "true" or "yes")
// in the data folder, holding one YAML document of a ZorvynConfig. Nothing is cached: every load
// reads the file, every save writes the whole record.
//
// Any thread, any process. Saves (the migration and raw saves included) are serialised by a process
// mutex and an flock on "<config>.lock", and replace the file through "<config>.yaml.tmp" and a
// rename, so a load never sees a half-written file and two saves never interleave.
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/records.h"
#include "util/result.h"

namespace zorvyn::config {

// The data folder ($XDG_CONFIG_HOME/zorvyn). Creates nothing.
std::filesystem::path app_data_dir();
// Creates nothing; reads IS_DEV on every call.
std::filesystem::path config_path();
// True when something is at config_path() (its metadata can be read).
bool config_file_exists();

// The default configuration when there is no file. A version 0 or 1 file is rewritten as 2.
// Errors: "failed to read config file: {}", "failed to parse config file: {}",
// "unsupported config version {} (this app supports up to 2)", or the migration save's error.
Result<ZorvynConfig> load_config();

// Writes `config` with version 2 (the caller's record is not changed) and deletes a legacy
// config.json. Errors: "cannot save unsupported config version {} (max supported: 2)",
// "failed to create config dir: {}", "failed to serialize config: {}",
// "failed to write config tmp file: {}", "failed to commit config file: {}",
// "failed to remove legacy config file: {}".
Result<void> save_config(const ZorvynConfig& config);

struct ConfigLoadResult {
  ZorvynConfig config;
  bool is_first_run = false;
  nlohmann::ordered_json to_json() const;  // {config, isFirstRun}
};
Result<ConfigLoadResult> config_load_with_first_run_flag();

// The file's text, or the default configuration's YAML when there is no file (nothing written).
// Errors: "failed to read config file: {}", "failed to generate default config: {}".
Result<std::string> config_read_raw();

// Checks `raw` exactly as a load would (a text the next load refuses is never stored), then writes
// it byte for byte. Errors: "YAML parse error: {}", "failed to create config dir: {}",
// "failed to write config file: {}".
Result<ZorvynConfig> config_save_raw(std::string_view raw);

}  // namespace zorvyn::config
