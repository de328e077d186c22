import { describe, expect, it } from "vitest";
import {
  cellText,
  committedValue,
  convertValue,
  defaultValueFor,
  newCellPlaceholder,
  parseImport,
  rowsToCsv,
  rowsToJson,
  shortTime,
  typeLabel,
} from "./grid-rules";

describe("the defaults a new row starts with", () => {
  it.each([
    ["nextval('users_id_seq'::regclass)", undefined],
    ["NEXTVAL ('s')", undefined],
    ["'active'::character varying", "active"],
    ["'it''s'::text", "it's"],
    ["0", "0"],
    ["-12.5", "-12.5"],
    ["42::bigint", "42"],
    ["CURRENT_TIMESTAMP", undefined],
    ["current_timestamp()", undefined],
    ["now()", undefined],
    ["gen_random_uuid()", undefined],
    ["NULL", undefined],
    ["NULL::character varying", undefined],
    ["'null'::text", undefined],
    ["true", "true"],
    ["'false'::boolean", "false"],
    ["'{\"a\": [1, 2]}'::jsonb", '{"a": [1, 2]}'],
    ["'{not json'::json", "{not json"],
    ["E'a\\nb'::text", undefined],
    ["('now'::text)::date", undefined],
    ["'2024-01-01'::date", "2024-01-01"],
    ["'plain'", "plain"],
    ["lower('X')", undefined],
    ["", undefined],
    [null, undefined],
  ])("%j gives %j", (sql, value) => {
    expect(defaultValueFor(sql)).toBe(value);
  });

  it("shows what fills an empty cell", () => {
    expect(newCellPlaceholder({ defaultValue: "nextval('s'::regclass)" })).toBe("(auto)");
    expect(newCellPlaceholder({ fkTable: "users", fkColumn: "id" })).toBe("[FK:users.id]");
    expect(newCellPlaceholder({ defaultValue: "0" })).toBe("(new)");
  });
});

describe("typed values on save", () => {
  const ok = (value: unknown) => ({ ok: true, value });
  it.each([
    // booleans, by result type and declared type
    ["BOOL", "YES", ok(true)],
    ["boolean", "no", ok(false)],
    ["BOOLEAN", "1", ok(true)],
    ["tinyint(1) boolean", "off", ok(false)],
    // integers: exact type names only
    ["INT4", "42", ok(42)],
    ["bigint unsigned", "+7", ok(7)],
    ["int(11)", "-3", ok(-3)],
    ["INT8", "9007199254740993", ok("9007199254740993")],
    ["integer", "12.5", { ok: false, reason: '"12.5" is not a whole number' }],
    ["INT2", "abc", { ok: false, reason: '"abc" is not a whole number' }],
    // names that merely contain "int" are not integers
    ["INTERVAL", "1 day 02:00:00", ok("1 day 02:00:00")],
    ["interval", "3 mons", ok("3 mons")],
    ["point", "(1,2)", ok("(1,2)")],
    ["integer[]", "{1,2}", ok("{1,2}")],
    // numerics keep their digits
    ["NUMERIC", "12345678901234567890.123456789", ok("12345678901234567890.123456789")],
    ["decimal(10,2)", "1.50", ok("1.50")],
    ["money", "$1.00", ok("$1.00")],
    ["FLOAT8", "1.5e3", ok(1500)],
    ["double precision", "-0.25", ok(-0.25)],
    ["REAL", "NaN", ok("NaN")],
    ["FLOAT4", "1,5", { ok: false, reason: '"1,5" is not a number' }],
    // json
    ["JSONB", '{"a":1}', ok('{"a":1}')],
    ["json", "{a:1}", { ok: false, reason: '"{a:1}" is not valid JSON' }],
    ["BOOL", "maybe", { ok: false, reason: '"maybe" is not true or false' }],
    // everything else as typed; NULL stays NULL
    ["TEXT", " spaced ", ok(" spaced ")],
    ["uuid", "not-checked-here", ok("not-checked-here")],
    ["INT4", null, ok(null)],
  ])("%s %j → %j", (type, text, out) => {
    expect(convertValue(type, text)).toEqual(out);
  });

  it.each([
    ["  x  ", "x"],
    ["", null],
    ["   ", null],
    ["NuLL", null],
    ["null value", "null value"],
  ])("a committed editor holding %j means %j", (input, value) => {
    expect(committedValue(input)).toBe(value);
  });

  it("labels types and shows values", () => {
    expect(typeLabel('Other(Other { name: "mood", kind: Enum(["a"]) })')).toBe("Enum");
    expect(typeLabel('Other(Other { name: "citext", kind: Simple })')).toBe("citext");
    expect(typeLabel("VARCHAR")).toBe("VARCHAR");
    expect([cellText(null), cellText(3), cellText(false), cellText({ a: [1] }), cellText("")]).toEqual([null, "3", "false", '{"a":[1]}', ""]);
  });
});

