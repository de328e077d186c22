// The table grid's rules as plain functions: type labels, cell texts, what a typed cell means, the
// defaults a new row starts with, the typed values a save sends, and the CSV and JSON forms of
// exports and imports.
import Papa from "papaparse";
import type { DbRow } from "./types";

/** The header's label for a reported type. */
export function typeLabel(dataType: string): string {
  if (dataType.includes("kind: Enum")) return "Enum";
  if (dataType.startsWith("Other(Other")) {
    const m = /name:\s*"([^"]*)"/.exec(dataType);
    return m ? m[1] : "Other";
  }
  return dataType;
}

/** A value as the grid shows it; null for SQL NULL (drawn as "NULL"). */
export function cellText(value: unknown): string | null {
  if (value === null || value === undefined) return null;
  if (typeof value === "string") return value;
  if (typeof value === "object") return JSON.stringify(value);
  return String(value);
}

const pad = (n: number, width = 2) => String(n).padStart(width, "0");

/**
 * A date or time cell's short form for display: to the second, as the server's text would read
 * without its fraction (TIMESTAMPTZ: the instant in UTC; TIMETZ: the time without its offset). The
 * cell itself keeps the server's full text, which edits and exports use. Other texts are unchanged.
 */
export function shortTime(dataType: string, text: string): string {
  switch (dataType) {
    case "TIMESTAMP":
    case "DATETIME":
      return /^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\.\d+$/.exec(text)?.[1] ?? text;
    case "TIME":
      return /^(\d\d:\d\d:\d\d)\.\d+$/.exec(text)?.[1] ?? text;
    case "TIMETZ":
      return /^(\d\d:\d\d:\d\d)(\.\d+)?[+-]\d\d(:\d\d){0,2}$/.exec(text)?.[1] ?? text;
    case "TIMESTAMPTZ": {
      const m = /^(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)(?:\.\d+)?([+-])(\d\d)(?::(\d\d))?(?::(\d\d))?$/.exec(text);
      if (!m) return text;
      const [y, mo, d, h, mi, sec, sign, oh, om, os] = m.slice(1).map((x, i) => (i === 6 ? x : Number(x ?? 0))) as [
        number, number, number, number, number, number, string, number, number, number,
      ];
      const t = new Date(0);
      t.setUTCFullYear(y, mo - 1, d);
      t.setUTCHours(h, mi, sec - (sign === "-" ? -1 : 1) * (oh * 3600 + om * 60 + os));
      const year = t.getUTCFullYear();
      if (year < 0 || year > 9999) return text;
      return `${pad(year, 4)}-${pad(t.getUTCMonth() + 1)}-${pad(t.getUTCDate())} ${pad(t.getUTCHours())}:${pad(t.getUTCMinutes())}:${pad(t.getUTCSeconds())}`;
    }
    default:
      return text;
  }
}

/** What a committed cell editor holds: the trimmed text, or null for blank or "null" in any case. */
export function committedValue(input: string): string | null {
  const t = input.trim();
  if (t === "" || t.toLowerCase() === "null") return null;
  return t;
}

/** The inside of a single-quoted SQL literal, its doubled quotes undone. */
const unquote = (inside: string) => inside.replaceAll("''", "'");

/**
 * The value a new row starts with for a column default's SQL text, or undefined for none (the
 * server fills it in). Only plain constants are taken; expressions stay with the server.
 */
export function defaultValueFor(defaultSql: string | null | undefined): string | undefined {
  const d = (defaultSql ?? "").trim();
  if (d === "") return undefined;
  if (/^nextval\s*\(/i.test(d)) return undefined;
  if (/^(now|current_timestamp|current_date|current_time|gen_random_uuid|random)\s*\(/i.test(d)) return undefined;
  if (/^null$/i.test(d) || /^null::/i.test(d) || /^'null'::/i.test(d)) return undefined;
  if (/^true$/i.test(d) || /^'true'::/i.test(d)) return "true";
  if (/^false$/i.test(d) || /^'false'::/i.test(d)) return "false";
  const num = /^(-?\d+(?:\.\d+)?)(?:::.*)?$/s.exec(d);
  if (num) return num[1];
  const json = /^'((?:[^']|'')*)'::jsonb?$/i.exec(d);
  if (json) {
    const inside = unquote(json[1]);
    try {
      JSON.parse(inside);
      return inside;
    } catch {
      // not JSON: the rules below decide
    }
  }
  if (/^E'/i.test(d) || /^\(.*\)::/s.test(d)) return undefined;
  const cast = /^'((?:[^']|'')*)'::/s.exec(d);
  if (cast) return unquote(cast[1]);
  const literal = /^'((?:[^']|'')*)'$/s.exec(d);
  if (literal) return unquote(literal[1]);
  return undefined;
}

