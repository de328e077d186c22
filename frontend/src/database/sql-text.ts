// SQL text the page reads or writes itself: statements split by the driver's lexical rules (so a
// ";" inside a literal, a quoted name, a comment or a dollar quote does not end a statement), the
// question before a destructive statement, quoted identifiers and the table creator's statement.
import { errorText } from "../core/error-text";
import type { DbDriver } from "./types";

/**
 * The statements of `text` with comments replaced by a blank and literals kept, in order. Quoted
 * parts follow the driver: '…' with '' (and backslash escapes in MySQL and E'…'), "…" names (MySQL:
 * strings), `…` (MySQL), $tag$…$tag$ (PostgreSQL), -- and /* *\/ comments (nested in PostgreSQL),
 * # comments (MySQL). An unterminated quote or comment runs to the end of the text.
 */
export function splitStatements(text: string, driver: DbDriver = "postgres"): string[] {
  const out: string[] = [];
  let cur = "";
  let i = 0;
  const n = text.length;
  const my = driver === "mysql";
  const pg = driver === "postgres";
  const isIdent = (c: string | undefined) => c !== undefined && /[A-Za-z0-9_$]/.test(c);
  // Copies a quoted run that starts at i (opening quote `q`) into cur; backslashes escape when asked.
  const quoted = (q: string, backslash: boolean) => {
    let j = i + 1;
    while (j < n) {
      const c = text[j];
      if (backslash && c === "\\") {
        j += 2;
        continue;
      }
      if (c === q) {
        if (text[j + 1] === q) {
          j += 2;
          continue;
        }
        j += 1;
        break;
      }
      j += 1;
    }
    cur += text.slice(i, Math.min(j, n));
    i = Math.min(j, n);
  };
  while (i < n) {
    const c = text[i];
    const next = text[i + 1];
    if (c === "'") {
      const escapeString = pg && (text[i - 1] === "E" || text[i - 1] === "e") && !isIdent(text[i - 2]);
      quoted("'", my || escapeString);
    } else if (c === '"') {
      quoted('"', my);
    } else if (c === "`" && my) {
      quoted("`", false);
    } else if (c === "$" && pg && !isIdent(text[i - 1])) {
      const m = /^\$([A-Za-z_][A-Za-z0-9_]*)?\$/.exec(text.slice(i));
      if (!m) {
        cur += c;
        i += 1;
        continue;
      }
      const tag = m[0];
      const close = text.indexOf(tag, i + tag.length);
      const end = close < 0 ? n : close + tag.length;
      cur += text.slice(i, end);
      i = end;
    } else if ((c === "-" && next === "-" && (!my || /[\s]/.test(text[i + 2] ?? " "))) || (c === "#" && my)) {
      const nl = text.indexOf("\n", i);
      cur += " ";
      i = nl < 0 ? n : nl + 1;
    } else if (c === "/" && next === "*") {
      let depth = 1;
      let j = i + 2;
      while (j < n && depth > 0) {
        if (text[j] === "*" && text[j + 1] === "/") {
          depth -= 1;
          j += 2;
        } else if (pg && text[j] === "/" && text[j + 1] === "*") {
          depth += 1;
          j += 2;
        } else j += 1;
      }
      cur += " ";
      i = j;
    } else if (c === ";") {
      out.push(cur);
      cur = "";
      i += 1;
    } else {
      cur += c;
      i += 1;
    }
  }
  out.push(cur);
  return out.filter((s) => s.trim() !== "");
}

// Longer forms first, so "DELETE FROM" wins over "DELETE".
const DESTRUCTIVE =
  /^\s*(drop|truncate|alter\s+table|alter\s+schema|create\s+table|create\s+index|create\s+schema|create\s+database|create\s+view|delete\s+from|delete|grant|revoke|vacuum|reindex|cluster|copy)(?![A-Za-z0-9_$])/i;
// Words EXPLAIN may carry before the statement it explains; with ANALYZE it runs that statement.
const EXPLAIN_OPTIONS =
  /^\s*(analy[sz]e|verbose|costs|buffers|timing|summary|settings|wal|format|true|false|on|off|text|json|xml|yaml|tree|traditional|\(|\)|,|=)/i;

