#include "db/sql.h"

#include <fmt/format.h>

namespace zorvyn::db {

std::string format_date(const DateValue& d) {
  return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}

std::string format_time(const TimeValue& t) {
  return fmt::format("{:02}:{:02}:{:02}", t.hour, t.minute, t.second);
}

std::string format_datetime(const DateTimeValue& v) {
  return format_date(v.date) + " " + format_time(v.time);
}

std::optional<std::size_t> ResultSet::column_index(std::string_view name) const {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].name == name) return i;
  }
  return std::nullopt;
}

Statement& Statement::bind(Param value) {
  params_.push_back(std::move(value));
  if (kind_ == DbKind::Postgres) {
    sql_ += fmt::format("${}", params_.size());
  } else {
    sql_ += '?';
  }
  return *this;
}

namespace {
std::string quote_with(std::string_view name, char q) {
  std::string out;
  out.reserve(name.size() + 2);
  out += q;
  for (char c : name) {
    out += c;
    if (c == q) out += q;
  }
  out += q;
  return out;
}
}  // namespace

std::string quote_ident(std::string_view name) { return quote_with(name, '"'); }
std::string quote_ident_mysql(std::string_view name) { return quote_with(name, '`'); }
std::string quote_ident_for(DbKind kind, std::string_view name) {
  return kind == DbKind::MySql ? quote_ident_mysql(name) : quote_ident(name);
}

}  // namespace zorvyn::db
