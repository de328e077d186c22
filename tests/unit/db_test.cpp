// Database client pieces that need no server: option mapping, SQLite connection strings, quoting,
// the column-list JSON form, INSERT building and binding, value parsers, both caches.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <map>

#include "db/columns.h"
#include "db/commands.h"
#include "db/metadata_cache.h"
#include "db/mysql/libmariadb.h"
#include "db/options.h"
#include "db/postgres/libpq.h"
#include "db/row_edits.h"
#include "db/settings.h"

namespace zorvyn::db {
namespace {

// The drivers' client libraries are loaded on the first connection with every function they call.
TEST(DbClientLibraries, LoadWithEveryFunctionTheDriversCall) {
  // load_libpq and load_libmariadb return a result that holds either a pointer to a table of
  // function pointers or an error, so the loaded calls are written as (*pg)->name.
  auto pg = load_libpq();
  ASSERT_TRUE(pg) << pg.error().message;
  // libpq defines the status of a null result as PGRES_FATAL_ERROR, which makes this a real call
  // through the loaded table that needs no connection.
  EXPECT_EQ((*pg)->PQresultStatus(nullptr), PGRES_FATAL_ERROR);
  auto my = load_libmariadb();
  ASSERT_TRUE(my) << my.error().message;
  // Given null, mysql_init allocates the handle itself, so mysql_close has to free it. The ASSERT
  // between them stops the test before a null handle could reach the close.
  MYSQL* m = (*my)->mysql_init(nullptr);
  ASSERT_NE(m, nullptr);
  (*my)->mysql_close(m);
}

// Both mappings must accept a word only in its exact lower-case form. Another case, a leading
// space, an empty word or no word at all ends in the same mode as prefer instead of an error.
TEST(DbOptions, TlsWordsMatchByteForByte) {
  struct Case {
    std::optional<std::string> word;
    PgSslMode pg;
    MySqlSslMode my;
  };
  // MySqlSslMode has no partner for allow in this table, so allow becomes Preferred there while
  // Postgres keeps its own Allow. verify-full becomes VerifyIdentity.
  for (const auto& c : std::vector<Case>{
           {std::nullopt, PgSslMode::Prefer, MySqlSslMode::Preferred},
           {"disable", PgSslMode::Disable, MySqlSslMode::Disabled},
           {"allow", PgSslMode::Allow, MySqlSslMode::Preferred},
           {"prefer", PgSslMode::Prefer, MySqlSslMode::Preferred},
           {"require", PgSslMode::Require, MySqlSslMode::Required},
           {"verify-ca", PgSslMode::VerifyCa, MySqlSslMode::VerifyCa},
           {"verify-full", PgSslMode::VerifyFull, MySqlSslMode::VerifyIdentity},
           {"Require", PgSslMode::Prefer, MySqlSslMode::Preferred},
           {" require", PgSslMode::Prefer, MySqlSslMode::Preferred},
           {"", PgSslMode::Prefer, MySqlSslMode::Preferred},
       }) {
    EXPECT_EQ(pg_ssl_mode(c.word), c.pg) << c.word.value_or("<absent>");
    EXPECT_EQ(mysql_ssl_mode(c.word), c.my) << c.word.value_or("<absent>");
  }
}

// The input passes through two steps: postgres_connect_options turns the empty database and
// password into absent options, then libpq_params writes the key and value pairs and leaves absent
// options out. The empty user is not dropped like them.
TEST(DbOptions, PostgresParamsCarrySessionSettingsAndTrustStore) {
  ConnectionInput c;
  c.host = "db.example";
  c.port = 6543;
  c.user = "";
  c.database = "";
  c.password = "";
  c.ssl = "verify-full";
  auto o = postgres_connect_options(c);
  EXPECT_FALSE(o.database) << "an empty database is left to the server";
  EXPECT_FALSE(o.password) << "an empty password leaves PGPASSWORD / the password file in effect";
  std::map<std::string, std::optional<std::string>> env = {{"PGOPTIONS", "-c work_mem=64MB"}};
  // The reader stands in for the process environment, so PG variables set on the machine cannot
  // alter the result. It captures env by reference, which lets the later change to env reach the
  // second libpq_params call.
  auto reader = [&](const char* n) -> std::optional<std::string> {
    auto it = env.find(n);
    return it == env.end() ? std::nullopt : it->second;
  };
  std::map<std::string, std::string> p;
  // Copying into a map makes the checks independent of the order of the pairs; if a key came
  // twice, the later value would win.
  for (auto& [k, v] : libpq_params(o, reader)) p[k] = v;
  EXPECT_EQ(p["host"], "db.example");
  EXPECT_EQ(p["port"], "6543");
  EXPECT_EQ(p["user"], "");
  EXPECT_EQ(p["sslmode"], "verify-full");
  EXPECT_EQ(p["sslrootcert"], "/etc/ssl/certs/ca-certificates.crt");
  EXPECT_EQ(p["application_name"], "zorvyn-db-client");
  EXPECT_EQ(p["client_encoding"], "UTF8");
  // Ours come last, so a DateStyle or bytea_output in PGOPTIONS cannot change how cells read.
  EXPECT_EQ(
      p["options"],
      "-c work_mem=64MB -c DateStyle=ISO,MDY -c TimeZone=UTC -c extra_float_digits=2 -c bytea_output=hex");
  // Absence is checked with count because operator[] would insert the key with an empty value and
  // hide the difference between empty and missing.
  EXPECT_EQ(p.count("dbname"), 0u);
  EXPECT_EQ(p.count("password"), 0u);

  env["PGSSLROOTCERT"] = "/my/ca.pem";
  // Without the clear, sslrootcert from the first run would still be in the map and the count
  // below would be 1.
  p.clear();
  for (auto& [k, v] : libpq_params(o, reader)) p[k] = v;
  EXPECT_EQ(p.count("sslrootcert"), 0u) << "the user's own root certificate stays in effect";
}

TEST(DbOptions, SqliteConnectionStrings) {
  struct Case {
    std::string text;
    std::string filename;  // empty: an in-memory database
    int flags;
  };
  // These are the flags of a string without a mode: read, write and create the file if needed.
  // mode=ro and mode=rw each drop SQLITE_OPEN_CREATE, so a missing file is then an error.
  const int rwc = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  // immutable has no open flag in SQLite and can only be passed in a URI file name. That row
  // therefore gets a file: name with the space encoded again as %20, plus SQLITE_OPEN_URI so that
  // SQLite parses it.
  for (const auto& c : std::vector<Case>{
           {"/data/app.db", "/data/app.db", rwc},
           {"sqlite:/data/app.db", "/data/app.db", rwc},
           {"sqlite:///data/app.db", "/data/app.db", rwc},
           {"/data/a%20b.db", "/data/a b.db", rwc},
           {"/data/app.db?mode=ro", "/data/app.db", SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX},
           {"/data/app.db?mode=rw&cache=shared", "/data/app.db",
            SQLITE_OPEN_READWRITE | SQLITE_OPEN_SHAREDCACHE | SQLITE_OPEN_NOMUTEX},
           {"/data/a b.db?immutable=1", "file:/data/a%20b.db?immutable=1", rwc | SQLITE_OPEN_URI},
       }) {
    auto o = sqlite_connect_options(c.text);
    ASSERT_TRUE(o) << c.text << ": " << o.error().message;
    EXPECT_EQ(o->filename, c.filename) << c.text;
    EXPECT_EQ(o->flags, c.flags) << c.text;
    EXPECT_FALSE(o->in_memory);
  }
  // In order: an unknown parameter, an unknown mode, an immutable value that is not accepted, and
  // an escape that decodes to the byte 0xFF, which cannot occur in UTF-8. Each must fail with the
  // common prefix, not be ignored.
  for (const char* bad :
       {"/data/app.db?foo=1", "/data/app.db?mode=rwx", "/data/app.db?immutable=yes", "/data/%ff.db"}) {
    auto o = sqlite_connect_options(bad);
    ASSERT_FALSE(o) << bad;
    EXPECT_TRUE(o.error().message.starts_with("Invalid connection string: ")) << o.error().message;
  }
  auto m1 = sqlite_connect_options("");
  auto m2 = sqlite_connect_options(":memory:");
  ASSERT_TRUE(m1 && m2);
  EXPECT_TRUE(m1->in_memory && m2->in_memory);
  EXPECT_NE(m1->filename, m2->filename) << "each in-memory database is a new one";
  // Parameters are read for in-memory strings too, so the vfs name is kept.
  EXPECT_EQ(sqlite_connect_options("sqlite::memory:?vfs=unix")->vfs, "unix");
}

// Doubling the quote character is what keeps a name inside its quotes. Postgres and SQLite names
// use the double quote, MySQL names the backtick, and all other characters pass through unchanged.
TEST(DbQuote, DoublesTheQuoteCharacter) {
  EXPECT_EQ(quote_ident(""), "\"\"");
  EXPECT_EQ(quote_ident("a\"b"), "\"a\"\"b\"");
  // The quote after x becomes two, so the server reads the rest, DROP TABLE included, as part of
  // one long name.
  EXPECT_EQ(quote_ident("x\"; DROP TABLE t; --"), "\"x\"\"; DROP TABLE t; --\"");
  EXPECT_EQ(quote_ident_mysql("a`b"), "`a``b`");
  // One backtick gives four: the outer pair and the doubled one between them.
  EXPECT_EQ(quote_ident_mysql("`"), "````");
  EXPECT_EQ(quote_ident("ünï"), "\"ünï\"");
}

// The aggregates list their members in the same order as the JSON keys, from name to fkSchema.
// Absent optionals are written as null, not left out, so each column has ten keys.
TEST(DbColumnsJson, WritesTenKeysAndReadsStrictly) {
  std::vector<DbColumnInfo> cols = {
      {"id", "integer", false, true, 1, true, "nextval('s')", std::nullopt, std::nullopt, std::nullopt},
      {"p", "text", true, false, 2, false, std::nullopt, "parent", "id", "s1"}};
  auto text = columns_to_json(cols);
  EXPECT_EQ(
      text,
      R"([{"name":"id","dataType":"integer","nullable":false,"isPrimaryKey":true,"ordinal":1,)"
      R"J("hasDefault":true,"defaultValue":"nextval('s')","fkTable":null,"fkColumn":null,"fkSchema":null},)J"
      R"({"name":"p","dataType":"text","nullable":true,"isPrimaryKey":false,"ordinal":2,)"
      R"("hasDefault":false,"defaultValue":null,"fkTable":"parent","fkColumn":"id","fkSchema":"s1"}])");
  EXPECT_EQ(*columns_from_json(text), cols);

  auto one =
      R"([{"name":"a","dataType":"t","nullable":true,"isPrimaryKey":false,"ordinal":0,"hasDefault":false,"x":1}])";
  ASSERT_TRUE(columns_from_json(one)) << "optional keys may be missing, others are skipped";
  // A column may also be an array of its values by position, in the order of the keys above.
  EXPECT_TRUE(columns_from_json(R"([["a","t",true,false,3,false,null,"p","q",null]])"));
  // In order: a repeated key, a missing name, text where a boolean belongs, an ordinal one above
  // the 32-bit maximum of 2147483647, an object in place of the list, cut-off JSON, and empty
  // input.
  for (
      const char* bad : {
          R"([{"name":"a","name":"b","dataType":"t","nullable":true,"isPrimaryKey":false,"ordinal":0,"hasDefault":false}])",
          R"([{"dataType":"t","nullable":true,"isPrimaryKey":false,"ordinal":0,"hasDefault":false}])",
          R"([{"name":"a","dataType":"t","nullable":"yes","isPrimaryKey":false,"ordinal":0,"hasDefault":false}])",
          R"([{"name":"a","dataType":"t","nullable":true,"isPrimaryKey":false,"ordinal":2147483648,"hasDefault":false}])",
          R"({"name":"a"})",
          "[",
          "",
      }) {
    EXPECT_FALSE(columns_from_json(bad)) << bad;
  }
}

// Builds columns where only the name and declared type matter; the other members get neutral
// values.
std::vector<DbColumnInfo> typed(std::initializer_list<std::pair<const char*, const char*>> list) {
  std::vector<DbColumnInfo> out;
  for (auto [n, t] : list) out.push_back(DbColumnInfo{n, t, true, false, 0, false, {}, {}, {}, {}});
  return out;
}

TEST(DbInsert, KeysInByteOrderNullsUnboundPlaceholdersPerDriver) {
  // nlohmann::json keeps object keys sorted, so this row is walked as a, b, c although b is
  // written first.
  auto row = nlohmann::json::parse(R"({"b": null, "a": 1, "c": "2024-01-02"})");
  auto cols = typed({{"c", "date"}});
  auto pg = build_insert(DbKind::Postgres, "public", "t", row, cols);
  ASSERT_TRUE(pg);
  // The null is written into the SQL as NULL and uses up no placeholder number. So a is $1, c is
  // $2, and params holds two values, not three.
  EXPECT_EQ(pg->text(), R"(INSERT INTO "public"."t" ("a", "b", "c") VALUES ($1, NULL, $2))");
  ASSERT_EQ(pg->params().size(), 2u);
  EXPECT_EQ(std::get<std::int64_t>(pg->params()[0]), 1);
  EXPECT_EQ(format_date(std::get<DateValue>(pg->params()[1])), "2024-01-02");

  auto lite = build_insert(DbKind::Sqlite, "main", "t", row, cols);
  // SQLite gets the bare table name, without the schema, and unnumbered question marks.
  EXPECT_EQ(lite->text(), R"(INSERT INTO "t" ("a", "b", "c") VALUES (?, NULL, ?))");
  auto my = build_insert(DbKind::MySql, "shop", "t`x", row, cols);
  EXPECT_EQ(my->text(), "INSERT INTO `shop`.`t``x` (`a`, `b`, `c`) VALUES (?, NULL, ?)");

  // An empty object and a row that is not an object are refused with the same message, so no
  // INSERT without columns is ever built from them.
  EXPECT_EQ(build_insert(DbKind::Postgres, "s", "t", nlohmann::json::object(), {}).error().message,
            "no columns to insert");
  EXPECT_EQ(build_insert(DbKind::Postgres, "s", "t", nlohmann::json::array({1}), {}).error().message,
            "no columns to insert");
}

// The bound type depends on three things together: the driver, the declared column type and the
// kind of JSON value. Text that does not parse as its declared type is not an error; it falls back
// to UntypedText for Postgres.
TEST(DbInsert, BindingByJsonKindAndDeclaredType) {
  struct Case {
    DbKind kind;
    const char* declared;
    const char* value;
    std::size_t expected_index;  // Param alternative
  };
  using P = Param;
  // Wrapping a sample value in Param gives the index of its alternative, so the table does not
  // depend on the order in which Param declares them.
  auto idx = [](auto v) { return P(v).index(); };
  const auto untyped = idx(UntypedText{}), text = idx(std::string()), uuid = idx(UuidValue{}),
             dt = idx(DateTimeValue{}), date = idx(DateValue{}), time = idx(TimeValue{}),
             json = idx(JsonValue{}), i64 = idx(std::int64_t{}), dbl = idx(0.0), boolean = idx(true);
  // Near misses matter here: a T between date and time, a type name that only begins with
  // datetime, and 30 February all stay untyped. 18446744073709551615 is above the signed 64-bit
  // maximum of 9223372036854775807, so in these rows it is bound as text.
  for (const auto& c : std::vector<Case>{
           {DbKind::Postgres, "uuid", R"("A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11")", uuid},
           {DbKind::Postgres, "uuid", R"("not-a-uuid")", untyped},
           {DbKind::MySql, "uuid", R"("a0eebc999c0b4ef8bb6d6bb9bd380a11")", text},
           {DbKind::Postgres, "timestamp with time zone", R"("2024-01-02 03:04:05")", dt},
           {DbKind::Postgres, "timestamp", R"("2024-01-02T03:04:05")", untyped},
           {DbKind::Postgres, "datetime_domain", R"("2024-01-02 03:04:05")", untyped},
           {DbKind::MySql, "datetime(6)", R"("2024-01-02 03:04:05")", dt},
           {DbKind::Sqlite, "DATETIME", R"("2024-01-02 03:04:05")", dt},
           {DbKind::Postgres, "date", R"("2024-02-30")", untyped},
           {DbKind::Postgres, "date", R"("2024-02-29")", date},
           {DbKind::MySql, "time", R"("23:59:59")", time},
           {DbKind::Postgres, "mood", R"("sad")", untyped},
           {DbKind::Sqlite, "TEXT", R"("x")", text},
           {DbKind::Postgres, "jsonb", R"({"a": [1]})", json},
           {DbKind::MySql, "json", R"([1, 2])", text},
           {DbKind::Postgres, "", "9223372036854775807", i64},
           {DbKind::Postgres, "", "-9223372036854775808", i64},
           {DbKind::Postgres, "numeric", "18446744073709551615", untyped},
           {DbKind::MySql, "bigint", "18446744073709551615", text},
           {DbKind::Sqlite, "VARCHAR(30)", "18446744073709551615", text},
           {DbKind::Sqlite, "", "1.0", dbl},
           {DbKind::MySql, "tinyint", "true", boolean},
       }) {
    // The row and the column list share the key k, because the declared type is looked up by exact
    // name.
    auto row = nlohmann::json::object({{"k", nlohmann::json::parse(c.value)}});
    auto st = build_insert(c.kind, "s", "t", row, typed({{"k", c.declared}}));
    ASSERT_TRUE(st) << c.declared << " " << c.value << ": " << st.error().message;
    ASSERT_EQ(st->params().size(), 1u);
    EXPECT_EQ(st->params()[0].index(), c.expected_index) << c.declared << " " << c.value;
  }
  // A column whose name differs only in case gives no declared type.
  auto st = build_insert(DbKind::Postgres, "s", "t", nlohmann::json::parse(R"({"d": "2024-01-02"})"),
                         typed({{"D", "date"}}));
  EXPECT_EQ(st->params()[0].index(), untyped);
  // The same number that binds as text for VARCHAR(30) is refused for an INTEGER column of SQLite.
  EXPECT_FALSE(build_insert(DbKind::Sqlite, "s", "t", nlohmann::json::parse(R"({"k": 18446744073709551615})"),
                            typed({{"k", "INTEGER"}})));
  EXPECT_EQ(unicode_lower("TIMESTAMP WITH TIME ZONE"), "timestamp with time zone");
  // The last sigma becomes the word-final form ς, not σ, so lowering looks at the position in the
  // word and not at single characters alone.
  EXPECT_EQ(unicode_lower("ΟΔΟΣ"), "οδος");
}

// The UUID parser accepts a urn:uuid: prefix, capitals and a form without hyphens, and brings them
// all to lower case with hyphens. The date and time parsers check ranges as well as shape.
TEST(DbInsert, ValueParsers) {
  EXPECT_EQ(parse_uuid("urn:uuid:A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11")->text,
            "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11");
  EXPECT_EQ(parse_uuid("a0eebc999c0b4ef8bb6d6bb9bd380a11")->text, "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11");
  EXPECT_FALSE(parse_uuid("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a1g"));
  // The first hyphen comes after nine digits instead of eight; hyphens are not simply skipped.
  EXPECT_FALSE(parse_uuid("a0eebc99c-0b-4ef8-bb6d-6bb9bd380a11"));
  // One-digit month, day and hour are read, and formatting pads them back to two digits.
  EXPECT_EQ(format_datetime(*parse_datetime("2024-1-2 3:04:05")), "2024-01-02 03:04:05");
  EXPECT_FALSE(parse_datetime("2024-01-02 03:04:05.5"));
  EXPECT_FALSE(parse_datetime("2024-01-02 24:00:00"));
  EXPECT_FALSE(parse_date("2023-02-29"));
  EXPECT_FALSE(parse_time("12:60:00"));
}

// The payload can be read by key or by position: database, schema, table, row.
TEST(DbInsertPayload, ObjectOrArrayForm) {
  auto obj = DbInsertPayload::deserialize_json(
      nlohmann::json::parse(R"({"database":"d","schema":"s","table":"t","row":{"a":1}})"));
  ASSERT_TRUE(obj);
  EXPECT_EQ(obj->table, "t");
  auto arr = DbInsertPayload::deserialize_json(nlohmann::json::parse(R"(["d","s","t",[1]])"));
  ASSERT_TRUE(arr);
  // The row may be any JSON value at this stage; build_insert is where an array is turned away.
  EXPECT_TRUE(arr->row.is_array());
  EXPECT_EQ(
      DbInsertPayload::deserialize_json(nlohmann::json::parse(R"({"database":"d","schema":"s","row":1})"))
          .error()
          .message,
      "missing field `table`");
  EXPECT_FALSE(DbInsertPayload::deserialize_json(
      nlohmann::json::parse(R"({"database":1,"schema":"s","table":"t","row":1})")));
}

TEST(DbMetadataCache, FreshnessEvictionAndPrefixes) {
  // The caches below capture this variable by reference, so assigning to now moves their clock
  // without waiting.
  std::uint64_t now = 1000;
  MetadataCache cache([&] { return now; });
  cache.put("c1::main::public::users::columns", "[1]");
  now = 1300;
  EXPECT_EQ(cache.get("c1::main::public::users::columns"), "[1]") << "fresh at T+300";
  now = 1301;
  EXPECT_FALSE(cache.get("c1::main::public::users::columns")) << "expired at T+301";
  EXPECT_EQ(cache.size(), 0u) << "the expired entry is removed by the look-up";

  now = 5000;
  cache.put("k", "v");
  now = 4000;  // clock set back: the age counts as 0
  // With unsigned numbers, 4000 - 5000 would wrap to a huge age and expire the entry, so the cache
  // must treat a negative age as 0.
  EXPECT_TRUE(cache.get("k"));

  MetadataCache full([&] { return now; });
  for (int i = 0; i < 512; ++i) {
    // key0 is stamped 10000, key1 10001, and from key100 on all share 10100. The greatest age is
    // 100, under the limit of 300, so what disappears next does so because of the size limit of
    // 512 and not by expiry.
    now = 10000 + static_cast<std::uint64_t>(std::min(i, 100));  // all fresh, key0 the one oldest
    full.put("key" + std::to_string(i), "x");
  }
  full.put("key513", "x");
  EXPECT_EQ(full.size(), 512u);
  EXPECT_FALSE(full.get("key0")) << "the one oldest entry is evicted";
  EXPECT_TRUE(full.get("key2"));
  full.put("key5", "y");  // present while full: oldest evicted, then replaced
  // put makes room before it looks whether the key exists: key1, now the oldest, goes, which
  // leaves 511, and key5 is then overwritten in place without adding an entry.
  EXPECT_EQ(full.size(), 511u);

  MetadataCache p([&] { return now; });
  for (const char* k : {"c1::main::public::users::columns", "c1::main::public::users_archive::columns",
                        "c1::main::public::objects", "c1::main::schemas", "c10::main::schemas"}) {
    p.put(k, "x");
  }
  // The prefix is compared as plain text, not by :: parts, so users also matches users_archive.
  // Clearing too much only costs another read.
  p.invalidate_prefix("c1::main::public::users");
  EXPECT_FALSE(p.get("c1::main::public::users_archive::columns"));
  EXPECT_TRUE(p.get("c1::main::public::objects"));
  p.invalidate_prefix("c1");
  EXPECT_EQ(p.size(), 0u) << "the bare id also clears c10";
}

// Limits apply on both sides: the pool size stays within 1 to 20 and the page size within 1 to
// 1000. The timeout passes through unchanged, 0 included.
TEST(DbSettings, ClampedAndCachedForThirtySeconds) {
  struct Case {
    std::uint16_t pool, page, pool_out, page_out;
  };
  for (const auto& c : std::vector<Case>{{0, 0, 1, 1},
                                         {19, 999, 19, 999},
                                         {20, 1000, 20, 1000},
                                         {21, 5000, 20, 1000},
                                         {65535, 65535, 20, 1000}}) {
    auto v = clamp_db_client_settings({c.pool, c.page, 0});
    EXPECT_EQ(v.max_pool_size_per_connection, c.pool_out);
    EXPECT_EQ(v.default_page_size, c.page_out);
    EXPECT_EQ(v.query_timeout_ms, 0u);
  }
  std::uint64_t now = 100;
  int reads = 0;
  // The first function reads the settings and the second gives the time. When the read fails, get
  // returns the defaults 5, 100 and 30000 instead of an error.
  DbSettingsCache failing(
      [&]() -> Result<DbClientSettingsValues> {
        ++reads;
        return fail("no config");
      },
      [&] { return now; });
  auto d = failing.get();
  EXPECT_EQ(d.max_pool_size_per_connection, 5);
  EXPECT_EQ(d.default_page_size, 100);
  EXPECT_EQ(d.query_timeout_ms, 30000u);
  // The first read was at 100, so at 130 the age is 30 and still fresh; at 131 it is 31 and the
  // settings are read again.
  now = 130;
  failing.get();
  EXPECT_EQ(reads, 1) << "a failed read is cached like a good one";
  now = 131;
  failing.get();
  EXPECT_EQ(reads, 2);
  now = 50;  // clock set back
  failing.get();
  // The last read was at 131, so 50 lies before it; the age counts as 0 and no new read happens.
  EXPECT_EQ(reads, 2);

  DbSettingsCache loaded(
      [&]() -> Result<DbClientSettingsValues> {
        return DbClientSettingsValues{0, 5000, UINT64_MAX};
      },
      [&] { return now; });
  // Values that were read go through the same clamping: 0 becomes 1, 5000 becomes 1000, and the
  // largest timeout stays.
  auto v = loaded.get();
  EXPECT_EQ(v.max_pool_size_per_connection, 1);
  EXPECT_EQ(v.default_page_size, 1000);
  EXPECT_EQ(v.query_timeout_ms, UINT64_MAX);
}

}  // namespace
}  // namespace zorvyn::db
