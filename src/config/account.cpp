#include "config/account.h"

#include <cerrno>
#include <cstdlib>

#include "platform/atomic_file.h"
#include "platform/data_dirs.h"
#include "platform/private_file.h"
#include "util/text.h"

#ifndef ZORVYN_CONSOLE_URL
#error "ZORVYN_CONSOLE_URL comes from the build settings (cmake/BuildSettings.cmake)"
#endif

namespace zorvyn::config {
namespace fs = std::filesystem;
namespace {

// Length of the Unicode White_Space character that starts (forward) or ends (backward) `s`, or 0.
std::size_t leading_space(std::string_view s) {
  static constexpr std::string_view kMulti[] = {
      "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
      "\xE2\x81\x9F", "\xE3\x80\x80"};
  if (s.empty()) return 0;
  const unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  for (auto m : kMulti)
    if (s.starts_with(m)) return m.size();
  // U+2000..U+200A
  if (s.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(s[1]) == 0x80 &&
      static_cast<unsigned char>(s[2]) >= 0x80 && static_cast<unsigned char>(s[2]) <= 0x8A)
    return 3;
  return 0;
}

std::size_t trailing_space(std::string_view s) {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    const auto tail = s.substr(s.size() - n);
    // Only a whole character counts: a continuation-byte tail must start a sequence here.
    if (leading_space(tail) == n) return n;
  }
  return 0;
}

std::string_view trim_unicode_space(std::string_view s) {
  while (std::size_t n = leading_space(s)) s.remove_prefix(n);
  while (std::size_t n = trailing_space(s)) s.remove_suffix(n);
  return s;
}

}  // namespace

fs::path device_token_path() { return platform::DataDirs::home_dir() / ".zorvyn" / "device-token"; }

Result<std::optional<std::string>> account_read_token() {
  const auto path = device_token_path();
  auto text = platform::read_file(path);
  if (!text) {
    if (text.error().message == util::os_error_text(ENOENT)) return std::optional<std::string>{};
    return fail("failed to read device token: ", text.error());
  }
  if (!util::is_valid_utf8(*text))
    return fail("failed to read device token: stream did not contain valid UTF-8");
  const auto trimmed = trim_unicode_space(*text);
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

std::string account_console_url() {
  const char* v = std::getenv("ZORVYN_CONSOLE");
  if (v && util::is_valid_utf8(v)) return v;
  return ZORVYN_CONSOLE_URL;
}

}  // namespace zorvyn::config
