#include "config/config_file.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include "platform/atomic_file.h"
#include "platform/data_dirs.h"
#include "platform/file_lock.h"
#include "platform/local_fs.h"
#include "platform/private_file.h"
#include "util/mutex.h"
#include "util/text.h"

namespace zorvyn::config {
namespace fs = std::filesystem;
namespace {

// Bounds the re-reads when another process keeps rewriting an old-version file during a migration.
constexpr int kMigrationAttempts = 3;
// Links followed from the configuration path before giving up (the kernel's own bound).
constexpr int kMaxLinkHops = 40;
// Dated names tried when moving a damaged file aside within the same second.
constexpr int kMoveAsideAttempts = 100;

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
  MutexLock<> hold_;
  std::optional<platform::FileLock> file_lock_;
  std::optional<Error> error_;
};

Result<std::string> read_config_file(const fs::path& path) {
  // A folder keeps the system's own words; FIFOs, devices and huge files are refused before they
  // can block the caller or fill its memory.
  const auto too_large = [] {
    return fail(fmt::format("failed to read config file: larger than {} MiB", kMaxConfigFileBytes >> 20));
  };
  if (auto info = platform::stat_path(path)) {
    if (info->type == platform::FileType::Directory)
      return fail("failed to read config file: " + util::os_error_text(EISDIR));
    if (info->type == platform::FileType::Regular && info->size > kMaxConfigFileBytes) return too_large();
  }
  auto text = platform::read_regular_file(path, kMaxConfigFileBytes + 1);
  if (!text) return fail("failed to read config file: ", text.error());
  if (text->size() > kMaxConfigFileBytes) return too_large();  // grew after the check
  if (!util::is_valid_utf8(*text))
    return fail("failed to read config file: stream did not contain valid UTF-8");
  return text;
}

// The folders a configuration is read from or written to must be the user's alone: anyone else who
// can write there can plant a configuration (a connection to their host, a trusted host key of
// theirs) or swap the file between our check and our read.
Result<void> check_config_folders(const fs::path& path, const fs::path& target) {
  for (const fs::path& dir : {path.parent_path(), target.parent_path()}) {
    auto info = platform::stat_path(dir);
    if (!info) continue;  // not there yet: the first save creates it private
    if ((info->mode & 022) != 0)
      return fail(
          fmt::format("{}{} is writable by other users; the configuration is not read or written there "
                      "(fix with: chmod go-w {})",
                      kUnsafeConfigFolderText, dir.string(), dir.string()));
  }
  return {};
}

// The file a save replaces: the configuration path, or the file its chain of symbolic links ends
// at, so a link (dotfile managers keep one) stays a link and its target gets the new text.
Result<fs::path> resolve_config_target(const fs::path& path) {
  fs::path p = path;
  for (int hops = 0; hops < kMaxLinkHops; ++hops) {
    auto info = platform::lstat_path(p);
    if (!info || info->type != platform::FileType::Symlink) return p;
    std::error_code ec;
    const fs::path next = fs::read_symlink(p, ec);
    if (ec) return fail("failed to read config file link: " + util::os_error_text(ec.value()));
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return fail("failed to read config file link: " + util::os_error_text(ELOOP));
}

Result<ZorvynConfig> parse_config_file(std::string_view text) {
  auto config = read_config_text(text, ConfigTextCheck::load);
  if (!config) {
    if (config.error().is(ErrorKind::UnsupportedVersion)) return std::unexpected(std::move(config).error());
    return fail("failed to parse config file: " + config.error().message);
  }
  return std::move(*config);
}

using Stamp = ConfigCopy::Stamp;

Stamp stamp_of(const fs::path& path, std::optional<std::string_view> text) {
  Stamp stamp{path, std::nullopt};
  if (text) {
    std::array<unsigned char, 32> digest{};
    unsigned int size = 0;
    if (EVP_Digest(text->data(), text->size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 ||
        size != digest.size())
      digest.fill(0);  // matches no file text a copy could have read, so the save is refused
    stamp.digest = digest;
  }
  return stamp;
}

// What a save is about to replace, checked while the caller holds the save lock. A file that does
// not load is never replaced (the user's connections, known hosts and vault would be gone with no
// copy left), nor one that changed since `copy` read or wrote it.
Result<void> check_before_write(const fs::path& path, const ConfigCopy* copy) {
  std::optional<std::string> current;
  if (platform::stat_path(path)) {  // else nothing there (or a dangling link): a first save
    auto text = read_config_file(path);
    auto config = text ? parse_config_file(*text) : Result<ZorvynConfig>(std::unexpected(text.error()));
    if (!config) return fail(fmt::format("{}{}", kNotOverwrittenText, config.error().message));
    current = std::move(*text);
  }
  if (copy) {
    auto seen = copy->seen();
    if (seen && seen->path == path &&
        *seen != stamp_of(path, current ? std::optional<std::string_view>(*current) : std::nullopt))
      return fail(std::string(kChangedOnDiskText) + path.string());
  }
  return {};
}

// The write itself; the caller holds the save lock. Checked against `copy`, which then remembers
// what was written. Answers the stamp of what it wrote.
Result<Stamp> write_config_locked(const fs::path& path, const ZorvynConfig& config, const SaveLock& lock,
                                  ConfigCopy* copy) {
  auto yaml = ZorvynConfig::serialize_yaml(config);
  if (!yaml) return fail("failed to serialize config: ", yaml.error());
  if (lock.error()) return fail("failed to write config tmp file: ", *lock.error());
  auto target = resolve_config_target(path);
  if (!target) return fail("failed to write config tmp file: ", target.error());
  if (auto safe = check_config_folders(path, *target); !safe) return std::unexpected(safe.error());
  if (auto guard = check_before_write(path, copy); !guard) return std::unexpected(guard.error());
  const std::string tmp = with_extension(*target, "yaml.tmp").filename().string();
  // Always 0600, also over a file that was left readable by others: it holds the vault.
  const platform::AtomicWriteOptions options{
      .new_file_mode = 0600, .temp_name = tmp, .keep_existing_mode = false};
  if (auto w = platform::write_file_atomic(*target, *yaml, options); !w) {
    if (w.error().is(ErrorKind::Commit)) return fail("failed to commit config file: ", w.error());
    return fail("failed to write config tmp file: ", w.error());
  }
  // The new file is in place even when the legacy one cannot go: the copy has what is on disk.
  Stamp written = stamp_of(path, *yaml);
  if (copy) copy->remember(written);
  if (auto r = platform::remove_file_if_exists(with_extension(path, "json")); !r)
    return fail("failed to remove legacy config file: ", r.error());
  return written;
}

Result<void> ensure_config_dir(const fs::path& path) {
  if (auto dir = platform::ensure_private_dir(path.parent_path()); !dir)
    return fail("failed to create config dir: ", dir.error());
  return {};
}

}  // namespace

std::optional<ConfigCopy::Stamp> ConfigCopy::seen() const {
  MutexLock lock(mutex_);
  return seen_;
}

void ConfigCopy::remember(std::optional<Stamp> stamp) {
  MutexLock lock(mutex_);
  seen_ = std::move(stamp);
}

ConfigCopy& page_config_copy() {
  static ConfigCopy copy;
  return copy;
}

ConfigCopy& page_raw_copy() {
  static ConfigCopy copy;
  return copy;
}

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

Result<ZorvynConfig> load_config(ConfigCopy* copy) {
  const fs::path path = config_path();
  auto target = resolve_config_target(path);
  if (!target) return fail("failed to read config file: ", target.error());
  if (auto safe = check_config_folders(path, *target); !safe) return std::unexpected(safe.error());
  // A load that fails leaves the copy as it was: what it holds did not come from this file.
  if (!platform::stat_path(path)) {
    if (copy) copy->remember(stamp_of(path, std::nullopt));
    return ZorvynConfig::make_default();
  }
  auto text = read_config_file(path);
  if (!text) return std::unexpected(text.error());
  auto config = parse_config_file(*text);
  if (!config) return config;
  if (config->version == kConfigVersion) {
    if (copy) copy->remember(stamp_of(path, *text));
    return config;
  }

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
      if (!config) return config;
      if (config->version == kConfigVersion) {
        if (copy) copy->remember(stamp_of(path, *text));
        return config;
      }
      continue;
    }
    config->version = kConfigVersion;
    // This load read the file under the lock just now: what the copy had before does not matter.
    if (copy) copy->remember(std::nullopt);
    if (auto w = write_config_locked(path, *config, lock, copy); !w) return std::unexpected(w.error());
    return config;
  }
  if (copy) copy->remember(stamp_of(path, *text));
  return config;  // read as it stands; the next load migrates it
}

