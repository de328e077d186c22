// Cell conversion for the three drivers. Cells arrive in text form (SQLite: with the value's storage
// class), read under the fixed session settings of the connections (ISO dates, UTC, hex bytea).
#include "db/cells.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "util/base64.h"
#include "util/text.h"

namespace zorvyn::db {

namespace {

using json = nlohmann::json;

// The search is case-sensitive, so sqlite_type_name lower-cases the declared type before it asks.
bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// --- calendar ------------------------------------------------------------------------------------

// Dates from days since 1970-01-01, proleptic Gregorian (H. Hinnant's algorithm).
struct Civil {
  std::int64_t year;
  unsigned month, day;
};

// Works in 400-year eras of 146097 days and in years that start on 1 March, which puts the leap
// day at the end of a year. For z = 0 the shift gives 719468, so era = 4 and doe = 135080, then
// yoe = 369, doy = 306 and mp = 10. That reads as day 1, month 1, year 369 + 1600 + 1 = 1970.
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  // Integer division truncates toward zero, so a negative z is first moved down by 146096 to get
  // the floor. Without that, doe would be negative and wrap in the unsigned cast.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days passed so far in the era before dividing by 365, so the last day of a
  // leap year does not count as the next year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March = 0, so 0 to 9 are March to December, and 10 and 11 are January
  // and February.
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so their calendar year is one higher.
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

// Seconds past the epoch of the date-time type's range (the years -262143 to 262142).
constexpr std::int64_t kMaxAbsUnixSeconds = 8'210'298'412'799;

std::string ymd_hms(std::int64_t y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s) {
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", y, mo, d, h, mi, s);
}

// --- text parsing ---------------------------------------------------------------------------------

struct Cursor {
  // A view only: the text must outlive the cursor. pos never passes s.size(), which is why done()
  // can test for equality.
  std::string_view s;
  std::size_t pos = 0;
  bool done() const { return pos == s.size(); }
  bool peek(char c) const { return pos < s.size() && s[pos] == c; }
  // Moves on only when the character matches, so a caller can try several alternatives in a row at
  // the same place.
  bool eat(char c) {
    if (!peek(c)) return false;
    ++pos;
    return true;
  }
  // Exactly n digits.
  bool digits(int n, unsigned& out) {
    // No overflow check is needed, as the callers ask for at most four digits.
    unsigned v = 0;
    for (int i = 0; i < n; ++i) {
      if (pos >= s.size() || s[pos] < '0' || s[pos] > '9') return false;
      v = v * 10 + static_cast<unsigned>(s[pos++] - '0');
    }
    // out is written only when all n digits were there, but pos has already moved past the digits
    // read before a failure. Callers therefore give up on a failure and do not try another form
    // from the same cursor.
    out = v;
    return true;
  }
  // No fraction at all counts as success, while a dot with no digit after it fails. The digits are
  // skipped and not kept, which is how the texts built from Hms lose their fractions.
  bool fraction() {
    if (!eat('.')) return true;
    std::size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    return pos > start;
  }
};

struct Ymd {
  std::int64_t year;
  unsigned month, day;
};
struct Hms {
  unsigned hour, minute, second;
};

// Reads exactly YYYY-MM-DD and leaves the cursor behind it, so the caller decides what may follow.
// A year of five digits fails at the first dash.
bool read_ymd(Cursor& c, Ymd& out) {
  unsigned y = 0, m = 0, d = 0;
  if (!c.digits(4, y) || !c.eat('-') || !c.digits(2, m) || !c.eat('-') || !c.digits(2, d)) return false;
  // Must come before the table lookup below, which indexes with m - 1. It also turns away zero
  // dates such as 0000-00-00.
  if (m < 1 || m > 12 || d < 1) return false;
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Century years are leap years only when divisible by 400, so 2000-02-29 passes and 1900-02-29
  // does not.
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > kDays[m - 1] + (m == 2 && leap ? 1 : 0)) return false;
  out = {static_cast<std::int64_t>(y), m, d};
  return true;
}

// HH:MM, then :SS and a fraction when `seconds` allows or requires them.
enum class Secs { Required, Optional };
// The cursor may stop before the end of the text, so that an offset can follow. out is set only on
// success.
bool read_hms(Cursor& c, Hms& out, Secs secs) {
  unsigned h = 0, mi = 0, s = 0;
  if (!c.digits(2, h) || !c.eat(':') || !c.digits(2, mi)) return false;
  // Once the second colon is eaten, seconds must follow, so "12:30:" fails even when seconds are
  // optional. A fraction is accepted only after seconds.
  if (c.eat(':')) {
    if (!c.digits(2, s) || !c.fraction()) return false;
  } else if (secs == Secs::Required) {
    return false;
  }
  // Both 24:00 and a leap second written as :60 are refused.
  if (h > 23 || mi > 59 || s > 59) return false;
  out = {h, mi, s};
  return true;
}

// Z, or +hh / +hh:mm / +hh:mm:ss (PostgreSQL writes the short forms); seconds east of UTC.
bool read_offset(Cursor& c, std::int64_t& east, bool allow_z) {
  // eat leaves the cursor alone on a mismatch, so the sign can still be tried below.
  if (allow_z && (c.eat('Z') || c.eat('z'))) {
    east = 0;
    return true;
  }
  int sign = c.eat('+') ? 1 : c.eat('-') ? -1 : 0;
  if (sign == 0) return false;
  // Minutes and seconds stay 0 when the short form leaves them out, so "+02" gives 7200.
  unsigned h = 0, m = 0, s = 0;
  if (!c.digits(2, h)) return false;
  if (c.eat(':')) {
    if (!c.digits(2, m)) return false;
    if (c.eat(':') && !c.digits(2, s)) return false;
  }
  // The sum is made signed before the sign is applied; a negative factor on an unsigned value
  // would wrap. "-05:30" gives -(18000 + 1800) = -19800.
  east = sign * static_cast<std::int64_t>(h * 3600 + m * 60 + s);
  return true;
}

// secs must lie in 0 to 86399, counted from the start of the day. For example, 3661 gives
// 01:01:01.
std::string format_days_secs(std::int64_t days, std::int64_t secs) {
  auto c = civil_from_days(days);
  return ymd_hms(c.year, c.month, c.day, static_cast<unsigned>(secs / 3600),
                 static_cast<unsigned>(secs / 60 % 60), static_cast<unsigned>(secs % 60));
}

// Gives nullopt outside the supported range. Otherwise t is split into whole days and the seconds
// left in the day.
std::optional<std::string> unix_to_text(std::int64_t t) {
  // Comes first because it also keeps -t below from overflowing for the smallest 64-bit value.
  if (t > kMaxAbsUnixSeconds || t < -kMaxAbsUnixSeconds) return std::nullopt;
  // Rounds the days down for times before 1970, so the rest is never negative. For t = -1, days is
  // -1 and the rest is 86399, which reads as 1969-12-31 23:59:59.
  std::int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
  return format_days_secs(days, t - days * 86400);
}

// Takes only a bare, valid date. With anything behind it, such as a time or an era suffix, or with
// a word like "infinity", the result is nullopt and the caller chooses another form.
std::optional<std::string> server_date(std::string_view text) {
  Cursor c{text};
  Ymd d;
  if (!read_ymd(c, d) || !c.done()) return std::nullopt;
  return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}

// The whole text must be one number that fits Int. Blanks, a leading plus, trailing characters and
// overflow all give nullopt, as does a minus sign for an unsigned Int.
template <typename Int>
std::optional<Int> parse_int(std::string_view text) {
  Int v{};
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

// Takes a std::string because strtod needs the terminating null. With single set, the text is
// rounded to the nearest float before it is widened to double.
std::optional<double> parse_double(const std::string& text, bool single) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  double v = single ? static_cast<double>(std::strtof(text.c_str(), &end)) : std::strtod(text.c_str(), &end);
  // Also refuses text with no number in it, since end then stays at the start.
  if (end != text.c_str() + text.size()) return std::nullopt;
  return v;
}

// JSON has no NaN or infinity, so both become null.
json number_or_null(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// JSON strings must be UTF-8, so text that is not goes through the lossy conversion and may then
// differ from the stored bytes.
json text_value(std::string_view bytes) {
  return util::is_valid_utf8(bytes) ? json(std::string(bytes)) : json(util::utf8_lossy(bytes));
}

json bytes_value(std::string_view bytes) { return json(util::base64_encode_standard(bytes)); }

// Parses without exceptions: a syntax error yields a discarded value, which becomes nullopt here.
// A document that is just null is still a valid result, distinct from a failure.
std::optional<json> parse_document(std::string_view text) {
  auto v = json::parse(text, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

// The value in the form the server sent it: bytes as base64, everything else as text.
json as_sent(const Cell& cell) {
  return cell.kind == CellKind::Blob ? bytes_value(cell.data) : text_value(cell.data);
}

// Int sets the accepted range. With a 16-bit Int, "123" becomes a number, while "40000" does not
// fit and is passed on as the text "40000".
template <typename Int>
json int_or_sent(const Cell& cell) {
  if (auto v = parse_int<Int>(cell.data)) return json(*v);
  return as_sent(cell);
}

json opt_or_sent(const std::optional<std::string>& v, const Cell& cell) {
  return v ? json(*v) : as_sent(cell);
}

// --- SQLite ------------------------------------------------------------------------------------------

// Date-time texts SQLite users store: RFC 3339 and the common variants (T or blank, seconds and
// fraction optional, Z or an offset optional). The wall-clock time is kept as written.
std::optional<std::string> sqlite_text_datetime(std::string_view text) {
  Cursor c{text};
  Ymd d;
  Hms t;
  if (!read_ymd(c, d)) return std::nullopt;
  if (!c.eat(' ') && !c.eat('T') && !c.eat('t')) return std::nullopt;
  if (!read_hms(c, t, Secs::Optional)) return std::nullopt;
  std::int64_t east = 0;
  // The offset is checked for form only and east is not applied. "2024-05-01T12:30+02:00" gives
  // "2024-05-01 12:30:00".
  if (!c.done() && !read_offset(c, east, true)) return std::nullopt;
  // Anything left after the time or offset rejects the whole text, so the caller falls back to
  // showing it unchanged.
  if (!c.done()) return std::nullopt;
  return ymd_hms(d.year, d.month, d.day, t.hour, t.minute, t.second);
}

// Follows the same rules as the time part above: the offset is optional and not applied, and the
// fraction is dropped.
std::optional<std::string> sqlite_text_time(std::string_view text) {
  Cursor c{text};
  Hms t;
  std::int64_t east = 0;
  if (!read_hms(c, t, Secs::Optional)) return std::nullopt;
  if (!c.done() && !read_offset(c, east, true)) return std::nullopt;
  if (!c.done()) return std::nullopt;
  return fmt::format("{:02}:{:02}:{:02}", t.hour, t.minute, t.second);
}

// The storage class decides the reading: text as a written date-time, an integer as Unix seconds,
// a float as a Julian day. Other classes and unreadable values give nullopt, and
// sqlite_cell_to_json then goes by class.
std::optional<std::string> sqlite_datetime(const Cell& cell) {
  switch (cell.kind) {
    case CellKind::Text:
      return sqlite_text_datetime(cell.data);
    case CellKind::Integer:
      if (auto v = parse_int<std::int64_t>(cell.data)) return unix_to_text(*v);
      return std::nullopt;
    case CellKind::Float: {
      // A Julian day number; the shown second is the one in which the instant falls.
      auto v = parse_double(cell.data, false);
      if (!v) return std::nullopt;
      // 2440587.5 is the Julian day of 1970-01-01 00:00 UTC. A value of 2440588.0 is half a day
      // later, 43200 seconds, and reads as 1970-01-01 12:00:00. floor also rounds down before
      // 1970, where a plain cast would round up.
      double secs = std::floor((*v - 2440587.5) * 86400.0);
      // Must precede the cast below, because converting NaN, infinity or a value too large for the
      // integer type is undefined.
      if (!std::isfinite(secs) || std::fabs(secs) > static_cast<double>(kMaxAbsUnixSeconds))
        return std::nullopt;
      return unix_to_text(static_cast<std::int64_t>(secs));
    }
    default:
      return std::nullopt;
  }
}

// What a cell holds by its storage class, when its column type does not say how to read it.
json sqlite_by_class(const Cell& cell) {
  switch (cell.kind) {
    case CellKind::Null:
      return nullptr;
    case CellKind::Integer:
      return int_or_sent<std::int64_t>(cell);
    case CellKind::Float: {
      auto v = parse_double(cell.data, false);
      return v ? number_or_null(*v) : json(nullptr);
    }
    case CellKind::Blob:
      return bytes_value(cell.data);
    case CellKind::Text:
      break;
  }
  return text_value(cell.data);
}

}  // namespace

// Seconds outside the supported range give an empty string.
std::string format_datetime_ymd_hms(std::int64_t unix_seconds) {
  return unix_to_text(unix_seconds).value_or("");
}

// Exact names are tried first, then substrings in a fixed order where the first hit wins.
// VARCHAR(20) becomes TEXT, while DECIMAL(10,2) matches nothing and becomes NULL, so its cells are
// read by storage class.
std::string sqlite_type_name(std::string_view declared) {
  std::string t(declared);
  for (auto& ch : t) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (t == "int4" || t == "int8") return "INTEGER";
  if (t == "boolean" || t == "bool") return "BOOLEAN";
  if (t == "date") return "DATE";
  if (t == "time") return "TIME";
  if (t == "datetime" || t == "timestamp") return "DATETIME";
  // Comes before the other substring tests, so FLOATING POINT becomes INTEGER through the "int" in
  // "point". Its float cells still show as numbers, because the converter falls back to the
  // storage class.
  if (contains(t, "int")) return "INTEGER";
  if (contains(t, "char") || contains(t, "clob") || contains(t, "text")) return "TEXT";
  if (contains(t, "blob")) return "BLOB";
  if (contains(t, "real") || contains(t, "floa") || contains(t, "doub")) return "REAL";
  return "NULL";
}

// SQLite lets a column hold values of other classes than its declared type. Each branch therefore
// returns only when the cell fits, and otherwise control drops to sqlite_by_class at the end; text
// in an INTEGER column is shown as text.
json sqlite_cell_to_json(std::string_view name, const Cell& cell) {
  if (cell.is_null()) return nullptr;
  const bool is_int = cell.kind == CellKind::Integer;
  if (name == "BOOLEAN") {
    // Any non-zero integer is true. Other storage classes, such as the text "true", fall through
    // and keep their own form.
    if (auto v = is_int ? parse_int<std::int64_t>(cell.data) : std::nullopt) return json(*v != 0);
  } else if (name == "INTEGER" || name == "INT") {
    if (is_int) return sqlite_by_class(cell);
  } else if (name == "REAL" || name == "DOUBLE" || name == "FLOAT") {
    if (cell.kind == CellKind::Float) return sqlite_by_class(cell);
  } else if (name == "TEXT" || name == "VARCHAR" || name == "CHAR") {
    if (cell.kind == CellKind::Text) return text_value(cell.data);
  } else if (name == "BLOB") {
    // Text in a BLOB column is also given as base64, so the column has one form for both classes.
    if (cell.kind == CellKind::Text || cell.kind == CellKind::Blob) return bytes_value(cell.data);
  } else if (name == "DATETIME" || name == "TIMESTAMP") {
    if (auto v = sqlite_datetime(cell)) return json(*v);
  } else if (name == "DATE") {
    // Only text of the exact form YYYY-MM-DD is read as a date here; a number in a DATE column is
    // shown as that number.
    if (auto v = cell.kind == CellKind::Text ? server_date(cell.data) : std::nullopt) return json(*v);
  } else if (name == "TIME") {
    if (auto v = cell.kind == CellKind::Text ? sqlite_text_time(cell.data) : std::nullopt) return json(*v);
  }
  return sqlite_by_class(cell);
}

// --- MySQL -------------------------------------------------------------------------------------------

namespace {
constexpr std::uint32_t kUnsignedFlag = 32, kEnumFlag = 256;
constexpr std::uint32_t kBinaryCharset = 63;
}  // namespace

// The names returned here are the ones mysql_cell_to_json compares against, so a changed spelling
// must be changed in both.
std::string mysql_type_name(const ColumnMeta& c) {
  const bool is_unsigned = (c.flags & kUnsignedFlag) != 0;
  const bool binary = c.charset == kBinaryCharset;
  auto sign = [&](std::string base) { return is_unsigned ? base + " UNSIGNED" : base; };
  // Tested before the type id, since a JSON column marked this way may carry the id of a text
  // type.
  if (c.format_name == "json") return "JSON";
  switch (c.type_id) {
    case 0:
    case 246:
      return "DECIMAL";
    case 1:
      // A display length of 1 is what tells a boolean from a small number; the unsigned flag plays
      // no part in that case.
      return c.length == 1 ? "BOOLEAN" : sign("TINYINT");
    case 2:
      return sign("SMALLINT");
    case 3:
      return sign("INT");
    case 9:
      return sign("MEDIUMINT");
    case 8:
      return sign("BIGINT");
    case 4:
      return "FLOAT";
    case 5:
      return "DOUBLE";
    case 6:
      return "NULL";
    case 7:
      return "TIMESTAMP";
    case 10:
    case 14:
      return "DATE";
    case 11:
      return "TIME";
    case 12:
      return "DATETIME";
    case 13:
      return "YEAR";
    case 15:
    case 253:
      return binary ? "VARBINARY" : "VARCHAR";
    case 16:
      return "BIT";
    case 245:
      return "JSON";
    case 247:
      return "ENUM";
    case 248:
      return "SET";
    case 249:
      return binary ? "TINYBLOB" : "TINYTEXT";
    case 250:
      return binary ? "MEDIUMBLOB" : "MEDIUMTEXT";
    case 251:
      return binary ? "LONGBLOB" : "LONGTEXT";
    case 252:
      return binary ? "BLOB" : "TEXT";
    case 254:
      // The binary character set is tested first, then the enum flag, as an enum column can arrive
      // under the id of a fixed-length string.
      return binary ? "BINARY" : (c.flags & kEnumFlag) ? "ENUM" : "CHAR";
    case 255:
      return "GEOMETRY";
    default:
      return "UNKNOWN";
  }
}

// A value that does not parse as its type goes out through as_sent. Unlike the SQLite converter,
// most branches go by the type name alone and do not look at the storage class.
json mysql_cell_to_json(std::string_view n, const Cell& cell) {
  if (cell.is_null()) return nullptr;
  const std::string& s = cell.data;
  if (n == "BOOLEAN" || n == "TINYINT(1)") {
    if (auto v = parse_int<std::int64_t>(s)) return json(*v != 0);
    return as_sent(cell);
  }
  // One 16-bit parse serves both types, since the TINYINT range lies within it.
  if (n == "TINYINT" || n == "SMALLINT") return int_or_sent<std::int16_t>(cell);
  if (n == "INT" || n == "MEDIUMINT") return int_or_sent<std::int32_t>(cell);
  if (n == "BIGINT") return int_or_sent<std::int64_t>(cell);
  if (n == "TINYINT UNSIGNED" || n == "SMALLINT UNSIGNED") return int_or_sent<std::uint16_t>(cell);
  if (n == "INT UNSIGNED" || n == "MEDIUMINT UNSIGNED") return int_or_sent<std::uint32_t>(cell);
  // Needs the unsigned 64-bit type: 18446744073709551615 does not fit a signed one and would
  // otherwise come out as text.
  if (n == "BIGINT UNSIGNED") return int_or_sent<std::uint64_t>(cell);
  if (n == "FLOAT" || n == "DOUBLE") {
    if (auto v = parse_double(s, n == "FLOAT")) return number_or_null(*v);
    return as_sent(cell);
  }
  // DECIMAL stays text so that no digit is lost to a double and the scale survives: "1.10" does
  // not become 1.1.
  for (std::string_view t : {"DECIMAL", "NUMERIC", "CHAR", "VARCHAR", "TEXT", "TINYTEXT", "MEDIUMTEXT",
                             "LONGTEXT", "ENUM", "SET"}) {
    if (n == t) return text_value(s);
  }
  // Dates and times go as the server wrote them, fractions of a second included (the page shows the
  // short form; exports and row edits need the value itself). Zero dates and times outside a day too.
  if (n == "TIMESTAMP" || n == "DATETIME" || n == "TIME") return as_sent(cell);
  // A zero date such as 0000-00-00 fails the calendar check in server_date and is passed on as
  // sent.
  if (n == "DATE") return opt_or_sent(server_date(s), cell);
  if (n == "JSON") {
    if (auto v = parse_document(s)) return *v;
    return as_sent(cell);
  }
  // These are encoded even when the bytes happen to be readable text, so a binary column has one
  // form throughout.
  for (std::string_view t : {"BINARY", "VARBINARY", "BLOB", "TINYBLOB", "MEDIUMBLOB", "LONGBLOB"}) {
    if (n == t) return bytes_value(s);
  }
  return as_sent(cell);  // YEAR as text; BIT and GEOMETRY as base64
}

// --- PostgreSQL --------------------------------------------------------------------------------------

namespace {
struct OidName {
  std::uint32_t oid;
  std::string_view name;
};
// Searched from the top by OID, so the order of entries has no effect. postgres_cell_to_json
// compares these spellings exactly: "INT4[]" is not "INT4", so arrays keep the server's text form.
constexpr OidName kPgTypes[] = {
    {16, "BOOL"},
    {17, "BYTEA"},
    {18, "\"CHAR\""},
    {19, "NAME"},
    {20, "INT8"},
    {21, "INT2"},
    {23, "INT4"},
    {25, "TEXT"},
    {26, "OID"},
    {114, "JSON"},
    {600, "POINT"},
    {601, "LSEG"},
    {602, "PATH"},
    {603, "BOX"},
    {604, "POLYGON"},
    {628, "LINE"},
    {650, "CIDR"},
    {700, "FLOAT4"},
    {701, "FLOAT8"},
    {705, "UNKNOWN"},
    {718, "CIRCLE"},
    {774, "MACADDR8"},
    {790, "MONEY"},
    {829, "MACADDR"},
    {869, "INET"},
    {1042, "CHAR"},
    {1043, "VARCHAR"},
    {1082, "DATE"},
    {1083, "TIME"},
    {1114, "TIMESTAMP"},
    {1184, "TIMESTAMPTZ"},
    {1186, "INTERVAL"},
    {1266, "TIMETZ"},
    {1560, "BIT"},
    {1562, "VARBIT"},
    {1700, "NUMERIC"},
    {2249, "RECORD"},
    {2278, "VOID"},
    {2950, "UUID"},
    {3802, "JSONB"},
    {3904, "INT4RANGE"},
    {3906, "NUMRANGE"},
    {3908, "TSRANGE"},
    {3910, "TSTZRANGE"},
    {3912, "DATERANGE"},
    {3926, "INT8RANGE"},
    {4072, "JSONPATH"},
    // arrays
    {1000, "BOOL[]"},
    {1001, "BYTEA[]"},
    {1002, "\"CHAR\"[]"},
    {1003, "NAME[]"},
    {1016, "INT8[]"},
    {1005, "INT2[]"},
    {1007, "INT4[]"},
    {1009, "TEXT[]"},
    {1028, "OID[]"},
    {199, "JSON[]"},
    {1017, "POINT[]"},
    {1018, "LSEG[]"},
    {1019, "PATH[]"},
    {1020, "BOX[]"},
    {1027, "POLYGON[]"},
    {629, "LINE[]"},
    {651, "CIDR[]"},
    {1021, "FLOAT4[]"},
    {1022, "FLOAT8[]"},
    {719, "CIRCLE[]"},
    {775, "MACADDR8[]"},
    {791, "MONEY[]"},
    {1040, "MACADDR[]"},
    {1041, "INET[]"},
    {1014, "CHAR[]"},
    {1015, "VARCHAR[]"},
    {1182, "DATE[]"},
    {1183, "TIME[]"},
    {1115, "TIMESTAMP[]"},
    {1185, "TIMESTAMPTZ[]"},
    {1187, "INTERVAL[]"},
    {1270, "TIMETZ[]"},
    {1561, "BIT[]"},
    {1563, "VARBIT[]"},
    {1231, "NUMERIC[]"},
    {2287, "RECORD[]"},
    {2951, "UUID[]"},
    {3807, "JSONB[]"},
    {3905, "INT4RANGE[]"},
    {3907, "NUMRANGE[]"},
    {3909, "TSRANGE[]"},
    {3911, "TSTZRANGE[]"},
    {3913, "DATERANGE[]"},
    {3927, "INT8RANGE[]"},
    {4073, "JSONPATH[]"},
};

// Decodes the hex form and encodes the bytes again as base64. "\x48656c6c6f" has 12 characters, so
// 12 / 2 - 1 = 5 bytes are reserved; they spell Hello and come out as "SGVsbG8=".
std::optional<std::string> pg_bytea(std::string_view text) {
  // The even length guarantees that text[i + 1] in the loop below is inside the text.
  if (!text.starts_with("\\x") || text.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 2 - 1);
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 2; i < text.size(); i += 2) {
    int hi = hex(text[i]), lo = hex(text[i + 1]);
    // One bad digit rejects the whole value, and the caller then shows the server's text instead
    // of a partial result.
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return util::base64_encode_standard(out);
}
}  // namespace

std::optional<std::string> postgres_builtin_type_name(std::uint32_t oid) {
  for (const auto& t : kPgTypes) {
    if (t.oid == oid) return std::string(t.name);
  }
  return std::nullopt;
}

// The cast to regtype yields the type's name as the server prints it, with a schema prefix when
// the type is not on the search path. The view refers to a string literal, so it stays valid for
// the whole run.
std::string_view postgres_regtype_query() {
  return "SELECT oid::regtype::text, typtype, typcategory, typrelid, typelem, typbasetype "
         "FROM pg_catalog.pg_type WHERE oid = $1";
}

// The names without a branch here, such as OID or UUID, reach the last line and go out as sent.
json postgres_cell_to_json(std::string_view n, const Cell& cell) {
  if (cell.is_null()) return nullptr;
  const std::string& s = cell.data;
  if (n == "BOOL") {
    // The server's text form of a boolean is a single letter, t or f.
    if (s == "t") return true;
    if (s == "f") return false;
    return as_sent(cell);
  }
  if (n == "INT2") return int_or_sent<std::int16_t>(cell);
  if (n == "INT4") return int_or_sent<std::int32_t>(cell);
  if (n == "INT8") return int_or_sent<std::int64_t>(cell);
  if (n == "FLOAT4" || n == "FLOAT8") {
    if (auto v = parse_double(s, n == "FLOAT4")) return number_or_null(*v);
    return as_sent(cell);
  }
  // Times go as the server wrote them, with their fractions and offsets (in the session's UTC), so an
  // export or a row edit carries the value itself; the page shows the short form. Infinite
  // timestamps and dates, and BC years, too.
  if (n == "TIMESTAMP" || n == "TIMESTAMPTZ" || n == "TIME" || n == "TIMETZ") return as_sent(cell);
  // "infinity" and dates with a BC suffix do not pass server_date and keep the server's text.
  if (n == "DATE") return opt_or_sent(server_date(s), cell);
  if (n == "JSON" || n == "JSONB") {
    if (auto v = parse_document(s)) return *v;
    return as_sent(cell);
  }
  if (n == "BYTEA") return opt_or_sent(pg_bytea(s), cell);
  // NUMERIC keeps its scale as text; UUIDs arrive lower-case; enums, intervals, arrays, inet,
  // money and extension types are shown in the server's text form.
  return as_sent(cell);
}

// type_name must come from the naming function of the same driver, because each converter knows
// only its own spellings.
json cell_to_json(DbKind kind, std::string_view type_name, const Cell& cell) {
  switch (kind) {
    case DbKind::Postgres:
      return postgres_cell_to_json(type_name, cell);
    case DbKind::MySql:
      return mysql_cell_to_json(type_name, cell);
    case DbKind::Sqlite:
      return sqlite_cell_to_json(type_name, cell);
  }
  // Reached only by a kind with no case above. A new driver needs its own case, or all its cells
  // show as null.
  return nullptr;
}

}  // namespace zorvyn::db
