// A workspace tab: the sidebar (explorer, search, git), the inner tab strip, and below it either the
// active file, diff or graph view or the grid of terminal panes. Panes are placed absolutely by their
// rectangles and drawn in creation order, so splitting, moving or resizing never rebuilds a terminal.
import { lazy, Suspense, useEffect, useLayoutEffect, useRef, useState } from "react";
import { create } from "zustand";
import { Ellipsis, Files, GitBranch, Maximize2, Minimize2, Search, SquareTerminal, X } from "lucide-react";
import { isMac } from "../core/platform";
import { openContextMenu, type MenuItem } from "../shell/components/ContextMenu";
import { Button, Modal } from "../shell/components/Modal";
import { ConfirmDialog } from "../shell/components/shared";
import { useTabStore, type Tab } from "../shell/tab-store";
import { canPaneTakeDrop, dropTargetAt, showZone, type DropTarget } from "./drop-zones";
import { ExplorerView } from "./ExplorerView";
import { FileIcon } from "./file-icons";
import { closeFileTab, useFileUi } from "./file-tabs";
import { closeInnerTab, closePaneNow, refitSoon, requestClosePane, usePaneCloseQuestion } from "./closing";
import { focusTerminal } from "../terminal/sessions";
import { PaneTerminal } from "./PaneTerminal";
import { useGitStore } from "./git-store";
import { dividers, dragDivider, findSplit, GPU_PANE_LIMIT, layoutRects, panesOf, type Divider, type Pane, type Rect } from "./pane-tree";
import { SearchPanel } from "./SearchPanel";
import { workspaceSlot } from "./slots";
import type { SidebarView, WorkspaceState } from "./types";
import {
  activeInner,
  innerTabs,
  movePaneWithinWorkspace,
  openPaneInExplorer,
  renameWorkspacePane,
  resizeWorkspaceRow,
  setActiveWorkspacePaneId,
  setActiveWorkspaceView,
  setExplorerRootPath,
  setSidebarView,
  splitPaneHorizontal,
  splitPaneVertical,
  toggleExplorer,
  toggleFullscreenPane,
  type InnerTabRef,
} from "./workspace-actions";
import "./workspace.css";

// The editor and the Markdown renderer load with the first file opened.
const FileView = lazy(() => import("./FileViews").then((m) => ({ default: m.FileView })));

export const SIDEBAR_DEFAULT_PX = 260;
export const SIDEBAR_MIN_PX = 180;
export const SIDEBAR_MAX_PX = 600;
/** File editors kept mounted per workspace; the others keep only their text in the store. */
export const MAX_MOUNTED_FILES = 5;

/** The sidebar's width lasts for the page's life and is shared by every workspace. */
export const useSidebarWidth = create<{ width: number; set(w: number): void }>()((set) => ({
  width: SIDEBAR_DEFAULT_PX,
  set: (w) => set({ width: Math.max(SIDEBAR_MIN_PX, Math.min(SIDEBAR_MAX_PX, w)) }),
}));

const pct = (r: Rect) => ({ left: `${r.left}%`, top: `${r.top}%`, width: `${r.width}%`, height: `${r.height}%` });

// ---- panes -------------------------------------------------------------------------------------

