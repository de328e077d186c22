/*
 * Converts column descriptions between three forms: catalogue rows from a server, DbColumnInfo
 * records and JSON text. get_columns picks the driver's reader by pool kind. The frame for such a
 * reader is cached_columns, which tries the cached JSON first, and otherwise runs the driver's
 * fetch and stores the result as JSON. Rows become records in catalogue_columns, cell by cell
 * through strict readers that report a bad cell as an error. The JSON writer and reader share ten
 * fields in one fixed order, so a change to one needs the same change in the other.
 */
#include "db/columns.h"

#include <charconv>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "db/metadata_cache.h"

namespace zorvyn::db {

using ojson = nlohmann::ordered_json;

namespace {
ojson opt(const std::optional<std::string>& v) { return v ? ojson(*v) : ojson(nullptr); }
}  // namespace

// ordered_json keeps insertion order, so the keys come out in the order of these assignments. The
// names must match kFieldNames, or columns_from_json can't read back what was cached.
ojson columns_to_json_value(const std::vector<DbColumnInfo>& columns) {
  ojson arr = ojson::array();
  for (const auto& c : columns) {
    ojson o = ojson::object();
    o["name"] = c.name;
    o["dataType"] = c.data_type;
    o["nullable"] = c.nullable;
    o["isPrimaryKey"] = c.is_primary_key;
    o["ordinal"] = c.ordinal;
    o["hasDefault"] = c.has_default;
    o["defaultValue"] = opt(c.default_value);
    o["fkTable"] = opt(c.fk_table);
    o["fkColumn"] = opt(c.fk_column);
    o["fkSchema"] = opt(c.fk_schema);
    arr.push_back(std::move(o));
  }
  return arr;
}

std::string columns_to_json(const std::vector<DbColumnInfo>& columns) {
  // Catalogue texts are not guaranteed UTF-8 (SQLite stores what it was given): replace, not throw.
  return columns_to_json_value(columns).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// The index of a name here is also its slot in the values array of read_fields and its position in
// the array form of an element.
constexpr const char* kFieldNames[10] = {"name",     "dataType",   "nullable",     "isPrimaryKey",
                                         "ordinal",  "hasDefault", "defaultValue", "fkTable",
                                         "fkColumn", "fkSchema"};
// The required fields are the first six names, so this is also the shortest array form accepted.
constexpr std::size_t kRequiredFields = 6;

// Thrown by the field readers below and caught in columns_from_json, which turns it into an
// ordinary failure.
struct Unreadable {};

// An explicit null gives the same empty optional as a missing key; a value of another type is
// refused.
std::optional<std::string> read_opt(const nlohmann::json& v) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) throw Unreadable{};
  return v.get<std::string>();
}

// A null pointer in values means the field was absent. The pointers are borrowed from the parsed
// document, which must outlive the call.
DbColumnInfo read_fields(const nlohmann::json* values[10]) {
  DbColumnInfo c;
  // Runs before any dereference below, so slots 0 to 5 are known to be set from here on.
  for (std::size_t i = 0; i < kRequiredFields; ++i) {
    if (!values[i]) throw Unreadable{};
  }
  auto str = [](const nlohmann::json& v) {
    if (!v.is_string()) throw Unreadable{};
    return v.get<std::string>();
  };
  auto boolean = [](const nlohmann::json& v) {
    if (!v.is_boolean()) throw Unreadable{};
    return v.get<bool>();
  };
  c.name = str(*values[0]);
  c.data_type = str(*values[1]);
  c.nullable = boolean(*values[2]);
  c.is_primary_key = boolean(*values[3]);
  const auto& ord = *values[4];
  // The parser stores non-negative integers as unsigned and negative ones as signed, hence the two
  // range checks. A float such as 3.0 is refused.
  if (ord.is_number_integer()) {
    if (ord.is_number_unsigned()) {
      auto u = ord.get<std::uint64_t>();
      // 2147483648 is refused here instead of wrapping to -2147483648 in the cast.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) throw Unreadable{};
      c.ordinal = static_cast<std::int32_t>(u);
    } else {
      auto s = ord.get<std::int64_t>();
      if (s < std::numeric_limits<std::int32_t>::min() || s > std::numeric_limits<std::int32_t>::max()) {
        throw Unreadable{};
      }
      c.ordinal = static_cast<std::int32_t>(s);
    }
  } else {
    throw Unreadable{};
  }
  c.has_default = boolean(*values[5]);
  // The last four slots may be null pointers, in which case the optional keeps its empty default.
  if (values[6]) c.default_value = read_opt(*values[6]);
  if (values[7]) c.fk_table = read_opt(*values[7]);
  if (values[8]) c.fk_column = read_opt(*values[8]);
  if (values[9]) c.fk_schema = read_opt(*values[9]);
  return c;
}

}  // namespace

