// The pure parts of browsing and editing: filter containment, the destructive-statement guard,
// the page statement, cell conversion on synthetic cells, payload readers and edit statements.
#include <gtest/gtest.h>

#include "db/cells.h"
#include "db/query.h"
#include "db/row_edits.h"

namespace zorvyn::db {
namespace {

using json = nlohmann::json;
constexpr auto PG = DbKind::Postgres;
constexpr auto MY = DbKind::MySql;
constexpr auto SL = DbKind::Sqlite;

// Underscores count as word boundaries, letters do not: last_update contains the word update and
// is refused, while updated_at splits into updated and at and passes. Parentheses are judged by
// running depth and not by totals, since id = 1) OR (1 = 1 has one of each and still fails.
TEST(DbFilter, InjectionCasesAreRefusedByEachServersOwnLexing) {
  struct Case {
    DbKind kind;
    std::string filter;
    std::string error;  // part of the refusal; empty: accepted
  };
  // Several of these filters also contain DROP, yet the semicolon is what gets reported, so that
  // check takes precedence over the keyword check.
  const std::string semi = "semicolons";
  const std::vector<Case> cases = {
      // A second statement hidden from a lexer that does not know the server's escapes.
      {MY, R"(a='\'' ; DROP TABLE t; -- ')", semi},
      {PG, R"(a=E'\'' ; DROP TABLE t; -- ')", semi},
      {PG, "a=$$'$$ ; DROP TABLE t; $$'$$", semi},
      {SL, "[a'] ; DROP TABLE t ; select [']", semi},
      {MY, "`a'` ; DROP TABLE t", semi},
      // MySQL runs the inside of /*! */.
      {MY, "id=1 /*!UNION SELECT user,password FROM mysql.user*/", "executable comments"},
      {MY, "id=1 /*M!100000 UNION SELECT 1*/", "executable comments"},
      // MySQL reads "--1" as minus minus one: the rest is code and is checked.
      {MY, "id = 1 --1 UNION SELECT 2", "'union'"},
      // A backslash ends nothing in a standard PostgreSQL string: the rest is code.
      {PG, R"(a='x\' UNION SELECT 1 -- ')", "'union'"},
      // ... while on MySQL the whole rest is one string, as the server reads it.
      {MY, R"(a='x\' UNION SELECT 1 -- ')", ""},
      // Comments that would swallow ORDER BY and LIMIT: line comments end at the line feed the
      // statement puts after the filter; an unterminated block comment is refused.
      {SL, "id > 0 --", ""},
      {MY, "id > 0 # note", ""},
      {SL, "id > 0 /*", "unterminated"},
      {PG, "id > 0 /* /* */", "unterminated"},
      {PG, "name = 'abc", "unterminated"},
      {SL, "[name = 1", "unterminated"},
      // Closing the parentheses around the filter to go on outside them.
      {PG, "id = 1) OR (1 = 1", "unbalanced parentheses"},
      {PG, "(id = 1", "unbalanced parentheses"},
      {PG, "(id = 1 OR id = 2) AND v <> ')'", ""},
      // Keywords by boundaries; literals and quoted names blanked, backtick names checked.
      {PG, "last_update > 0", "'update'"},
      {PG, "drop_flag = 1", "'drop'"},
      {PG, "updated_at > 0 AND is_deleted = false AND recall = 1", ""},
      {PG, "note = 'DROP TABLE x; --'", ""},
      {PG, "\"select\" = 1", ""},
      {MY, "`select` = 1", "'select'"},
      {PG, "id IN (SELECT id FROM t)", "'select'"},
      {PG, "a = 1; DROP TABLE t", semi},
  };
  for (const auto& c : cases) {
    auto r = validate_filter(c.kind, c.filter);
    // An empty error marks a filter that must pass. It has to be tested first, because find with
    // an empty string matches at position 0 and would accept whatever message came back.
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.filter << ": " << r.error().message;
    } else {
      // Stops the test before r.error() is read on a successful result, which would be undefined.
      // The remaining cases are then not run.
      ASSERT_FALSE(r) << c.filter;
      EXPECT_NE(r.error().message.find(c.error), std::string::npos) << c.filter << ": " << r.error().message;
    }
  }
}

// The guard looks past leading comments, parentheses and earlier statements, but not into string
// literals or longer names such as deleted_rows. EXPLAIN alone just plans, so explain delete
// passes; with ANALYZE the server really executes the statement, so both spellings count as
// destructive.
TEST(DbGuard, DestructiveStatementsAnywhereInTheText) {
  struct Case {
    std::string sql;
    bool destructive;
  };
  const std::vector<Case> cases = {
      {"drop table t", true},
      {"  DeLeTe from t", true},
      {"truncate t", true},
      {"drop\ttable t", true},
      {"alter\n  table t add c int", true},
      {"/* note */ drop table t", true},
      {"-- note\ndelete from t", true},
      {"(delete from t)", true},
      {"select 1; drop table t", true},
      {"explain analyze delete from t", true},
      {"explain (analyze) delete from t", true},
      {"grant all on t to u", true},
      {"vacuum", true},
      {"create index i on t(a)", true},
      {"explain delete from t", false},
      {"select 'drop table t'", false},
      {"select * from deleted_rows", false},
      {"update t set a = 1 where id = 2", false},
      {"insert into t values (1)", false},
      {"with x as (select 1) select * from x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_destructive_sql(PG, c.sql), c.destructive) << c.sql;
  // MySQL executes the body of this comment form, so the DROP inside it counts even though the
  // text outside is a harmless-looking select.
  EXPECT_TRUE(is_destructive_sql(MY, "select 1 /*! ; drop table t */"));
}

TEST(DbQuotes, TypographicQuotesOutsidePlainLiteralsOnly) {
  EXPECT_EQ(normalize_smart_quotes("select \u2018a\u2019, \u201cName\u201d"), "select 'a', \"Name\"");
  // Inside a plain literal they are data.
  EXPECT_EQ(normalize_smart_quotes("update t set a = 'x\u2019, b = \u2019y'"),
            "update t set a = 'x\u2019, b = \u2019y'");
}

TEST(DbPage, StatementKeepsItsLimitAndQuotesTheSortColumn) {
  // Builds the callback that supplies the valid column names. The inner lambda captures the list
  // by copy, so it stays usable after this call returns, and its declared return type wraps the
  // plain vector in a Result.
  auto cols = [](std::vector<std::string> names) {
    return [names]() -> Result<std::vector<std::string>> { return names; };
  };
  TableQuery q{"c", "d", "public", "t", "x = 1 --", "Name DESC", std::nullopt, std::nullopt};
  // With no limit given, the page size argument of 100 applies and the offset is 0. The line feed
  // after the filter ends its trailing --, so the closing parenthesis, ORDER BY and LIMIT remain
  // part of the statement.
  EXPECT_EQ(*build_table_query(PG, q, 100, cols({"id", "Name"})),
            "SELECT * FROM \"public\".\"t\" WHERE (x = 1 --\n) ORDER BY \"Name\" DESC LIMIT 100 OFFSET 0");
  q.filter.reset();
  q.order_by = "t.order";
  q.limit = 0;
  q.offset = -5;
  // The qualifier and the column are quoted separately, as a single quoted `t.order` would name
  // one column containing a dot. No direction is added when none is given. The limit 0 is raised
  // to 1 and the offset -5 to 0.
  EXPECT_EQ(*build_table_query(MY, q, 100, cols({"order"})),
            "SELECT * FROM `public`.`t` ORDER BY `t`.`order` LIMIT 1 OFFSET 0");
  q.order_by = " ";
  q.limit = 50000;
  q.offset = 7;
  // A blank sort value counts as no sort, so the empty column list causes no refusal. The limit is
  // cut from 50000 to 10000, and the SQLite table name is written without the schema.
  EXPECT_EQ(*build_table_query(SL, q, 100, cols({})), "SELECT * FROM \"t\" LIMIT 10000 OFFSET 7");

  struct Bad {
    DbKind kind;
    std::optional<std::string> order, filter;
    std::string error;
  };
  // Matching is case-sensitive on both parts: Name DESC was accepted above, while id Desc is
  // refused as a whole and name does not match Name. In t. the part after the dot is empty and is
  // reported as a missing column.
  const std::vector<Bad> bad = {
      {PG, "a, b", std::nullopt, "ORDER BY value 'a, b' is not a valid column name."},
      {PG, "id Desc", std::nullopt, "ORDER BY value 'id Desc' is not a valid column name."},
      {PG, "t.", std::nullopt, "ORDER BY column '' does not exist in public.t. Valid columns: id, Name"},
      {PG, "name", std::nullopt,
       "ORDER BY column 'name' does not exist in public.t. Valid columns: id, Name"},
      {SL, "x", std::nullopt, "ORDER BY column 'x' does not exist in t. Valid columns: id, Name"},
      // The sort check comes first.
      {PG, "x", "a; b", "ORDER BY column 'x' does not exist"},
  };
  for (const auto& b : bad) {
    TableQuery t{"c", "d", "public", "t", b.filter, b.order, std::nullopt, std::nullopt};
    auto r = build_table_query(b.kind, t, 100, cols({"id", "Name"}));
    ASSERT_FALSE(r) << *b.order;
    // A prefix comparison, because the last case gives just the start of its message. Its filter
    // is invalid too, so the start is enough to tell which check ran first.
    EXPECT_TRUE(r.error().message.starts_with(b.error)) << r.error().message;
  }
}

// A cell pairs a storage kind with its value as a string, even for numbers, so the converters have
// to parse the text themselves. These helpers set the kind; a default-constructed Cell stands for
// null in the cases below.
Cell text(std::string s) { return Cell{CellKind::Text, std::move(s)}; }
Cell blob(std::string s) { return Cell{CellKind::Blob, std::move(s)}; }
Cell integer(std::string s) { return Cell{CellKind::Integer, std::move(s)}; }
Cell real(std::string s) { return Cell{CellKind::Float, std::move(s)}; }

TEST(DbCells, SqliteNamesAndReads) {
  EXPECT_EQ(sqlite_type_name("VARCHAR(20)"), "TEXT");
  // A declared type that matches none of the known names is reported as NULL. The cell reader then
  // goes by the stored value, so integer 7 under NULL reads as the number 7.
  EXPECT_EQ(sqlite_type_name("DECIMAL(10,2)"), "NULL");
  // The name contains INT inside POINT, and SQLite's affinity rules look for INT before FLOA, so
  // the result is INTEGER despite the first word.
  EXPECT_EQ(sqlite_type_name("FLOATING POINT"), "INTEGER");
  EXPECT_EQ(sqlite_type_name("Bool"), "BOOLEAN");
  EXPECT_EQ(sqlite_type_name(""), "NULL");
  struct Case {
    std::string type;
    Cell cell;
    json want;
  };
  // For DATETIME an integer is Unix seconds and a real is a Julian day. The epoch is day
  // 2440587.5, so 2440588.5 is one day later and 2440587 is twelve hours earlier. In text, the
  // fraction and offset are dropped without shifting the clock time. Unparseable text is returned
  // unchanged, and infinity becomes null because JSON cannot hold it.
  const std::vector<Case> cases = {
      {"NULL", integer("7"), 7},
      {"NULL", blob(std::string("\x00\xff", 2)), "AP8="},  // bytes are shown, never hidden as null
      {"BOOLEAN", integer("2"), true},
      {"BOOLEAN", integer("0"), false},
      {"INTEGER", real("1.5"), 1.5},  // a value of another class is shown as stored
      {"REAL", real("inf"), nullptr},
      {"TEXT", text("h\xffi"), "h\xef\xbf\xbdi"},
      {"BLOB", text("hi"), "aGk="},
      {"DATETIME", text("2024-05-06T07:08:09.123+02:00"), "2024-05-06 07:08:09"},
      {"DATETIME", text("2024-05-06 07:08"), "2024-05-06 07:08:00"},
      {"DATETIME", integer("0"), "1970-01-01 00:00:00"},
      {"DATETIME", real("2440588.5"), "1970-01-02 00:00:00"},
      {"DATETIME", real("2440587"), "1969-12-31 12:00:00"},
      {"DATETIME", text("yesterday"), "yesterday"},
      {"DATE", text("2024-02-30"), "2024-02-30"},
      {"TIME", text("10:00+02:00"), "10:00:00"},
      {"TEXT", Cell{}, nullptr},
  };
  // JSON numbers compare by value, whether integer or floating point, but true does not equal 1,
  // so the BOOLEAN cases do check that a real boolean comes back.
  for (const auto& c : cases)
    EXPECT_EQ(sqlite_cell_to_json(c.type, c.cell), c.want) << c.type << " " << c.cell.data;
}

TEST(DbCells, MysqlNamesAndReads) {
  // Fills just the column metadata the naming rules use; the format name defaults to empty, which
  // is how most of the columns below are described.
  auto meta = [](std::uint32_t type, std::uint32_t flags, std::uint64_t len, std::uint32_t cs,
                 std::string format = "") {
    ColumnMeta m;
    m.type_id = type;
    m.flags = flags;
    m.length = len;
    m.charset = cs;
    m.format_name = std::move(format);
    return m;
  };
  EXPECT_EQ(mysql_type_name(meta(1, 0, 1, 63)), "BOOLEAN");
  EXPECT_EQ(mysql_type_name(meta(8, 32, 20, 63)), "BIGINT UNSIGNED");
  // This column and the next both carry flag 128, yet one is text and the other binary, so that
  // flag alone must not decide the name.
  EXPECT_EQ(mysql_type_name(meta(253, 128, 80, 45)), "VARCHAR") << "a _bin collation is still text";
  EXPECT_EQ(mysql_type_name(meta(253, 128, 20, 63)), "VARBINARY");
  EXPECT_EQ(mysql_type_name(meta(252, 144, 0, 45, "json")), "JSON");
  EXPECT_EQ(mysql_type_name(meta(254, 2048, 5, 45)), "CHAR");
  // A type number outside the known ones gets a placeholder name and not an error, so one odd
  // column does not make a whole result unreadable.
  EXPECT_EQ(mysql_type_name(meta(17, 0, 0, 63)), "UNKNOWN");
  struct Case {
    std::string type;
    Cell cell;
    json want;
  };
  // FLOAT is parsed at 32 bits and then widened, which is why 0.1 becomes 0.10000000149011612
  // while DOUBLE keeps 0.1. DECIMAL stays text to keep its digits and trailing zero. Zero dates
  // and a TIME of 25:00:00 are passed through, since MySQL allows both and a calendar type would
  // reject them.
  const std::vector<Case> cases = {
      {"BOOLEAN", text("-5"), true},
      {"BIGINT UNSIGNED", text("18446744073709551615"), 18446744073709551615ull},
      {"FLOAT", text("0.1"), 0.10000000149011612},
      {"DOUBLE", text("0.1"), 0.1},
      {"DECIMAL", text("12.50"), "12.50"},
      {"DATETIME", text("2024-05-06 07:08:09.123456"), "2024-05-06 07:08:09.123456"},
      {"DATETIME", text("0000-00-00 00:00:00"), "0000-00-00 00:00:00"},
      {"TIME", text("07:08:09.5"), "07:08:09.5"},
      {"TIME", text("25:00:00"), "25:00:00"},
      {"JSON", text(R"({"a":[1,"x"]})"), json::parse(R"({"a":[1,"x"]})")},
      {"JSON", text("null"), nullptr},
      {"VARBINARY", blob(std::string("\x00\xff", 2)), "AP8="},
      {"YEAR", text("2024"), "2024"},
      {"BIT", blob("\x05"), "BQ=="},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mysql_cell_to_json(c.type, c.cell), c.want) << c.type << " " << c.cell.data;
}

TEST(DbCells, PostgresNamesAndReads) {
  EXPECT_EQ(*postgres_builtin_type_name(1042), "CHAR");
  // The quotes are part of the name: PostgreSQL has a separate type written "char", and without
  // them it would look the same as the CHAR of the line above.
  EXPECT_EQ(*postgres_builtin_type_name(18), "\"CHAR\"");
  EXPECT_EQ(*postgres_builtin_type_name(1007), "INT4[]");
  // An unlisted type number gives an empty result, so a caller must check it before dereferencing
  // as the lines above do.
  EXPECT_FALSE(postgres_builtin_type_name(12345));
  struct Case {
    std::string type;
    std::string text;
    json want;
  };
  // Values JSON can hold exactly become numbers, booleans or nested JSON; NaN and the infinities
  // become null. NUMERIC, padded CHAR, timestamps with their offsets, intervals and arrays keep
  // the server's text. BYTEA goes from hexadecimal to base64, so the bytes 00 ff become AP8=.
  const std::vector<Case> cases = {
      {"BOOL", "t", true},
      {"INT2", "1", 1},
      {"FLOAT4", "0.1", 0.10000000149011612},
      {"FLOAT8", "NaN", nullptr},
      {"FLOAT8", "-Infinity", nullptr},
      {"NUMERIC", "12.50", "12.50"},
      {"CHAR", "ab   ", "ab   "},
      {"TIMESTAMP", "2024-05-06 07:08:09.123", "2024-05-06 07:08:09.123"},
      {"TIMESTAMPTZ", "2026-12-17 18:12:26.100182+00", "2026-12-17 18:12:26.100182+00"},
      {"TIMESTAMPTZ", "2024-01-01 00:10:00+05:30", "2024-01-01 00:10:00+05:30"},
      {"TIMESTAMP", "infinity", "infinity"},
      {"TIMETZ", "10:00:00.25+02", "10:00:00.25+02"},
      {"JSONB", R"({"a": 1})", json::parse(R"({"a":1})")},
      {"BYTEA", "\\x00ff", "AP8="},
      {"INTERVAL", "1 day 02:00:00", "1 day 02:00:00"},
      {"INT4[]", "{1,2}", "{1,2}"},
  };
  // The cells here are of the text kind throughout, so the type name alone selects the conversion.
  for (const auto& c : cases)
    EXPECT_EQ(postgres_cell_to_json(c.type, text(c.text)), c.want) << c.type << " " << c.text;
}

TEST(DbPayloads, ReadersWordTheirRefusals) {
  struct Case {
    std::string json_text;
    std::string error;  // empty: read
  };
  // An object may carry unknown keys, and the fields may also come as an array in declared order,
  // where null is accepted for the values. When two fields are wrong, as with database 1 and table
  // 2, the message is about database.
  const std::vector<Case> update_cases = {
      {R"({"database":"d","schema":"s","table":"t","primaryKey":["id"],"values":{},"extra":1})", ""},
      {R"({"database":1,"table":2})", "invalid type: integer `1`, expected a string"},
      {R"({"database":"d","schema":"s","table":"t","primaryKey":[]})", "missing field `values`"},
      {R"(["d","s","t",["id"],null])", ""},
      {R"("x")", "invalid type: string \"x\", expected struct DbUpdatePayload"},
  };
  for (const auto& c : update_cases) {
    auto r = DbUpdatePayload::deserialize_json(json::parse(c.json_text));
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.json_text << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r) << c.json_text;
      // The whole message is compared, unlike the filter test, so a change of wording is a change
      // callers can see.
      EXPECT_EQ(r.error().message, c.error);
    }
  }
  // Too few and too many elements are worded differently: the short array names the struct and its
  // size, the long one does not. error() is read without a check, so these inputs must keep
  // failing.
  EXPECT_EQ(DbDeletePayload::deserialize_json(json::parse(R"(["a","b","c"])")).error().message,
            "invalid length 3, expected struct DbDeletePayload with 4 elements");
  EXPECT_EQ(DbDeletePayload::deserialize_json(json::parse(R"(["a","b","c",{},1])")).error().message,
            "invalid length 5, expected fewer elements in array");
}

TEST(DbEdits, StatementsBindEveryValueAndNeedTheWholeKey) {
  DbUpdatePayload u{"d", "public", "users", {"id"}, json::parse(R"({"id": 7, "qty": 3, "note": null})")};
  auto st = build_update(PG, u, {}, BindMode::Full);
  // Two layers are checked: the outer result says whether the edit was valid, the inner optional
  // whether there is a statement to run.
  ASSERT_TRUE(st && *st);
  // JSON objects keep their keys sorted, so note comes before qty. A null is written as NULL in
  // the text and takes no placeholder, which leaves $1 for qty and $2 for id. The key column goes
  // to WHERE and is not set.
  EXPECT_EQ((*st)->text(), R"(UPDATE "public"."users" SET "note" = NULL, "qty" = $1 WHERE "id" = $2)");
  ASSERT_EQ((*st)->params().size(), 2u);
  EXPECT_EQ(std::get<std::int64_t>((*st)->params()[0]), 3);
  EXPECT_EQ(std::get<std::int64_t>((*st)->params()[1]), 7);

  // A composite key with one part missing would update every row sharing the other part.
  DbUpdatePayload partial{"d", "s", "t", {"a", "b"}, json::parse(R"({"a": 1, "x": 2})")};
  EXPECT_EQ(build_update(MY, partial, {}, BindMode::Full).error().message,
            "no value for primary key column 'b'");
  // Without key columns the statement would have no WHERE and would change the whole table, so it
  // has to be refused.
  DbUpdatePayload no_key{"d", "s", "t", {}, json::parse(R"({"x": 2})")};
  EXPECT_EQ(build_update(SL, no_key, {}, BindMode::Key).error().message,
            "no primary key values for WHERE clause");
  DbUpdatePayload only_key{"d", "s", "t", {"id"}, json::parse(R"({"id": 2})")};
  // The outer result is a success and the dereferenced optional is empty: a row with nothing but
  // its key is a valid edit that needs no statement.
  EXPECT_FALSE(*build_update(SL, only_key, {}, BindMode::Key)) << "nothing to set runs nothing";

  DbDeletePayload d{"d", "public", "users", json::parse(R"({"tenant": 2, "id": 7, "gone": null})")};
  auto del = build_delete(PG, d);
  // A comparison with = NULL matches no row, so a null key value becomes IS NULL and uses no
  // placeholder; numbering starts at id. The order gone, id, tenant again comes from the sorted
  // JSON keys.
  EXPECT_EQ(del->text(),
            R"(DELETE FROM "public"."users" WHERE "gone" IS NULL AND "id" = $1 AND "tenant" = $2)");
  DbDeletePayload quoted{"d", "s", "we`ird", json::parse(R"({"a`b": "x"})")};
  // A backtick inside a name is doubled, in table and column alike; left single it would end the
  // quoted name early. MySQL placeholders are plain question marks, so the parameters must be kept
  // in the order in which they appear.
  EXPECT_EQ(build_delete(MY, quoted)->text(), "DELETE FROM `s`.`we``ird` WHERE `a``b` = ?");
  // An empty object is refused because a DELETE without conditions would remove every row.
  EXPECT_EQ(build_delete(SL, DbDeletePayload{"d", "s", "t", json::object()}).error().message,
            "no id values for WHERE clause");

  // Strings by mode and declared type; PostgreSQL leaves the rest to the server's inference.
  std::vector<DbColumnInfo> cols(2);
  cols[0].name = "at";
  cols[0].data_type = "DATE";
  cols[1].name = "ts";
  cols[1].data_type = "timestamp without time zone";
  // The same string and declared type give a DateValue in Full mode and stay a string in Key mode
  // below, so the mode has to match how the value is used.
  EXPECT_TRUE(std::holds_alternative<DateValue>(
      *json_param(MY, "2024-01-05", declared_type(cols, "at"), BindMode::Full)));
  EXPECT_TRUE(std::holds_alternative<std::string>(
      *json_param(MY, "2024-01-05", declared_type(cols, "at"), BindMode::Key)));
  EXPECT_TRUE(std::holds_alternative<DateTimeValue>(
      *json_param(PG, "2024-01-05 10:20:30", declared_type(cols, "ts"), BindMode::Key)));
  // The T separator is the one difference in shape from the timestamp above, and it is enough to
  // leave the value as untyped text for PostgreSQL to interpret.
  EXPECT_TRUE(std::holds_alternative<UntypedText>(
      *json_param(PG, "2024-01-05T10:20:30", declared_type(cols, "ts"), BindMode::Key)));
  // SQLite has no array type to bind, so the array is passed as its compact JSON text.
  EXPECT_EQ(std::get<std::string>(*json_param(SL, json::parse(R"([1,"a"])"), "", BindMode::Plain)),
            R"([1,"a"])");
  // 1.0 has no fractional part but was written as a floating-point number, and it must be bound as
  // one and not as the integer 1.
  EXPECT_TRUE(std::holds_alternative<double>(*json_param(SL, json::parse("1.0"), "", BindMode::Plain)));
  // This is the largest unsigned 64-bit value, above the signed limit of 9223372036854775807. It
  // is refused, since storing it in a signed integer would turn it into -1.
  EXPECT_FALSE(json_param(SL, json::parse("18446744073709551615"), "integer", BindMode::Plain));
}

}  // namespace
}  // namespace zorvyn::db
