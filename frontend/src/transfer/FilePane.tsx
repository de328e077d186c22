// One file pane: header, history and path bar, the virtualised rows, the footer. It owns only its
// sort choice, the path field's text and the range anchor; everything else comes from the view.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent, type PointerEvent } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import {
  ChevronLeft,
  ChevronRight,
  CornerLeftUp,
  File,
  Folder,
  FolderSymlink,
  HardDrive,
  Loader2,
  RefreshCw,
} from "lucide-react";
import { menuPointUnder } from "../shell/components/ContextMenu";
import { focusMainControl } from "../shell/focus-trap";
import { isMenuKey, useRovingList } from "../shell/roving";
import { breadcrumbs, formatModified, formatPermissions, formatSize } from "./format";
import {
  canGoBack,
  canGoForward,
  clickOutcome,
  displayRows,
  enterAction,
  nextSort,
  type PaneRow,
  type PaneState,
  type Side,
  type SortChoice,
  type SortKey,
  type TransferDirEntry,
} from "./pane";

export const ROW_HEIGHT = 26;

export interface FilePaneProps {
  paneId: string;
  title: string;
  subtitle?: string;
  badgeLabel?: string;
  badgeTone?: "muted" | "primary";
  state: PaneState;
  side: Side;
  isActive: boolean;
  dragOver: boolean;
  onActivate: () => void;
  onOpenParent: (path: string) => void;
  requireDoubleClickForParentNavigation?: boolean;
  onRefresh: () => void;
  onOpenEntry: (row: PaneRow) => void;
  onOpenEntryWithDoubleClick: (row: PaneRow) => void;
  onEntryEnter: (row: PaneRow) => void;
  onJumpPath: (path: string) => void;
  onGoBack: () => void;
  onGoForward: () => void;
  onSelectionChange: (paths: string[]) => void;
  onEntryContextMenu: (entries: TransferDirEntry[], x: number, y: number) => void;
  onPaneContextMenu: (x: number, y: number) => void;
  onEntryPointerDown: (row: PaneRow, e: PointerEvent) => void;
  hasMore?: boolean;
  onLoadMore?: () => void;
  /** Settings: folders open on double-click only; Enter renames. */
  doubleClickMode: boolean;
  enterRenames: boolean;
  /** Clicks are swallowed while (and right after) an in-page drag. */
  clicksBlocked?: () => boolean;
  /** Receives the pane's element for drop hit tests. */
  paneRef?: (el: HTMLElement | null) => void;
  style?: React.CSSProperties;
}

const COLUMNS = "grid grid-cols-[minmax(0,1fr)_3.5rem_6.5rem_4.5rem] items-center gap-2";

function RowIcon({ row }: { row: PaneRow }) {
  if (row.isParent) return <CornerLeftUp size={14} className="shrink-0 text-text-muted" />;
  if (row.isDir && row.isSymlink) return <FolderSymlink size={14} className="shrink-0 text-indigo" />;
  if (row.isDir) return <Folder size={14} className="shrink-0 text-indigo" />;
  return <File size={14} className="shrink-0 text-text-muted" />;
}

function sizeText(row: PaneRow): string {
  if (row.isParent) return "Parent";
  if (row.isDir) return "Folder";
  return formatSize(row.size);
}

