// The workspace operations of the tab store: converting terminal tabs into workspaces, splits, joins,
// moves, closing panes (and falling back to a single terminal), full screen, the sidebar and the
// inner tabs. Each reads the store when it applies, so an action that first awaited a folder still
// applies to what is there now, and does nothing when its tab or pane is gone.
import { newId } from "../core/ids";
import { focusTerminal } from "../terminal/sessions";
import { currentTerminalFolder, TERMINAL_MODES, terminalFolder, terminalSessionId, useTabStore, type Tab } from "../shell/tab-store";
import { requestViewFocus } from "../shell/view-focus";
import {
  appendPane,
  hasPane,
  insertPane,
  mapPane,
  MAX_PANES,
  movePane,
  pairTree,
  paneCount,
  panesOf,
  removePane,
  resizeSplit,
  split,
  leaf,
  type Pane,
  type Zone,
} from "./pane-tree";
import { newWorkspace, type InnerView, type SidebarView, type WorkspaceState } from "./types";

const store = () => useTabStore.getState();
const findTab = (id: string) => store().tabs.find((t) => t.id === id);

function setTab(id: string, changes: Partial<Tab>): void {
  useTabStore.setState((s) => ({ tabs: s.tabs.map((t) => (t.id === id ? { ...t, ...changes, id } : t)) }));
}

/** Applies `fn` to the workspace of tab `id`; `fn` answering null changes nothing. */
function updateWorkspace(id: string, fn: (ws: WorkspaceState, tab: Tab) => WorkspaceState | null): boolean {
  const tab = findTab(id);
  if (!tab || tab.mode !== "workspace" || !tab.workspace) return false;
  const next = fn(tab.workspace, tab);
  if (!next || next === tab.workspace) return false;
  setTab(id, { workspace: next });
  return true;
}

export const workspaceOf = (tab: Tab | undefined): WorkspaceState | undefined =>
  tab?.mode === "workspace" ? tab.workspace : undefined;

/** The pane a terminal tab's own terminal becomes. */
function paneOfTab(tab: Tab): Pane {
  const id = terminalSessionId(tab);
  const cwd = store().paneCwds[id];
  return {
    id,
    title: tab.title,
    ...(tab.connection ? { connection: tab.connection } : {}),
    ...(tab.isTitleRenamed ? { isTitleRenamed: true } : {}),
    createdAt: tab.createdAt || Date.now(),
    ...(cwd ? { pendingCwd: cwd } : {}),
  };
}

function newPane(cwd: string | undefined): Pane {
  return { id: newId(), title: "Terminal", createdAt: Date.now(), ...(cwd ? { pendingCwd: cwd } : {}) };
}

const becomeWorkspace = (tab: Tab, ws: WorkspaceState): Partial<Tab> => ({
  mode: "workspace",
  title: "Workspace",
  connection: undefined,
  workspace: ws,
  // The root pane keeps the tab's session id, which names the main terminal area.
  mainPaneId: terminalSessionId(tab) === tab.id ? undefined : terminalSessionId(tab),
});

/** "Split Terminal (Workspace)": the tab's terminal and a new one side by side. */
export async function convertToWorkspace(tabId: string): Promise<void> {
  const start = findTab(tabId);
  if (!start || !TERMINAL_MODES.has(start.mode)) return;
  const cwd = await currentTerminalFolder();
  const tab = findTab(tabId);
  if (!tab || !TERMINAL_MODES.has(tab.mode)) return;
  const tree = split("row", [leaf(paneOfTab(tab)), leaf(newPane(cwd))], [50, 50]);
  setTab(tabId, becomeWorkspace(tab, newWorkspace(tree)));
}

/**
 * A terminal tab dropped on the edge of another tab's terminal joins it as a pane. Only local and
 * connection tabs join; anything else (and a drop on the tab itself) answers false, so the caller
 * reorders instead.
 */