describe("date and time cells: the short form shown, the server's text kept", () => {
  it.each([
    ["TIMESTAMPTZ", "2026-12-17 18:12:26.100182+00", "2026-12-17 18:12:26"],
    ["TIMESTAMPTZ", "2024-05-06 07:08:09+02", "2024-05-06 05:08:09"],
    ["TIMESTAMPTZ", "2024-01-01 00:10:00.5+05:30", "2023-12-31 18:40:00"],
    ["TIMESTAMPTZ", "2024-12-31 23:00:00-01", "2025-01-01 00:00:00"],
    ["TIMESTAMPTZ", "infinity", "infinity"],
    ["TIMESTAMP", "2024-05-06 07:08:09.123", "2024-05-06 07:08:09"],
    ["TIMESTAMP", "2024-05-06 07:08:09 BC", "2024-05-06 07:08:09 BC"],
    ["DATETIME", "2024-05-06 07:08:09.123456", "2024-05-06 07:08:09"],
    ["DATETIME", "0000-00-00 00:00:00", "0000-00-00 00:00:00"],
    ["TIME", "07:08:09.500", "07:08:09"],
    ["TIME", "-838:59:59.000", "-838:59:59.000"],
    ["TIMETZ", "10:00:00.25+02", "10:00:00"],
    ["TEXT", "2024-05-06 07:08:09.123", "2024-05-06 07:08:09.123"],
  ])("%s %j shows %j", (type, text, shown) => {
    expect(shortTime(type, text)).toBe(shown);
  });
});

describe("export and import", () => {
  const columns = ["id", "note", "tags"];
  const rows = [
    { id: 1, note: 'say "hi", twice\nthen stop', tags: ["a", "b"] },
    { id: 2, note: null, tags: null },
    { id: 3, note: "", tags: { k: 1 } },
  ];

  it("writes every field quoted, NULL as an empty field, and no final line break", () => {
    expect(rowsToCsv(columns, rows)).toBe(
      '"id","note","tags"\n' +
        '"1","say ""hi"", twice\nthen stop","[""a"",""b""]"\n' +
        '"2",,\n' +
        '"3","","{""k"":1}"',
    );
    expect(rowsToJson([{ a: 1 }])).toBe('[\n  {\n    "a": 1\n  }\n]');
  });

  it("reads back what it wrote (NULL and the empty text both come back as NULL)", () => {
    expect(parseImport("t.csv", rowsToCsv(columns, rows))).toEqual([
      { id: "1", note: 'say "hi", twice\nthen stop', tags: '["a","b"]' },
      { id: "2", note: null, tags: null },
      { id: "3", note: null, tags: '{"k":1}' },
    ]);
  });

  it("imports the same rows from CRLF, a byte-order mark, quoted line breaks and blank lines", () => {
    const clean = 'name,qty\n"a, b",1\nc,2';
    const messy = '\ufeffname,qty\r\n\r\n"a, b",1\r\n   \r\nc,2\r\n';
    expect(parseImport("x.csv", messy)).toEqual(parseImport("x.csv", clean));
    expect(parseImport("x.csv", 'n,t\n1,"two\r\nlines"')).toEqual([{ n: "1", t: "two\r\nlines" }]);
    expect(parseImport("x.csv", "a,b,c\n1")).toEqual([{ a: "1", b: null, c: null }]);
  });

  it("imports nothing from a header alone, and refuses a broken quote", () => {
    expect(parseImport("only.csv", "a,b\n")).toEqual([]);
    expect(() => parseImport("bad.csv", 'a\n"open')).toThrow(/CSV import failed/);
  });

  it("takes a JSON array's elements as rows and anything else as one row", () => {
    expect(parseImport("r.JSON", '[{"a":1},{"a":null}]')).toEqual([{ a: 1 }, { a: null }]);
    expect(parseImport("r.json", '{"a":1}')).toEqual([{ a: 1 }]);
  });
});
