// Lists, trees and tab strips as one tab stop each: the arrows move between the items (the focus
// and the selection together, as a single click does), Left and Right fold and unfold tree rows,
// Home and End go to the ends, typing jumps to the next item whose label begins with what was typed,
// Enter opens and the context-menu key or Shift+F10 opens the item's menu.
import { useCallback, useEffect, useRef } from "react";

export interface RovingItem {
  key: string;
  /** What type-ahead matches against; items without one are skipped by it. */
  label?: string;
  /** Tree rows: whether the row is unfolded; undefined for a leaf or a flat list. */
  expanded?: boolean;
  /** Tree rows: the row this one is listed under. */
  parent?: string | null;
}

/**
 * A tree's rows, drawn in order with their depth, as roving items: each row's parent is the nearest
 * row above it one level up. `pick` gives null for lines the keyboard passes over.
 */
export function treeRovingItems<R>(
  rows: readonly R[],
  pick: (row: R) => (Omit<RovingItem, "parent"> & { depth: number }) | null,
): RovingItem[] {
  const parents: string[] = [];
  const items: RovingItem[] = [];
  for (const row of rows) {
    const got = pick(row);
    if (!got) continue;
    const { depth, ...item } = got;
    parents.length = depth;
    items.push({ ...item, parent: parents[depth - 1] ?? null });
    parents[depth] = item.key;
  }
  return items;
}

export type RovingCommand =
  | { kind: "focus"; key: string }
  | { kind: "open"; key: string }
  | { kind: "menu"; key: string }
  | { kind: "expand"; key: string; open: boolean };

export interface KeyLike {
  key: string;
  shiftKey?: boolean;
  ctrlKey?: boolean;
  altKey?: boolean;
  metaKey?: boolean;
}

export type Orientation = "vertical" | "horizontal";

/** The context-menu key, or Shift+F10: the keyboard's right-click. */
export const isMenuKey = (e: KeyLike): boolean =>
  e.key === "ContextMenu" || (e.key === "F10" && !!e.shiftKey && !e.ctrlKey && !e.altKey && !e.metaKey);

/** A pause this long between typed characters starts a new type-ahead search. */
export const TYPE_AHEAD_RESET_MS = 700;

/**
 * What a key does in a list whose focused item is `current`; `typed` is the type-ahead text so far
 * including this key (null when type-ahead is off or the key is not a character). Pure, so the rules
 * can be tested without a page.
 */
export function rovingCommand(
  e: KeyLike,
  items: readonly RovingItem[],
  current: string | null,
  orientation: Orientation = "vertical",
  typed: string | null = null,
): RovingCommand | null {
  if (items.length === 0) return null;
  // -1 when nothing is current or the current item is gone: the first item then stands for it.
  const found = items.findIndex((i) => i.key === current);
  const at = Math.max(0, found);
  const item = items[at];
  const focus = (i: number): RovingCommand | null => (i >= 0 && i < items.length && i !== found ? { kind: "focus", key: items[i].key } : null);
  if (isMenuKey(e)) return { kind: "menu", key: item.key };
  if (e.ctrlKey || e.altKey || e.metaKey) return null;
  const next = orientation === "vertical" ? "ArrowDown" : "ArrowRight";
  const prev = orientation === "vertical" ? "ArrowUp" : "ArrowLeft";
  switch (e.key) {
    case next:
      return focus(found < 0 ? 0 : at + 1);
    case prev:
      return focus(at - 1);
    case "Home":
      return focus(0);
    case "End":
      return focus(items.length - 1);
    case "Enter":
      return { kind: "open", key: item.key };
  }
  if (orientation === "vertical" && e.key === "ArrowRight") {
    if (item.expanded === false) return { kind: "expand", key: item.key, open: true };
    if (item.expanded === true && items[at + 1]?.parent === item.key) return focus(at + 1);
    return null;
  }
  if (orientation === "vertical" && e.key === "ArrowLeft") {
    if (item.expanded === true) return { kind: "expand", key: item.key, open: false };
    const parent = item.parent ? items.findIndex((i) => i.key === item.parent) : -1;
    return parent >= 0 ? focus(parent) : null;
  }
  if (typed) {
    const text = typed.toLocaleLowerCase();
    // One character typed again and again steps through the items that begin with it.
    const repeated = [...text].every((c) => c === text[0]);
    const start = text.length === 1 || repeated ? at + 1 : at;
    const needle = repeated ? text[0] : text;
    for (let n = 0; n < items.length; n++) {
      const i = (start + n) % items.length;
      if (items[i].label?.toLocaleLowerCase().startsWith(needle)) return focus(i) ?? { kind: "focus", key: items[i].key };
    }
  }
  return null;
}