export function attachTabToWorkspace(targetTabId: string, draggedTabId: string, paneId: string, zone: Zone): boolean {
  const target = findTab(targetTabId);
  const dragged = findTab(draggedTabId);
  if (!target || !dragged || target.id === dragged.id || !TERMINAL_MODES.has(dragged.mode)) return false;
  const joining = { ...paneOfTab(dragged), createdAt: Date.now() };
  let changes: Partial<Tab>;
  if (target.mode === "workspace" && target.workspace) {
    const ws = target.workspace;
    if (paneCount(ws.tree) >= MAX_PANES || !hasPane(ws.tree, paneId)) return false;
    changes = { workspace: { ...ws, tree: insertPane(ws.tree, paneId, joining, zone) } };
  } else if (TERMINAL_MODES.has(target.mode)) {
    changes = becomeWorkspace(target, newWorkspace(pairTree(paneOfTab(target), joining, zone)));
  } else return false;
  useTabStore.setState((s) => ({
    tabs: s.tabs.filter((t) => t.id !== dragged.id).map((t) => (t.id === target.id ? { ...t, ...changes, id: t.id } : t)),
    activeTabId: s.activeTabId === dragged.id ? target.id : s.activeTabId,
  }));
  return true;
}

async function splitPane(tabId: string, paneId: string, zone: Zone): Promise<void> {
  const cwd = await currentTerminalFolder();
  updateWorkspace(tabId, (ws) => {
    if (paneCount(ws.tree) >= MAX_PANES || !hasPane(ws.tree, paneId)) return null;
    return { ...ws, tree: insertPane(ws.tree, paneId, newPane(cwd), zone) };
  });
}

/** "Split Right". */
export const splitPaneVertical = (tabId: string, paneId: string) => splitPane(tabId, paneId, "right");
/** "Split Down". */
export const splitPaneHorizontal = (tabId: string, paneId: string) => splitPane(tabId, paneId, "bottom");

/** "Add terminal to workspace": a new pane at the end of the root row. */
export async function addTerminalToWorkspace(tabId: string): Promise<void> {
  const cwd = await currentTerminalFolder();
  updateWorkspace(tabId, (ws) => (paneCount(ws.tree) >= MAX_PANES ? null : { ...ws, tree: appendPane(ws.tree, newPane(cwd)) }));
}

export function movePaneWithinWorkspace(tabId: string, paneId: string, targetPaneId: string, zone: Zone): void {
  updateWorkspace(tabId, (ws) => {
    const tree = movePane(ws.tree, paneId, targetPaneId, zone);
    return tree === ws.tree ? null : { ...ws, tree };
  });
}

/**
 * Removes a pane. With one pane left the tab becomes that pane's terminal tab again (its file tabs
 * go with the workspace: callers ask about unsaved ones first) and the pane's id is answered.
 */
export function closeWorkspacePane(tabId: string, paneId: string): string | null {
  const tab = findTab(tabId);
  const ws = workspaceOf(tab);
  if (!tab || !ws || paneCount(ws.tree) <= 1 || !hasPane(ws.tree, paneId)) return null;
  const tree = removePane(ws.tree, paneId);
  const rest = panesOf(tree);
  if (rest.length === 1) {
    const only = rest[0];
    setTab(tabId, {
      mode: only.connection ? "connection" : "local",
      title: only.title,
      isTitleRenamed: only.isTitleRenamed,
      connection: only.connection,
      mainPaneId: only.id,
      workspace: undefined,
    });
    return only.id;
  }
  setTab(tabId, { workspace: { ...ws, tree, fullscreenPaneId: ws.fullscreenPaneId === paneId ? null : ws.fullscreenPaneId } });
  return null;
}

export function renameWorkspacePane(tabId: string, paneId: string, title: string): void {
  updateWorkspace(tabId, (ws) =>
    hasPane(ws.tree, paneId) ? { ...ws, tree: mapPane(ws.tree, paneId, (p) => ({ ...p, title, isTitleRenamed: true })) } : null,
  );
}