function PaneTitle({
  pane,
  editing,
  setEditing,
  onRename,
  onDragStart,
}: {
  pane: Pane;
  editing: boolean;
  setEditing: (on: boolean) => void;
  onRename: (t: string) => void;
  onDragStart: (e: React.MouseEvent) => void;
}) {
  const [text, setText] = useState(pane.title);
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (!editing) return;
    setText(pane.title);
    requestAnimationFrame(() => {
      ref.current?.focus();
      ref.current?.select();
    });
    // The field starts from the title when editing starts; a rename elsewhere meanwhile does not reset it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [editing]);
  if (editing)
    return (
      <input
        ref={ref}
        aria-label="Pane title"
        value={text}
        onChange={(e) => setText(e.target.value)}
        onMouseDown={(e) => e.stopPropagation()}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === "Enter") e.currentTarget.blur();
          if (e.key === "Escape") {
            setText(pane.title);
            setEditing(false);
          }
          // Done with the title, the keyboard goes back to the pane's terminal.
          if (e.key === "Enter" || e.key === "Escape") focusTerminal(pane.id);
        }}
        onBlur={() => {
          setEditing(false);
          if (text.trim()) onRename(text.trim());
        }}
        className="h-5 min-w-0 flex-1 rounded border border-focus-primary bg-bg-deep px-1 text-xs text-text outline-none"
      />
    );
  return (
    <span
      data-pane-title
      title="Drag to move / Double-click to rename"
      onMouseDown={(e) => e.button === 0 && onDragStart(e)}
      onDoubleClick={() => setEditing(true)}
      className="min-w-0 flex-1 cursor-grab truncate"
    >
      {pane.title}
    </span>
  );
}

function PaneFrame({
  tab,
  pane,
  index,
  rect,
  focused,
  active,
  fullscreen,
  hidden,
  animated,
  onFocus,
  onDragStart,
}: {
  tab: Tab;
  pane: Pane;
  index: number;
  rect: Rect;
  focused: boolean;
  active: boolean;
  fullscreen: boolean;
  hidden: boolean;
  animated: boolean;
  onFocus: () => void;
  onDragStart: (e: React.MouseEvent) => void;
}) {
  const shortcut = isMac() ? "Cmd+Shift+Enter" : "Ctrl+Shift+Enter";
  const [renaming, setRenaming] = useState(false);
  const menu = (): MenuItem[] => [
    { label: "Rename", onSelect: () => setRenaming(true) },
    { label: "Open in Explorer", onSelect: () => void openPaneInExplorer(tab.id, pane.id) },
    { type: "separator" },
    { label: "Split Right", onSelect: () => void splitPaneVertical(tab.id, pane.id) },
    { label: "Split Down", onSelect: () => void splitPaneHorizontal(tab.id, pane.id) },
    { type: "separator" },
    { label: fullscreen ? "Exit Fullscreen" : "Fullscreen Pane", onSelect: () => toggleFullscreenPane(tab.id, pane.id) },
    { type: "separator" },
    { label: "Close Pane", danger: true, onSelect: () => requestClosePane(tab.id, pane.id) },
  ];
  const iconButton = "rounded p-0.5 text-text-subtle hover:bg-card-hi hover:text-text";
  return (
    <div
      data-pane-id={pane.id}
      data-pane-index={index}
      className={`absolute p-[2px] ${animated ? "zorvyn-pane-animated" : ""}`}
      style={{
        ...pct(fullscreen ? { left: 0, top: 0, width: 100, height: 100 } : rect),
        zIndex: fullscreen ? 20 : 1,
        visibility: hidden ? "hidden" : undefined,
        pointerEvents: hidden ? "none" : undefined,
      }}
      onMouseDownCapture={onFocus}
    >
      <div className={`flex h-full flex-col overflow-hidden rounded border ${focused ? "border-border-strong" : "border-line"}`}>
        <div
          className={`flex h-6 shrink-0 items-center gap-1.5 px-2 text-xs select-none ${focused ? "bg-card text-text" : "bg-panel text-text-muted"}`}
          onContextMenu={(e) => openContextMenu(e, menu())}
        >
          <SquareTerminal size={12} className="shrink-0" />
          <PaneTitle
            pane={pane}
            editing={renaming}
            setEditing={setRenaming}
            onRename={(t) => renameWorkspacePane(tab.id, pane.id, t)}
            onDragStart={onDragStart}
          />
          <button
            type="button"
            aria-label={fullscreen ? "Exit fullscreen" : "Fullscreen pane"}
            title={fullscreen ? `Exit fullscreen (${shortcut})` : `Fullscreen pane (${shortcut})`}
            onClick={() => toggleFullscreenPane(tab.id, pane.id)}
            className={iconButton}
          >
            {fullscreen ? <Minimize2 size={11} /> : <Maximize2 size={11} />}
          </button>
          <button type="button" aria-label="More options" title="More options" onClick={(e) => openContextMenu(e, menu())} className={iconButton}>
            <Ellipsis size={11} />
          </button>
          <button type="button" aria-label="Close pane" title="Close pane" onClick={() => requestClosePane(tab.id, pane.id)} className={iconButton}>
            <X size={11} />
          </button>
        </div>
        <div data-pane-area={pane.id} className="relative min-h-0 flex-1">
          <PaneTerminal
            sessionId={pane.id}
            connection={pane.connection}
            pendingCwd={pane.pendingCwd}
            isFocused={focused && active}
            onProcessExit={() => requestClosePane(tab.id, pane.id)}
            webglOverride={index >= GPU_PANE_LIMIT ? false : undefined}
          />
        </div>
      </div>
    </div>
  );
}

