// The pane tree of a workspace: leaves are terminals, splits lay their children side by side ("row")
// or stacked ("column") with percentage shares. Every operation is pure: it answers a new tree.
// After a change the tree is rebuilt from the panes' rectangles, so it never holds a split inside a
// split of the same direction and equal layouts always have the same shape.
import type { ConnectionInput } from "../core/config-types";

export interface Pane {
  /** The terminal session id. */
  id: string;
  title: string;
  connection?: ConnectionInput;
  isTitleRenamed?: boolean;
  createdAt: number;
  /** The folder a new shell starts in. */
  pendingCwd?: string;
}

export type Direction = "row" | "column";
export type Zone = "left" | "right" | "top" | "bottom";

export interface LeafNode {
  type: "leaf";
  id: string;
  pane: Pane;
}

export interface SplitNode {
  type: "split";
  id: string;
  direction: Direction;
  children: PaneNode[];
  sizes: number[];
}

export type PaneNode = LeafNode | SplitNode;

/** Splitting, adding and joining stop here. */
export const MAX_PANES = 12;
/** Panes at this index and later draw without the GPU. */
export const GPU_PANE_LIMIT = 6;
/** No pane's share along a divider goes below this percentage of its split. */
export const MIN_SHARE = 5;
/** Edges closer than this (in percent) are the same edge. */
const EPS = 0.01;

let nodeCounter = 0;
export function nodeId(): string {
  return `node-${Date.now().toString(36)}-${(nodeCounter++).toString(36)}`;
}

export const leaf = (pane: Pane): LeafNode => ({ type: "leaf", id: nodeId(), pane });

/** A split; sizes of the wrong count (or none) become equal shares. */
export function split(direction: Direction, children: PaneNode[], sizes?: number[]): SplitNode {
  const equal = children.map(() => 100 / children.length);
  return {
    type: "split",
    id: nodeId(),
    direction,
    children,
    sizes: sizes && sizes.length === children.length ? [...sizes] : equal,
  };
}

/** Panes in depth-first order, children in order: a pane's position here is its pane index. */
export function panesOf(tree: PaneNode | null): Pane[] {
  if (!tree) return [];
  if (tree.type === "leaf") return [tree.pane];
  return tree.children.flatMap(panesOf);
}

export const paneCount = (tree: PaneNode | null) => panesOf(tree).length;
export const hasPane = (tree: PaneNode | null, paneId: string) => panesOf(tree).some((p) => p.id === paneId);

/** The split node of that id. */
export function findSplit(tree: PaneNode | null, splitId: string): SplitNode | null {
  if (!tree || tree.type === "leaf") return null;
  if (tree.id === splitId) return tree;
  for (const c of tree.children) {
    const found = findSplit(c, splitId);
    if (found) return found;
  }
  return null;
}

/** The tree with `update` applied to the pane of that id. */
export function mapPane(tree: PaneNode | null, paneId: string, update: (p: Pane) => Pane): PaneNode | null {
  if (!tree) return null;
  if (tree.type === "leaf") return tree.pane.id === paneId ? { ...tree, pane: update(tree.pane) } : tree;
  return { ...tree, children: tree.children.map((c) => mapPane(c, paneId, update)!) };
}

const scaleTo100 = (sizes: number[]) => {
  const sum = sizes.reduce((a, b) => a + b, 0);
  return sum > 0 ? sizes.map((s) => (s * 100) / sum) : sizes.map(() => 100 / sizes.length);
};

// ---- rectangles --------------------------------------------------------------------------------

export interface Rect {
  top: number;
  left: number;
  width: number;
  height: number;
}

/** Each pane's rectangle in percent of the grid, in depth-first order. */
export function layoutRects(tree: PaneNode | null, rect: Rect = { top: 0, left: 0, width: 100, height: 100 }) {
  const out: { pane: Pane; rect: Rect }[] = [];
  const walk = (node: PaneNode, r: Rect) => {
    if (node.type === "leaf") return void out.push({ pane: node.pane, rect: r });
    let offset = 0;
    node.children.forEach((child, i) => {
      const share = node.sizes[i] / 100;
      if (node.direction === "row") walk(child, { ...r, left: r.left + offset * r.width, width: share * r.width });
      else walk(child, { ...r, top: r.top + offset * r.height, height: share * r.height });
      offset += share;
    });
  };
  if (tree) walk(tree, rect);
  return out;
}

export interface Divider {
  splitId: string;
  /** Boundary between children `index` and `index + 1`. */
  index: number;
  direction: Direction;
  /** The split's rectangle in percent of the grid. */
  splitRect: Rect;
  /** The boundary's position along the split's axis, in percent of the grid. */
  position: number;
}

