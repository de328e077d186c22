// Row insertion: the INSERT text in each dialect and the binding of JSON values to typed parameters.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "db/commands.h"

namespace zorvyn::db {

std::string unicode_lower(std::string_view text) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

namespace {

// Reads 1..max_digits decimal digits at `pos` (exactly `max_digits` when `exact`).
bool read_number(std::string_view s, std::size_t& pos, int max_digits, bool exact, int& out) {
  int n = 0, v = 0;
  while (pos < s.size() && n < max_digits && s[pos] >= '0' && s[pos] <= '9') {
    v = v * 10 + (s[pos] - '0');
    ++pos;
    ++n;
  }
  out = v;
  return exact ? n == max_digits : n > 0;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
  if (pos < s.size() && s[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool read_date(std::string_view s, std::size_t& pos, DateValue& d) {
  int y = 0, m = 0, day = 0;
  if (!read_number(s, pos, 4, true, y) || !expect(s, pos, '-') || !read_number(s, pos, 2, false, m) ||
      !expect(s, pos, '-') || !read_number(s, pos, 2, false, day)) {
    return false;
  }
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12) return false;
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
    s.remove_prefix(9);
  } else if (s.size() == 38 && s.front() == '{' && s.back() == '}') {
    s = s.substr(1, 36);
  }
  std::string hex;
  if (s.size() == 36) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      bool dash_at = i == 8 || i == 13 || i == 18 || i == 23;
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
    if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(hex[i])));
  }
  return UuidValue{out};
}

namespace {

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// SQLite stores text unchanged in columns of TEXT affinity and of no affinity (BLOB or no type).
bool sqlite_keeps_text(std::string_view declared_lower) {
  if (contains(declared_lower, "int")) return false;
  if (contains(declared_lower, "char") || contains(declared_lower, "clob") ||
      contains(declared_lower, "text")) {
    return true;
  }
  return declared_lower.empty() || contains(declared_lower, "blob");
}

Result<Param> bind_text(DbKind kind, const std::string& text, std::string_view type) {
  if (kind == DbKind::Postgres && contains(type, "uuid")) {
    if (auto u = parse_uuid(text)) return Param(*u);
  } else if (contains(type, "timestamp") || (kind != DbKind::Postgres && contains(type, "datetime"))) {
    if (auto v = parse_datetime(text)) return Param(*v);
  } else if (contains(type, "date")) {
    if (auto v = parse_date(text)) return Param(*v);
  } else if (contains(type, "time")) {
    if (auto v = parse_time(text)) return Param(*v);
  }
  // PostgreSQL infers the type of untyped text from the column, so enum, inet, numeric or interval
  // columns take it; typed as `text` they would refuse it.
  if (kind == DbKind::Postgres) return Param(UntypedText{text});
  return Param(text);
}

Result<Param> bind_value(DbKind kind, const nlohmann::json& v, std::string_view type) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::boolean:
      return Param(v.get<bool>());
    case T::number_integer:
      return Param(v.get<std::int64_t>());
    case T::number_unsigned: {
      auto u = v.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return Param(static_cast<std::int64_t>(u));
      }
      // Above the signed 64-bit range: sent as its exact decimal text, never as another number.
      std::string digits = std::to_string(u);
      if (kind == DbKind::Postgres) return Param(UntypedText{digits});
      if (kind == DbKind::MySql) return Param(digits);
      if (sqlite_keeps_text(type)) return Param(digits);
      return fail(fmt::format("insert failed: integer {} does not fit a signed 64-bit value", u));
    }
    case T::number_float:
      return Param(v.get<double>());
    case T::string:
      return bind_text(kind, v.get_ref<const std::string&>(), type);
    case T::array:
    case T::object: {
      std::string text = v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      if (kind == DbKind::Postgres) return Param(JsonValue{std::move(text)});
      return Param(std::move(text));
    }
    default:
      return Param(std::monostate{});
  }
}

}  // namespace

Result<Statement> build_insert(DbKind kind, std::string_view schema, std::string_view table,
                               const nlohmann::json& row, const std::vector<DbColumnInfo>& columns) {
  Statement st(kind);
  st.sql("INSERT INTO ");
  if (kind != DbKind::Sqlite) st.sql(quote_ident_for(kind, schema)).sql(".");
  st.sql(quote_ident_for(kind, table)).sql(" (");
  if (!row.is_object() || row.empty()) return fail("no columns to insert");

  // nlohmann's object keeps keys in std::less<std::string> order: ascending byte order.
  bool first = true;
  for (const auto& [key, value] : row.items()) {
    if (!first) st.sql(", ");
    first = false;
    st.sql(quote_ident_for(kind, key));
  }
  st.sql(") VALUES (");
  first = true;
  for (const auto& [key, value] : row.items()) {
    if (!first) st.sql(", ");
    first = false;
    if (value.is_null()) {
      st.sql("NULL");
      continue;
    }
    std::string type;
    for (const auto& c : columns) {
      if (c.name == key) {
        type = unicode_lower(c.data_type);
        break;
      }
    }
    auto param = bind_value(kind, value, type);
    if (!param) return std::unexpected(param.error());
    st.bind(std::move(*param));
  }
  st.sql(")");
  return st;
}

}  // namespace zorvyn::db
