// Row edits. Values always travel as bound parameters; names are quoted by the driver's rules; the
// literal NULL is the only value written into statement text.
#include "db/row_edits.h"

#include <limits>
#include <span>

#include <fmt/format.h>

#include "db/metadata_cache.h"
#include "db/registry.h"
#include "db/settings.h"
#include "db/transaction.h"
#include "util/json_read.h"

namespace zorvyn::db {

using json = nlohmann::json;

// --- records ---------------------------------------------------------------------------------------

namespace {

// Any lets every JSON value through, null included; the statement builders look at its shape
// later. TextList is an array whose elements are all strings, so ["id", 5] is refused because of
// the 5.
enum class FieldKind { Text, TextList, Any };
struct Field {
  std::string_view key;
  FieldKind kind;
};

Result<void> check_kind(const json& v, FieldKind kind) {
  if (kind == FieldKind::Text && !v.is_string()) return fail(util::invalid_type_text(v, "a string"));
  if (kind == FieldKind::TextList) {
    if (!v.is_array()) return fail(util::invalid_type_text(v, "a sequence"));
    for (const auto& e : v) {
      if (!e.is_string()) return fail(util::invalid_type_text(e, "a string"));
    }
  }
  return {};
}

// The record's fields in declared order, from the map form (members in name order, unknown ones
// skipped) or the sequence form (the fields by position).
Result<std::vector<json>> read_record(const json& v, std::string_view record, std::span<const Field> fields) {
  std::vector<json> out(fields.size());
  if (v.is_object()) {
    // Kept apart from `out` because a member given as null looks the same there as one that never
    // came. For a field of kind Any, an explicit null is present and passes.
    std::vector<bool> seen(fields.size(), false);
    // Kinds are checked while walking the members, and missing fields only afterwards. So
    // {"table": 5} is reported as a wrong type for table, not as a missing database. Among several
    // missing fields the first in declared order is named.
    for (const auto& [key, value] : v.items()) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key != key) continue;
        if (auto ok = check_kind(value, fields[i].kind); !ok) return std::unexpected(ok.error());
        out[i] = value;
        seen[i] = true;
      }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!seen[i]) return fail(util::missing_field_text(fields[i].key));
    }
    return out;
  }
  if (v.is_array()) {
    // A short array is refused before any element is read, which keeps v[i] below within bounds.
    if (v.size() < fields.size()) {
      return fail(fmt::format("invalid length {}, expected struct {} with {} elements", v.size(), record,
                              fields.size()));
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (auto ok = check_kind(v[i], fields[i].kind); !ok) return std::unexpected(ok.error());
      out[i] = v[i];
    }
    // Surplus elements are reported only after the expected ones passed their kind checks, so a
    // wrong type among those is the error that shows first.
    if (v.size() > fields.size()) {
      return fail(fmt::format("invalid length {}, expected fewer elements in array", v.size()));
    }
    return out;
  }
  return fail(util::invalid_type_text(v, fmt::format("struct {}", record)));
}

constexpr Field kTableFields[] = {
    {"database", FieldKind::Text}, {"schema", FieldKind::Text}, {"table", FieldKind::Text}};

// Puts the three table fields in front of the record's own, so positions 0 to 2 are database,
// schema and table in every record and its own fields start at 3. The deserialize_json functions
// read by these positions. The 3 here has to follow the length of kTableFields.
template <std::size_t N>
std::array<Field, N + 3> with_table(std::array<Field, N> rest) {
  std::array<Field, N + 3> all{};
  for (std::size_t i = 0; i < 3; ++i) all[i] = kTableFields[i];
  for (std::size_t i = 0; i < N; ++i) all[i + 3] = rest[i];
  return all;
}

}  // namespace

Result<DbUpdatePayload> DbUpdatePayload::deserialize_json(const json& v) {
  static const auto kFields =
      with_table<2>({Field{"primaryKey", FieldKind::TextList}, Field{"values", FieldKind::Any}});
  auto f = read_record(v, "DbUpdatePayload", kFields);
  if (!f) return std::unexpected(f.error());
  // The get calls cannot meet a wrong type, since read_record has checked each kind. Position 3 is
  // primaryKey and 4 is values, which is moved out because the vector is not used again.
  DbUpdatePayload p{(*f)[0].get<std::string>(), (*f)[1].get<std::string>(), (*f)[2].get<std::string>(),
                    (*f)[3].get<std::vector<std::string>>(), std::move((*f)[4])};
  return p;
}

