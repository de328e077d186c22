// Drag and drop in a transfer view: rows dragged from one pane onto the other, and files dropped
// from other programs (the host's "zorvyn://drag-*" events).
import { createStore, type StoreApi } from "zustand/vanilla";
import { errorText } from "../core/window";
import { whileAlive } from "./life";
import { dragEntries, type PaneRow, type Side, type TransferDirEntry } from "./pane";
import type { QueueStore } from "./queue";
import type { ViewParts } from "./model";

export const DRAG_THRESHOLD_PX = 6;

export interface DragState {
  pending: boolean;
  active: boolean;
  entries: TransferDirEntry[];
  sourceSide: Side | null;
  startX: number;
  startY: number;
}
const idleDrag = (): DragState => ({ pending: false, active: false, entries: [], sourceSide: null, startX: 0, startY: 0 });
const noDragOver = (): Record<Side, boolean> => ({ left: false, right: false });

export type NativeDragType = "enter" | "over" | "leave" | "drop";
export interface NativeDragPayload {
  paths?: string[];
  position?: { x: number; y: number };
}

export interface DragModel {
  drag: DragState;
  dragOver: Record<Side, boolean>;
  setPaneElement(side: Side, el: HTMLElement | null): void;
  pointerDown(side: Side, row: PaneRow, x: number, y: number): void;
  /** Answers true while a drag is active (the view moves the floating label). */
  pointerMove(x: number, y: number): boolean;
  pointerUp(x: number, y: number): void;
  /** Escape during a drag; answers whether it cancelled one. */
  escape(): boolean;
  /** Clicks are ignored while a drag is active and right after one ends. */
  clicksBlocked(): boolean;
  /** `active`: only the view of the tab in front takes drops from other programs. */
  onNativeDrag(type: NativeDragType, payload: NativeDragPayload, active: boolean): void;
}

export type DragStore = StoreApi<DragModel>;

export function createDragStore({ kind, panes, queue, local, log, life }: ViewParts & { queue: QueueStore }): DragStore {
  return createStore<DragModel>()((set, get) => {
    const put = whileAlive(life, set);
    const paneElements: Record<Side, HTMLElement | null> = { left: null, right: null };
    let suppressClick = false;
    const currentPath = (side: Side) => panes[side].getState().currentPath();
    const copy = queue.getState().copy;

    /** The pane under a point (edges included), the left one tried first. */
    const paneAt = (x: number, y: number): Side | null => {
      for (const side of ["left", "right"] as const) {
        const r = paneElements[side]?.getBoundingClientRect();
        if (r && x >= r.left && x <= r.right && y >= r.top && y <= r.bottom) return side;
      }
      return null;
    };

    const showOver = (target: Side | null) => {
      const cur = get().dragOver;
      if (cur.left !== (target === "left") || cur.right !== (target === "right"))
        put({ dragOver: { left: target === "left", right: target === "right" } });
    };

    const externalDrop = async (side: Side, paths: string[]): Promise<void> => {
      const dest = currentPath(side);
      const shown = dest ?? "";
      if (kind === "local") log(`External drop: ${paths.length} item(s) → ${shown}`);
      else if (side === "right") log(`External upload: ${paths.length} item(s) → ${shown}`);
      else log(`External copy to local: ${paths.length} item(s) → ${shown}`);
      let entries: TransferDirEntry[];
      try {
        entries = await local.stat(paths);
      } catch (e) {
        log(`External drop failed: ${errorText(e)}`);
        return;
      }
      if (kind === "local" || side === "left") await copy(entries, null, side, dest);
      else await copy(entries, "left", "right", dest);
    };

    return {
      drag: idleDrag(),
      dragOver: noDragOver(),

      setPaneElement(side, el) {
        paneElements[side] = el;
      },

      pointerDown(side, row, x, y) {
        const pane = panes[side].getState();
        if (row.isParent || pane.isBucketList()) return;
        const entries = dragEntries(pane.snapshot?.entries ?? [], pane.selectedPaths, row);
        put({ drag: { pending: true, active: false, entries, sourceSide: side, startX: x, startY: y } });
        const what = dragWhat(entries);
        if (kind === "local") log(`[pointerdown on pane-${side}] dragging ${what}`);
        else if (kind === "sftp") log(`[pointerdown on sftp-pane-${side}] dragging ${what}`);
      },

      pointerMove(x, y) {
        const d = get().drag;
        if (!d.pending && !d.active) return false;
        if (!d.active) {
          if (Math.hypot(x - d.startX, y - d.startY) <= DRAG_THRESHOLD_PX) return false;
          put({ drag: { ...d, pending: false, active: true } });
          log(`[drag started] ${dragWhat(d.entries)} from pane-${d.sourceSide}`);
        }
        const over = paneAt(x, y);
        showOver(over && over !== d.sourceSide ? over : null);
        return true;
      },

      pointerUp(x, y) {
        const d = get().drag;
        if (!d.pending && !d.active) return;
        put({ drag: idleDrag(), dragOver: noDragOver() });
        if (!d.active) return;
        // The click that follows this release must not open or select what it lands on.
        suppressClick = true;
        setTimeout(() => (suppressClick = false), 0);
        const over = paneAt(x, y);
        const destPath = over ? currentPath(over) : null;
        if (over && over !== d.sourceSide && destPath !== null) {
          log(`[drop] src=[${d.entries.map((e) => e.path).join(", ")}]\n  dest="${destPath}"`);
          void copy(d.entries, d.sourceSide, over, destPath);
        } else {
          log("[drag cancelled] released outside target pane");
        }
      },

      escape() {
        const d = get().drag;
        if (!d.pending && !d.active) return false;
        put({ drag: idleDrag(), dragOver: noDragOver() });
        log("[drag cancelled] Escape");
        return true;
      },

      clicksBlocked: () => suppressClick || get().drag.active,

      onNativeDrag(type, payload, active) {
        if (life.disposed || !active) return;
        if (type === "leave") {
          put({ dragOver: noDragOver() });
          return;
        }
        // The host reports device pixels; the page works in CSS pixels.
        const ratio = typeof window !== "undefined" && window.devicePixelRatio ? window.devicePixelRatio : 1;
        const pos = payload.position;
        const side = pos ? paneAt(pos.x / ratio, pos.y / ratio) : null;
        if (type === "enter" || type === "over") {
          showOver(side);
          return;
        }
        const paths = payload.paths ?? [];
        if (paths.length === 0) return;
        put({ dragOver: noDragOver() });
        if (side) void externalDrop(side, paths);
      },
    };
  });
}

function dragWhat(entries: TransferDirEntry[]): string {
  return entries.length === 1 ? `"${entries[0].name}"` : `${entries.length} items`;
}
