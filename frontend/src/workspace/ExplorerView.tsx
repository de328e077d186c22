// The explorer: a path bar and the lazily listed tree of the sidebar's root folder. Rows are
// virtualised, so a folder of ten thousand entries costs no more to draw than the rows in view.
import { useEffect, useMemo, useRef, useState } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { useStore } from "zustand";
import { ChevronDown, ChevronRight, Folder, FolderPlus, ListCollapse, RefreshCw, FilePlus, TriangleExclamationPoint } from "lucide-react";
import { revealInFileManager } from "../core/window";
import { copyText } from "../core/clipboard";
import { openContextMenu, openContextMenuAt, type MenuItem } from "../shell/components/ContextMenu";
import { DeleteConfirm } from "../shell/components/shared";
import { treeRovingItems, useRovingList, type RovingItem } from "../shell/roving";
import { toast, toastFailure } from "../shell/toasts";
import { createExplorerTree, type DirEntry, type Row } from "./explorer-model";
import { EntryIcon } from "./file-icons";
import { followRenamedPath, markDeletedPath, openFileTab } from "./file-tabs";
import { useGitStore } from "./git-store";
import { setExplorerRootPath, takeExplorerFocus } from "./workspace-actions";

const ROW_PX = 24;
const NAVIGATE_ON_BLUR_MS = 300;

function PathBar({ rootPath, onNavigate, onRebuild }: { rootPath: string; onNavigate: (p: string) => void; onRebuild: () => void }) {
  const [text, setText] = useState(rootPath);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => setText(rootPath), [rootPath]);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const wanted = (t: string) => t.trim() !== "" && t.trim() !== rootPath;
  return (
    <div className="flex items-center gap-1 border-b border-line px-2 py-1.5">
      <input
        aria-label="Folder"
        value={text}
        title={rootPath || "home"}
        placeholder="home"
        spellCheck={false}
        onChange={(e) => {
          if (timer.current) clearTimeout(timer.current);
          timer.current = null;
          setText(e.target.value);
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter" && wanted(text)) onNavigate(text.trim());
          if (e.key === "Escape") {
            setText(rootPath);
            e.currentTarget.blur();
          }
        }}
        onBlur={() => {
          const t = text;
          if (!wanted(t)) return setText(rootPath);
          timer.current = setTimeout(() => onNavigate(t.trim()), NAVIGATE_ON_BLUR_MS);
        }}
        className="min-w-0 flex-1 rounded border border-line bg-bg-deep px-2 py-1 font-mono text-xs text-text outline-none focus:border-focus-primary"
      />
      <button type="button" aria-label="Refresh" title="Refresh" onClick={onRebuild} className="rounded p-1 text-text-muted hover:bg-card-hi hover:text-text">
        <RefreshCw size={13} />
      </button>
      <button type="button" aria-label="Collapse All" title="Collapse All" onClick={onRebuild} className="rounded p-1 text-text-muted hover:bg-card-hi hover:text-text">
        <ListCollapse size={13} />
      </button>
    </div>
  );
}

/** The name field of a new or renamed entry: Enter commits, Escape or leaving cancels. */
function NameInput({
  initial,
  onCommit,
  onCancel,
}: {
  initial: string;
  onCommit: (name: string) => Promise<string | null>;
  onCancel: () => void;
}) {
  const [value, setValue] = useState(initial);
  const [problem, setProblem] = useState<string | null>(null);
  const committing = useRef(false);
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);
  return (
    <div className="relative min-w-0 flex-1">
      <input
        ref={ref}
        aria-label="Name"
        value={value}
        spellCheck={false}
        onChange={(e) => {
          setValue(e.target.value);
          setProblem(null);
        }}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === "Escape") onCancel();
          if (e.key === "Enter") {
            committing.current = true;
            void onCommit(value).then((p) => {
              committing.current = false;
              setProblem(p);
              if (p) ref.current?.focus();
            });
          }
        }}
        onBlur={() => !committing.current && onCancel()}
        className={`h-5 w-full rounded border bg-bg-deep px-1 text-xs text-text outline-none ${problem ? "border-danger" : "border-focus-primary"}`}
      />
      {problem && (
        <div role="alert" className="absolute left-0 top-6 z-10 rounded border border-danger bg-elev px-2 py-1 text-[11px] text-danger shadow">
          {problem}
        </div>
      )}
    </div>
  );
}

