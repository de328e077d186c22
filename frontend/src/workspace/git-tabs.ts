// Diff inner tabs of a workspace: one per file, staged flag and untracked flag.
import { newId } from "../core/ids";
import { useTabStore } from "../shell/tab-store";
import { innerTabs, nextInnerOrder, updateWorkspace, withActive, withoutInner, workspaceOf } from "./workspace-actions";
import type { DiffTab } from "./types";

export interface GitDiffTab extends DiffTab {
  /** Relative to the repository, as in the status list. */
  filePath: string;
  staged: boolean;
  untracked: boolean;
}

const baseName = (p: string) => p.slice(p.lastIndexOf("/") + 1) || p;

/** Shows the diff tab of `path` (adding it when there is none) and makes it the active inner tab. */
export function openDiffTab(tabId: string, path: string, staged: boolean, untracked = false): void {
  updateWorkspace(tabId, (ws) => {
    const same = (ws.diffTabs as GitDiffTab[]).find((d) => d.filePath === path && !!d.staged === staged && !!d.untracked === untracked);
    if (same) return withActive(ws, innerTabs(ws).find((t) => t.type === "diff" && t.id === same.id)!);
    const tab: GitDiffTab = { id: newId(), filePath: path, staged, untracked, title: baseName(path), order: nextInnerOrder() };
    const next = { ...ws, diffTabs: [...ws.diffTabs, tab] };
    return withActive(next, { type: "diff", id: tab.id, order: tab.order });
  });
}

export function closeDiffTab(tabId: string, diffTabId: string): void {
  updateWorkspace(tabId, (ws) => withoutInner(ws, { type: "diff", id: diffTabId }));
}

export function diffTabOf(tabId: string, diffTabId: string): GitDiffTab | undefined {
  const ws = workspaceOf(useTabStore.getState().tabs.find((t) => t.id === tabId));
  return ws?.diffTabs.find((d) => d.id === diffTabId) as GitDiffTab | undefined;
}
