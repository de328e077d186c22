// Where a dragged pane or tab would land: the terminal area under the pointer (workspace panes and
// the main terminal of terminal tabs, found by their data attributes) and the edge zone nearest the
// pointer, drawn as a highlighted half of the area.
import { TERMINAL_MODES, terminalSessionId, useTabStore, type Tab } from "../shell/tab-store";
import { MAX_PANES, paneCount, panesOf, zoneAt, type Zone } from "./pane-tree";
import { attachTabToWorkspace } from "./workspace-actions";

export interface DropTarget {
  /** The terminal session of the area. */
  sessionId: string;
  /** The tab that owns the area. */
  tabId: string;
  zone: Zone;
  rect: DOMRect;
}

const AREA_SELECTOR = "[data-pane-area], [data-terminal-session]";

/** The tab showing the terminal of `sessionId`: a workspace with that pane, or that terminal tab. */
export function ownerOf(sessionId: string): Tab | undefined {
  return useTabStore
    .getState()
    .tabs.find(
      (t) =>
        (TERMINAL_MODES.has(t.mode) && terminalSessionId(t) === sessionId) ||
        (t.mode === "workspace" && panesOf(t.workspace?.tree ?? null).some((p) => p.id === sessionId)),
    );
}

const visible = (el: Element) => getComputedStyle(el).visibility !== "hidden";

/** The first visible terminal area under the point, with its zone. */
export function dropTargetAt(x: number, y: number): DropTarget | null {
  for (const el of document.querySelectorAll<HTMLElement>(AREA_SELECTOR)) {
    const sessionId = el.dataset.paneArea ?? el.dataset.terminalSession;
    if (!sessionId) continue;
    const rect = el.getBoundingClientRect();
    if (x < rect.left || x > rect.right || y < rect.top || y > rect.bottom || !rect.width || !rect.height) continue;
    if (!visible(el)) continue;
    const owner = ownerOf(sessionId);
    if (!owner) continue;
    return { sessionId, tabId: owner.id, zone: zoneAt(rect, x, y), rect };
  }
  return null;
}

// ---- the highlight -------------------------------------------------------------------------------

let box: HTMLDivElement | null = null;

/** Shows the zone as a highlighted half of the area, or hides it (null). */
export function showZone(target: { rect: DOMRect; zone: Zone } | null): void {
  if (!target) {
    box?.remove();
    box = null;
    return;
  }
  if (!box) {
    box = document.createElement("div");
    box.dataset.testid = "drop-zone";
    box.className = "zorvyn-drop-zone";
    document.body.appendChild(box);
  }
  const { rect, zone } = target;
  const half = { left: rect.left, top: rect.top, width: rect.width, height: rect.height };
  if (zone === "left" || zone === "right") half.width = rect.width / 2;
  else half.height = rect.height / 2;
  if (zone === "right") half.left += rect.width / 2;
  if (zone === "bottom") half.top += rect.height / 2;
  Object.assign(box.style, {
    left: `${half.left}px`,
    top: `${half.top}px`,
    width: `${half.width}px`,
    height: `${half.height}px`,
  });
  box.dataset.zone = zone;
}

/** A full workspace takes no more panes, so it shows no zone. */
const canTakePane = (tabId: string) => {
  const tab = useTabStore.getState().tabs.find((t) => t.id === tabId);
  return !tab || tab.mode !== "workspace" || paneCount(tab.workspace?.tree ?? null) < MAX_PANES;
};

// ---- tab drags from the tab strip ----------------------------------------------------------------

/** Pointer moves of a tab drag: highlights where the tab would join. */
export function trackTabDrag(draggedTabId: string, x: number, y: number): void {
  const target = dropTargetAt(x, y);
  const dragged = useTabStore.getState().tabs.find((t) => t.id === draggedTabId);
  const joins = target && dragged && TERMINAL_MODES.has(dragged.mode) && target.tabId !== draggedTabId && canTakePane(target.tabId);
  showZone(joins ? target : null);
}

/** The drop of a tab drag: answers whether the tab joined a terminal (else the caller reorders). */
export function dropTab(draggedTabId: string, x: number, y: number): boolean {
  showZone(null);
  const target = dropTargetAt(x, y);
  if (!target || target.tabId === draggedTabId) return false;
  return attachTabToWorkspace(target.tabId, draggedTabId, target.sessionId, target.zone);
}

export const canPaneTakeDrop = canTakePane;