/** The rows as the keyboard walks them: each entry with its folder and fold state. */
export const explorerKeyItems = (rows: readonly Row[]): RovingItem[] =>
  treeRovingItems(rows, (row) =>
    row.kind === "entry"
      ? { key: row.entry.path, label: row.entry.name, expanded: row.entry.isDir ? row.expanded : undefined, depth: row.depth }
      : null,
  );

export function ExplorerView({ tabId, rootPath }: { tabId: string; rootPath: string }) {
  const [explorer] = useState(() =>
    createExplorerTree({
      repoRoot: () => useGitStore.getState().repoRoot,
      openFile: (p) => void openFileTab(tabId, p),
      reportError: (text) => toast.error(text),
      moved: (from, to) => (to === null ? markDeletedPath(from) : followRenamedPath(from, to)),
    }),
  );
  const model = useStore(explorer);
  const repoRoot = useGitStore((s) => s.repoRoot);
  const scroller = useRef<HTMLDivElement>(null);

  useEffect(() => () => explorer.getState().dispose(), [explorer]);
  useEffect(() => void explorer.getState().start(rootPath), [explorer, rootPath]);
  useEffect(() => explorer.getState().setRepoRoot(), [explorer, repoRoot]);

  // The walk over every visible entry runs once per change of the tree, not per render.
  const rows = useMemo(() => model.rows(), [model]);
  const virtual = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_PX,
    overscan: 12,
  });

  const keyItems = useMemo(() => explorerKeyItems(rows), [rows]);
  const entryAt = (path: string) => rows.find((r) => r.kind === "entry" && r.entry.path === path) as Extract<Row, { kind: "entry" }> | undefined;
  const roving = useRovingList({
    items: keyItems,
    current: model.selected,
    typeAhead: true,
    onFocusItem: (path) => model.select(path),
    onExpand: (path, open) => {
      if (entryAt(path)?.expanded !== open) void model.toggle(path);
    },
    onOpen: (path) => {
      const row = entryAt(path);
      if (row?.entry.isDir) void model.toggle(path);
      else if (row) void openFileTab(tabId, path);
    },
    onMenu: (path, el) => {
      const row = entryAt(path);
      if (row) openContextMenuAt(el, menuFor(row.entry));
    },
    reveal: (path) => {
      const i = rows.findIndex((r) => r.kind === "entry" && r.entry.path === path);
      if (i >= 0) virtual.scrollToIndex(i);
    },
  });
  // Opened by the user (the shortcut, a button), the tree takes the focus once it has rows.
  const [takeFocus] = useState(() => takeExplorerFocus(tabId));
  const tookFocus = useRef(false);
  const hasRows = keyItems.length > 0;
  useEffect(() => {
    if (!takeFocus || tookFocus.current || !hasRows) return;
    tookFocus.current = true;
    scroller.current?.querySelector<HTMLElement>('[data-roving-key][tabindex="0"]')?.focus();
  }, [takeFocus, hasRows]);

  const menuFor = (entry: DirEntry): MenuItem[] => {
    const items: MenuItem[] = entry.isDir
      ? [
          { label: "New File", icon: <FilePlus size={13} />, onSelect: () => model.beginCreate(entry.path, "file") },
          { label: "New Folder", icon: <FolderPlus size={13} />, onSelect: () => model.beginCreate(entry.path, "folder") },
          { type: "separator" },
        ]
      : [{ label: "Open", onSelect: () => void openFileTab(tabId, entry.path) }, { type: "separator" }];
    items.push(
      { label: "Copy Path", onSelect: () => void copyText(entry.path).catch(toastFailure("Could not copy the path")) },
      {
        label: "Reveal in File Manager",
        onSelect: () => void revealInFileManager(entry.path).catch(toastFailure("Could not reveal it in the file manager")),
      },
      { label: "Rename", onSelect: () => model.beginRename(entry.path) },
      { type: "separator" },
      { label: "Delete", danger: true, onSelect: () => model.askDelete(entry) },
    );
    return items;
  };

  const drawRow = (row: Row) => {
    const indent = { paddingLeft: `${row.depth * 0.857 + 0.357}rem` };
    if (row.kind === "create") {
      return (
        <div className="flex h-full items-center gap-1.5 pr-2" style={indent}>
          <span className="w-3.5 shrink-0" />
          <EntryIcon name="" isDir={row.entryKind === "folder"} isSymlink={false} />
          <NameInput initial="" onCommit={(n) => model.commitCreate(n)} onCancel={() => model.cancelCreate()} />
        </div>
      );
    }
    const { entry } = row;
    const selected = model.selected === entry.path;
    const faded = row.ignored && !selected;
    return (
      <div
        role="treeitem"
        aria-selected={selected}
        aria-expanded={entry.isDir ? row.expanded : undefined}
        data-path={entry.path}
        {...roving.itemProps(entry.path)}
        title={entry.path}
        onClick={() => (entry.isDir ? void model.toggle(entry.path) : model.select(entry.path))}
        onDoubleClick={() => !entry.isDir && void openFileTab(tabId, entry.path)}
        onContextMenu={(e) => {
          e.stopPropagation();
          openContextMenu(e, menuFor(entry));
        }}
        className={`flex h-full cursor-default items-center gap-1.5 pr-2 text-xs ${selected ? "bg-accent-dim text-text-strong" : "text-text hover:bg-card-hi"} ${faded ? "opacity-50 hover:opacity-100" : ""}`}
        style={indent}
      >
        <span className="flex w-3.5 shrink-0 justify-center text-text-subtle">
          {entry.isDir && (row.expanded ? <ChevronDown size={12} /> : <ChevronRight size={12} />)}
        </span>
        {row.failed ? (
          <TriangleExclamationPoint size={14} className="shrink-0 text-warn" aria-label="Cannot read directory" />
        ) : (
          <EntryIcon name={entry.name} isDir={entry.isDir} isSymlink={entry.isSymlink} open={row.expanded} />
        )}
        {model.renaming === entry.path ? (
          <NameInput initial={entry.name} onCommit={(n) => model.commitRename(entry.path, n)} onCancel={() => model.cancelRename()} />
        ) : (
          <span className="truncate">{entry.name}</span>
        )}
      </div>
    );
  };

  let body: React.ReactNode;
  if (model.loading) body = <div className="p-4 text-xs text-text-muted">Loading…</div>;
  else if (model.rootFailed)
    body = (
      <div className="flex flex-col items-center gap-2 p-8 text-xs text-text-muted">
        <Folder size={22} className="text-text-subtle" />
        Cannot read directory
      </div>
    );
  else if (!rows.length)
    body = (
      <div className="flex flex-col items-center gap-1 p-8 text-xs text-text-muted">
        This folder is empty
        <button type="button" className="text-accent underline" onClick={() => void model.rebuild()}>
          Refresh
        </button>
      </div>
    );
  else
    body = (
      <div role="tree" aria-label="Files" style={{ height: virtual.getTotalSize(), position: "relative" }}>
        {virtual.getVirtualItems().map((item) => {
          const row = rows[item.index];
          return (
            <div
              key={row.kind === "entry" ? row.entry.path : `create:${row.parent}`}
              style={{ position: "absolute", top: 0, left: 0, right: 0, height: ROW_PX, transform: `translateY(${item.start}px)` }}
            >
              {drawRow(row)}
            </div>
          );
        })}
      </div>
    );

  const deleting = model.deleting;
  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="explorer">
      <PathBar rootPath={rootPath} onNavigate={(p) => setExplorerRootPath(tabId, p)} onRebuild={() => void model.rebuild()} />
      <div
        ref={(el) => {
          scroller.current = el;
          roving.containerRef.current = el;
        }}
        data-main-control
        onKeyDown={roving.onKeyDown}
        className="min-h-0 flex-1 overflow-auto py-1"
        onContextMenu={(e) => e.preventDefault()}
      >
        {body}
      </div>
      <DeleteConfirm
        open={!!deleting}
        title={deleting ? `Delete "${deleting.name}"?` : undefined}
        text={deleting?.isDir ? "This will permanently remove this folder and all its contents." : "This will permanently remove this file."}
        onCancel={() => model.askDelete(null)}
        // The row the question was asked from is gone, so the question cannot give the focus back
        // to it: the tree takes it.
        onConfirm={() =>
          void model.confirmDelete().then(() =>
            requestAnimationFrame(() => {
              const now = document.activeElement;
              if (!now || now === document.body) scroller.current?.querySelector<HTMLElement>('[data-roving-key][tabindex="0"]')?.focus();
            }),
          )
        }
      />
    </div>
  );
}
