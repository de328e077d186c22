// One file pane's data and the rules that need no view: displayed rows, sorting, history and
// what a click, a modified click or a key does to the selection.

export interface TransferDirEntry {
  name: string;
  path: string;
  isDir: boolean;
  isSymlink?: boolean;
  size?: number | null;
  modifiedMs?: number | null;
  permissions?: string | null;
  etag?: string | null;
}

export interface TransferDirSnapshot {
  path: string;
  parentPath?: string | null;
  entries: TransferDirEntry[];
}

export type Side = "left" | "right";
export const otherSide = (side: Side): Side => (side === "left" ? "right" : "left");

export interface PaneState {
  loading: boolean;
  error: string | null;
  selectedPaths: string[];
  snapshot: TransferDirSnapshot | null;
  history: string[];
  historyIdx: number;
  /** More entries can be asked for (an S3 listing with a continuation token). */
  hasMore: boolean;
  /**
   * The entry whose rename (to `newName`) or delete the listing shown was read again for: the rows
   * hand the keyboard to it under its new name, or to the row that took its place.
   */
  changed: EntryChange | null;
}

export interface EntryChange {
  path: string;
  newName?: string;
}

export const initialPaneState = (): PaneState => ({
  loading: false,
  error: null,
  selectedPaths: [],
  snapshot: null,
  history: [],
  historyIdx: 0,
  hasMore: false,
  changed: null,
});

/** A displayed row: an entry, or the ".." row that leads to the parent folder. */
export interface PaneRow extends TransferDirEntry {
  isParent?: boolean;
}

export type SortKey = "name" | "modified";
export interface SortChoice {
  key: SortKey;
  ascending: boolean;
}

/** The same column flips the direction; another column sorts by it ascending. */
export function nextSort(current: SortChoice | null, key: SortKey): SortChoice {
  if (current && current.key === key) return { key, ascending: !current.ascending };
  return { key, ascending: true };
}

const nameCollator = new Intl.Collator(undefined, { sensitivity: "base" });

/** Sorted copy; with no choice the listing's own order (folders first) stays. */
export function sortEntries(entries: readonly TransferDirEntry[], sort: SortChoice | null): TransferDirEntry[] {
  if (!sort) return [...entries];
  const sign = sort.ascending ? 1 : -1;
  const compare =
    sort.key === "name"
      ? (a: TransferDirEntry, b: TransferDirEntry) => nameCollator.compare(a.name, b.name)
      : (a: TransferDirEntry, b: TransferDirEntry) => (a.modifiedMs ?? 0) - (b.modifiedMs ?? 0);
  return [...entries].sort((a, b) => sign * compare(a, b));
}

export function parentRow(path: string): PaneRow {
  return { name: "..", path, isDir: true, isSymlink: false, permissions: "", isParent: true };
}

/** The rows a pane shows: the parent row first whenever there is a parent, then the entries. */
export function displayRows(snapshot: TransferDirSnapshot | null, sort: SortChoice | null): PaneRow[] {
  if (!snapshot) return [];
  const rows: PaneRow[] = sortEntries(snapshot.entries, sort);
  if (snapshot.parentPath) rows.unshift(parentRow(snapshot.parentPath));
  return rows;
}

export const canGoBack = (p: PaneState) => p.historyIdx > 0;
export const canGoForward = (p: PaneState) => p.historyIdx < p.history.length - 1;

export interface ClickModifiers {
  ctrl?: boolean;
  meta?: boolean;
  shift?: boolean;
}

export interface ClickOutcome {
  selection: string[];
  anchor: string | null;
  /** The row to open (load in mode "navigate") instead of selecting. */
  open?: PaneRow;
}

/**
 * A click on `row`: Ctrl/Cmd toggles, Shift selects the range from the anchor (parent row left out),
 * a plain click opens a folder in single-click mode and otherwise selects the row alone.
 */
export function clickOutcome(
  rows: readonly PaneRow[],
  selection: readonly string[],
  anchor: string | null,
  row: PaneRow,
  mods: ClickModifiers,
  doubleClickMode: boolean,
): ClickOutcome {
  if (row.isParent) {
    return doubleClickMode ? { selection: [...selection], anchor } : { selection: [...selection], anchor, open: row };
  }
  if (mods.ctrl || mods.meta) {
    const next = selection.includes(row.path) ? selection.filter((p) => p !== row.path) : [...selection, row.path];
    return { selection: next, anchor: row.path };
  }
  if (mods.shift && anchor !== null) {
    const from = rows.findIndex((r) => r.path === anchor && !r.isParent);
    const to = rows.indexOf(row);
    if (from >= 0 && to >= 0) {
      const [lo, hi] = from <= to ? [from, to] : [to, from];
      return { selection: rows.slice(lo, hi + 1).filter((r) => !r.isParent).map((r) => r.path), anchor };
    }
  }
  if (row.isDir && !doubleClickMode) return { selection: [...selection], anchor: row.path, open: row };
  return { selection: [row.path], anchor: row.path };
}

export type KeyAction = { kind: "open"; row: PaneRow } | { kind: "rename"; row: PaneRow } | { kind: "select"; row: PaneRow };

/** Enter on a focused row. */
export function enterAction(row: PaneRow, doubleClickMode: boolean, enterRenames: boolean): KeyAction {
  if (row.isParent) return { kind: "open", row };
  if (row.isDir) return doubleClickMode && enterRenames ? { kind: "rename", row } : { kind: "open", row };
  return enterRenames ? { kind: "rename", row } : { kind: "select", row };
}

/** Entries a press on `row` drags: the whole selection when it holds the row and one more. */
export function dragEntries(
  entries: readonly TransferDirEntry[],
  selection: readonly string[],
  row: PaneRow,
): TransferDirEntry[] {
  if (selection.includes(row.path) && selection.length >= 2) {
    const chosen = new Set(selection);
    return entries.filter((e) => chosen.has(e.path));
  }
  return [row];
}