Result<DbDeletePayload> DbDeletePayload::deserialize_json(const json& v) {
  static const auto kFields = with_table<1>({Field{"ids", FieldKind::Any}});
  auto f = read_record(v, "DbDeletePayload", kFields);
  if (!f) return std::unexpected(f.error());
  return DbDeletePayload{(*f)[0].get<std::string>(), (*f)[1].get<std::string>(), (*f)[2].get<std::string>(),
                         std::move((*f)[3])};
}

Result<DbInsertPayload> DbInsertPayload::deserialize_json(const json& v) {
  static const auto kFields = with_table<1>({Field{"row", FieldKind::Any}});
  auto f = read_record(v, "DbInsertPayload", kFields);
  if (!f) return std::unexpected(f.error());
  return DbInsertPayload{(*f)[0].get<std::string>(), (*f)[1].get<std::string>(), (*f)[2].get<std::string>(),
                         std::move((*f)[3])};
}

// --- binding ---------------------------------------------------------------------------------------

namespace {

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// SQLite stores text unchanged in columns of TEXT affinity and of no affinity (BLOB or no type).
bool sqlite_keeps_text(std::string_view declared_lower) {
  // "int" is tested first, as in SQLite's own affinity rules: a type such as "charint" contains
  // both words and gets integer affinity, so it does not keep text unchanged. "varchar(20)" does;
  // "decimal" matches nothing here and does not.
  if (contains(declared_lower, "int")) return false;
  if (contains(declared_lower, "char") || contains(declared_lower, "clob") ||
      contains(declared_lower, "text")) {
    return true;
  }
  return declared_lower.empty() || contains(declared_lower, "blob");
}

// The order of the tests matters because the type words overlap: "timestamp" contains "time", and
// "datetime" contains both "date" and "time", so date-times must come before the two shorter
// words. Once a type word has matched, a failed parse goes straight to the text form and no later
// branch is tried. For a MySQL "datetime" column, an unparsable string is therefore sent as text
// and never tried as a date.
Param text_param(DbKind kind, const std::string& text, std::string_view type, BindMode mode) {
  const bool pg = kind == DbKind::Postgres;
  // The first test that holds decides; a string that does not parse stays text.
  if (mode != BindMode::Plain) {
    if (pg && contains(type, "uuid")) {
      if (auto u = parse_uuid(text)) return *u;
    } else if (contains(type, "timestamp") || (!pg && contains(type, "datetime"))) {
      if (auto v = parse_datetime(text)) return *v;
    } else if (mode == BindMode::Full && contains(type, "date")) {
      // Only Full gets here and to the time branch; under Key a string for a "date" column stays
      // text, or untyped on PostgreSQL.
      if (auto v = parse_date(text)) return *v;
    } else if (mode == BindMode::Full && contains(type, "time")) {
      if (auto v = parse_time(text)) return *v;
    }
  }
  // PostgreSQL infers the type of untyped text from the column, so uuid, date, enum, inet, numeric
  // or interval columns take it; typed as `text` they would refuse the comparison.
  if (pg) return UntypedText{text};
  return text;
}

}  // namespace

// Only strings look at `mode`; numbers, booleans and containers are bound by their JSON type. The
// column type also matters for an integer too large for SQLite.
Result<Param> json_param(DbKind kind, const json& v, std::string_view type, BindMode mode) {
  using T = json::value_t;
  switch (v.type()) {
    case T::boolean:
      return Param(v.get<bool>());
    case T::number_integer:
      return Param(v.get<std::int64_t>());
    // The JSON parser stores non-negative integers as unsigned, so an ordinary 5 arrives here and
    // is bound as signed 5. The largest value taken that way is 9223372036854775807;
    // 9223372036854775808 goes on to the text forms below.
    case T::number_unsigned: {
      auto u = v.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return Param(static_cast<std::int64_t>(u));
      }
      // Above the signed 64-bit range: sent as its exact decimal text, never as another number.
      std::string digits = std::to_string(u);
      if (kind == DbKind::Postgres) return Param(UntypedText{digits});
      // SQLite would turn such digits into a floating-point number in an integer or numeric column
      // and could lose the last ones, so text is used only where the column keeps it, and
      // otherwise the edit fails.
      if (kind == DbKind::MySql || sqlite_keeps_text(type)) return Param(digits);
      return fail(fmt::format("integer {} does not fit a signed 64-bit value", u));
    }
    case T::number_float:
      return Param(v.get<double>());
    case T::string:
      return text_param(kind, v.get_ref<const std::string&>(), type, mode);
    case T::array:
    case T::object: {
      // Compact output. The replace handler puts a substitute character in place of invalid UTF-8,
      // where the default handler would throw.
      std::string text = v.dump(-1, ' ', false, json::error_handler_t::replace);
      if (kind == DbKind::Postgres) return Param(JsonValue{std::move(text)});
      return Param(std::move(text));
    }
    // Null ends up here. The builders in this file write NULL or IS NULL themselves and do not
    // call this for a null.
    default:
      return Param(std::monostate{});
  }
}