Result<void> save_config(const ZorvynConfig& config, ConfigCopy* copy) {
  if (config.version > kConfigVersion)
    return fail(fmt::format("cannot save unsupported config version {} (max supported: {})", config.version,
                            kConfigVersion));
  ZorvynConfig copy_of_record = config;
  copy_of_record.version = kConfigVersion;
  const fs::path path = config_path();
  if (auto dir = ensure_config_dir(path); !dir) return dir;
  SaveLock lock(path);
  auto written = write_config_locked(path, copy_of_record, lock, copy);
  if (!written) return std::unexpected(written.error());
  return {};
}

Result<ZorvynConfig> update_config(const std::function<void(ZorvynConfig&)>& change, ConfigCopy* follow) {
  const fs::path path = config_path();
  if (auto dir = ensure_config_dir(path); !dir) return std::unexpected(dir.error());
  SaveLock lock(path);
  auto target = resolve_config_target(path);
  if (!target) return fail("failed to read config file: ", target.error());
  if (auto safe = check_config_folders(path, *target); !safe) return std::unexpected(safe.error());
  std::optional<std::string> text;
  ZorvynConfig config = ZorvynConfig::make_default();
  if (platform::stat_path(path)) {
    auto read = read_config_file(path);
    if (!read) return std::unexpected(read.error());
    auto parsed = parse_config_file(*read);
    if (!parsed) return std::unexpected(parsed.error());
    config = std::move(*parsed);
    text = std::move(*read);
  }
  const bool follow_current =
      follow &&
      follow->seen() == stamp_of(path, text ? std::optional<std::string_view>(*text) : std::nullopt);
  change(config);
  config.version = kConfigVersion;
  auto written = write_config_locked(path, config, lock, nullptr);
  if (!written) return std::unexpected(written.error());
  if (follow_current) follow->remember(*written);
  return config;
}

