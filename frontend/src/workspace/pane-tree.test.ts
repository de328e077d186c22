import { describe, expect, it } from "vitest";
import {
  appendPane,
  dividers,
  dragDivider,
  insertPane,
  layoutRects,
  leaf,
  movePane,
  normalise,
  pairTree,
  panesOf,
  removePane,
  split,
  zoneAt,
  type Pane,
  type PaneNode,
  type Zone,
} from "./pane-tree";

const pane = (id: string): Pane => ({ id, title: "Terminal", createdAt: 0 });

/** "row(A 50, column(B 50, C 50) 50)": the tree's shape with shares rounded to 0.1. */
function shape(node: PaneNode | null): string {
  if (!node) return "empty";
  if (node.type === "leaf") return node.pane.id;
  const parts = node.children.map((c, i) => `${shape(c)} ${Math.round(node.sizes[i] * 10) / 10}`);
  return `${node.direction}(${parts.join(", ")})`;
}

/** Builds a tree by a list of inserts starting from pane A. */
function grow(steps: [target: string, added: string, zone: Zone][]): PaneNode | null {
  let tree: PaneNode | null = leaf(pane("A"));
  for (const [target, added, zone] of steps) tree = insertPane(tree, target, pane(added), zone);
  return tree;
}

describe("insert", () => {
  it.each<[string, [string, string, Zone][], string]>([
    ["split of a single pane to the right", [["A", "B", "right"]], "row(A 50, B 50)"],
    ["to the left puts the new pane first", [["A", "B", "left"]], "row(B 50, A 50)"],
    ["down", [["A", "B", "bottom"]], "column(A 50, B 50)"],
    ["the right pane of a row of two, to the right", [["A", "B", "right"], ["B", "C", "right"]], "row(A 50, B 25, C 25)"],
    ["a pane of a row, downwards: a column inside the row", [["A", "B", "right"], ["A", "C", "bottom"]], "row(column(A 50, C 50) 50, B 50)"],
    [
      "2 × 2 by Split Right, then Split Down on each side: a column of two rows",
      [["A", "B", "right"], ["A", "C", "bottom"], ["B", "D", "bottom"]],
      "column(row(A 50, B 50) 50, row(C 50, D 50) 50)",
    ],
    ["a missing target changes nothing", [["X", "B", "right"]], "A"],
  ])("%s", (_name, steps, want) => {
    expect(shape(grow(steps))).toBe(want);
  });

  it("keeps pane records and gives every node a new id", () => {
    const before = grow([["A", "B", "right"]])!;
    const after = insertPane(before, "B", pane("C"), "bottom")!;
    const ids = (n: PaneNode): string[] => (n.type === "leaf" ? [n.id] : [n.id, ...n.children.flatMap(ids)]);
    expect(ids(after).some((id) => ids(before).includes(id))).toBe(false);
    expect(panesOf(after)[0]).toBe(panesOf(before)[0]);
  });
});

describe("remove and flatten", () => {
  const grid = () => grow([["A", "B", "right"], ["A", "C", "bottom"], ["B", "D", "bottom"]]);
  it.each<[string, () => PaneNode | null, string, string]>([
    ["the bottom right of a 2 × 2 grid", grid, "D", "column(row(A 50, B 50) 50, C 50)"],
    ["the middle of three keeps the others' shares, scaled", () => grow([["A", "B", "right"], ["B", "C", "right"]]), "B", "row(A 66.7, C 33.3)"],
    ["one of two leaves the other as the root", () => grow([["A", "B", "right"]]), "A", "B"],
    ["the last pane leaves an empty tree", () => leaf(pane("A")), "A", "empty"],
    ["a missing pane changes nothing", () => grow([["A", "B", "right"]]), "Z", "row(A 50, B 50)"],
  ])("%s", (_name, make, id, want) => {
    expect(shape(removePane(make(), id))).toBe(want);
  });

  it("merges a child split of its parent's direction, shares scaled into the child's share", () => {
    // row(A 40, row(B 50, C 50) 60) with a column around C that loses its other pane.
    const tree = split("row", [leaf(pane("A")), split("row", [leaf(pane("B")), split("column", [leaf(pane("C")), leaf(pane("X"))])])], [40, 60]);
    expect(shape(removePane(tree, "X"))).toBe("row(A 40, B 30, C 30)");
  });
});

