import { describe, expect, it } from "vitest";
import { cleanError, createTableSql, destructiveKind, quoteIdent, splitStatements, type CreateColumn } from "./sql-text";
import type { DbDriver } from "./types";

describe("the destructive question", () => {
  // [text, driver, words asked about (null: runs at once)]
  const cases: [string, DbDriver, string | null][] = [
    ["  DROP TABLE x", "postgres", "DROP"],
    ["select 1; drop table t", "postgres", "DROP"],
    ["select 1;\n\n  truncate t;", "mysql", "TRUNCATE"],
    ["deleted_rows", "postgres", null],
    ["select * from deleted_rows", "postgres", null],
    ["Delete   From t", "postgres", "DELETE FROM"],
    ["delete t1 from t1 join t2 using (id)", "mysql", "DELETE"],
    ["ALTER\tTABLE t ADD c int", "sqlite", "ALTER TABLE"],
    ["alter user me with password 'x'", "postgres", null],
    ["create unique index i on t(c)", "postgres", null],
    ["CREATE  INDEX i ON t(c)", "postgres", "CREATE INDEX"],
    ["create temporary table t(a int)", "postgres", null],
    ["grant all on t to u", "postgres", "GRANT"],
    ["copy t to stdout", "postgres", "COPY"],
    ["vacuum", "sqlite", "VACUUM"],
    // Comments: before a statement they hide nothing; a ";" inside one ends nothing.
    ["/* note */ drop table t", "postgres", "DROP"],
    ["-- ; drop table t\nselect 1", "postgres", null],
    ["select 1 -- trailing\n; -- x\n drop table t", "postgres", "DROP"],
    ["# ; drop table t\nselect 1", "mysql", null],
    ["/* outer /* inner */ ; drop table t */ select 1", "postgres", null],
    // Quotes: a ";" inside a literal or a quoted name ends no statement.
    ["select 'a; drop table t'", "postgres", null],
    ["select 'it''s; drop table t'", "sqlite", null],
    ["select 'a\\'; drop table t'", "mysql", null],
    ["select 'a\\'; drop table t", "postgres", "DROP"],
    ["select E'a\\'; drop table t'", "postgres", null],
    ['select "a;b" from t; drop table t', "postgres", "DROP"],
    ["select `a; drop table t` from t", "mysql", null],
    // Dollar quotes hold whole function bodies.
    ["create function f() returns void as $$ begin; drop table t; end $$ language plpgsql", "postgres", null],
    ["select $tag$ ; drop table t $tag$; select 2", "postgres", null],
    ["select $1; drop table t", "postgres", "DROP"],
    ["(delete from t)", "postgres", "DELETE FROM"],
    ["explain analyze delete from t", "postgres", "DELETE FROM"],
    ["explain delete from t", "postgres", null],
    ["explain (analyze, format json) drop table t", "postgres", "DROP"],
    ["select 1; select 2", "postgres", null],
    ["", "postgres", null],
  ];
  it.each(cases)("%j (%s) asks about %j", (text, driver, words) => {
    expect(destructiveKind(text, driver)).toBe(words);
  });

  it("splits only where a statement ends", () => {
    expect(splitStatements("select ';'; select 2;;", "postgres").map((s) => s.trim())).toEqual(["select ';'", "select 2"]);
    // An unterminated quote runs to the end: nothing after it is a statement of its own.
    expect(splitStatements("select 'x; drop table t", "postgres")).toHaveLength(1);
  });
});

describe("quoted names", () => {
  it.each([
    ["postgres", 'a"b', '"a""b"'],
    ["sqlite", '"', '""""'],
    ["mysql", "a`b", "`a``b`"],
    ["mysql", 'a"b', '`a"b`'],
  ] as [DbDriver, string, string][])("%s %j → %s", (driver, name, quoted) => {
    expect(quoteIdent(driver, name)).toBe(quoted);
  });
});

describe("CREATE TABLE", () => {
  const col = (c: Partial<CreateColumn>): CreateColumn => ({
    id: "c",
    name: "",
    type: "TEXT",
    notNull: false,
    isPk: false,
    isAutoIncrement: false,
    defaultValue: "",
    ...c,
  });
  const idCol = (type: string) => col({ name: "id", type, notNull: true, isPk: true, isAutoIncrement: true });

  it.each([
    [
      "postgres",
      [idCol("INTEGER"), col({ name: "name", type: "VARCHAR(255)", defaultValue: "'x'" })],
      'CREATE TABLE "public"."users" (\n  "id" SERIAL NOT NULL,\n  "name" VARCHAR(255) DEFAULT \'x\',\n  PRIMARY KEY ("id")\n);',
    ],
    ["postgres", [idCol("BIGINT")], 'CREATE TABLE "public"."users" (\n  "id" BIGSERIAL NOT NULL,\n  PRIMARY KEY ("id")\n);'],
    [
      "sqlite",
      [idCol("INTEGER")],
      'CREATE TABLE "users" (\n  "id" INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL\n);',
    ],
    [
      "sqlite",
      [idCol("INTEGER"), col({ name: "b", type: "TEXT", isPk: true })],
      'CREATE TABLE "users" (\n  "id" INTEGER NOT NULL,\n  "b" TEXT,\n  PRIMARY KEY ("id", "b")\n);',
    ],
    [
      "mysql",
      [col({ name: "n", type: "INT", notNull: true, isAutoIncrement: true, isPk: true, defaultValue: " 0 " })],
      "CREATE TABLE `public`.`users` (\n  `n` INT NOT NULL DEFAULT 0 AUTO_INCREMENT,\n  PRIMARY KEY (`n`)\n);",
    ],
  ] as [DbDriver, CreateColumn[], string][])("%s", (driver, columns, sql) => {
    expect(createTableSql(driver, "public", "users", columns)).toEqual({ sql });
  });

  it("escapes the quote character of awkward names instead of ending the name", () => {
    const columns = [col({ name: 'say "hi"', type: "TEXT", isPk: true }), col({ name: "x`; drop", type: "INT" })];
    expect(createTableSql("postgres", 'my"schema', 'a"; DROP TABLE t; --', columns)).toEqual({
      sql: 'CREATE TABLE "my""schema"."a""; DROP TABLE t; --" (\n  "say ""hi""" TEXT,\n  "x`; drop" INT,\n  PRIMARY KEY ("say ""hi""")\n);',
    });
    expect(createTableSql("mysql", "db", "t`x", columns)).toEqual({
      sql: "CREATE TABLE `db`.`t``x` (\n  `say \"hi\"` TEXT,\n  `x``; drop` INT,\n  PRIMARY KEY (`say \"hi\"`)\n);",
    });
  });

  it("refuses a blank name or no columns", () => {
    expect(createTableSql("postgres", "public", "  ", [idCol("INTEGER")])).toEqual({ error: "Table name cannot be empty" });
    expect(createTableSql("sqlite", "main", "t", [])).toEqual({ error: "Table must have at least one column" });
  });
});

it.each([
  ["Error: boom", "boom"],
  ["error:   boom", "boom"],
  ["ERROR:x", "x"],
  ["query failed: Error: x", "query failed: Error: x"],
])("cleanError(%j) = %j", (text, shown) => {
  expect(cleanError(text)).toBe(shown);
});