function DividerHandle({ d, grid, tabId, onDrag }: { d: Divider; grid: React.RefObject<HTMLDivElement | null>; tabId: string; onDrag: (on: boolean) => void }) {
  const row = d.direction === "row";
  const r = d.splitRect;
  const style: React.CSSProperties = row
    ? { left: `calc(${d.position}% - 3px)`, top: `${r.top}%`, height: `${r.height}%`, width: 6, cursor: "col-resize" }
    : { top: `calc(${d.position}% - 3px)`, left: `${r.left}%`, width: `${r.width}%`, height: 6, cursor: "row-resize" };
  const start = (e: React.MouseEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    onDrag(true);
    document.body.classList.add(row ? "zorvyn-col-resizing" : "zorvyn-row-resizing");
    let frame = 0;
    let last = { x: e.clientX, y: e.clientY };
    const apply = () => {
      frame = 0;
      const g = grid.current?.getBoundingClientRect();
      const tab = useTabStore.getState().tabs.find((t) => t.id === tabId);
      const node = findSplit(tab?.workspace?.tree ?? null, d.splitId);
      if (!g || !node) return;
      const along = row ? ((last.x - g.left) / g.width) * 100 : ((last.y - g.top) / g.height) * 100;
      const p = ((along - (row ? r.left : r.top)) / (row ? r.width : r.height)) * 100;
      resizeWorkspaceRow(tabId, d.splitId, dragDivider(node.sizes, d.index, p));
    };
    const move = (ev: MouseEvent) => {
      last = { x: ev.clientX, y: ev.clientY };
      if (!frame) frame = requestAnimationFrame(apply);
    };
    const up = () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
      if (frame) cancelAnimationFrame(frame);
      document.body.classList.remove("zorvyn-col-resizing", "zorvyn-row-resizing");
      onDrag(false);
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
  };
  return <div data-divider={`${d.splitId}:${d.index}`} role="separator" aria-orientation={row ? "vertical" : "horizontal"} className="absolute z-10 hover:bg-accent-glow" style={style} onMouseDown={start} />;
}

