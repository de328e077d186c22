// The workspace tab kind: its view, its part in the tab menu, closing, focus and terminal titles, the
// tab drop onto its terminals, its keyboard actions, and the git views it shows in its sidebar and
// inner tabs.
import { registerShortcutHandler } from "../shell/global-keys";
import { onFirstUse } from "../shell/lazy-view";
import { registerTabDropTarget, registerTabHooks, registerTabView } from "../shell/tab-views";
import { useTabStore } from "../shell/tab-store";
import { closeTerminalSession, focusTerminal } from "../terminal/sessions";
import { dirtyTitles } from "./file-tabs";
import { dropTab, trackTabDrag } from "./drop-zones";
import { mapPane, panesOf } from "./pane-tree";
import { addTerminalToWorkspace, convertToWorkspace, focusedPaneId, toggleExplorer, toggleFullscreenPane, workspaceOf } from "./workspace-actions";
import { closeActiveInnerView } from "./closing";
import { registerWorkspaceSlot } from "./slots";

// The workspace and git views load with the first workspace tab.
registerTabView("workspace", onFirstUse(() => import("./WorkspaceView").then((m) => m.WorkspaceView)));
registerWorkspaceSlot("sourceControl", onFirstUse(() => import("./GitPanel").then((m) => m.GitPanel)));
// The diff view brings the code editor (for untracked files): it loads with the first diff opened.
registerWorkspaceSlot("diff", onFirstUse(() => import("./GitDiffView").then((m) => m.GitDiffView)));
registerWorkspaceSlot("graph", onFirstUse(() => import("./GitGraphView").then((m) => m.GitGraphView)));

registerTabHooks(["workspace"], {
  menuItems: (tab) => [{ label: "Add terminal to workspace", onSelect: () => void addTerminalToWorkspace(tab.id) }],
  closeInner: closeActiveInnerView,
  unsavedTitles: (tab) => dirtyTitles(tab.id),
  // The tab goes with its file tabs; nothing is written.
  release: async (tab) => {
    for (const p of panesOf(workspaceOf(tab)?.tree ?? null)) await closeTerminalSession(p.id);
  },
  focusTerminal: (tab) => {
    const pane = useTabStore.getState().activeWorkspacePaneId[tab.id];
    if (pane) focusTerminal(pane);
  },
  folderSession: focusedPaneId,
  retitleSession: (tab, sessionId, title) => {
    const ws = workspaceOf(tab);
    const pane = panesOf(ws?.tree ?? null).find((p) => p.id === sessionId);
    if (!ws || !pane) return null;
    if (pane.isTitleRenamed || pane.title === title) return tab;
    return { ...tab, workspace: { ...ws, tree: mapPane(ws.tree, sessionId, (p) => ({ ...p, title })) } };
  },
});
// A terminal tab becomes a workspace from its menu, or joins one when dropped onto its terminals.
registerTabHooks(["local", "connection"], {
  menuItems: (tab) => [{ label: "Split Terminal (Workspace)", onSelect: () => void convertToWorkspace(tab.id) }],
});
registerTabDropTarget({ track: trackTabDrag, drop: dropTab });

const activeWorkspace = () => {
  const s = useTabStore.getState();
  const tab = s.tabs.find((t) => t.id === s.activeTabId);
  return tab?.mode === "workspace" ? tab : undefined;
};

registerShortcutHandler("close-tab", () => {
  const tab = activeWorkspace();
  return !!tab && closeActiveInnerView(tab);
});
registerShortcutHandler("pane-fullscreen", () => {
  const tab = activeWorkspace();
  const pane = tab && focusedPaneId(tab);
  if (!tab || !pane) return false;
  toggleFullscreenPane(tab.id, pane);
  return true;
});
registerShortcutHandler("toggle-explorer", () => {
  const tab = activeWorkspace();
  if (!tab) return false;
  toggleExplorer(tab.id);
  return true;
});