// The name must match exactly, case included; only the type is lower-cased, because the tests on
// it look for lower-case words. With an empty result no type word matches, so strings are bound
// unconverted.
std::string declared_type(const std::vector<DbColumnInfo>& columns, std::string_view column) {
  for (const auto& c : columns) {
    if (c.name == column) return unicode_lower(c.data_type);
  }
  return {};
}

// SQLite statements name the table alone and ignore the schema. Elsewhere the two parts are quoted
// one by one, so a dot inside a name is not read as the separator.
std::string table_reference(DbKind kind, std::string_view schema, std::string_view table) {
  if (kind == DbKind::Sqlite) return quote_ident(table);
  return quote_ident_for(kind, schema) + "." + quote_ident_for(kind, table);
}

std::string table_cache_prefix(std::string_view config_id, std::string_view database, std::string_view schema,
                               std::string_view table) {
  return fmt::format("{}::{}::{}::{}", config_id, database, schema, table);
}

namespace {

// One condition: the quoted name, then IS NULL or = and the bound value.
Result<void> append_condition(Statement& st, std::string_view name, const json& value,
                              const std::vector<DbColumnInfo>& columns, BindMode mode) {
  st.sql(quote_ident_for(st.kind(), name));
  // In SQL, "= NULL" is never true, so a null key value would match no row without this form.
  if (value.is_null()) {
    st.sql(" IS NULL");
    return {};
  }
  // Plain ignores the column list, so build_delete can pass an empty one.
  auto p = json_param(st.kind(), value, mode == BindMode::Plain ? "" : declared_type(columns, name), mode);
  if (!p) return std::unexpected(p.error());
  st.sql(" = ").bind(std::move(*p));
  return {};
}

}  // namespace

// `p.values` holds both the new values and the key: columns named in primary_key are left out of
// SET and used in WHERE instead. With primary_key ["id"] and values {"id": 7, "name": "x", "note":
// null} the statement sets name to a bound "x" and note to a literal NULL, where id equals a bound
// 7. A key column's value therefore cannot be changed through this function.
Result<std::optional<Statement>> build_update(DbKind kind, const DbUpdatePayload& p,
                                              const std::vector<DbColumnInfo>& columns, BindMode set_mode) {
  Statement st(kind);
  st.sql("UPDATE ").sql(table_reference(kind, p.schema, p.table)).sql(" SET ");
  // Values that are not an object count as nothing to set, not as an error.
  if (!p.values.is_object()) return std::optional<Statement>();
  auto is_key = [&](const std::string& name) {
    return std::find(p.primary_key.begin(), p.primary_key.end(), name) != p.primary_key.end();
  };
  bool any = false;
  for (const auto& [name, value] : p.values.items()) {
    if (is_key(name)) continue;
    if (any) st.sql(", ");
    any = true;
    st.sql(quote_ident_for(kind, name)).sql(" = ");
    if (value.is_null()) {
      st.sql("NULL");
      continue;
    }
    auto param = json_param(kind, value, declared_type(columns, name), set_mode);
    if (!param) return std::unexpected(param.error());
    st.bind(std::move(*param));
  }
  // Reached with no SET item when the object is empty or holds key columns only, such as {"id": 7}
  // for the key "id". This comes before the key checks, so an empty primary_key is no error when
  // there is nothing to set.
  if (!any) return std::optional<Statement>();
  // Every key column must be given: a missing one would widen the WHERE clause to other rows.
  if (p.primary_key.empty()) return fail("no primary key values for WHERE clause");
  st.sql(" WHERE ");
  bool first = true;
  for (const auto& name : p.primary_key) {
    auto it = p.values.find(name);
    if (it == p.values.end()) return fail(fmt::format("no value for primary key column '{}'", name));
    if (!first) st.sql(" AND ");
    first = false;
    // Conditions use Key whatever set_mode is, so a key in a "date" column is compared as text, or
    // untyped on PostgreSQL, even when SET binds dates as typed values.
    if (auto ok = append_condition(st, name, *it, columns, BindMode::Key); !ok)
      return std::unexpected(ok.error());
  }
  return std::optional<Statement>(std::move(st));
}

