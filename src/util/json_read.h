#pragma once
// Typed reading of JSON values with the error texts the page and callers rely on:
//   "invalid type: {found}, expected {wanted}"   found: string "x", integer `5`, floating point `1.5`,
//                                                 boolean `true`, null, map, sequence
//   "invalid value: integer `70000`, expected u16"
//   "missing field `host`", "duplicate field `host`"
// read_json<T> gives the bare cause; callers (the command argument reader, record readers) add their
// own context. Thread-safe: pure functions.
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace zorvyn::util {

// How a value is named when it is not what was wanted (`string "x"`, "integer `5`", "map", ...).
std::string describe_json_value(const nlohmann::json& value);

// A double as the JSON reader prints it: shortest round-trip digits, "1.0" keeps its decimal point,
// exponent form outside 1e-5 .. 1e16 ("1e20", "1.5e-7").
std::string format_json_float(double value);

std::string invalid_type_text(const nlohmann::json& found, std::string_view wanted);
std::string invalid_value_text(const nlohmann::json& found, std::string_view wanted);
std::string missing_field_text(std::string_view field);
std::string duplicate_field_text(std::string_view field);

// Records opt in to read_json by providing `static Result<T> deserialize_json(const nlohmann::json&)`.
template <typename T>
concept JsonRecord = requires(const nlohmann::json& j) {
  { T::deserialize_json(j) } -> std::same_as<Result<T>>;
};

template <typename T>
struct is_std_vector : std::false_type {};
template <typename T, typename A>
struct is_std_vector<std::vector<T, A>> : std::true_type {};

template <typename T>
struct is_std_optional : std::false_type {};
template <typename T>
struct is_std_optional<std::optional<T>> : std::true_type {};

// The name a wanted type has in error texts ("u16", "a string", "a sequence", ...).
template <typename T>
constexpr std::string_view json_wanted_name() {
  if constexpr (std::is_same_v<T, bool>)
    return "a boolean";
  else if constexpr (std::is_same_v<T, std::string>)
    return "a string";
  else if constexpr (std::is_same_v<T, std::uint8_t>)
    return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>)
    return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>)
    return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return "i64";
  else if constexpr (std::is_floating_point_v<T>)
    return "f64";
  else if constexpr (is_std_vector<T>::value)
    return "a sequence";
  else
    return "a value";
}

template <typename T>
Result<T> read_json(const nlohmann::json& value);

namespace json_read_detail {

template <typename Int>
Result<Int> read_integer(const nlohmann::json& value) {
  constexpr std::string_view wanted = json_wanted_name<Int>();
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
      return fail(invalid_value_text(value, wanted));
    return static_cast<Int>(v);
  }
  if (value.is_number_integer()) {  // signed storage: parsed negatives, or values built in C++
    const auto v = value.get<std::int64_t>();
    if (v >= 0) {
      if (static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
        return fail(invalid_value_text(value, wanted));
      return static_cast<Int>(v);
    }
    if constexpr (std::is_unsigned_v<Int>) {
      return fail(invalid_value_text(value, wanted));
    } else {
      if (v < static_cast<std::int64_t>(std::numeric_limits<Int>::min()))
        return fail(invalid_value_text(value, wanted));
      return static_cast<Int>(v);
    }
  }
  return fail(invalid_type_text(value, wanted));
}

}  // namespace json_read_detail

// Supported T: bool, std::string, fixed-width integers (range-checked), double, std::vector<U>,
// std::optional<U> (null reads as none), nlohmann::json (any value), and JsonRecord types.
template <typename T>
Result<T> read_json(const nlohmann::json& value) {
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    return value;
  } else if constexpr (JsonRecord<T>) {
    return T::deserialize_json(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) return fail(invalid_type_text(value, json_wanted_name<T>()));
    return value.get<bool>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) return fail(invalid_type_text(value, json_wanted_name<T>()));
    return value.get_ref<const std::string&>();
  } else if constexpr (std::is_integral_v<T>) {
    return json_read_detail::read_integer<T>(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!value.is_number()) return fail(invalid_type_text(value, json_wanted_name<T>()));
    return value.get<T>();
  } else if constexpr (is_std_optional<T>::value) {
    if (value.is_null()) return T{};
    auto inner = read_json<typename T::value_type>(value);
    if (!inner) return std::unexpected(inner.error());
    return T{std::move(*inner)};
  } else if constexpr (is_std_vector<T>::value) {
    if (!value.is_array()) return fail(invalid_type_text(value, json_wanted_name<T>()));
    T out;
    out.reserve(value.size());
    for (const auto& element : value) {
      auto item = read_json<typename T::value_type>(element);
      if (!item) return std::unexpected(item.error());
      out.push_back(std::move(*item));
    }
    return out;
  } else {
    static_assert(sizeof(T) == 0, "read_json: unsupported type");
  }
}

}  // namespace zorvyn::util
