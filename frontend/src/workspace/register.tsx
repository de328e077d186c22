// The workspace tab kind: its view, its part in closing tabs, its keyboard actions, and the git views
// it shows in its sidebar and inner tabs.
import { registerCloseHooks } from "../shell/close-flow";
import { registerShortcutHandler } from "../shell/global-keys";
import { onFirstUse } from "../shell/lazy-view";
import { registerTabView } from "../shell/tab-views";
import { useTabStore } from "../shell/tab-store";
import { dirtyTitles } from "./file-tabs";
import { panesOf } from "./pane-tree";
import { focusedPaneId, toggleExplorer, toggleFullscreenPane, workspaceOf } from "./workspace-actions";
import { closeActiveInnerView } from "./closing";
import { registerWorkspaceSlot } from "./slots";

// The workspace and git views load with the first workspace tab.
registerTabView("workspace", onFirstUse(() => import("./WorkspaceView").then((m) => m.WorkspaceView)));
registerWorkspaceSlot("sourceControl", onFirstUse(() => import("./GitPanel").then((m) => m.GitPanel)));
// The diff view brings the code editor (for untracked files): it loads with the first diff opened.
registerWorkspaceSlot("diff", onFirstUse(() => import("./GitDiffView").then((m) => m.GitDiffView)));
registerWorkspaceSlot("graph", onFirstUse(() => import("./GitGraphView").then((m) => m.GitGraphView)));

registerCloseHooks({
  unsavedTitles: (tab) => (tab.mode === "workspace" ? dirtyTitles(tab.id) : []),
  sessionIds: (tab) => panesOf(workspaceOf(tab)?.tree ?? null).map((p) => p.id),
  // The tab goes with its file tabs; nothing is written.
  discard: () => undefined,
});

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