/** One divider per boundary between neighbouring children of every split. */
export function dividers(tree: PaneNode | null): Divider[] {
  const out: Divider[] = [];
  const walk = (node: PaneNode, r: Rect) => {
    if (node.type === "leaf") return;
    let offset = 0;
    node.children.forEach((child, i) => {
      const share = node.sizes[i] / 100;
      const childRect =
        node.direction === "row"
          ? { ...r, left: r.left + offset * r.width, width: share * r.width }
          : { ...r, top: r.top + offset * r.height, height: share * r.height };
      walk(child, childRect);
      offset += share;
      if (i < node.children.length - 1)
        out.push({
          splitId: node.id,
          index: i,
          direction: node.direction,
          splitRect: r,
          position: node.direction === "row" ? r.left + offset * r.width : r.top + offset * r.height,
        });
    });
  };
  if (tree) walk(tree, { top: 0, left: 0, width: 100, height: 100 });
  return out;
}

/**
 * New sizes of a split while its divider `k` is dragged to `p` (percent of the split's extent): the
 * two neighbours share what they had, neither below MIN_SHARE.
 */
export function dragDivider(sizes: number[], k: number, p: number): number[] {
  const pair = sizes[k] + sizes[k + 1];
  const before = sizes.slice(0, k).reduce((a, b) => a + b, 0);
  const next = [...sizes];
  next[k] = Math.max(MIN_SHARE, Math.min(pair - MIN_SHARE, p - before));
  next[k + 1] = pair - next[k];
  return next;
}

/** The tree with the sizes of split `splitId` replaced (no normalising). */
export function resizeSplit(tree: PaneNode | null, splitId: string, sizes: number[]): PaneNode | null {
  if (!tree || tree.type === "leaf") return tree;
  if (tree.id === splitId) return sizes.length === tree.children.length ? { ...tree, sizes: [...sizes] } : tree;
  return { ...tree, children: tree.children.map((c) => resizeSplit(c, splitId, sizes)!) };
}

// ---- normalise ---------------------------------------------------------------------------------

interface Placed {
  pane: Pane;
  rect: Rect;
}

/** Straight cuts across the region along one axis that no rectangle crosses. */
function cuts(items: Placed[], lo: number, hi: number, start: (r: Rect) => number, size: (r: Rect) => number) {
  const edges = new Set<number>();
  for (const { rect } of items) for (const e of [start(rect), start(rect) + size(rect)]) edges.add(e);
  const found: number[] = [];
  for (const e of [...edges].sort((a, b) => a - b)) {
    if (e <= lo + EPS || e >= hi - EPS) continue;
    if (found.length && Math.abs(found[found.length - 1] - e) <= EPS) continue;
    const crossed = items.some(({ rect }) => {
      const a = start(rect);
      const b = a + size(rect);
      return !(b <= e + EPS || a >= e - EPS);
    });
    if (!crossed) found.push(e);
  }
  return found;
}

function build(items: Placed[], region: Rect): PaneNode {
  if (items.length === 1) return leaf(items[0].pane);
  const axes: { direction: Direction; start: (r: Rect) => number; size: (r: Rect) => number; lo: number; extent: number }[] = [
    { direction: "column", start: (r) => r.top, size: (r) => r.height, lo: region.top, extent: region.height },
    { direction: "row", start: (r) => r.left, size: (r) => r.width, lo: region.left, extent: region.width },
  ];
  // Horizontal cuts first: a 2 × 2 grid becomes a column of two rows.
  for (const ax of axes) {
    const lines = cuts(items, ax.lo, ax.lo + ax.extent, ax.start, ax.size);
    if (!lines.length) continue;
    const bounds = [ax.lo, ...lines, ax.lo + ax.extent];
    const children: PaneNode[] = [];
    const sizes: number[] = [];
    for (let i = 0; i < bounds.length - 1; i++) {
      const [a, b] = [bounds[i], bounds[i + 1]];
      const band = items.filter(({ rect }) => {
        const mid = ax.start(rect) + ax.size(rect) / 2;
        return mid > a && mid < b;
      });
      if (!band.length) continue;
      const sub: Rect =
        ax.direction === "column" ? { ...region, top: a, height: b - a } : { ...region, left: a, width: b - a };
      children.push(build(band, sub));
      sizes.push(((b - a) / ax.extent) * 100);
    }
    if (children.length === 1) return children[0];
    return split(ax.direction, children, scaleTo100(sizes));
  }
  // No straight cut (cannot come from a tree's own layout): the panes side by side.
  return split("row", items.map((it) => leaf(it.pane)));
}

/** Rebuilds the tree from its panes' rectangles; every node gets a new id, the panes stay. */
export function normalise(tree: PaneNode | null): PaneNode | null {
  if (!tree) return null;
  const items = layoutRects(tree);
  if (!items.length) return null;
  return build(items, { top: 0, left: 0, width: 100, height: 100 });
}

// ---- operations --------------------------------------------------------------------------------

