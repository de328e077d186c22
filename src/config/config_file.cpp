#include "config/config_file.h"

#include <cstdlib>

#include <fmt/format.h>

#include "platform/atomic_file.h"
#include "platform/data_dirs.h"
#include "platform/file_lock.h"
#include "platform/private_file.h"
#include "util/mutex.h"
#include "util/text.h"

namespace zorvyn::config {
namespace fs = std::filesystem;
namespace {

// Bounds the re-reads when another process keeps rewriting an old-version file during a migration.
constexpr int kMigrationAttempts = 3;

Mutex g_save_mutex;

fs::path with_extension(fs::path path, std::string_view extension) {
  path.replace_extension(std::string(extension));
  return path;
}

// Serialises writers across threads (the mutex) and across processes (the flock).
class SCOPED_CAPABILITY SaveLock final {
 public:
  explicit SaveLock(const fs::path& config) ACQUIRE(g_save_mutex) : hold_(g_save_mutex) {
    fs::path lock_path = config;
    lock_path += ".lock";
    auto lock = platform::FileLock::acquire(lock_path);
    if (lock)
      file_lock_.emplace(std::move(*lock));
    else
      error_ = lock.error();
  }
  ~SaveLock() RELEASE() = default;
  // Why the lock file could not be taken (a read-only or missing folder); the write then fails too.
  const std::optional<Error>& error() const { return error_; }

 private:
  MutexLock hold_;
  std::optional<platform::FileLock> file_lock_;
  std::optional<Error> error_;
};

Result<std::string> read_config_file(const fs::path& path) {
  auto text = platform::read_file(path);
  if (!text) return fail("failed to read config file: ", text.error());
  if (!util::is_valid_utf8(*text))
    return fail("failed to read config file: stream did not contain valid UTF-8");
  return text;
}

Result<ZorvynConfig> parse_config_file(std::string_view text) {
  auto config = read_config_text(text, ConfigTextCheck::load);
  if (!config) {
    if (config.error().kind == ConfigTextError::Kind::unsupported_version)
      return fail(config.error().message);
    return fail("failed to parse config file: " + config.error().message);
  }
  return std::move(*config);
}

// The write itself; the caller holds the save lock.
Result<void> write_config_locked(const fs::path& path, const ZorvynConfig& config, const SaveLock& lock) {
  auto yaml = ZorvynConfig::serialize_yaml(config);
  if (!yaml) return fail("failed to serialize config: ", yaml.error());
  if (lock.error()) return fail("failed to write config tmp file: ", *lock.error());
  const std::string tmp = with_extension(path, "yaml.tmp").filename().string();
  if (auto w = platform::write_file_atomic_steps(path, *yaml, {0600, tmp}); !w) {
    if (w.error().step == platform::AtomicWriteStep::Commit)
      return fail("failed to commit config file: " + w.error().message);
    return fail("failed to write config tmp file: " + w.error().message);
  }
  if (auto r = platform::remove_file_if_exists(with_extension(path, "json")); !r)
    return fail("failed to remove legacy config file: ", r.error());
  return {};
}

Result<void> ensure_config_dir(const fs::path& path) {
  if (auto dir = platform::ensure_private_dir(path.parent_path()); !dir)
    return fail("failed to create config dir: ", dir.error());
  return {};
}

}  // namespace

fs::path app_data_dir() { return platform::DataDirs::config_dir(); }

fs::path config_path() {
  const char* dev = std::getenv("IS_DEV");
  const std::string_view v = dev ? dev : "";
  const bool is_dev = v == "1" || v == "true" || v == "yes";
  return app_data_dir() / (is_dev ? "config.dev.yaml" : "config.yaml");
}

bool config_file_exists() {
  std::error_code ec;
  const auto st = fs::status(config_path(), ec);
  return !ec && fs::exists(st);
}

Result<ZorvynConfig> load_config() {
  const fs::path path = config_path();
  std::error_code ec;
  if (const auto st = fs::status(path, ec); ec || !fs::exists(st)) return ZorvynConfig::make_default();
  auto text = read_config_file(path);
  if (!text) return std::unexpected(text.error());
  auto config = parse_config_file(*text);
  if (!config || config->version == kConfigVersion) return config;

  // An older version: rewrite it as the current one, unless another writer replaced the file after
  // it was read (then that newer text is what gets checked and migrated).
  for (int attempt = 0; attempt < kMigrationAttempts; ++attempt) {
    if (auto dir = ensure_config_dir(path); !dir) return std::unexpected(dir.error());
    SaveLock lock(path);
    auto current = read_config_file(path);
    if (!current) return std::unexpected(current.error());
    if (*current != *text) {
      text = std::move(current);
      config = parse_config_file(*text);
      if (!config || config->version == kConfigVersion) return config;
      continue;
    }
    config->version = kConfigVersion;
    if (auto w = write_config_locked(path, *config, lock); !w) return std::unexpected(w.error());
    return config;
  }
  return config;  // read as it stands; the next load migrates it
}

Result<void> save_config(const ZorvynConfig& config) {
  if (config.version > kConfigVersion)
    return fail(fmt::format("cannot save unsupported config version {} (max supported: {})", config.version,
                            kConfigVersion));
  ZorvynConfig copy = config;
  copy.version = kConfigVersion;
  const fs::path path = config_path();
  if (auto dir = ensure_config_dir(path); !dir) return dir;
  SaveLock lock(path);
  return write_config_locked(path, copy, lock);
}

nlohmann::ordered_json ConfigLoadResult::to_json() const {
  nlohmann::ordered_json j;
  j["config"] = ZorvynConfig::serialize_json(config);
  j["isFirstRun"] = is_first_run;
  return j;
}

Result<ConfigLoadResult> config_load_with_first_run_flag() {
  const bool first_run = !config_file_exists();
  auto config = load_config();
  if (!config) return std::unexpected(config.error());
  return ConfigLoadResult{std::move(*config), first_run};
}

Result<std::string> config_read_raw() {
  if (config_file_exists()) return read_config_file(config_path());
  auto yaml = ZorvynConfig::serialize_yaml(ZorvynConfig::make_default());
  if (!yaml) return fail("failed to generate default config: ", yaml.error());
  return yaml;
}

Result<ZorvynConfig> config_save_raw(std::string_view raw) {
  auto config = read_config_text(raw, ConfigTextCheck::raw_save);
  if (!config) return fail("YAML parse error: " + config.error().message);
  const fs::path path = config_path();
  if (auto dir = ensure_config_dir(path); !dir) return std::unexpected(dir.error());
  SaveLock lock(path);
  if (lock.error()) return fail("failed to write config file: ", *lock.error());
  const std::string tmp = with_extension(path, "yaml.tmp").filename().string();
  if (auto w = platform::write_file_atomic(path, raw, {0600, tmp}); !w)
    return fail("failed to write config file: ", w.error());
  return std::move(*config);
}

}  // namespace zorvyn::config