Result<std::vector<DbColumnInfo>> columns_from_json(std::string_view text) {
  // The parser keeps the last of two equal keys; a callback sees each key first and refuses repeats.
  std::vector<std::set<std::string>> seen;
  // Once set it stays set, so one repeated key anywhere, even inside a skipped value, refuses the
  // whole text.
  bool duplicate = false;
  // The stack holds one key set per open object, so two elements may both have "name", while
  // {"name":"a","name":"b"} fails on its second insert. Returning true keeps each value in the
  // document.
  auto cb = [&](int, nlohmann::json::parse_event_t ev, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (ev == E::object_start) seen.emplace_back();
    if (ev == E::object_end && !seen.empty()) seen.pop_back();
    if (ev == E::key && !seen.empty() && !seen.back().insert(parsed.get<std::string>()).second) {
      duplicate = true;
    }
    return true;
  };
  // The final false turns parse exceptions off; bad syntax yields a discarded value, tested next.
  nlohmann::json doc = nlohmann::json::parse(text.begin(), text.end(), cb, false);
  if (doc.is_discarded() || duplicate || !doc.is_array()) return fail("unreadable column list");
  std::vector<DbColumnInfo> out;
  out.reserve(doc.size());
  try {
    for (const auto& el : doc) {
      // Zero-initialised, so a field that isn't found stays a null pointer.
      const nlohmann::json* values[10] = {};
      if (el.is_object()) {
        for (std::size_t i = 0; i < 10; ++i) {
          // Points into doc, which isn't modified while the loop runs.
          if (auto it = el.find(kFieldNames[i]); it != el.end()) values[i] = &*it;
        }
      } else if (el.is_array() && el.size() >= kRequiredFields && el.size() <= 10) {
        // Array form: values are taken by position. With seven elements, slot 6 holds the default
        // value and the three foreign key slots stay null.
        for (std::size_t i = 0; i < el.size(); ++i) values[i] = &el[i];
      } else {
        throw Unreadable{};
      }
      out.push_back(read_fields(values));
    }
  } catch (const Unreadable&) {
    return fail("unreadable column list");
  }
  return out;
}

// Invalidation works by key prefix, so the parts run from broadest to narrowest. For example c1,
// shop, public and users give "c1::shop::public::users::columns".
std::string columns_cache_key(std::string_view config_id, std::string_view database, std::string_view schema,
                              std::string_view table) {
  return fmt::format("{}::{}::{}::{}::columns", config_id, database, schema, table);
}