export function toggleFullscreenPane(tabId: string, paneId: string): void {
  updateWorkspace(tabId, (ws) =>
    hasPane(ws.tree, paneId) ? { ...ws, fullscreenPaneId: ws.fullscreenPaneId === paneId ? null : paneId } : null,
  );
}

export function resizeWorkspaceRow(tabId: string, splitId: string, sizes: number[]): void {
  updateWorkspace(tabId, (ws) => ({ ...ws, tree: resizeSplit(ws.tree, splitId, sizes) }));
}

export function setActiveWorkspacePaneId(tabId: string, paneId: string | null): void {
  useTabStore.setState((s) => {
    const map = { ...s.activeWorkspacePaneId };
    if (paneId) map[tabId] = paneId;
    else delete map[tabId];
    return { activeWorkspacePaneId: map };
  });
}

/** The focused pane of a workspace, else its first pane. */
export function focusedPaneId(tab: Tab): string | undefined {
  const panes = panesOf(workspaceOf(tab)?.tree ?? null);
  const focused = store().activeWorkspacePaneId[tab.id];
  return panes.find((p) => p.id === focused)?.id ?? panes[0]?.id;
}

// ---- sidebar -----------------------------------------------------------------------------------

// Workspaces whose explorer was just opened by the user: its tree takes the focus once it has rows.
const explorerFocusWanted = new Set<string>();

/** Whether the explorer of `tabId` is to take the focus as it mounts (asked once). */
export const takeExplorerFocus = (tabId: string): boolean => explorerFocusWanted.delete(tabId);

export function toggleExplorer(tabId: string, rootPath?: string): void {
  const before = workspaceOf(findTab(tabId))?.explorerState?.open ?? false;
  const sidebar = document.activeElement?.closest('[data-testid="workspace-sidebar"]');
  let pane: string | undefined;
  updateWorkspace(tabId, (ws, tab) => {
    const prev = ws.explorerState;
    pane = focusedPaneId(tab);
    const root = rootPath ?? prev?.rootPath ?? (pane ? store().paneCwds[pane] : undefined) ?? "";
    return { ...ws, explorerState: { open: !prev?.open, rootPath: root, sidebarView: prev?.sidebarView ?? "explorer" } };
  });
  const now = workspaceOf(findTab(tabId))?.explorerState?.open ?? false;
  if (now && !before) explorerFocusWanted.add(tabId);
  else explorerFocusWanted.delete(tabId);
  // Closed from inside, the keyboard goes back to the terminal beside it rather than to nothing.
  if (before && !now && sidebar && pane) focusTerminal(pane);
}

export function setExplorerRootPath(tabId: string, rootPath: string): void {
  updateWorkspace(tabId, (ws) => {
    const prev = ws.explorerState ?? { open: true, rootPath: "", sidebarView: "explorer" as const };
    return prev.rootPath === rootPath && ws.explorerState ? null : { ...ws, explorerState: { ...prev, rootPath } };
  });
}

export function setSidebarView(tabId: string, view: SidebarView): void {
  updateWorkspace(tabId, (ws) => {
    const prev = ws.explorerState ?? { open: true, rootPath: "", sidebarView: view };
    return { ...ws, explorerState: { ...prev, sidebarView: view } };
  });
}

/** "Open in Explorer": the pane's folder becomes the root; a closed sidebar opens with it. */
export async function openPaneInExplorer(tabId: string, paneId: string): Promise<void> {
  const folder = await terminalFolder(paneId);
  const ws = workspaceOf(findTab(tabId));
  if (!ws) return;
  if (ws.explorerState?.open) {
    if (folder) setExplorerRootPath(tabId, folder);
  } else toggleExplorer(tabId, folder);
}

// ---- inner tabs --------------------------------------------------------------------------------

