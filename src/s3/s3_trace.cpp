/*
 * Formats values for progress lines and writes the lines to standard error; the formatters only
 * return text, and trace alone does output.
 */
#include "s3/s3_trace.h"

#include <cstdio>

#include <fmt/format.h>

namespace zorvyn::s3 {

std::string short_duration(std::chrono::nanoseconds d) {
  const uint64_t ns = d.count() < 0 ? 0 : static_cast<uint64_t>(d.count());
  struct Unit {
    uint64_t scale;
    int digits;
    const char* name;
  };
  static constexpr Unit units[] = {{1000000000, 9, "s"}, {1000000, 6, "ms"}, {1000, 3, "µs"}};
  for (const Unit& u : units) {
    if (ns < u.scale) continue;
    std::string out = std::to_string(ns / u.scale);
    if (const uint64_t rest = ns % u.scale) {
      // The padding keeps the zeros after the point: 1,005,000 ns leaves a rest of 5000, written
      // "005000" and trimmed, which gives "1.005ms" instead of "1.5ms". The trimming loop ends
      // because the rest is not zero.
      std::string frac = fmt::format("{:0{}}", rest, u.digits);
      while (frac.back() == '0') frac.pop_back();
      out += '.' + frac;
    }
    return out + u.name;
  }
  return std::to_string(ns) + "ns";
}

std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out += ch;
    }
  }
  return out + '"';
}

std::string optional_quoted(const std::optional<std::string>& text) {
  return text ? "Some(" + quoted_text(*text) + ")" : "None";
}

void trace(std::string_view line) {
  const std::string text = fmt::format("[s3] {}\n", line);
  std::fwrite(text.data(), 1, text.size(), stderr);
}

std::string elapsed_since(std::chrono::steady_clock::time_point start) {
  return short_duration(std::chrono::steady_clock::now() - start);
}

}  // namespace zorvyn::s3
