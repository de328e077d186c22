#include "util/json_read.h"

#include <cstdlib>

#include <fmt/format.h>

#include "util/text.h"

namespace zorvyn::util {
namespace {

// A string as the found-value text quotes it (its first kMaxQuotedChars characters): backslash
// escapes for quotes, backslash and the common controls, \u{..} for other control characters.
std::string quote_debug(std::string_view raw) {
  const std::string text = quoted_excerpt(utf8_lossy(raw));
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // C1 controls (U+0080..U+009F) are not printable either.
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string format_json_float(double value) {
  // fmt's default form gives the shortest digits that round-trip; re-lay them out as the JSON reader
  // does (decimal between 1e-5 and 1e16, exponent form outside).
  std::string s = fmt::format("{}", value);
  std::string out;
  if (!s.empty() && s[0] == '-') {
    out += '-';
    s.erase(0, 1);
  }
  if (s == "inf" || s == "nan") return out + s;
  // Split into digits and a decimal exponent: value = 0.d1d2d3... * 10^point
  std::string mantissa = s;
  int exp10 = 0;
  if (const auto e = s.find_first_of("eE"); e != std::string::npos) {
    mantissa = s.substr(0, e);
    exp10 = std::atoi(s.c_str() + e + 1);
  }
  std::string digits;
  int point = 0;  // number of digits before the decimal point in `mantissa`
  bool seen_point = false;
  for (char ch : mantissa) {
    if (ch == '.') {
      seen_point = true;
      continue;
    }
    digits += ch;
    if (!seen_point) ++point;
  }
  // Strip leading zeros (they shift the point) and trailing zeros (they do not).
  std::size_t lead = 0;
  while (lead + 1 < digits.size() && digits[lead] == '0') ++lead;
  if (lead > 0) {
    digits.erase(0, lead);
    point -= static_cast<int>(lead);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (digits == "0") return out + "0.0";
  const int length = static_cast<int>(digits.size());
  const int kk = point + exp10;  // 10^(kk-1) <= v < 10^kk
  if (length <= kk && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

std::string describe_json_value(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
      return "null";
    case T::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case T::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case T::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case T::number_float:
      return "floating point `" + format_json_float(value.get<double>()) + "`";
    case T::string:
      return "string " + quote_debug(value.get_ref<const std::string&>());
    case T::array:
      return "sequence";
    case T::object:
      return "map";
    case T::binary:
      return "byte array";
    case T::discarded:
      return "discarded value";
  }
  return "value";
}

std::string invalid_type_text(const nlohmann::json& found, std::string_view wanted) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(found), wanted);
}

std::string invalid_value_text(const nlohmann::json& found, std::string_view wanted) {
  return fmt::format("invalid value: {}, expected {}", describe_json_value(found), wanted);
}

std::string missing_field_text(std::string_view field) { return fmt::format("missing field `{}`", field); }

std::string duplicate_field_text(std::string_view field) {
  return fmt::format("duplicate field `{}`", field);
}

}  // namespace zorvyn::util
