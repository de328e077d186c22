// Row insertion: the INSERT text in each dialect and the binding of JSON values to typed parameters.
#include <algorithm>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "db/commands.h"
#include "util/text.h"
#include "util/unicode.h"

namespace zorvyn::db {

std::string unicode_lower(std::string_view text) { return util::lower_full(util::utf8_lossy(text)); }

namespace {

// Reads 1..max_digits decimal digits at `pos` (exactly `max_digits` when `exact`).
bool read_number(std::string_view s, std::size_t& pos, int max_digits, bool exact, int& out) {
  // Callers ask for at most four digits, so v can't overflow. On failure pos and out may already
  // have changed; callers give up then.
  int n = 0, v = 0;
  while (pos < s.size() && n < max_digits && s[pos] >= '0' && s[pos] <= '9') {
    v = v * 10 + (s[pos] - '0');
    ++pos;
    ++n;
  }
  out = v;
  // For a two-digit field that isn't exact, both "7" and "07" give 7; an exact four-digit year
  // refuses "24".
  return exact ? n == max_digits : n > 0;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
  if (pos < s.size() && s[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

// By this rule 2024 and 2000 are leap years and 1900 is not.
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Leaves pos just after the day so that parse_datetime can read on. d is written only for a real
// calendar date; "2024-2-9" is accepted.
bool read_date(std::string_view s, std::size_t& pos, DateValue& d) {
  int y = 0, m = 0, day = 0;
  if (!read_number(s, pos, 4, true, y) || !expect(s, pos, '-') || !read_number(s, pos, 2, false, m) ||
      !expect(s, pos, '-') || !read_number(s, pos, 2, false, day)) {
    return false;
  }
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Must come before the table lookup, which uses m - 1 as its index.
  if (m < 1 || m > 12) return false;
  // February 2024 gives 28 + 1 = 29, February 2023 gives 28.
  int max_day = kDays[m - 1] + (m == 2 && leap(y) ? 1 : 0);
  if (day < 1 || day > max_day) return false;
  d = DateValue{y, static_cast<unsigned>(m), static_cast<unsigned>(day)};
  return true;
}

bool read_time(std::string_view s, std::size_t& pos, TimeValue& t) {
  int h = 0, mi = 0, se = 0;
  if (!read_number(s, pos, 2, false, h) || !expect(s, pos, ':') || !read_number(s, pos, 2, false, mi) ||
      !expect(s, pos, ':') || !read_number(s, pos, 2, false, se)) {
    return false;
  }
  // Second 60 is refused, so leap seconds don't parse.
  if (h > 23 || mi > 59 || se > 59) return false;
  t = TimeValue{static_cast<unsigned>(h), static_cast<unsigned>(mi), static_cast<unsigned>(se)};
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Date and time share one position and need exactly one space between them. Text left at the end,
// such as ".5" after the seconds, gives no value.
std::optional<DateTimeValue> parse_datetime(std::string_view s) {
  std::size_t pos = 0;
  DateTimeValue v;
  if (!read_date(s, pos, v.date) || !expect(s, pos, ' ') || !read_time(s, pos, v.time) || pos != s.size()) {
    return std::nullopt;
  }
  return v;
}

std::optional<DateValue> parse_date(std::string_view s) {
  std::size_t pos = 0;
  DateValue d;
  if (!read_date(s, pos, d) || pos != s.size()) return std::nullopt;
  return d;
}

std::optional<TimeValue> parse_time(std::string_view s) {
  std::size_t pos = 0;
  TimeValue t;
  if (!read_time(s, pos, t) || pos != s.size()) return std::nullopt;
  return t;
}

std::optional<UuidValue> parse_uuid(std::string_view s) {
  // Standard textual forms: simple (32 hex digits), hyphenated 8-4-4-4-12, braced, or urn:uuid:.
  if (s.starts_with("urn:uuid:")) {
    // What remains may be hyphenated or plain, but not braced, since the brace test is skipped on
    // this path.
    s.remove_prefix(9);
  } else if (s.size() == 38 && s.front() == '{' && s.back() == '}') {
    // Only the hyphenated form is accepted in braces: 38 characters less the two braces leave 36.
    s = s.substr(1, 36);
  }
  std::string hex;
  if (s.size() == 36) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      bool dash_at = i == 8 || i == 13 || i == 18 || i == 23;
      // Refuses both a missing hyphen at these four places and a hyphen elsewhere.
      if (dash_at != (s[i] == '-')) return std::nullopt;
      if (!dash_at) hex += s[i];
    }
  } else if (s.size() == 32) {
    hex = s;
  } else {
    return std::nullopt;
  }
  std::string out;
  for (std::size_t i = 0; i < hex.size(); ++i) {
    if (hex_digit(hex[i]) < 0) return std::nullopt;
    // The index counts hex digits without hyphens, so 8, 12, 16 and 20 rebuild the 8-4-4-4-12
    // groups. Each accepted form therefore ends as the same lower-case hyphenated text.
    if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(hex[i])));
  }
  return UuidValue{out};
}

}  // namespace zorvyn::db
