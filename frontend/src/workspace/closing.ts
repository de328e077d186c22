// Closing panes and inner tabs, shared by the workspace view, the tab menu and the shortcuts.
import { create } from "zustand";
import { REFIT_EVENT } from "../shell/shell-ui";
import { useTabStore, type Tab } from "../shell/tab-store";
import { closeTerminalSession } from "../terminal/sessions";
import { closeFileTab, dirtyTitles } from "./file-tabs";
import { panesOf } from "./pane-tree";
import { activeInner, closeGitGraphTab, closeWorkspacePane, updateWorkspace, withoutInner, type InnerTabRef } from "./workspace-actions";

/** Terminals that moved or were uncovered refit on the next frame. */
export const refitSoon = (): void => void requestAnimationFrame(() => window.dispatchEvent(new Event(REFIT_EVENT)));

/** A pane close that waits for the "Unsaved changes" answer (closing it ends the workspace). */
export const usePaneCloseQuestion = create<{
  pending: { tabId: string; paneId: string; titles: string[] } | null;
  set(p: { tabId: string; paneId: string; titles: string[] } | null): void;
}>()((set) => ({ pending: null, set: (p) => set({ pending: p }) }));

export function closePaneNow(tabId: string, paneId: string): void {
  void closeTerminalSession(paneId);
  closeWorkspacePane(tabId, paneId);
  refitSoon();
}

/**
 * Closes a pane. Closing the second-to-last one ends the workspace with its file tabs, so unsaved
 * files are asked about first.
 */
export function requestClosePane(tabId: string, paneId: string): void {
  const tab = useTabStore.getState().tabs.find((t) => t.id === tabId);
  const panes = panesOf(tab?.workspace?.tree ?? null);
  if (!panes.some((p) => p.id === paneId) || panes.length <= 1) return;
  const titles = panes.length === 2 ? dirtyTitles(tabId) : [];
  if (titles.length) return usePaneCloseQuestion.getState().set({ tabId, paneId, titles });
  closePaneNow(tabId, paneId);
}

/** Closes the active file, diff or graph tab; answers whether there was one. */
export function closeActiveInnerView(tab: Tab): boolean {
  const ws = tab.mode === "workspace" ? tab.workspace : undefined;
  const active = ws && activeInner(ws);
  if (!active) return false;
  closeInnerTab(tab.id, active);
  return true;
}

export function closeInnerTab(tabId: string, ref: InnerTabRef): void {
  if (ref.type === "file") closeFileTab(tabId, ref.id, false);
  else if (ref.type === "graph") closeGitGraphTab(tabId);
  else updateWorkspace(tabId, (ws) => withoutInner(ws, ref));
}

