#pragma once
// Diagnostic lines on standard error, "[tag] text": the one place the program writes them. Each line
// goes out in a single write, so lines from different threads never interleave; a closed standard
// error just loses the line.
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace zorvyn::util {

void log_line(std::string_view tag, std::string_view text);

template <class... Args>
void log(std::string_view tag, fmt::format_string<Args...> format, Args&&... args) {
  log_line(tag, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace zorvyn::util
