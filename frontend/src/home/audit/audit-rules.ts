// The audit log view's rules: the category and text filters, relative times, badge colours, the
// retention clamp, and the CSV export.
import Papa from "papaparse";

/** One record as `audit_log_read` gives it. */
export interface AuditEvent {
  ts: number;
  event: string;
  user: string;
  host: string;
  detail: string;
  sessionId?: string | null;
}

export const CATEGORIES = ["all events", "connect", "auth", "error", "mcp"] as const;
export type Category = (typeof CATEGORIES)[number];

const CATEGORY_EVENTS: Partial<Record<Category, ReadonlySet<string>>> = {
  connect: new Set(["connect", "disconnect"]),
  auth: new Set(["auth_fail", "key_add", "key_change"]),
  error: new Set(["auth_fail", "mcp_run_command_error", "mcp_command_denied"]),
};

export function inCategory(category: Category, event: string): boolean {
  if (category === "all events") return true;
  if (category === "mcp") return event.startsWith("mcp_");
  return CATEGORY_EVENTS[category]?.has(event) ?? false;
}

/** A record with the text the filter searches, lower-cased once when the log is read. */
export interface IndexedEvent extends AuditEvent {
  haystack: string;
}

const text = (v: unknown) => (typeof v === "string" ? v : v == null ? "" : String(v));

/** The records as the page keeps them; fields a writer left out read as empty text. */
export function indexEvents(events: readonly AuditEvent[]): IndexedEvent[] {
  return events.map((e) => {
    const row = { ts: Number(e.ts), event: text(e.event), user: text(e.user), host: text(e.host), detail: text(e.detail) };
    // The separator keeps a match from running across two fields; the detail is not searched.
    return { ...row, haystack: `${row.host}\u0000${row.user}\u0000${row.event}`.toLowerCase() };
  });
}

export function filterEvents(events: readonly IndexedEvent[], category: Category, query: string): IndexedEvent[] {
  const q = query.toLowerCase();
  if (category === "all events" && !q) return events as IndexedEvent[];
  return events.filter((e) => inCategory(category, e.event) && (!q || e.haystack.includes(q)));
}

const SECOND = 1000;
const MINUTE = 60 * SECOND;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

/** How long ago `ts` was, as the table shows it; every step drops the fraction. */
export function relativeTime(ts: number, now: number, locale?: string): string {
  const diff = now - ts;
  if (!Number.isFinite(diff)) return "\u2014";
  if (diff < 5 * SECOND) return "just now";
  if (diff < MINUTE) return `${Math.trunc(diff / SECOND)}s ago`;
  if (diff < HOUR) return `${Math.trunc(diff / MINUTE)} min ago`;
  if (diff < DAY) return `${Math.trunc(diff / HOUR)} hr ago`;
  const days = Math.trunc(diff / DAY);
  if (days === 1) return "yesterday";
  if (days < 30) return `${days} days ago`;
  return Number.isNaN(new Date(ts).getTime()) ? "\u2014" : formatter(locale, "short").format(ts);
}

// Building a date formatter costs far more than using one (toLocaleString builds one per call), and
// the table formats every drawn row on each keystroke: one formatter per locale and style.
const formatters = new Map<string, Intl.DateTimeFormat>();

function formatter(locale: string | undefined, style: "short" | "full"): Intl.DateTimeFormat {
  const key = `${locale ?? ""}\u0000${style}`;
  let f = formatters.get(key);
  if (!f) {
    f = new Intl.DateTimeFormat(
      locale,
      style === "short" ? { dateStyle: "short" } : { year: "numeric", month: "numeric", day: "numeric", hour: "numeric", minute: "numeric", second: "numeric" },
    );
    formatters.set(key, f);
  }
  return f;
}

/** The record's local date and time, as Date's toLocaleString gives it; empty for a time no date can hold. */
export function localDateTime(ts: number, locale?: string): string {
  return Number.isNaN(new Date(ts).getTime()) ? "" : formatter(locale, "full").format(ts);
}

export type Tone = "teal" | "danger" | "warning" | "indigo";

export function eventTone(event: string): Tone {
  switch (event) {
    case "connect":
    case "mcp_run_command":
      return "teal";
    case "auth_fail":
    case "mcp_run_command_error":
    case "mcp_command_denied":
      return "danger";
    case "key_change":
      return "warning";
    default:
      return "indigo";
  }
}

export const DEFAULT_RETENTION = 5000;
export const MIN_RETENTION = 100;
export const MAX_RETENTION = 50000;

/** The stored line limit for what was typed: an empty field counts as 0. */
export function clampRetention(typed: string): number {
  const n = Math.trunc(Number(typed.trim() === "" ? 0 : typed));
  if (!Number.isFinite(n)) return MIN_RETENTION;
  return Math.min(MAX_RETENTION, Math.max(MIN_RETENTION, n));
}

export const retentionValue = (settings: Record<string, unknown> | null | undefined) => {
  const v = settings?.maxAuditLogLines;
  return typeof v === "number" ? v : DEFAULT_RETENTION;
};

export const CSV_HEADER = "Time,Event,User,Host,Detail";

// A cell a spreadsheet would read as a formula (or that starts with a control character) gets a
// leading "'". The writers' lone "-" for "none" is no formula and stays as it is.
const FORMULA_START = /^(?:[=+@\u0000-\u001f\u007f]|-(?!$))/;

/** The time as UTC "YYYY-MM-DD HH:MM:SS"; empty for a time no date can hold. */
export function csvTime(ts: number): string {
  const d = new Date(ts);
  return Number.isNaN(d.getTime()) ? "" : d.toISOString().slice(0, 19).replace("T", " ");
}

/** The rows as CSV: a header line, then one line per record, joined by line feeds, none at the end. */
export function auditCsv(events: readonly AuditEvent[]): string {
  if (events.length === 0) return CSV_HEADER;
  const rows = events.map((e) => [csvTime(e.ts), text(e.event), text(e.user), text(e.host), text(e.detail)]);
  const body = Papa.unparse(rows, { quotes: [false, true, true, true, true], escapeFormulae: FORMULA_START, newline: "\n" });
  return `${CSV_HEADER}\n${body}`;
}

/** "zorvyn-audit-YYYY-MM-DD.csv" with today's UTC date. */
export const csvFileName = (now: number) => `zorvyn-audit-${new Date(now).toISOString().slice(0, 10)}.csv`;
