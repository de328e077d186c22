/*
 * Words the argument errors outside the Args templates, so those need only declarations and no fmt
 * include. The missing-key and bytes-payload texts serve as the cause that invalid_args_text
 * wraps.
 */
#include <fmt/format.h>

#include "app/command_table.h"

namespace zorvyn::app::args_detail {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command,
                     key);
}

}  // namespace zorvyn::app::args_detail