export function FilePane(props: FilePaneProps) {
  const { state, side, isActive, doubleClickMode, enterRenames } = props;
  const [sort, setSort] = useState<SortChoice | null>(null);
  // The anchor belongs to the folder it was set in (kept with it, so a new folder needs no extra render).
  const [anchorAt, setAnchorAt] = useState<{ folder: string | null; path: string | null }>({ folder: null, path: null });
  const [editing, setEditing] = useState(false);
  const [pathText, setPathText] = useState("");
  const scrollRef = useRef<HTMLDivElement>(null);
  const markerRef = useRef<HTMLDivElement>(null);
  const path = state.snapshot?.path ?? null;
  const rows = useMemo(() => displayRows(state.snapshot, sort), [state.snapshot, sort]);
  const selected = useMemo(() => new Set(state.selectedPaths), [state.selectedPaths]);
  // Ages are shown as of the listing: the clock is read once per snapshot, not per render.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const now = useMemo(() => Date.now(), [state.snapshot]);

  const anchor = anchorAt.folder === path ? anchorAt.path : null;
  const setAnchor = (p: string | null) => setAnchorAt({ folder: path, path: p });

  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: 12,
    initialRect: { width: 600, height: 600 },
  });

  // S3 paging: the marker after the last row asks for more when it comes near the view.
  const { hasMore, onLoadMore, state: paneState } = props;
  useEffect(() => {
    const marker = markerRef.current;
    if (!hasMore || !marker || paneState.loading || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver(
      (seen) => {
        if (seen.some((e) => e.isIntersecting)) onLoadMore?.();
      },
      { root: scrollRef.current, rootMargin: "100px" },
    );
    observer.observe(marker);
    return () => observer.disconnect();
  }, [hasMore, onLoadMore, paneState.loading, rows.length]);

  const blocked = () => props.clicksBlocked?.() ?? false;

  const onRowClick = (row: PaneRow, e: MouseEvent, keepAnchor = false) => {
    if (blocked()) return;
    const out = clickOutcome(rows, state.selectedPaths, anchor, row, { ctrl: e.ctrlKey, meta: e.metaKey, shift: e.shiftKey }, doubleClickMode);
    if (!keepAnchor) setAnchor(out.anchor);
    if (out.open) {
      // The second click of a double-click: the first one opened it already, or the double-click will.
      if (e.detail >= 2) return;
      if (out.open.isParent) props.onOpenParent(out.open.path);
      else props.onOpenEntry(out.open);
      return;
    }
    props.onSelectionChange(out.selection);
  };

  const onRowDoubleClick = (row: PaneRow) => {
    // In single-click mode the first click has opened the folder already.
    if (blocked() || !doubleClickMode) return;
    if (row.isParent) props.onOpenParent(row.path);
    else if (row.isDir) props.onOpenEntryWithDoubleClick(row);
  };

  const onRowKey = (row: PaneRow, e: KeyboardEvent) => {
    if (e.key === "Enter") {
      e.preventDefault();
      const action = enterAction(row, doubleClickMode, enterRenames);
      if (action.kind === "open") {
        if (row.isParent) props.onOpenParent(row.path);
        else props.onOpenEntry(row);
      } else if (action.kind === "rename") props.onEntryEnter(row);
      else {
        setAnchor(row.path);
        props.onSelectionChange([row.path]);
      }
    } else if (e.key === " ") {
      e.preventDefault();
      if (row.isParent) props.onOpenParent(row.path);
      else onRowClick(row, e as unknown as MouseEvent, true);
    }
  };

  const rowMenu = (row: PaneRow, x: number, y: number) => {
    if (row.isParent) return;
    let entries: TransferDirEntry[];
    if (selected.has(row.path) && selected.size >= 2) {
      entries = (state.snapshot?.entries ?? []).filter((x) => selected.has(x.path));
    } else {
      setAnchor(row.path);
      props.onSelectionChange([row.path]);
      entries = [row];
    }
    props.onEntryContextMenu(entries, x, y);
  };
  const onRowContextMenu = (row: PaneRow, e: MouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
    rowMenu(row, e.clientX, e.clientY);
  };

  // The rows are one tab stop: the arrows move the focus and select the row they land on.
  const rowAt = (p: string) => rows.find((r) => r.path === p);
  const roving = useRovingList({
    items: rows.map((r) => ({ key: r.path, label: r.isParent ? undefined : r.name })),
    current: anchor ?? state.selectedPaths[0] ?? null,
    typeAhead: true,
    onFocusItem: (p) => {
      const row = rowAt(p);
      setAnchor(row?.isParent ? null : p);
      props.onSelectionChange(row?.isParent ? [] : [p]);
    },
    onMenu: (p, el) => {
      const row = rowAt(p);
      const at = menuPointUnder(el);
      // The parent row has no menu of its own: it opens the folder's (New Folder, New File), which
      // otherwise only a right-click under the rows reaches; in an empty folder it is the only row.
      if (row?.isParent) props.onPaneContextMenu(at.x, at.y);
      else if (row) rowMenu(row, at.x, at.y);
    },
    reveal: (p) => {
      const i = rows.findIndex((r) => r.path === p);
      if (i >= 0) virtualizer.scrollToIndex(i);
    },
    // A row renamed or deleted here keeps the user's place: the renamed row under its new name, or
    // the row that took the deleted one's place (the one before when the last went). A folder left
    // with no rows at all holds the keyboard itself.
    replaceLost: (gone, before) => {
      const change = state.changed;
      if (change?.path !== gone) return null;
      if (change.newName !== undefined) return rows.find((r) => !r.isParent && r.name === change.newName)?.path ?? null;
      if (rows.length === 0) scrollRef.current?.focus();
      const now = new Set(rows.map((r) => r.path));
      const at = before.findIndex((i) => i.key === gone);
      if (at < 0) return null;
      const next = before.slice(at + 1).find((i) => now.has(i.key)) ?? before.slice(0, at).reverse().find((i) => now.has(i.key));
      return next?.key ?? null;
    },
  });

  // Shift with Up or Down grows the selection from the anchor as a Shift-click does: the arrows
  // alone select only the row they land on, so several rows could be chosen only with the pointer.
  const extendByKey = (e: KeyboardEvent): boolean => {
    if (!e.shiftKey || e.ctrlKey || e.altKey || e.metaKey || (e.key !== "ArrowDown" && e.key !== "ArrowUp")) return false;
    const target = e.target as HTMLElement;
    const at = rows.findIndex((r) => r.path === target.dataset.rovingKey);
    const next = rows[at + (e.key === "ArrowDown" ? 1 : -1)];
    if (at < 0 || !next || next.isParent || blocked()) return false;
    e.preventDefault();
    e.stopPropagation();
    const from = anchor ?? rows[at].path;
    if (anchor === null) setAnchor(from);
    props.onSelectionChange(clickOutcome(rows, state.selectedPaths, from, next, { ctrl: false, meta: false, shift: true }, doubleClickMode).selection);
    roving.focusKey(next.path);
    return true;
  };

  const jump = () => {
    const t = pathText.trim();
    setEditing(false);
    if (t && t !== path) props.onJumpPath(t);
  };
  const startEditing = () => {
    setPathText(path ?? "");
    setEditing(true);
  };
  // The field goes away when it is left: the keyboard moves to the rows rather than the page's body.
  const leaveField = (field: HTMLElement) => focusMainControl(field.closest("section"));
  // The list holds the keyboard itself only while it has no rows (a folder still loading, an empty
  // one): rows drawn under it take the keyboard over, as the view's first focus expects.
  useEffect(() => {
    const list = scrollRef.current;
    if (list && document.activeElement === list) list.querySelector<HTMLElement>('[data-roving-key][tabindex="0"]')?.focus();
  });

  const crumbs = path !== null ? breadcrumbs(path) : [];
  const selTint = isActive ? (side === "left" ? "bg-pane-selection-left-active" : "bg-pane-selection-right-active") : "bg-pane-selection-inactive";
  const count = state.selectedPaths.length;

  return (
    <section
      id={props.paneId}
      ref={props.paneRef}
      data-pane-side={side}
      style={props.style}
      className={`relative flex min-h-0 min-w-0 flex-1 flex-col overflow-hidden rounded-lg border bg-card ${isActive ? "border-border-strong" : "border-line"}`}
      onPointerDownCapture={props.onActivate}
      onFocusCapture={props.onActivate}
    >
      <header className="flex items-start justify-between gap-2 border-b border-line px-3 py-2">
        <div className="min-w-0">
          <div className="flex items-center gap-2">
            <span className="text-xs font-semibold uppercase tracking-wide text-text-strong">{props.title}</span>
            {props.badgeLabel && (
              <span
                className={`rounded px-1.5 py-0.5 text-[10px] font-medium ${props.badgeTone === "primary" ? "bg-primary text-white" : "bg-card-hi text-text-muted"}`}
              >
                {props.badgeLabel}
              </span>
            )}
          </div>
          {props.subtitle && <div className="truncate text-[11px] text-text-muted">{props.subtitle}</div>}
        </div>
        <button
          type="button"
          title="Refresh"
          aria-label="Refresh"
          disabled={state.loading || !state.snapshot}
          onClick={props.onRefresh}
          className="rounded p-1 text-text-muted hover:bg-card-hi hover:text-text disabled:opacity-40"
        >
          <RefreshCw size={14} className={state.loading ? "animate-spin" : ""} />
        </button>
      </header>
      <div className="flex items-center gap-1 border-b border-line px-2 py-1">
        <button
          type="button"
          title="Go back"
          aria-label="Go back"
          disabled={!canGoBack(state)}
          onClick={props.onGoBack}
          className="rounded p-1 text-text-muted hover:bg-card-hi disabled:opacity-30"
        >
          <ChevronLeft size={14} />
        </button>
        <button
          type="button"
          title="Go forward"
          aria-label="Go forward"
          disabled={!canGoForward(state)}
          onClick={props.onGoForward}
          className="rounded p-1 text-text-muted hover:bg-card-hi disabled:opacity-30"
        >
          <ChevronRight size={14} />
        </button>
        {editing ? (
          <input
            autoFocus
            aria-label="Path"
            value={pathText}
            placeholder="Type path and press Enter..."
            onFocus={(e) => e.currentTarget.select()}
            onChange={(e) => setPathText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                jump();
                leaveField(e.currentTarget);
              } else if (e.key === "Escape") {
                e.stopPropagation();
                setEditing(false);
                leaveField(e.currentTarget);
              }
            }}
            onBlur={() => setEditing(false)}
            className="min-w-0 flex-1 rounded border border-focus-primary bg-bg-deep px-2 py-0.5 font-mono text-xs text-text outline-none"
          />
        ) : (
          <div
            role="navigation"
            aria-label="Path"
            data-testid="path-bar"
            tabIndex={0}
            className="flex min-w-0 flex-1 cursor-text items-center gap-0.5 overflow-hidden rounded px-1 py-0.5 text-xs text-text-muted outline-none hover:bg-card-hi focus-visible:ring-1 focus-visible:ring-focus-secondary"
            onClick={startEditing}
            onKeyDown={(e) => {
              // Enter on a folder's button opens that folder; F2 types a path from anywhere in the bar.
              if (e.key === "F2" || (e.key === "Enter" && e.target === e.currentTarget)) {
                e.preventDefault();
                startEditing();
              }
            }}
          >
            {path === null ? (
              <span>Loading…</span>
            ) : (
              <>
                {!path.startsWith("/") && <HardDrive size={12} className="mr-1 shrink-0" />}
                {crumbs.map((c, i) => (
                  <span key={`${c.path}-${i}`} className="flex min-w-0 items-center">
                    {i > 0 && <span className="px-0.5 text-text-subtle">/</span>}
                    <button
                      type="button"
                      className="truncate rounded px-0.5 hover:text-text"
                      title={c.path}
                      onClick={(e) => {
                        e.stopPropagation();
                        props.onJumpPath(c.path);
                      }}
                    >
                      {c.label}
                    </button>
                  </span>
                ))}
              </>
            )}
          </div>
        )}
      </div>
      {state.error && (
        <div role="alert" className="border-b border-line bg-danger-dim px-3 py-1.5 text-xs text-danger">
          {state.error}
        </div>
      )}
      {rows.length > 0 && (
        <div className={`${COLUMNS} border-b border-line px-3 py-1 text-[10px] font-semibold uppercase tracking-wide text-text-subtle`}>
          <SortHeader label="Name" column="name" sort={sort} onSort={(k) => setSort((s) => nextSort(s, k))} />
          <span>Perms</span>
          <SortHeader label="Modified" column="modified" sort={sort} onSort={(k) => setSort((s) => nextSort(s, k))} />
          <span className="text-right">Size</span>
        </div>
      )}
      <div
        ref={(el) => {
          scrollRef.current = el;
          roving.containerRef.current = el;
        }}
        onKeyDown={(e) => {
          // A list with no rows (a bucket or folder holding nothing) holds the keyboard itself.
          if (e.target === e.currentTarget && isMenuKey(e)) {
            e.preventDefault();
            const r = e.currentTarget.getBoundingClientRect();
            props.onPaneContextMenu(r.left + 8, r.top + 8);
          } else if (!extendByKey(e)) roving.onKeyDown(e);
        }}
        data-main-control
        // Holds the keyboard itself while it has no rows to hold it.
        tabIndex={-1}
        role="grid"
        aria-label={`${props.title} files`}
        data-testid="pane-rows"
        className="relative min-h-0 flex-1 overflow-auto"
        onContextMenu={(e) => {
          e.preventDefault();
          props.onPaneContextMenu(e.clientX, e.clientY);
        }}
      >
        {rows.length === 0 && !state.error && !state.loading && state.snapshot && (
          <div className="p-6 text-center text-xs text-text-muted">This directory is empty.</div>
        )}
        <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
          {virtualizer.getVirtualItems().map((v) => {
            const row = rows[v.index];
            const isSel = !row.isParent && selected.has(row.path);
            return (
              <div
                key={row.isParent ? ".." : row.path}
                role="row"
                {...roving.itemProps(row.path)}
                data-row-index={v.index}
                data-path={row.path}
                data-name={row.name}
                aria-selected={isSel}
                className={`${COLUMNS} absolute left-0 right-0 cursor-default select-none px-3 text-xs outline-none focus-visible:ring-1 focus-visible:ring-focus-secondary ${isSel ? selTint : "hover:bg-card-hi"}`}
                style={{ top: 0, height: ROW_HEIGHT, transform: `translateY(${v.start}px)` }}
                onClick={(e) => onRowClick(row, e)}
                onDoubleClick={() => onRowDoubleClick(row)}
                onKeyDown={(e) => onRowKey(row, e)}
                onContextMenu={(e) => onRowContextMenu(row, e)}
                onPointerDown={(e) => {
                  if (e.button === 0 && !row.isParent) props.onEntryPointerDown(row, e);
                }}
              >
                <span className="flex min-w-0 items-center gap-2">
                  <RowIcon row={row} />
                  <span className="truncate text-text">{row.name}</span>
                </span>
                <span className="font-mono text-[11px] text-text-muted">{row.isParent ? "" : formatPermissions(row.permissions)}</span>
                <span className="truncate text-text-muted">{row.isParent ? "" : formatModified(row.modifiedMs, now)}</span>
                <span className="truncate text-right text-text-muted">{sizeText(row)}</span>
              </div>
            );
          })}
          {hasMore && (
            <div ref={markerRef} data-testid="load-more-marker" style={{ position: "absolute", top: virtualizer.getTotalSize(), height: 1, width: "100%" }} />
          )}
        </div>
      </div>
      <footer className="flex h-6 items-center border-t border-line px-3 text-[11px] text-text-muted">
        {state.loading ? (
          <span className="flex items-center gap-1">
            <Loader2 size={11} className="animate-spin" /> Reading directory…
          </span>
        ) : count > 0 ? (
          `${count} item${count === 1 ? "" : "s"} selected`
        ) : null}
      </footer>
      {props.dragOver && (
        <div data-testid="drop-overlay" className="pointer-events-none absolute inset-0 z-10 flex flex-col items-center justify-center gap-1 rounded-lg border-2 border-dashed border-focus-secondary bg-indigo-dim">
          <div className="text-sm font-semibold text-text-strong">Drop to copy here</div>
          <div className="max-w-[90%] truncate font-mono text-xs text-text-muted">{path ?? ""}</div>
        </div>
      )}
    </section>
  );
}

function SortHeader({
  label,
  column,
  sort,
  onSort,
}: {
  label: string;
  column: SortKey;
  sort: SortChoice | null;
  onSort: (k: SortKey) => void;
}) {
  const mark = sort?.key === column ? (sort.ascending ? " ▲" : " ▼") : "";
  return (
    <button type="button" className="text-left uppercase hover:text-text" onClick={() => onSort(column)}>
      {label}
      {mark}
    </button>
  );
}