export interface RovingOptions {
  items: readonly RovingItem[];
  /** The focused (and selected) item; the first item takes the tab stop when it is null or gone. */
  current: string | null;
  orientation?: Orientation;
  typeAhead?: boolean;
  /** The selection follows the focus. */
  onFocusItem(key: string): void;
  onOpen?(key: string, el: HTMLElement): void;
  onMenu?(key: string, el: HTMLElement): void;
  onExpand?(key: string, open: boolean): void;
  /** Long lists that draw only the rows in view: bring the row of `key` into the drawn range. */
  reveal?(key: string): void;
  /**
   * The row of `key` went away with the focus: the item to take it instead (focused and selected,
   * as the arrows do), or null for the tab stop. `before` are the items the row was among.
   */
  replaceLost?(key: string, before: readonly RovingItem[]): string | null;
}

const REVEAL_FRAMES = 10;

/**
 * The keyboard of one roving list. Put `containerRef` and `onKeyDown` on the element around the
 * items and `itemProps(key)` on each item.
 */
export function useRovingList<T extends HTMLElement = HTMLDivElement>(opts: RovingOptions) {
  const containerRef = useRef<T | null>(null);
  const latest = useRef(opts);
  latest.current = opts;
  const typed = useRef({ text: "", at: 0 });

  const element = (key: string) =>
    containerRef.current?.querySelector<HTMLElement>(`[data-roving-key="${CSS.escape(key)}"]`) ?? null;

  const focusKey = useCallback((key: string) => {
    const el = element(key);
    if (el) return el.focus();
    latest.current.reveal?.(key);
    let frames = 0;
    const retry = () => {
      const found = element(key);
      if (found) found.focus();
      else if (++frames < REVEAL_FRAMES) requestAnimationFrame(retry);
    };
    requestAnimationFrame(retry);
  }, []);

  const onKeyDown = useCallback(
    (e: React.KeyboardEvent) => {
      const o = latest.current;
      // A row's own handler (Enter renames, say) has the key first.
      if (e.defaultPrevented) return;
      const target = e.target as HTMLElement;
      // Keys typed into a field inside a row (an inline rename) are the field's.
      const row = target.closest<HTMLElement>("[data-roving-key]");
      if (!row || row !== target || !containerRef.current?.contains(row)) return;
      const current = row.dataset.rovingKey ?? o.current;
      let text: string | null = null;
      if (o.typeAhead && e.key.length === 1 && e.key !== " " && !e.ctrlKey && !e.altKey && !e.metaKey) {
        const now = Date.now();
        typed.current = { text: (now - typed.current.at < TYPE_AHEAD_RESET_MS ? typed.current.text : "") + e.key, at: now };
        text = typed.current.text;
      }
      const cmd = rovingCommand(e, o.items, current, o.orientation, text);
      if (!cmd) return;
      e.preventDefault();
      e.stopPropagation();
      if (cmd.kind === "focus") {
        o.onFocusItem(cmd.key);
        focusKey(cmd.key);
      } else if (cmd.kind === "expand") o.onExpand?.(cmd.key, cmd.open);
      else if (cmd.kind === "open") o.onOpen?.(cmd.key, row);
      else o.onMenu?.(cmd.key, row);
    },
    [focusKey],
  );

  const stop = opts.items.some((i) => i.key === opts.current) ? opts.current : (opts.items[0]?.key ?? null);

  // The row that had the focus, or a control in it (a row's button, an inline rename field), went
  // away (a folder opened, a refresh, the row moved to another list, the rename done): the list
  // keeps the keyboard: on that row when only the control went, else on the item named to take the
  // row's place (replaceLost) or its tab stop.
  const focused = useRef<{ el: HTMLElement; row: HTMLElement } | null>(null);
  const shown = useRef<readonly RovingItem[]>([]);
  useEffect(() => {
    const note = (e: FocusEvent) => {
      const list = containerRef.current;
      const t = e.target;
      if (!list || !(t instanceof HTMLElement)) return;
      const row = list.contains(t) ? t.closest<HTMLElement>("[data-roving-key]") : null;
      focused.current = row ? { el: t, row } : null;
    };
    document.addEventListener("focusin", note, true);
    return () => document.removeEventListener("focusin", note, true);
  }, []);
  useEffect(() => {
    const lost = focused.current;
    if (!lost || lost.el.isConnected || (document.activeElement && document.activeElement !== document.body)) return;
    if (lost.row.isConnected && containerRef.current?.contains(lost.row)) {
      focused.current = null;
      lost.row.focus();
      return;
    }
    const gone = lost.row.dataset.rovingKey;
    const instead = gone === undefined ? null : latest.current.replaceLost?.(gone, shown.current);
    if (instead && opts.items.some((i) => i.key === instead)) {
      focused.current = null;
      latest.current.onFocusItem(instead);
      focusKey(instead);
      return;
    }
    // Until the list has rows again (a folder still loading) the wish stands.
    if (!stop) return;
    focused.current = null;
    // A long list that draws only the rows in view may not draw its tab stop (a file renamed or
    // deleted far down a folder): it is brought into view rather than the focus left on the body.
    focusKey(stop);
  });
  // After the check above: the items a row that goes with the focus was among.
  useEffect(() => {
    shown.current = opts.items;
  });
  const itemProps = (key: string) => ({ tabIndex: key === stop ? 0 : -1, "data-roving-key": key });
  return { containerRef, onKeyDown, itemProps, focusKey };
}