const directionOf = (zone: Zone): Direction => (zone === "left" || zone === "right" ? "row" : "column");
const goesFirst = (zone: Zone) => zone === "left" || zone === "top";

/** Puts `pane` beside the pane `targetId` on the zone's side; unchanged when the target is missing. */
export function insertPane(tree: PaneNode | null, targetId: string, pane: Pane, zone: Zone): PaneNode | null {
  if (!tree || !hasPane(tree, targetId)) return tree;
  const direction = directionOf(zone);
  const first = goesFirst(zone);
  let done = false;
  const walk = (node: PaneNode): PaneNode => {
    if (done) return node;
    if (node.type === "leaf") {
      if (node.pane.id !== targetId) return node;
      done = true;
      const fresh = leaf(pane);
      return split(direction, first ? [fresh, node] : [node, fresh], [50, 50]);
    }
    const at = node.children.findIndex((c) => c.type === "leaf" && c.pane.id === targetId);
    if (at >= 0 && node.direction === direction) {
      done = true;
      const half = node.sizes[at] / 2;
      const children = [...node.children];
      const sizes = [...node.sizes];
      const pos = first ? at : at + 1;
      children.splice(pos, 0, leaf(pane));
      sizes.splice(at, 1, half);
      sizes.splice(pos, 0, half);
      return { ...node, children, sizes };
    }
    return { ...node, children: node.children.map(walk) };
  };
  return normalise(walk(tree));
}

/** Replaces splits of one child by the child and merges child splits of the parent's direction. */
function flatten(node: PaneNode): PaneNode {
  if (node.type === "leaf") return node;
  const children: PaneNode[] = [];
  const sizes: number[] = [];
  node.children.forEach((c, i) => {
    const child = flatten(c);
    if (child.type === "split" && child.direction === node.direction) {
      child.children.forEach((gc, j) => {
        children.push(gc);
        sizes.push((node.sizes[i] * child.sizes[j]) / 100);
      });
    } else {
      children.push(child);
      sizes.push(node.sizes[i]);
    }
  });
  if (children.length === 1) return children[0];
  return { ...node, children, sizes };
}

/** The tree without the pane; null when no pane remains. */
export function removePane(tree: PaneNode | null, paneId: string): PaneNode | null {
  const drop = (node: PaneNode): PaneNode | null => {
    if (node.type === "leaf") return node.pane.id === paneId ? null : node;
    const kept: { child: PaneNode; size: number }[] = [];
    node.children.forEach((c, i) => {
      const child = drop(c);
      if (child) kept.push({ child, size: node.sizes[i] });
    });
    if (!kept.length) return null;
    return { ...node, children: kept.map((k) => k.child), sizes: scaleTo100(kept.map((k) => k.size)) };
  };
  if (!tree) return null;
  const rest = drop(tree);
  return rest ? normalise(flatten(rest)) : null;
}

/** Moves a pane beside another; unchanged when they are the same or either is missing. */
export function movePane(tree: PaneNode | null, paneId: string, targetId: string, zone: Zone): PaneNode | null {
  if (paneId === targetId || !hasPane(tree, paneId) || !hasPane(tree, targetId)) return tree;
  const pane = panesOf(tree).find((p) => p.id === paneId)!;
  const rest = removePane(tree, paneId);
  if (!hasPane(rest, targetId)) return tree;
  return insertPane(rest, targetId, pane, zone);
}

/** Appends a pane at the end of a root row (all equal shares), else makes a row of the root and it. */
export function appendPane(tree: PaneNode | null, pane: Pane): PaneNode {
  if (!tree) return leaf(pane);
  if (tree.type === "split" && tree.direction === "row") {
    const children = [...tree.children, leaf(pane)];
    return { ...tree, children, sizes: children.map(() => 100 / children.length) };
  }
  return split("row", [tree, leaf(pane)], [50, 50]);
}

/** Two panes as a new tree: the dragged one first for "left" and "top". */
export function pairTree(target: Pane, dragged: Pane, zone: Zone): PaneNode {
  const a = leaf(target);
  const b = leaf(dragged);
  return split(directionOf(zone), goesFirst(zone) ? [b, a] : [a, b], [50, 50]);
}

/**
 * Which edge of an area the pointer is nearest, by its distances from the top, bottom, left and
 * right edges as fractions of the height or width; ties go to top, bottom, left, right in that order.
 */
export function zoneAt(rect: { left: number; top: number; width: number; height: number }, x: number, y: number): Zone {
  const h = rect.height || 1;
  const w = rect.width || 1;
  const candidates: [Zone, number][] = [
    ["top", (y - rect.top) / h],
    ["bottom", (rect.top + rect.height - y) / h],
    ["left", (x - rect.left) / w],
    ["right", (rect.left + rect.width - x) / w],
  ];
  let best = candidates[0];
  for (const c of candidates) if (c[1] < best[1]) best = c;
  return best[0];
}