function PaneGrid({ tab, ws, active, showing }: { tab: Tab; ws: WorkspaceState; active: boolean; showing: boolean }) {
  const grid = useRef<HTMLDivElement>(null);
  const panes = panesOf(ws.tree);
  const rects = new Map(layoutRects(ws.tree).map((x) => [x.pane.id, x.rect]));
  const [focused, setFocused] = useState(panes[0]?.id);
  const [dragging, setDragging] = useState(false);
  const known = useRef(new Set(panes.map((p) => p.id)));

  // A new pane takes the focus; when the focused one goes, the first pane does. It runs after every
  // render against the panes it saw last and sets the focus only on a change.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useLayoutEffect(() => {
    const ids = panes.map((p) => p.id);
    const added = ids.find((id) => !known.current.has(id));
    known.current = new Set(ids);
    if (added) setFocused(added);
    else if (!focused || !ids.includes(focused)) setFocused(ids[0]);
  });
  useEffect(() => {
    if (focused) setActiveWorkspacePaneId(tab.id, focused);
  }, [tab.id, focused]);
  useEffect(() => () => setActiveWorkspacePaneId(tab.id, null), [tab.id]);

  // Escape leaves full screen, unless it was typed into a terminal or the code editor.
  useEffect(() => {
    if (!ws.fullscreenPaneId || !active) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      const t = e.target as HTMLElement | null;
      if (t?.classList?.contains("xterm-helper-textarea") || t?.closest?.(".cm-editor")) return;
      toggleFullscreenPane(tab.id, ws.fullscreenPaneId!);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [ws.fullscreenPaneId, active, tab.id]);
  useEffect(refitSoon, [ws.fullscreenPaneId]);

  const startPaneDrag = (paneId: string) => {
    setDragging(true);
    document.body.classList.add("zorvyn-pane-dragging");
    let frame = 0;
    let last: { x: number; y: number } | null = null;
    let target: DropTarget | null = null;
    const track = () => {
      frame = 0;
      if (!last) return;
      const t = dropTargetAt(last.x, last.y);
      target = t && t.tabId === tab.id && t.sessionId !== paneId ? t : null;
      showZone(target && canPaneTakeDrop(tab.id) ? target : null);
    };
    const move = (ev: MouseEvent) => {
      last = { x: ev.clientX, y: ev.clientY };
      if (!frame) frame = requestAnimationFrame(track);
    };
    const up = (ev: MouseEvent) => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
      if (frame) cancelAnimationFrame(frame);
      last = { x: ev.clientX, y: ev.clientY };
      track();
      const dropOn = target;
      // After the release has been handled everywhere.
      setTimeout(() => {
        document.body.classList.remove("zorvyn-pane-dragging");
        showZone(null);
        setDragging(false);
        if (dropOn) {
          movePaneWithinWorkspace(tab.id, paneId, dropOn.sessionId, dropOn.zone);
          refitSoon();
        }
      }, 0);
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
  };

  const fullscreen = ws.fullscreenPaneId;
  const ordered = [...panes].sort((a, b) => a.createdAt - b.createdAt);
  return (
    <div ref={grid} className="absolute inset-0" data-testid="pane-grid" style={{ visibility: showing ? undefined : "hidden" }}>
      {ordered.map((pane) => (
        <PaneFrame
          key={pane.id}
          tab={tab}
          pane={pane}
          index={panes.indexOf(pane)}
          rect={rects.get(pane.id)!}
          focused={pane.id === focused}
          active={active && showing}
          fullscreen={pane.id === fullscreen}
          hidden={!!fullscreen && pane.id !== fullscreen}
          animated={!dragging && pane.id !== fullscreen}
          onFocus={() => setFocused(pane.id)}
          onDragStart={(e) => {
            e.preventDefault();
            startPaneDrag(pane.id);
          }}
        />
      ))}
      {!fullscreen && dividers(ws.tree).map((d) => <DividerHandle key={`${d.splitId}:${d.index}`} d={d} grid={grid} tabId={tab.id} onDrag={setDragging} />)}
    </div>
  );
}

// ---- sidebar -----------------------------------------------------------------------------------