namespace detail {

// No cache lock is held while fetch runs, so two callers that miss together may both query; the
// later put replaces the earlier one.
Result<std::vector<DbColumnInfo>> cached_columns(
    std::string_view config_id, std::string_view database, std::string_view schema, std::string_view table,
    const std::function<Result<std::vector<DbColumnInfo>>()>& fetch) {
  const std::string key = columns_cache_key(config_id, database, schema, table);
  if (auto hit = metadata_cache_get(key)) {
    // A cached text that can't be read counts as a miss and is overwritten after a successful
    // fetch.
    if (auto list = columns_from_json(*hit)) return list;
  }
  auto list = fetch();
  // Returning before the put means a failure is never cached, and the next call queries again.
  if (!list) return fail("query failed fetching columns: ", list.error());
  // An empty list is stored too, as "[]", and later counts as a hit.
  metadata_cache_put(key, columns_to_json(*list));
  return list;
}

// Both a column beyond the row and a NULL are errors, each with its own text.
Result<std::string> cell_text(const Row& row, std::size_t i) {
  if (i >= row.size()) return fail(fmt::format("column {} is missing", i));
  if (row[i].is_null()) return fail(fmt::format("column {} is NULL, expected text", i));
  return row[i].data;
}

// Here NULL is a valid answer, an empty optional inside a successful result; only a column beyond
// the row fails.
Result<std::optional<std::string>> cell_optional_text(const Row& row, std::size_t i) {
  if (i >= row.size()) return fail(fmt::format("column {} is missing", i));
  if (row[i].is_null()) return std::optional<std::string>();
  return std::optional<std::string>(row[i].data);
}

// The whole cell must be a number: "12a", " 12" and "+12" fail because from_chars takes no spaces
// or plus sign and the end pointer is checked.
Result<std::int64_t> cell_int(const Row& row, std::size_t i) {
  auto t = cell_text(row, i);
  if (!t) return std::unexpected(t.error());
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(t->data(), t->data() + t->size(), v);
  if (ec != std::errc() || p != t->data() + t->size()) {
    // Unsigned catalogue numbers above the signed range (MySQL BIGINT UNSIGNED).
    std::uint64_t u = 0;
    auto [pu, ecu] = std::from_chars(t->data(), t->data() + t->size(), u);
    if (ecu != std::errc() || pu != t->data() + t->size()) {
      return fail(fmt::format("column {} is not an integer", i));
    }
    // The cast keeps the 64 bits: 18446744073709551615 overflows the signed parse, succeeds as
    // unsigned and returns -1.
    return static_cast<std::int64_t>(u);
  }
  return v;
}

// Accepts just the one-letter text form PostgreSQL sends for booleans; "true" or "1" is an error.
Result<bool> cell_pg_bool(const Row& row, std::size_t i) {
  auto t = cell_text(row, i);
  if (!t) return std::unexpected(t.error());
  if (*t == "t") return true;
  if (*t == "f") return false;
  return fail(fmt::format("column {} is not a boolean", i));
}

// Reads cells by position, so a catalogue query must select name, type, nullability, ordinal,
// primary key flag, default flag, default value, then foreign key table, column and schema.
Result<std::vector<DbColumnInfo>> catalogue_columns(const ResultSet& rs, DbKind kind) {
  std::vector<DbColumnInfo> out;
  out.reserve(rs.rows.size());
  // PostgreSQL's flags are booleans; MySQL's are integers, 1 meaning true.
  auto flag = [kind](const Row& row, std::size_t i) -> Result<bool> {
    if (kind == DbKind::Postgres) return cell_pg_bool(row, i);
    auto v = cell_int(row, i);
    if (!v) return std::unexpected(v.error());
    // An integer other than 1 counts as false, not as an error.
    return *v == 1;
  };
  for (const auto& row : rs.rows) {
    ZORVYN_TRY(name, cell_text(row, 0));
    ZORVYN_TRY(type, cell_text(row, 1));
    ZORVYN_TRY(nullable, cell_text(row, 2));
    ZORVYN_TRY(ordinal, cell_int(row, 3));
    ZORVYN_TRY(pk, flag(row, 4));
    ZORVYN_TRY(has_default, flag(row, 5));
    ZORVYN_TRY(def, cell_optional_text(row, 6));
    ZORVYN_TRY(fk_table, cell_optional_text(row, 7));
    ZORVYN_TRY(fk_column, cell_optional_text(row, 8));
    ZORVYN_TRY(fk_schema, cell_optional_text(row, 9));
    // Out-of-range positions are an error for PostgreSQL. Otherwise the low 32 bits are kept, so
    // 4294967295 becomes -1.
    std::int32_t position = 0;
    if (kind == DbKind::Postgres) {
      if (ordinal < INT32_MIN || ordinal > INT32_MAX) return fail("column 3 is not a 32-bit integer");
      position = static_cast<std::int32_t>(ordinal);
    } else {
      // MySQL's position is unsigned 32-bit; kept bit for bit in the signed field.
      position = static_cast<std::int32_t>(static_cast<std::uint32_t>(ordinal));
    }
    // The nullability test is exact and case-sensitive: text other than "YES" gives false.
    out.push_back(DbColumnInfo{std::move(name), std::move(type), nullable == "YES", pk, position, has_default,
                               std::move(def), std::move(fk_table), std::move(fk_column),
                               std::move(fk_schema)});
  }
  return out;
}

// Takes the query result unopened, so a driver can pass on a failed query and get its error
// prefixed here.
Result<std::vector<std::string>> first_column_names(const Result<ResultSet>& rs,
                                                    const std::function<bool(std::string_view)>& keep) {
  if (!rs) return fail("query failed: ", rs.error());
  std::vector<std::string> names;
  for (const auto& row : rs->rows) {
    auto name = cell_text(row, 0);
    // One NULL or missing name fails the whole list instead of being skipped.
    if (!name) return fail("query failed: column 0 is not text");
    // An empty keep function accepts each name. The test runs before the move, while the text is
    // still intact.
    if (!keep || keep(*name)) names.push_back(std::move(*name));
  }
  return names;
}

}  // namespace detail

Result<std::vector<DbColumnInfo>> get_columns(const DbPool& pool, std::string_view config_id,
                                              std::string_view database, std::string_view schema,
                                              std::string_view table) {
  // There is no default case; a kind without a match falls through to the failure at the end.
  switch (pool.kind) {
    case DbKind::Postgres:
      return postgres_get_columns(*pool.pool, config_id, database, schema, table);
    case DbKind::MySql:
      return mysql_get_columns(*pool.pool, config_id, database, schema, table);
    case DbKind::Sqlite:
      return sqlite_get_columns(*pool.pool, config_id, database, schema, table);
  }
  return fail("unknown pool kind");
}

}  // namespace zorvyn::db
