#pragma once
// The "[s3] " progress lines on standard error and the forms their values take.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zorvyn::s3 {

// Largest unit in which the value is at least one, fraction down to the nanosecond without
// trailing zeros: "1.5s", "412.307ms", "870µs", "0ns".
std::string short_duration(std::chrono::nanoseconds d);

// Double-quoted with backslash escapes: "a\"b\n".
std::string quoted_text(std::string_view text);

// Some("text") or None.
std::string optional_quoted(const std::optional<std::string>& text);

// Writes "[s3] " + line + "\n" to standard error in one piece.
void trace(std::string_view line);

// Time since `start` on the monotonic clock, in the short form.
std::string elapsed_since(std::chrono::steady_clock::time_point start);

}  // namespace zorvyn::s3
