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

// $ZORVYN_CONSOLE when set to valid UTF-8 (even empty), else the build's console address.
std::string account_console_url();

}  // namespace zorvyn::config