// One payload describes one row: the members of `ids` are joined by AND, so {"a": 1, "b": null}
// becomes a = 1 AND b IS NULL. Without a column list the values are bound as Plain.
Result<Statement> build_delete(DbKind kind, const DbDeletePayload& p) {
  Statement st(kind);
  st.sql("DELETE FROM ").sql(table_reference(kind, p.schema, p.table)).sql(" WHERE ");
  // No statement is returned without at least one condition, so an empty `ids` cannot turn into a
  // delete of the whole table.
  if (!p.ids.is_object() || p.ids.empty()) return fail("no id values for WHERE clause");
  bool first = true;
  for (const auto& [name, value] : p.ids.items()) {
    if (!first) st.sql(" AND ");
    first = false;
    if (auto ok = append_condition(st, name, value, {}, BindMode::Plain); !ok)
      return std::unexpected(ok.error());
  }
  return st;
}

Result<Statement> build_insert(DbKind kind, std::string_view schema, std::string_view table, const json& row,
                               const std::vector<DbColumnInfo>& columns, BindMode mode) {
  Statement st(kind);
  st.sql("INSERT INTO ").sql(table_reference(kind, schema, table)).sql(" (");
  if (!row.is_object() || row.empty()) return fail("no columns to insert");
  // The object keeps its members in ascending byte order of their names.
  bool first = true;
  for (const auto& [key, value] : row.items()) {
    if (!first) st.sql(", ");
    first = false;
    st.sql(quote_ident_for(kind, key));
  }
  st.sql(") VALUES (");
  first = true;
  // The second walk goes over the same unchanged object, so each value falls in the place of its
  // name. {"name": "x", "id": null} gives the columns id, name and the values NULL and a bound
  // "x".
  for (const auto& [key, value] : row.items()) {
    if (!first) st.sql(", ");
    first = false;
    if (value.is_null()) {
      st.sql("NULL");
      continue;
    }
    auto param = json_param(kind, value, declared_type(columns, key), mode);
    if (!param) return std::unexpected(param.error());
    st.bind(std::move(*param));
  }
  st.sql(")");
  return st;
}

// --- commands --------------------------------------------------------------------------------------

namespace {

// An edit keyed to one row must have changed exactly that row.
std::optional<std::string> one_row_problem(std::uint64_t matched) {
  if (matched == 1) return std::nullopt;
  if (matched == 0) return std::string("matched no row (it may have been changed or deleted)");
  return fmt::format("matched {} rows, not one: the key does not identify a single row", matched);
}

// Runs one statement in its own transaction, kept only when it touched exactly one row.
Result<void> run_one_row(Pool& pool, const Statement& st, std::string_view verb) {
  // Each early return below destroys the transaction uncommitted, which rolls the statement back.
  auto tx = Transaction::begin(pool);
  if (!tx) return fail(fmt::format("{} failed: ", verb), tx.error());
  auto done = tx->execute(st);
  if (!done) return fail(fmt::format("{} failed: ", verb), done.error());
  // The count has to be judged before the commit, while the change can still be undone.
  if (auto problem = one_row_problem(done->affected_rows)) {
    return fail(fmt::format("{} failed: {}; nothing was changed", verb, *problem));
  }
  if (auto c = tx->commit(); !c) return fail(fmt::format("{} failed: ", verb), c.error());
  return {};
}

// A failed column read does not fail the edit: the list is then empty, declared_type finds
// nothing, and strings go out without conversion to typed values.
std::vector<DbColumnInfo> columns_or_empty(const DbPool& pool, std::string_view config_id,
                                           std::string_view database, std::string_view schema,
                                           std::string_view table) {
  auto cols = get_columns(pool, config_id, database, schema, table);
  return cols ? std::move(*cols) : std::vector<DbColumnInfo>{};
}

}  // namespace

Result<std::string> db_update_row(std::string_view config_id, const DbUpdatePayload& p) {
  const auto settings = get_db_client_settings();
  auto pool = get_pool(config_id, p.database, settings.max_pool_size_per_connection);
  if (!pool) return std::unexpected(pool.error());
  auto columns = columns_or_empty(*pool, config_id, p.database, p.schema, p.table);
  auto st = build_update(pool->kind, p, columns, BindMode::Full);
  if (!st) return std::unexpected(st.error());
  // Nothing to set counts as success; no transaction is opened and the cache stays as it is.
  if (!*st) return std::string("ok");
  if (auto ok = run_one_row(*pool->pool, **st, "update"); !ok) return std::unexpected(ok.error());
  // Reached only after the commit, so a failed update leaves the cached entries in place.
  metadata_cache_invalidate_prefix(table_cache_prefix(config_id, p.database, p.schema, p.table));
  return std::string("ok");
}