function destructiveWords(statement: string): string | null {
  // Leading parentheses do not hide a statement from the server.
  const body = statement.replace(/^[\s(]+/, "");
  const m = DESTRUCTIVE.exec(body);
  if (m) return m[1].replace(/\s+/g, " ").toUpperCase();
  const explain = /^explain(?![A-Za-z0-9_$])/i.exec(body);
  if (!explain) return null;
  let rest = body.slice(explain[0].length);
  let analyze = false;
  for (let m2 = EXPLAIN_OPTIONS.exec(rest); m2; m2 = EXPLAIN_OPTIONS.exec(rest)) {
    if (/^analy[sz]e$/i.test(m2[1])) analyze = true;
    rest = rest.slice(m2[0].length);
  }
  return analyze ? destructiveWords(rest) : null;
}

/**
 * The words of the first statement that changes the schema or removes data ("DROP", "DELETE FROM",
 * "ALTER TABLE", …, upper case, one blank between words), or null. Every statement of the text is
 * tested, not only the first, so "select 1; drop table t" asks too.
 */
export function destructiveKind(text: string, driver: DbDriver = "postgres"): string | null {
  for (const statement of splitStatements(text, driver)) {
    const words = destructiveWords(statement);
    if (words) return words;
  }
  return null;
}

/** A name inside the driver's identifier quotes, the quote character doubled inside it. */
export function quoteIdent(driver: DbDriver, name: string): string {
  if (driver === "mysql") return "`" + name.replaceAll("`", "``") + "`";
  return '"' + name.replaceAll('"', '""') + '"';
}

export interface CreateColumn {
  id: string;
  name: string;
  type: string;
  notNull: boolean;
  isPk: boolean;
  isAutoIncrement: boolean;
  defaultValue: string;
}

export type CreateTableText = { sql: string } | { error: string };

/**
 * The CREATE TABLE statement of the table creator. Names are quoted for the driver; types and
 * defaults are SQL the user writes and go in as typed.
 */
export function createTableSql(driver: DbDriver, schema: string, tableName: string, columns: CreateColumn[]): CreateTableText {
  if (!tableName.trim()) return { error: "Table name cannot be empty" };
  if (columns.length === 0) return { error: "Table must have at least one column" };
  const q = (s: string) => quoteIdent(driver, s);
  const keys = columns.filter((c) => c.isPk);
  const withDefault = (c: CreateColumn) => (c.defaultValue.trim() ? ` DEFAULT ${c.defaultValue.trim()}` : "");
  const lines = columns.map((c) => {
    if (driver === "postgres") {
      let type = c.type;
      if (c.isAutoIncrement && type === "INTEGER") type = "SERIAL";
      else if (c.isAutoIncrement && type === "BIGINT") type = "BIGSERIAL";
      return `${q(c.name)} ${type}${c.notNull ? " NOT NULL" : ""}${withDefault(c)}`;
    }
    if (driver === "mysql") {
      return `${q(c.name)} ${c.type}${c.notNull ? " NOT NULL" : ""}${withDefault(c)}${c.isAutoIncrement ? " AUTO_INCREMENT" : ""}`;
    }
    const soleKey = c.isPk && keys.length === 1;
    const key = soleKey ? ` PRIMARY KEY${c.isAutoIncrement ? " AUTOINCREMENT" : ""}` : "";
    return `${q(c.name)} ${c.type}${key}${c.notNull ? " NOT NULL" : ""}${withDefault(c)}`;
  });
  if (keys.length > 0 && (driver !== "sqlite" || keys.length > 1)) {
    lines.push(`PRIMARY KEY (${keys.map((c) => q(c.name)).join(", ")})`);
  }
  const name = driver === "sqlite" ? q(tableName) : `${q(schema)}.${q(tableName)}`;
  return { sql: `CREATE TABLE ${name} (\n  ${lines.join(",\n  ")}\n);` };
}

/** Error texts as the database views show them: a leading "Error:" (any case) and its blanks go. */
export function cleanError(e: unknown): string {
  return errorText(e).replace(/^error:\s*/i, "");
}