nlohmann::json ConfigLoadResult::to_json() const {
  nlohmann::json j;
  j["config"] = nlohmann::json(ZorvynConfig::serialize_json(config));
  j["isFirstRun"] = is_first_run;
  return j;
}

Result<ConfigLoadResult> config_load_with_first_run_flag(ConfigCopy* copy) {
  const bool first_run = !config_file_exists();
  auto config = load_config(copy);
  if (!config) return std::unexpected(config.error());
  return ConfigLoadResult{std::move(*config), first_run};
}

Result<std::string> config_read_raw(ConfigCopy* copy) {
  const fs::path path = config_path();
  if (config_file_exists()) {
    auto text = read_config_file(path);
    if (text && copy) copy->remember(stamp_of(path, *text));
    return text;
  }
  auto yaml = ZorvynConfig::serialize_yaml(ZorvynConfig::make_default());
  if (!yaml) return fail("failed to generate default config: ", yaml.error());
  if (copy) copy->remember(stamp_of(path, std::nullopt));
  return yaml;
}

Result<ZorvynConfig> config_save_raw(std::string_view raw, ConfigCopy* copy) {
  auto config = read_config_text(raw, ConfigTextCheck::raw_save);
  if (!config) return fail("YAML parse error: " + config.error().message);
  const fs::path path = config_path();
  if (auto dir = ensure_config_dir(path); !dir) return std::unexpected(dir.error());
  SaveLock lock(path);
  if (lock.error()) return fail("failed to write config file: ", *lock.error());
  auto target = resolve_config_target(path);
  if (!target) return fail("failed to write config file: ", target.error());
  if (auto safe = check_config_folders(path, *target); !safe) return std::unexpected(safe.error());
  if (auto guard = check_before_write(path, copy); !guard) return std::unexpected(guard.error());
  const std::string tmp = with_extension(*target, "yaml.tmp").filename().string();
  const platform::AtomicWriteOptions options{
      .new_file_mode = 0600, .temp_name = tmp, .keep_existing_mode = false};
  if (auto w = platform::write_file_atomic(*target, raw, options); !w)
    return fail("failed to write config file: ", w.error());
  if (copy) copy->remember(stamp_of(path, raw));
  return std::move(*config);
}

Result<std::string> config_move_aside() {
  const fs::path path = config_path();
  if (auto dir = ensure_config_dir(path); !dir) return std::unexpected(dir.error());
  SaveLock lock(path);
  // The entry itself moves, never a link's target: a link may point anywhere (a device, a file
  // of the system), and the moved link still reads as the damaged file did.
  if (!platform::lstat_path(path)) return fail("there is no configuration file to move aside");
  if (auto safe = check_config_folders(path, path); !safe) return std::unexpected(safe.error());
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  const std::string base = fmt::format("{}.damaged-{:%Y%m%dT%H%M%SZ}", path.string(), fmt::gmtime(now));
  for (int attempt = 0; attempt < kMoveAsideAttempts; ++attempt) {
    const fs::path aside = attempt == 0 ? fs::path(base) : fs::path(fmt::format("{}-{}", base, attempt + 1));
    if (platform::lstat_path(aside)) continue;
    if (auto moved = platform::rename_no_replace(path, aside); !moved) {
      if (platform::lstat_path(aside)) continue;  // taken between the check and the rename
      return fail("failed to move config file aside: ", moved.error());
    }
    return aside.string();
  }
  return fail("failed to move config file aside: too many damaged copies from this second");
}

}  // namespace zorvyn::config
