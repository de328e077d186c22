/*
 * Reads one named argument out of a call's payload. Both readers reject a bytes payload first,
 * then look up the key, then convert through util::read_json, and each failure is wrapped with the
 * key and command. They part ways on absence: the required reader fails, while the optional one
 * yields an empty optional.
 */
#pragma once
// Template bodies of Args (included by app/command_table.h).
#include <string>

#include "util/json_read.h"

namespace zorvyn::app {
namespace args_detail {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view cause);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string bytes_payload_text(std::string_view command, std::string_view key);

}  // namespace args_detail

template <typename T>
Result<T> Args::get(std::string_view key) const {
  if (args_.is_binary())
    return fail(
        args_detail::invalid_args_text(key, command_, args_detail::bytes_payload_text(command_, key)));
  const Json* value = nullptr;
  if (args_.is_object()) {
    if (auto it = args_.find(key); it != args_.end()) value = &*it;
  }
  // A non-object payload also ends here, since the lookup above was skipped.
  if (value == nullptr)
    return fail(args_detail::invalid_args_text(key, command_, args_detail::missing_key_text(command_, key)));
  auto read = util::read_json<T>(*value);
  if (!read) return fail(args_detail::invalid_args_text(key, command_, read.error().message));
  return read;
}

template <typename T>
Result<std::optional<T>> Args::get_optional(std::string_view key) const {
  if (args_.is_binary())
    return fail(
        args_detail::invalid_args_text(key, command_, args_detail::bytes_payload_text(command_, key)));
  if (!args_.is_object()) return std::optional<T>{};
  auto it = args_.find(key);
  // A null counts as absent only here; the required reader passes it to read_json.
  if (it == args_.end() || it->is_null()) return std::optional<T>{};
  auto read = util::read_json<T>(*it);
  if (!read) return fail(args_detail::invalid_args_text(key, command_, read.error().message));
  return std::optional<T>{std::move(*read)};
}

}  // namespace zorvyn::app