function Sidebar({ tab, ws, active }: { tab: Tab; ws: WorkspaceState; active: boolean }) {
  const state = ws.explorerState;
  const open = !!state?.open;
  const width = useSidebarWidth((s) => s.width);
  const [resizing, setResizing] = useState(false);
  const focusedPane = useTabStore((s) => s.activeWorkspacePaneId[tab.id]);
  const focusedCwd = useTabStore((s) => (focusedPane ? s.paneCwds[focusedPane] : undefined));
  const resolveRepo = useGitStore((s) => s.resolveRepo);
  const rootPath = state?.rootPath ?? "";

  // The explorer follows the focused terminal's folder as it changes.
  useEffect(() => {
    if (open && focusedCwd && focusedCwd !== useTabStore.getState().tabs.find((t) => t.id === tab.id)?.workspace?.explorerState?.rootPath)
      setExplorerRootPath(tab.id, focusedCwd);
  }, [open, focusedCwd, tab.id]);
  useEffect(() => {
    if (open && active) void resolveRepo(rootPath);
  }, [open, active, rootPath, resolveRepo]);
  useEffect(refitSoon, [open, width]);

  const startResize = (e: React.MouseEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    setResizing(true);
    document.body.classList.add("zorvyn-col-resizing");
    const startX = e.clientX;
    const startW = useSidebarWidth.getState().width;
    let frame = 0;
    let x = startX;
    const move = (ev: MouseEvent) => {
      x = ev.clientX;
      if (!frame)
        frame = requestAnimationFrame(() => {
          frame = 0;
          useSidebarWidth.getState().set(startW + x - startX);
        });
    };
    const up = () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
      if (frame) cancelAnimationFrame(frame);
      document.body.classList.remove("zorvyn-col-resizing");
      setResizing(false);
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
  };

  const view = state?.sidebarView ?? "explorer";
  const viewButton = (v: SidebarView, label: string, icon: React.ReactNode) => (
    <button
      type="button"
      aria-label={label}
      title={label}
      aria-pressed={view === v}
      onClick={() => setSidebarView(tab.id, v)}
      className={`flex items-center gap-1 rounded px-1.5 py-1 text-[11px] ${view === v ? "bg-card-hi text-text-strong" : "text-text-muted hover:text-text"}`}
    >
      {icon}
      {label}
    </button>
  );
  const SourceControl = workspaceSlot("sourceControl");
  return (
    <aside
      data-testid="workspace-sidebar"
      className="relative h-full shrink-0 overflow-hidden border-r border-line bg-panel"
      style={{ width: open ? width : 0, transition: resizing ? undefined : "width 200ms ease" }}
    >
      {open && (
        <div className="flex h-full flex-col" style={{ width }}>
          <div className="flex h-8 shrink-0 items-center gap-0.5 border-b border-line px-1.5">
            {viewButton("explorer", "Explorer", <Files size={12} />)}
            {viewButton("search", "Search", <Search size={12} />)}
            {viewButton("source-control", "Git", <GitBranch size={12} />)}
            <span className="flex-1" />
            <button type="button" aria-label="Close Sidebar" title="Close Sidebar" onClick={() => toggleExplorer(tab.id)} className="rounded p-1 text-text-muted hover:bg-card-hi hover:text-text">
              <X size={12} />
            </button>
          </div>
          <div className="min-h-0 flex-1">
            {view === "explorer" && <ExplorerView tabId={tab.id} rootPath={rootPath} />}
            {view === "search" && <SearchPanel tabId={tab.id} rootPath={rootPath} onClose={() => toggleExplorer(tab.id)} />}
            {view === "source-control" &&
              (SourceControl ? (
                <SourceControl tabId={tab.id} rootPath={rootPath} />
              ) : (
                <div className="p-4 text-xs text-text-muted">The git panel is not available yet.</div>
              ))}
          </div>
          <div title="Drag to resize" onMouseDown={startResize} className="absolute inset-y-0 right-0 w-1 cursor-col-resize hover:bg-accent-glow" />
        </div>
      )}
    </aside>
  );
}

// ---- inner tabs ----------------------------------------------------------------------------------

