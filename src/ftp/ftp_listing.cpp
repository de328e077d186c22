/*
 * Turns one line of an FTP folder listing into an entry, or into nothing when the line does not
 * fit. Each of the three parsers either accepts the whole line or gives none, so the next can
 * start again from the beginning. The two column forms read through a Cursor and the fact form
 * splits at ";", but all three share the strict number, date and name checks. Dates are turned
 * into days since the epoch by plain arithmetic, with no use of the machine's time zone. The path
 * helpers at the end only edit text and never ask a server.
 */
#include "ftp/ftp_listing.h"

#include <array>
#include <cctype>
#include <charconv>

namespace zorvyn::ftp {
namespace {

// How far ahead of "now" a yearless Unix date may lie before it is taken as last year's: ls
// itself prints the time instead of the year only for dates within about six months.
constexpr int64_t kYearlessFutureSlackSeconds = 15'552'000;  // 180 days
constexpr int64_t kSecondsPerDay = 86'400;

bool is_space(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A cursor over one line: whitespace-separated tokens, with the rest of the line on request.
struct Cursor {
  // i never goes past s.size(), so the substr calls cannot throw. At the end of the line token()
  // and rest() give empty views.
  std::string_view s;
  size_t i = 0;
  // The answer says whether there was a gap at all; the parsers use it to insist on a separator
  // between columns.
  bool skip_space() {
    const size_t start = i;
    while (i < s.size() && is_space(s[i])) ++i;
    return i > start;
  }
  std::string_view token() {
    const size_t start = i;
    while (i < s.size() && !is_space(s[i])) ++i;
    return s.substr(start, i - start);
  }
  // Used for the name column, since a file name may itself contain spaces.
  std::string_view rest() const { return s.substr(i); }
};

template <typename T>
std::optional<T> parse_number(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  // from_chars would take a leading "-" for a signed type, so digits are tested first.
  for (char c : digits)
    if (!is_digit(c)) return std::nullopt;
  T v{};
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // A value too large for T sets ec and gives none instead of a wrapped number.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return v;
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts a leap day at the very end. For 1970-01-01 the year
  // becomes 1969: era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

int64_t year_of(int64_t epoch_s) {
  // Rounds down rather than toward zero: second -1 is day -1, 31 December 1969, not day 0.
  int64_t days = epoch_s / kSecondsPerDay - (epoch_s % kSecondsPerDay < 0 ? 1 : 0);
  // Inverse of days_from_civil, year only.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so they add one. Epoch 0 gives yoe
  // 369 in era 4 with m = 1, and so 369 + 1600 + 1 = 1970.
  return static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

// The table allows 29 days for February and the last line takes that back outside leap years:
// 2000-02-29 is valid, 1900-02-29 is not. The month is checked before it is used as an index.
bool valid_date(int64_t y, unsigned m, unsigned d) {
  static constexpr std::array<unsigned, 12> kDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return !(m == 2 && d == 29 && !leap);
}

std::optional<uint64_t> to_ms(int64_t seconds, unsigned millis = 0) {
  // A moment before the epoch costs the entry its time only; the entry itself is kept.
  if (seconds < 0) return std::nullopt;
  return static_cast<uint64_t>(seconds) * 1000 + millis;
}

// Knows the English abbreviations only, in either case; another month name makes parse_unix give
// up on the line.
std::optional<unsigned> month_number(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                               "jul", "aug", "sep", "oct", "nov", "dec"};
  if (name.size() != 3) return std::nullopt;
  std::string lower;
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (size_t k = 0; k < kMonths.size(); ++k)
    if (kMonths[k] == lower) return static_cast<unsigned>(k + 1);
  return std::nullopt;
}

// "H:MM" or "HH:MM" into minutes of the day.
std::optional<unsigned> clock_minutes(std::string_view t, unsigned max_hour) {
  const size_t colon = t.find(':');
  if (colon == std::string_view::npos || colon < 1 || colon > 2 || t.size() - colon - 1 < 1 ||
      t.size() - colon - 1 > 2)
    return std::nullopt;
  auto h = parse_number<unsigned>(t.substr(0, colon));
  auto m = parse_number<unsigned>(t.substr(colon + 1));
  // The caller picks the highest hour, 23 for the Unix form and 12 for the DOS form. "14:30" gives
  // 870 with the first and none with the second.
  if (!h || !m || *h > max_hour || *m > 59) return std::nullopt;
  return *h * 60 + *m;
}

// The last gate of all three parsers. It matters beyond display: delete_dir_tree descends into
// every folder entry, and following ".." would lead it out of the tree it was asked to remove.
bool finish(FtpListEntry& e) { return !e.name.empty() && e.name != "." && e.name != ".."; }

// "-rw-r--r-- 1 ftp ftp 1234 Mar 5 2021 a b.txt" gives a file named "a b.txt" with size 1234 and
// time 1614902400000, midnight UTC of that day. Each column must be present and of the right kind,
// which keeps other text from being taken for an entry.
std::optional<FtpListEntry> parse_unix(std::string_view line, int64_t now_s) {
  Cursor c{line};
  const std::string_view mode = c.token();
  if (mode.size() < 10) return std::nullopt;
  FtpListEntry e;
  switch (mode[0]) {
    case '-':
      break;
    case 'd':
      e.is_dir = true;
      break;
    case 'l':
      e.is_symlink = true;
      break;
    // Other kinds, such as devices, sockets and pipes, give no entry.
    default:
      return std::nullopt;
  }
  // The nine permission characters, including the set-id and sticky letters, are checked to tell a
  // mode column from an ordinary word.
  for (size_t k = 1; k < 10; ++k)
    if (std::string_view("-rwxsStT").find(mode[k]) == std::string_view::npos) return std::nullopt;
  // ls marks an ACL ("+"), extended attributes ("@") or an SELinux context (".") after the bits.
  if (mode.size() > 11 ||
      (mode.size() == 11 && std::string_view("+@.").find(mode[10]) == std::string_view::npos))
    return std::nullopt;
  if (!c.skip_space() || !parse_number<uint64_t>(c.token())) return std::nullopt;  // link count
  if (!c.skip_space() || c.token().empty()) return std::nullopt;                   // owner
  if (!c.skip_space() || c.token().empty()) return std::nullopt;                   // group
  if (!c.skip_space()) return std::nullopt;
  auto size = parse_number<uint64_t>(c.token());
  if (!size) return std::nullopt;
  if (!c.skip_space()) return std::nullopt;
  auto month = month_number(c.token());
  if (!month || !c.skip_space()) return std::nullopt;
  const std::string_view day_text = c.token();
  auto day = day_text.size() <= 2 ? parse_number<unsigned>(day_text) : std::nullopt;
  if (!day || !c.skip_space()) return std::nullopt;
  const std::string_view when = c.token();
  if (!c.skip_space() || c.rest().empty()) return std::nullopt;

  int64_t seconds = 0;
  // The column holds either a time or a year; a colon tells which. With a year there is no time of
  // day, so midnight is used.
  if (when.find(':') != std::string_view::npos) {
    auto minutes = clock_minutes(when, 23);
    if (!minutes) return std::nullopt;
    int64_t year = year_of(now_s);
    auto at = [&](int64_t y) -> std::optional<int64_t> {
      if (!valid_date(y, *month, *day)) return std::nullopt;
      return days_from_civil(y, *month, *day) * kSecondsPerDay + int64_t{*minutes} * 60;
    };
    auto t = at(year);
    // Seen on 10 January 2025, "Dec 28 14:00" would lie 352 days ahead in 2025 and is placed in
    // 2024. The same step rescues "Feb 29", which does not exist in 2025 but does in 2024.
    if (!t || *t - now_s > kYearlessFutureSlackSeconds) t = at(--year);
    if (!t) return std::nullopt;
    seconds = *t;
  } else {
    auto year = when.size() == 4 ? parse_number<int64_t>(when) : std::nullopt;
    if (!year || !valid_date(*year, *month, *day)) return std::nullopt;
    seconds = days_from_civil(*year, *month, *day) * kSecondsPerDay;
  }

  std::string_view name = c.rest();
  // A link is listed as "name -> target" and only the name is kept. Without an arrow find gives
  // npos, and the whole text stays.
  if (e.is_symlink) name = name.substr(0, name.find(" -> "));
  e.name = std::string(name);
  if (!e.is_dir) e.size = *size;
  e.modified_ms = to_ms(seconds);
  return finish(e) ? std::optional(std::move(e)) : std::nullopt;
}

// "MM-DD-YY  HH:MMAM  <DIR>|size  name", the form of IIS and other Windows servers.
std::optional<FtpListEntry> parse_dos(std::string_view line) {
  // "03-05-21  02:30PM  1,024 a.txt" gives a file "a.txt" of 1024 bytes at 14:30 on 5 March 2021;
  // the month comes first.
  Cursor c{line};
  const std::string_view date = c.token();
  if (date.size() != 8 || date[2] != '-' || date[5] != '-') return std::nullopt;
  auto mon = parse_number<unsigned>(date.substr(0, 2));
  auto day = parse_number<unsigned>(date.substr(3, 2));
  auto yy = parse_number<unsigned>(date.substr(6, 2));
  if (!mon || !day || !yy || !c.skip_space()) return std::nullopt;
  // Two-digit years: 70..99 are the 1900s, 00..69 the 2000s.
  const int64_t year = *yy >= 70 ? 1900 + *yy : 2000 + *yy;
  if (!valid_date(year, *mon, *day)) return std::nullopt;

  // The time, then "AM"/"PM" with or without spaces between.
  std::string_view clock = c.token();
  std::string_view meridiem;
  // A letter at the end means the marker is attached, as in "02:30PM"; otherwise the next token
  // has to be it.
  if (clock.size() >= 2 && std::isalpha(static_cast<unsigned char>(clock.back()))) {
    meridiem = clock.substr(clock.size() - 2);
    clock = clock.substr(0, clock.size() - 2);
  } else {
    c.skip_space();
    meridiem = c.token();
  }
  if (clock.size() != 5 || clock[2] != ':') return std::nullopt;
  auto minutes = clock_minutes(clock, 12);
  if (!minutes || *minutes < 60) return std::nullopt;  // a 12-hour clock has no hour 0
  // Hour 12 becomes 0 before PM adds its 12: 12:15AM is 00:15 and 12:15PM is 12:15.
  unsigned hour = *minutes / 60 % 12;
  if (meridiem == "PM" || meridiem == "pm")
    hour += 12;
  else if (meridiem != "AM" && meridiem != "am")
    return std::nullopt;
  if (!c.skip_space()) return std::nullopt;

  FtpListEntry e;
  const std::string_view what = c.token();
  if (what == "<DIR>") {
    e.is_dir = true;
  } else {
    // Thousands separators are dropped, so "1,234,567" reads as 1234567.
    std::string digits;
    for (char ch : what)
      if (ch != ',') digits += ch;
    auto size = parse_number<uint64_t>(digits);
    if (!size) return std::nullopt;
    e.size = *size;
  }
  if (!c.skip_space() || c.rest().empty()) return std::nullopt;
  e.name = std::string(c.rest());
  e.modified_ms = to_ms(days_from_civil(year, *mon, *day) * kSecondsPerDay + int64_t{hour} * 3600 +
                        int64_t{*minutes % 60} * 60);
  return finish(e) ? std::optional(std::move(e)) : std::nullopt;
}

// "fact=value;fact=value; name": type (file, dir; cdir and pdir give nothing), size and
// modify=YYYYMMDDHHMMSS[.sss]; other facts are ignored.
std::optional<FtpListEntry> parse_facts(std::string_view line) {
  // Only the first "; " separates facts from name, so "type=file; a; b" names "a; b". The facts
  // part keeps its closing ";", which lets the loop expect one after each fact.
  const size_t sep = line.find("; ");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string_view facts = line.substr(0, sep + 1);
  FtpListEntry e;
  e.name = std::string(line.substr(sep + 2));
  bool typed = false;
  while (!facts.empty()) {
    const size_t end = facts.find(';');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view fact = facts.substr(0, end);
    facts.remove_prefix(end + 1);
    // Splits at the first "=", because a value may contain another, as in "type=OS.unix=slink:/a".
    const size_t eq = fact.find('=');
    if (eq == std::string_view::npos || eq == 0) return std::nullopt;
    std::string key;
    for (char ch : fact.substr(0, eq)) key += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Lower-cased so that type names compare in any case.
    std::string value;
    for (char ch : fact.substr(eq + 1))
      value += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const std::string_view raw = fact.substr(eq + 1);
    if (key == "type") {
      if (value == "cdir" || value == "pdir") return std::nullopt;
      if (value == "dir")
        e.is_dir = true;
      else if (value.starts_with("os.unix=slink") || value.starts_with("os.unix=symlink"))
        e.is_symlink = true;
      else if (value != "file")
        return std::nullopt;
      typed = true;
    } else if (key == "size") {
      auto size = parse_number<uint64_t>(raw);
      if (!size) return std::nullopt;
      e.size = *size;
    } else if (key == "modify") {
      const std::string_view whole = raw.substr(0, raw.find('.'));
      if (whole.size() != 14) return std::nullopt;
      auto y = parse_number<int64_t>(whole.substr(0, 4));
      auto mo = parse_number<unsigned>(whole.substr(4, 2));
      auto d = parse_number<unsigned>(whole.substr(6, 2));
      auto h = parse_number<unsigned>(whole.substr(8, 2));
      auto mi = parse_number<unsigned>(whole.substr(10, 2));
      auto s = parse_number<unsigned>(whole.substr(12, 2));
      // Second 60 is let through for a leap second and counts as the first second of the next
      // minute.
      if (!y || !mo || !d || !h || !mi || !s || !valid_date(*y, *mo, *d) || *h > 23 || *mi > 59 || *s > 60)
        return std::nullopt;
      unsigned millis = 0;
      if (raw.size() > whole.size()) {
        std::string frac(raw.substr(whole.size() + 1));
        if (frac.empty() || !parse_number<unsigned long long>(frac)) return std::nullopt;
        // Padded or cut to three digits: ".5" becomes 500 and ".123456" becomes 123.
        frac.resize(3, '0');
        millis = *parse_number<unsigned>(frac);
      }
      e.modified_ms =
          to_ms(days_from_civil(*y, *mo, *d) * kSecondsPerDay + int64_t{*h} * 3600 + int64_t{*mi} * 60 + *s,
                millis);
    }
  }
  // Without a type fact a file cannot be told from a folder, so the line is refused.
  if (!typed) return std::nullopt;
  // Done after the loop because facts come in any order, and a size may stand before or after the
  // type.
  if (e.is_dir) e.size.reset();
  return finish(e) ? std::optional(std::move(e)) : std::nullopt;
}

}  // namespace

std::optional<FtpListEntry> parse_list_line(std::string_view line, int64_t now_s) {
  if (line.empty()) return std::nullopt;
  // A Unix line starts with a token of 10 or 11 characters and a DOS line with one of 8, so those
  // two never compete. A heading such as "total 12" fits none of the three.
  if (auto e = parse_unix(line, now_s)) return e;
  if (auto e = parse_dos(line)) return e;
  return parse_facts(line);
}

std::optional<std::string> ftp_parent_path(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty() || path == ".") return std::nullopt;
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // Cutting at slash 0 would leave an empty text, so the root is named outright.
  if (slash == 0) return std::string("/");
  return std::string(path.substr(0, slash));
}

// "/" and "" both give "/a" for the name "a", and "/pub/" gives "/pub/a". A relative folder stays
// relative.
std::string ftp_join_path(std::string_view folder, std::string_view name) {
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  std::string out(folder);
  out += '/';
  out += name;
  return out;
}

}  // namespace zorvyn::ftp