/** The empty cell of a new row: what the server will put there. */
export function newCellPlaceholder(column: { defaultValue?: string | null; fkTable?: string | null; fkColumn?: string | null } | undefined): string {
  if (column?.fkTable && column.fkColumn) return `[FK:${column.fkTable}.${column.fkColumn}]`;
  if (/^nextval\s*\(/i.test((column?.defaultValue ?? "").trim())) return "(auto)";
  return "(new)";
}

// Integer types by name, matched whole: "interval" or "point" are not integers.
const INTEGER_TYPES = new Set([
  "int", "integer", "int2", "int4", "int8", "smallint", "bigint", "tinyint", "mediumint", "big int",
  "serial", "smallserial", "bigserial", "serial2", "serial4", "serial8", "oid",
]);
const TRUE_WORDS = new Set(["true", "1", "t", "yes", "y", "on"]);
const FALSE_WORDS = new Set(["false", "0", "f", "no", "n", "off"]);
const FLOAT_TEXT = /^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i;

export type Converted = { ok: true; value: unknown } | { ok: false; reason: string };

/**
 * The typed value a save sends for a cell text, by the column's type name. A text that is not what
 * the type asks for is refused with the reason, never sent as another value.
 */
export function convertValue(typeName: string, text: string | null): Converted {
  if (text === null) return { ok: true, value: null };
  const t = typeName.toLowerCase();
  const base = t.replace(/\([^)]*\)/g, "").replace(/\b(unsigned|signed|zerofill)\b/g, "").replace(/\s+/g, " ").trim();
  if (INTEGER_TYPES.has(base)) {
    const s = text.trim();
    if (!/^[+-]?\d+$/.test(s)) return { ok: false, reason: `"${text}" is not a whole number` };
    const n = Number(s);
    // Past 2^53 a JavaScript number would change the digits: the exact text goes instead.
    return { ok: true, value: Number.isSafeInteger(n) ? n : s.replace(/^\+/, "") };
  }
  if (t.includes("numeric") || t.includes("decimal") || t.includes("money")) return { ok: true, value: text };
  if (t.includes("float") || t.includes("double") || t.includes("real")) {
    const s = text.trim();
    if (FLOAT_TEXT.test(s)) return { ok: true, value: Number(s) };
    // JSON has no NaN or infinities; the server reads its own words.
    if (/^[+-]?(infinity|inf|nan)$/i.test(s)) return { ok: true, value: s };
    return { ok: false, reason: `"${text}" is not a number` };
  }
  if (t.includes("bool")) {
    const w = text.trim().toLowerCase();
    if (TRUE_WORDS.has(w)) return { ok: true, value: true };
    if (FALSE_WORDS.has(w)) return { ok: true, value: false };
    return { ok: false, reason: `"${text}" is not true or false` };
  }
  if (base === "json" || base === "jsonb") {
    try {
      JSON.parse(text);
    } catch {
      return { ok: false, reason: `"${text}" is not valid JSON` };
    }
    return { ok: true, value: text };
  }
  return { ok: true, value: text };
}

// ---- export -----------------------------------------------------------------------------------

const csvField = (v: unknown) => {
  const text = cellText(v);
  return text === null ? "" : `"${text.replaceAll('"', '""')}"`;
};

/** Every field quoted, NULL as an empty field, lines joined by a line feed without a final one. */
export function rowsToCsv(columns: string[], rows: DbRow[]): string {
  const lines = [columns.map((c) => `"${c.replaceAll('"', '""')}"`).join(",")];
  for (const row of rows) lines.push(columns.map((c) => csvField(row[c])).join(","));
  return lines.join("\n");
}

export function rowsToJson(rows: DbRow[]): string {
  return JSON.stringify(rows, null, 2);
}

// ---- import -----------------------------------------------------------------------------------

/**
 * The rows of an imported file. ".json": an array gives its elements, anything else one row. Other
 * files are CSV: the first record names the columns; quoted fields may hold commas, quotes and
 * line breaks; CRLF and a byte-order mark are accepted; blank lines are skipped; an empty field is
 * NULL (as the export writes it) and a missing one too. Fails with the parser's first complaint.
 */
export function parseImport(fileName: string, text: string): DbRow[] {
  const body = text.startsWith("\ufeff") ? text.slice(1) : text;
  if (fileName.toLowerCase().endsWith(".json")) {
    const value: unknown = JSON.parse(body);
    return (Array.isArray(value) ? value : [value]) as DbRow[];
  }
  const parsed = Papa.parse<string[]>(body, { delimiter: ",", skipEmptyLines: "greedy" });
  const problem = parsed.errors.find((e) => e.type === "Quotes");
  if (problem) throw `CSV import failed: ${problem.message} (row ${(problem.row ?? 0) + 1})`;
  if (parsed.data.length < 2) return [];
  const [header, ...records] = parsed.data;
  return records.map((fields) =>
    Object.fromEntries(header.map((name, i) => [name, i < fields.length && fields[i] !== "" ? fields[i] : null])),
  );
}

// ---- rows -------------------------------------------------------------------------------------

/** A loaded row's identity for pending edits: its key values, or its place on the page without a key. */
export function rowIdentity(keyColumns: string[], row: DbRow, index: number): string {
  if (keyColumns.length === 0) return `#${index}`;
  return JSON.stringify(keyColumns.map((c) => row[c] ?? null));
}