function InnerTabStrip({ tab, ws }: { tab: Tab; ws: WorkspaceState }) {
  const current = activeInner(ws);
  const strip = useRef<HTMLDivElement>(null);
  useEffect(() => {
    strip.current?.querySelector<HTMLElement>('[aria-selected="true"]')?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  }, [current?.id, current?.type]);
  const select = (ref: InnerTabRef | null) =>
    setActiveWorkspaceView(tab.id, ref === null ? { type: "terminal" } : ref.type === "graph" ? { type: "graph" } : { type: ref.type, id: ref.id });
  const item = (ref: InnerTabRef | null, label: React.ReactNode, title: string, closeLabel?: string) => {
    const isActive = ref === null ? current === null : current?.type === ref.type && current.id === ref.id;
    return (
      <div
        key={ref ? `${ref.type}:${ref.id}` : "terminal"}
        role="tab"
        tabIndex={0}
        aria-selected={isActive}
        title={title}
        onClick={() => select(ref)}
        onKeyDown={(e) => {
          if (e.key === "Enter" || e.key === " ") {
            e.preventDefault();
            select(ref);
          }
        }}
        className={`group flex h-full max-w-52 shrink-0 cursor-default items-center gap-1.5 border-r border-line px-3 text-xs ${
          isActive ? "bg-bg text-text-strong" : "text-text-muted hover:text-text"
        }`}
      >
        {label}
        {ref && closeLabel && (
          <button
            type="button"
            aria-label={closeLabel}
            title={closeLabel}
            onClick={(e) => {
              e.stopPropagation();
              closeInnerTab(tab.id, ref);
            }}
            className={`rounded p-0.5 hover:bg-card-hi ${isActive ? "visible" : "invisible group-hover:visible"}`}
          >
            <X size={11} />
          </button>
        )}
      </div>
    );
  };
  return (
    <div ref={strip} role="tablist" className="no-scrollbar flex h-8 shrink-0 items-stretch overflow-x-auto border-b border-line bg-panel" data-testid="inner-tabs">
      {item(
        null,
        <>
          <SquareTerminal size={12} /> Terminal
        </>,
        "Terminal",
      )}
      {innerTabs(ws).map((ref) => {
        if (ref.type === "file") {
          const f = ws.fileTabs.find((x) => x.id === ref.id)!;
          return item(
            ref,
            <>
              <FileIcon name={f.title} size={12} />
              <span className="truncate">{f.title}</span>
              {f.isDirty && <span className="text-warn">●</span>}
            </>,
            f.filePath,
            `Close ${f.title}`,
          );
        }
        if (ref.type === "diff") {
          const d = ws.diffTabs.find((x) => x.id === ref.id)!;
          return item(
            ref,
            <span className="truncate">
              {d.title}
              {d.staged ? " (staged)" : ""}
            </span>,
            d.title,
            `Close ${d.title}`,
          );
        }
        return item(ref, <span>Git Graph</span>, "Git Graph", "Close Git Graph");
      })}
    </div>
  );
}

/**
 * The file tabs whose editors stay mounted, in the order they joined: an activated tab joins, and
 * past the limit the one that joined first leaves; closed tabs leave.
 */
export function nextMountedFiles(list: string[], openIds: string[], activeId: string | null): string[] {
  let next = list.filter((id) => openIds.includes(id));
  if (activeId && !next.includes(activeId)) next = [...next, activeId];
  if (next.length > MAX_MOUNTED_FILES) next = next.slice(next.length - MAX_MOUNTED_FILES);
  return next.length === list.length && next.every((id, i) => id === list[i]) ? list : next;
}

