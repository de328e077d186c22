// Texts the transfer panes show for sizes, permissions and dates, the suggested name of a copy,
// breadcrumbs, and the checks a typed name or mode must pass before anything is sent.

const UNITS = ["KB", "MB", "GB", "TB"] as const;

/** "{n} B" below 1024, else KB…TB with one decimal below 100 and none from 100 up; "" when unknown. */
export function formatSize(size: number | null | undefined): string {
  if (size === null || size === undefined || !Number.isFinite(size)) return "";
  if (size < 1024) return `${size} B`;
  let value = size / 1024;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${value >= 100 ? value.toFixed(0) : value.toFixed(1)} ${UNITS[unit]}`;
}

/** A transfer rate for the queue rows, e.g. "12.5 MB/s". */
export function formatRate(bytesPerSecond: number): string {
  return `${formatSize(Math.max(0, Math.round(bytesPerSecond)))}/s`;
}

const OCTAL_MODE = /^[0-7]{3,4}$/;
const RWX_TEXT = /^[rwx-]{9}$/;

function rwxDigits(text: string): string {
  let out = "";
  for (let g = 0; g < 9; g += 3) {
    let d = 0;
    for (const c of text.slice(g, g + 3)) d += c === "r" ? 4 : c === "w" ? 2 : c === "x" ? 1 : 0;
    out += String(d);
  }
  return out;
}

/** The Perms column: "-" when unknown, octal as given, a plain rwx text as "0" and three digits. */
export function formatPermissions(permissions: string | null | undefined): string {
  if (!permissions) return "-";
  if (OCTAL_MODE.test(permissions)) return permissions;
  if (RWX_TEXT.test(permissions)) return `0${rwxDigits(permissions)}`;
  return permissions;
}

/** The mode the permissions dialog starts from: 0644 unless the text is plain rwx or octal. */
export function initialPermissionBits(permissions: string | null | undefined): number {
  if (!permissions) return 0o644;
  if (RWX_TEXT.test(permissions)) return parseInt(rwxDigits(permissions), 8);
  // Special bits are neither shown nor sent by the dialog.
  if (OCTAL_MODE.test(permissions)) return parseInt(permissions, 8) & 0o777;
  return 0o644;
}

/** A mode typed or returned as text: exactly three or four octal digits, else null. */
export function parseOctalMode(text: string): number | null {
  const t = text.trim();
  return OCTAL_MODE.test(t) ? parseInt(t, 8) : null;
}

const DAY_MS = 86_400_000;

// Made once: building a locale formatter costs far more than formatting, and every drawn row formats.
let formatters: { time: Intl.DateTimeFormat; day: Intl.DateTimeFormat; year: Intl.DateTimeFormat } | null = null;
function dateFormatters() {
  formatters ??= {
    time: new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit" }),
    day: new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric" }),
    year: new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric", year: "numeric" }),
  };
  return formatters;
}

/** The Modified column: the time today, month and day within a year, else with the year too. */
export function formatModified(modifiedMs: number | null | undefined, now = Date.now()): string {
  if (modifiedMs === null || modifiedMs === undefined) return "—";
  const f = dateFormatters();
  const days = Math.floor((now - modifiedMs) / DAY_MS);
  if (days === 0) return f.time.format(modifiedMs);
  if (days < 365) return f.day.format(modifiedMs);
  return f.year.format(modifiedMs);
}

/**
 * The name a kept copy gets: "{base}-{n}{ext}" with the smallest n from 1 that is not taken. The
 * extension starts at the last dot unless that dot begins the name (".bashrc" has none).
 */
export function uniqueCopyName(name: string, taken: Iterable<string>): string {
  const names = taken instanceof Set ? (taken as Set<string>) : new Set(taken);
  const dot = name.lastIndexOf(".");
  const base = dot > 0 ? name.slice(0, dot) : name;
  const ext = dot > 0 ? name.slice(dot) : "";
  for (let n = 1; ; n++) {
    const candidate = `${base}-${n}${ext}`;
    if (!names.has(candidate)) return candidate;
  }
}

export interface Crumb {
  label: string;
  path: string;
}

const SCHEME = /^([a-z][a-z0-9+.-]*:\/\/)(.*)$/i;

/**
 * The path bar's crumbs: one per segment, each leading to the path up to it; more than three show
 * only the last three behind a "…" that leads to the one before them. Paths with a scheme
 * ("bucket://b/key") keep it, so every crumb still names a path the pane can list.
 */
export function breadcrumbs(path: string): Crumb[] {
  const scheme = SCHEME.exec(path);
  const prefix = scheme ? scheme[1] : "/";
  const rest = scheme ? scheme[2] : path;
  const parts = rest.split("/").filter(Boolean);
  if (parts.length === 0) return [{ label: prefix, path: prefix }];
  const all = parts.map((label, k) => ({ label, path: prefix + parts.slice(0, k + 1).join("/") }));
  if (all.length <= 3) return all;
  const shown = all.slice(-3);
  return [{ label: "…", path: all[all.length - 4].path }, ...shown];
}

/** Joins a folder and a name with exactly one "/" between them. */
export function joinPath(dir: string, name: string): string {
  return dir.endsWith("/") ? `${dir}${name}` : `${dir}/${name}`;
}

/** The last path segment. */
export function baseName(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  const i = trimmed.lastIndexOf("/");
  return i >= 0 ? trimmed.slice(i + 1) : trimmed;
}

/**
 * Why a name typed for a new or renamed item cannot be used, or null when it can. `taken` is the
 * folder's current listing; `current` is the item's own name when renaming.
 */
export function nameProblem(name: string, taken: Iterable<string>, current?: string): string | null {
  if (name === "") return "Name cannot be empty.";
  if (name.includes("/")) return 'Name cannot contain "/".';
  if (name.includes("\0")) return "Name cannot contain a NUL character.";
  if (name === "." || name === "..") return `"${name}" is not a valid name.`;
  if (name !== current && new Set(taken).has(name)) return `"${name}" already exists in this folder.`;
  return null;
}

/** `n` random base-36 characters, for the ids of rows and log lines. */
export function rand36(n: number): string {
  let s = "";
  while (s.length < n) s += Math.random().toString(36).slice(2);
  return s.slice(0, n);
}