let innerOrder = 0;
/** The next place in the inner tab strip (page-wide). */
export const nextInnerOrder = () => ++innerOrder;

export interface InnerTabRef {
  type: "file" | "diff" | "graph";
  id: string;
  order: number;
}

/** The open inner tabs in strip order. */
export function innerTabs(ws: WorkspaceState): InnerTabRef[] {
  const list: InnerTabRef[] = [
    ...ws.fileTabs.map((f) => ({ type: "file" as const, id: f.id, order: f.order })),
    ...ws.diffTabs.map((d) => ({ type: "diff" as const, id: d.id, order: d.order })),
  ];
  if (ws.gitGraphOpen && ws.gitGraphOrder !== null) list.push({ type: "graph", id: "git-graph", order: ws.gitGraphOrder });
  return list.sort((a, b) => a.order - b.order);
}

export function activeInner(ws: WorkspaceState): InnerTabRef | null {
  const list = innerTabs(ws);
  if (ws.activeInnerTabId) return list.find((t) => t.type === "file" && t.id === ws.activeInnerTabId) ?? null;
  if (ws.activeDiffTabId) return list.find((t) => t.type === "diff" && t.id === ws.activeDiffTabId) ?? null;
  if (ws.gitGraphActive) return list.find((t) => t.type === "graph") ?? null;
  return null;
}

/** The workspace with `ref` active (null: the terminal grid). */
export function withActive(ws: WorkspaceState, ref: InnerTabRef | null): WorkspaceState {
  return {
    ...ws,
    activeInnerTabId: ref?.type === "file" ? ref.id : null,
    activeDiffTabId: ref?.type === "diff" ? ref.id : null,
    gitGraphActive: ref?.type === "graph",
  };
}

export function setActiveWorkspaceView(tabId: string, view: InnerView): void {
  updateWorkspace(tabId, (ws) => {
    if (view.type === "terminal") return withActive(ws, null);
    if (view.type === "graph") {
      const order = ws.gitGraphOpen && ws.gitGraphOrder !== null ? ws.gitGraphOrder : nextInnerOrder();
      return withActive({ ...ws, gitGraphOpen: true, gitGraphOrder: order }, { type: "graph", id: "git-graph", order });
    }
    const ref = innerTabs(ws).find((t) => t.type === view.type && t.id === view.id);
    return ref ? withActive(ws, ref) : null;
  });
}

/**
 * The workspace without the inner tab `ref`. When it was active, the tab that now holds its place in
 * the strip becomes active, else the one before it, else the terminal grid.
 */
export function withoutInner(ws: WorkspaceState, ref: { type: InnerTabRef["type"]; id: string }): WorkspaceState {
  const list = innerTabs(ws);
  const at = list.findIndex((t) => t.type === ref.type && t.id === ref.id);
  if (at < 0) return ws;
  const current = activeInner(ws);
  const wasActive = current?.type === ref.type && current.id === ref.id;
  let next: WorkspaceState =
    ref.type === "file"
      ? { ...ws, fileTabs: ws.fileTabs.filter((f) => f.id !== ref.id) }
      : ref.type === "diff"
        ? { ...ws, diffTabs: ws.diffTabs.filter((d) => d.id !== ref.id) }
        : { ...ws, gitGraphOpen: false, gitGraphActive: false, gitGraphOrder: null };
  if (wasActive) {
    const rest = list.filter((_, i) => i !== at);
    next = withActive(next, rest[at] ?? rest[at - 1] ?? null);
  }
  return next;
}

export function openGitGraphTab(tabId: string): void {
  setActiveWorkspaceView(tabId, { type: "graph" });
  requestViewFocus(`graph:${tabId}`);
}

export function closeGitGraphTab(tabId: string): void {
  updateWorkspace(tabId, (ws) => (ws.gitGraphOpen ? withoutInner(ws, { type: "graph", id: "git-graph" }) : null));
}

export { updateWorkspace };
