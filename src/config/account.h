#pragma once
// The account device token that the web console hands out, kept in "~/.zorvyn/device-token"
// (folder 0700, file 0600, never written through a symbolic link), and the console's address.
// Any thread; nothing is cached. Error texts go to the page as the commands' errors.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace zorvyn::config {

std::filesystem::path device_token_path();

// The token with Unicode white space trimmed; nullopt when the file is missing or blank.
// Error: "failed to read device token: {}".
Result<std::optional<std::string>> account_read_token();

// Stores `token` exactly as given. Errors: "failed to create .zorvyn dir: {}",
// "failed to write device token: {}".
Result<void> account_write_token(std::string_view token);

// A missing file is no error. Error: "failed to delete device token: {}".
Result<void> account_delete_token();

// Whether the page may send the device token to `url`: an https address, or in dev/test builds also
// http to the loopback host (a local console). Anything else would carry the bearer token in the clear.
bool console_address_allowed(std::string_view url);

// $ZORVYN_CONSOLE when it is an allowed address (above), else the build's console address; a refused
// override is noted on standard error without its value.
std::string account_console_url();

}  // namespace zorvyn::config