describe("normalise", () => {
  it("turns same-direction nesting into one split and keeps the rectangles", () => {
    const tree = split("row", [split("row", [leaf(pane("A")), leaf(pane("B"))], [50, 50]), leaf(pane("C"))], [50, 50]);
    const n = normalise(tree);
    expect(shape(n)).toBe("row(A 25, B 25, C 50)");
    expect(layoutRects(n)).toEqual(layoutRects(tree));
  });
});

describe("move", () => {
  const three = () => grow([["A", "B", "right"], ["B", "C", "right"]]);
  it.each<[string, string, string, Zone, string]>([
    ["the first pane below the last", "A", "C", "bottom", "row(B 50, column(C 50, A 50) 50)"],
    ["the last pane left of the first: A's share is halved", "C", "A", "left", "row(C 33.3, A 33.3, B 33.3)"],
    ["onto itself: nothing", "A", "A", "right", "row(A 50, B 25, C 25)"],
    ["to a missing pane: nothing", "A", "Z", "right", "row(A 50, B 25, C 25)"],
    ["a missing pane: nothing", "Z", "A", "right", "row(A 50, B 25, C 25)"],
  ])("%s", (_name, id, target, zone, want) => {
    expect(shape(movePane(three(), id, target, zone))).toBe(want);
  });
});

describe("append and pair", () => {
  it.each<[string, PaneNode, string]>([
    ["a root row gets a last child and equal shares", grow([["A", "B", "right"]])!, "row(A 33.3, B 33.3, N 33.3)"],
    ["a root column becomes half of a row", grow([["A", "B", "bottom"]])!, "row(column(A 50, B 50) 50, N 50)"],
  ])("%s", (_name, tree, want) => {
    expect(shape(appendPane(tree, pane("N")))).toBe(want);
  });

  it.each<[Zone, string]>([
    ["left", "row(D 50, T 50)"],
    ["right", "row(T 50, D 50)"],
    ["top", "column(D 50, T 50)"],
    ["bottom", "column(T 50, D 50)"],
  ])("a dragged pane dropped on the %s of a tab", (zone, want) => {
    expect(shape(pairTree(pane("T"), pane("D"), zone))).toBe(want);
  });
});

describe("dividers", () => {
  it.each<[string, number[], number, number, number[]]>([
    ["follows the pointer", [50, 50], 0, 30, [30, 70]],
    ["stops 5 % before its neighbour", [50, 50], 0, 99, [95, 5]],
    ["stops at 5 % for the pane itself", [50, 50], 0, -20, [5, 95]],
    ["counts the panes before it", [20, 40, 40], 1, 30, [20, 10, 70]],
    ["cannot eat into a pane beyond its neighbour", [20, 40, 40], 1, 95, [20, 75, 5]],
    ["cannot move before the pane on its left", [20, 40, 40], 1, 0, [20, 5, 75]],
  ])("%s", (_name, sizes, k, p, want) => {
    expect(dragDivider(sizes, k, p).map((s) => Math.round(s * 10) / 10)).toEqual(want);
  });

  it("lies on every boundary of every split, across the split", () => {
    const d = dividers(grow([["A", "B", "right"], ["A", "C", "bottom"]]));
    expect(d.map((x) => [x.direction, x.index, Math.round(x.position)])).toEqual([
      ["column", 0, 50],
      ["row", 0, 50],
    ]);
    expect(d[0].splitRect).toEqual({ top: 0, left: 0, width: 50, height: 100 });
  });
});

describe("drop zone", () => {
  const r = { left: 0, top: 0, width: 200, height: 100 };
  it.each<[string, number, number, Zone]>([
    ["near the top", 100, 10, "top"],
    ["near the bottom", 100, 95, "bottom"],
    ["near the left, by fraction of the width", 10, 40, "left"],
    ["near the right", 195, 50, "right"],
    ["the centre is a tie: top wins", 100, 50, "top"],
    ["a tie of bottom and left: bottom wins", 20, 90, "bottom"],
  ])("%s", (_name, x, y, want) => {
    expect(zoneAt(r, x, y)).toBe(want);
  });
});