// Deletes a single row per call, despite the plural: run_one_row refuses any other count. No
// column list is read, since build_delete binds without declared types.
Result<std::string> db_delete_rows(std::string_view config_id, const DbDeletePayload& p) {
  const auto settings = get_db_client_settings();
  auto pool = get_pool(config_id, p.database, settings.max_pool_size_per_connection);
  if (!pool) return std::unexpected(pool.error());
  auto st = build_delete(pool->kind, p);
  if (!st) return std::unexpected(st.error());
  if (auto ok = run_one_row(*pool->pool, *st, "delete"); !ok) return std::unexpected(ok.error());
  metadata_cache_invalidate_prefix(table_cache_prefix(config_id, p.database, p.schema, p.table));
  return std::string("ok");
}

// Runs updates, then inserts, then deletes in one transaction on the pool of `a.database`. The
// database named in each item serves only the column look-up and the cache prefix; it does not
// choose the connection.
Result<std::string> db_batch_save(const DbBatchSaveArgs& a) {
  const auto settings = get_db_client_settings();
  auto pool = get_pool(a.config_id, a.database, settings.max_pool_size_per_connection);
  if (!pool) return std::unexpected(pool.error());
  const DbKind kind = pool->kind;

  // Column lists are read before the transaction takes its connection: with a pool of one they
  // would otherwise wait for that very connection.
  std::vector<std::vector<DbColumnInfo>> update_cols, insert_cols;
  // Each item adds one entry, an empty one if the read fails, so update_cols[k] belongs to
  // updates[k]; the inserts follow the same rule.
  for (const auto& u : a.updates) {
    update_cols.push_back(columns_or_empty(*pool, a.config_id, u.database, u.schema, u.table));
  }
  for (const auto& i : a.inserts) {
    insert_cols.push_back(columns_or_empty(*pool, a.config_id, i.database, i.schema, i.table));
  }

  {
    auto tx = Transaction::begin(*pool->pool);
    if (!tx) return fail("transaction start failed: ", tx.error());
    // Leaving this block without commit rolls the whole batch back.
    for (std::size_t k = 0; k < a.updates.size(); ++k) {
      // SET values are bound with Key here, while db_update_row uses Full: in a batch, strings for
      // date and time-of-day columns stay text, or untyped on PostgreSQL.
      auto st = build_update(kind, a.updates[k], update_cols[k], BindMode::Key);
      if (!st) return std::unexpected(st.error());
      // An update with nothing to set is passed over and the batch goes on.
      if (!*st) continue;
      auto done = tx->execute(**st);
      if (!done) return fail("batch update failed: ", done.error());
      if (auto problem = one_row_problem(done->affected_rows)) {
        return fail(fmt::format("batch update failed: {}; nothing was saved", *problem));
      }
    }
    for (std::size_t k = 0; k < a.inserts.size(); ++k) {
      const auto& i = a.inserts[k];
      // build_insert makes the same test, but its error would come back with "batch insert failed:
      // " in front; checking here gives the bare text.
      if (!i.row.is_object() || i.row.empty()) return fail("no columns to insert");
      auto st = build_insert(kind, i.schema, i.table, i.row, insert_cols[k], BindMode::Key);
      if (!st) return fail("batch insert failed: ", st.error());
      if (auto done = tx->execute(*st); !done) return fail("batch insert failed: ", done.error());
    }
    // Deletes see what the earlier statements of the batch did. If an update changed a column that
    // `ids` compares, the delete matches no row and the whole batch is rolled back.
    for (const auto& d : a.deletes) {
      auto st = build_delete(kind, d);
      if (!st) return std::unexpected(st.error());
      auto done = tx->execute(*st);
      if (!done) return fail("batch delete failed: ", done.error());
      if (auto problem = one_row_problem(done->affected_rows)) {
        return fail(fmt::format("batch delete failed: {}; nothing was saved", *problem));
      }
    }
    if (auto c = tx->commit(); !c) return fail("transaction commit failed: ", c.error());
  }

  // The commit has succeeded and the transaction object is gone by now, so entries are dropped
  // only for changes that were kept. Updates passed over above are included.
  for (const auto& u : a.updates) {
    metadata_cache_invalidate_prefix(table_cache_prefix(a.config_id, u.database, u.schema, u.table));
  }
  for (const auto& i : a.inserts) {
    metadata_cache_invalidate_prefix(table_cache_prefix(a.config_id, i.database, i.schema, i.table));
  }
  for (const auto& d : a.deletes) {
    metadata_cache_invalidate_prefix(table_cache_prefix(a.config_id, d.database, d.schema, d.table));
  }
  return std::string("ok");
}

}  // namespace zorvyn::db
