#pragma once
// One error type for the whole program: a message worded for the caller ("context: cause").
// Fallible functions return Result<T>; the dispatcher turns an Error into the text the page receives.
#include <expected>
#include <string>
#include <utility>

namespace zorvyn {

struct Error {
  std::string message;
};

template <typename T>
using Result = std::expected<T, Error>;

// Shorthand for `return fail("...")` in a function returning Result<T>.
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

// Prefixes an error with its context: "failed to read config file: " + cause.
inline std::unexpected<Error> fail(std::string_view context, const Error& cause) {
  std::string text(context);
  text += cause.message;
  return std::unexpected<Error>(Error{std::move(text)});
}

}  // namespace zorvyn

// Binds `var` to the value of a Result expression, or returns its error from the enclosing function
// (which must return a Result). The expression may contain commas.
#define ZORVYN_TRY(var, ...)                                                  \
  auto var##_result = (__VA_ARGS__);                                          \
  if (!var##_result) return std::unexpected(std::move(var##_result).error()); \
  auto var = std::move(*var##_result)

// Returns the error of a Result expression (any value type, void included) from the enclosing function.
#define ZORVYN_CHECK(...)                                       \
  do {                                                          \
    if (auto zorvyn_check_ = (__VA_ARGS__); !zorvyn_check_)     \
      return std::unexpected(std::move(zorvyn_check_).error()); \
  } while (0)