function InnerViews({ tab, ws, active }: { tab: Tab; ws: WorkspaceState; active: boolean }) {
  const current = activeInner(ws);
  // Editors stay mounted for the five file tabs activated first among the open ones; activating
  // a tab again does not renew its place.
  const [mounted, setMounted] = useState<string[]>([]);
  const openIds = ws.fileTabs.map((f) => f.id);
  const activeFile = current?.type === "file" ? current.id : null;
  useEffect(() => {
    setMounted((list) => nextMountedFiles(list, openIds, activeFile));
    // The list of open ids is a new array on every render: its contents are what counts.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [activeFile, openIds.join("|")]);
  const Diff = workspaceSlot("diff");
  const Graph = workspaceSlot("graph");
  return (
    <>
      {ws.fileTabs
        .filter((f) => mounted.includes(f.id))
        .map((f) => {
          const visible = current?.type === "file" && current.id === f.id;
          return (
            <div key={f.id} className="absolute inset-0 z-10 bg-bg" style={{ visibility: visible ? undefined : "hidden" }}>
              <Suspense fallback={null}>
                <FileView tabId={tab.id} file={f} visible={visible && active} />
              </Suspense>
            </div>
          );
        })}
      {current?.type === "diff" && (
        <div className="absolute inset-0 z-10 bg-bg">
          {Diff ? <Diff tabId={tab.id} id={current.id} visible={active} /> : <div className="p-6 text-sm text-text-muted">The diff view is not available yet.</div>}
        </div>
      )}
      {current?.type === "graph" && active && (
        <div className="absolute inset-0 z-10 bg-bg">
          {Graph ? <Graph tabId={tab.id} id="git-graph" visible /> : <div className="p-6 text-sm text-text-muted">The git graph is not available yet.</div>}
        </div>
      )}
    </>
  );
}

// ---- the tab's view ----------------------------------------------------------------------------

export function WorkspaceView({ tab, active }: { tab: Tab; active: boolean }) {
  const ws = tab.workspace;
  const pendingDirty = useFileUi((s) => s.pendingDirty);
  const paneQuestion = usePaneCloseQuestion((s) => s.pending);
  if (!ws) return null;
  const current = activeInner(ws);
  const showStrip = ws.fileTabs.length > 0 || ws.diffTabs.length > 0 || ws.gitGraphOpen || current !== null;
  const dirtyFile = pendingDirty?.tabId === tab.id ? ws.fileTabs.find((f) => f.id === pendingDirty.fileTabId) : undefined;
  const question = paneQuestion?.tabId === tab.id ? paneQuestion : null;
  return (
    <div className="flex h-full min-h-0" data-workspace={tab.id}>
      <Sidebar tab={tab} ws={ws} active={active} />
      <div className="flex min-w-0 flex-1 flex-col">
        {showStrip && <InnerTabStrip tab={tab} ws={ws} />}
        <div className="relative min-h-0 flex-1">
          <PaneGrid tab={tab} ws={ws} active={active} showing={current === null} />
          <InnerViews tab={tab} ws={ws} active={active} />
        </div>
      </div>
      <ConfirmDialog
        open={!!dirtyFile && active}
        title="Discard changes?"
        cancelLabel="Keep Editing"
        confirmLabel="Discard"
        danger
        onCancel={() => useFileUi.getState().setPendingDirty(null)}
        onConfirm={() => {
          useFileUi.getState().setPendingDirty(null);
          if (dirtyFile) closeFileTab(tab.id, dirtyFile.id, true);
        }}
      >
        Unsaved changes to <b className="text-text">{dirtyFile?.title}</b> will be lost.
      </ConfirmDialog>
      <Modal open={!!question && active} onClose={() => usePaneCloseQuestion.getState().set(null)} title="Unsaved changes">
        {question && (
          <>
            <p className="text-sm text-text-muted">
              {question.titles.length === 1 ? "There is 1 unsaved file in this workspace." : `There are ${question.titles.length} unsaved files in this workspace.`}
            </p>
            <ul className="my-3 list-disc pl-5 text-sm text-text">
              {question.titles.map((t) => (
                <li key={t}>{t}</li>
              ))}
            </ul>
            <p className="text-xs text-text-muted">
              Use <kbd className="rounded border border-line px-1">{isMac() ? "⌘S" : "Ctrl+S"}</kbd> in each file tab to save, or discard changes and close.
            </p>
            <div className="mt-5 flex justify-end gap-2">
              <Button onClick={() => usePaneCloseQuestion.getState().set(null)}>Keep editing</Button>
              <Button
                kind="danger"
                onClick={() => {
                  usePaneCloseQuestion.getState().set(null);
                  closePaneNow(question.tabId, question.paneId);
                }}
              >
                Discard &amp; close
              </Button>
            </div>
          </>
        )}
      </Modal>
    </div>
  );
}
