/*
 * Keeps the account's device token in one file and picks the console address it may be sent to.
 * Each call goes back to the disk or the environment, so outside changes are seen. Token functions
 * return their failures, while a refused address override is logged and the built-in address used.
 */
#include "config/account.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/atomic_file.h"
#include "platform/data_dirs.h"
#include "platform/private_file.h"
#include "util/log.h"
#include "util/test_settings.h"
#include "util/text.h"
#include "util/unicode.h"

#ifndef ZORVYN_CONSOLE_URL
#error "ZORVYN_CONSOLE_URL comes from the build settings (cmake/BuildSettings.cmake)"
#endif

namespace zorvyn::config {
namespace fs = std::filesystem;
fs::path device_token_path() { return platform::DataDirs::home_dir() / ".zorvyn" / "device-token"; }

Result<std::optional<std::string>> account_read_token() {
  const auto path = device_token_path();
  auto text = platform::read_file(path);
  if (!text) {
    // No file means no token yet; other read failures are reported.
    if (text.error().is_os(ENOENT)) return std::optional<std::string>{};
    return fail("failed to read device token: ", text.error());
  }
  if (!util::is_valid_utf8(*text))
    return fail("failed to read device token: stream did not contain valid UTF-8");
  const auto trimmed = util::trim_unicode(*text);
  if (trimmed.empty()) return std::optional<std::string>{};
  return std::optional<std::string>{std::string(trimmed)};
}

Result<void> account_write_token(std::string_view token) {
  const auto path = device_token_path();
  if (auto dir = platform::ensure_private_dir(path.parent_path()); !dir)
    return fail("failed to create .zorvyn dir: ", dir.error());
  if (auto w = platform::write_private_file(path, token); !w)
    return fail("failed to write device token: ", w.error());
  return {};
}

Result<void> account_delete_token() {
  if (auto r = platform::remove_file_if_exists(device_token_path()); !r)
    return fail("failed to delete device token: ", r.error());
  return {};
}

bool console_address_allowed(std::string_view url) {
  // Gives the text up to the first '/', '?' or '#', so "host:8443/x" after the scheme yields
  // "host:8443"; another scheme yields an empty view, which `clean` refuses.
  const auto host_follows = [&](std::string_view scheme) {
    if (!url.starts_with(scheme)) return std::string_view();
    const std::string_view rest = url.substr(scheme.size());
    return rest.substr(0, rest.find_first_of("/?#"));
  };
  // With an '@', the real host is what follows it: "localhost:1@other" leads to "other". Some URL
  // parsers read a backslash as '/', ending the host elsewhere than here.
  const auto clean = [](std::string_view s) {
    for (const char c : s)
      if (static_cast<unsigned char>(c) <= ' ' || c == '\\' || c == '@') return false;
    return !s.empty();
  };
  if (const auto authority = host_follows("https://"); clean(authority)) return true;
  if (!util::test_settings_enabled()) return false;
  const std::string_view authority = host_follows("http://");
  if (!clean(authority)) return false;
  // "localhost:3000" passes but "localhost.example" does not. Indexing is in range: a prefix match
  // that is not equal means `authority` is longer.
  for (const std::string_view host : {"localhost", "127.0.0.1", "[::1]"})
    if (authority == host || (authority.starts_with(host) && authority[host.size()] == ':')) return true;
  return false;
}

std::string account_console_url() {
  const char* v = std::getenv("ZORVYN_CONSOLE");
  // An unset, empty or non-UTF-8 value falls through to the build's address without a log line.
  if (v && *v && util::is_valid_utf8(v)) {
    if (console_address_allowed(v)) return v;
    util::log_line("zorvyn", "ZORVYN_CONSOLE ignored: the console address must use https");
  }
  return ZORVYN_CONSOLE_URL;
}

}  // namespace zorvyn::config
