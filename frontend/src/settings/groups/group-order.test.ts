// Group placement: moveGroup in the list, and the moveGroup call each drop makes.
import { describe, expect, it } from "vitest";
import type { ConfigGroup } from "../../core/config-types";
import { isWithinGroup, moveGroupInList } from "../../core/group-order";
import { dropMove, dropPosition, groupRows, parentChoices, parentName } from "./group-rows";

// a            d
// ├ b          e (parent names a missing group: shown as a root)
// │ └ c
// └ f
const G: ConfigGroup[] = [
  { id: "a", name: "A" },
  { id: "b", name: "B", parent: "a" },
  { id: "c", name: "C", parent: "b" },
  { id: "d", name: "D" },
  { id: "e", name: "E", parent: "gone" },
  { id: "f", name: "F", parent: "a" },
];
const order = (gs: ConfigGroup[] | null) => gs?.map((g) => (g.parent ? `${g.id}<${g.parent}` : g.id)).join(" ");

describe("moveGroupInList", () => {
  it.each([
    // id, parent, before → list (id<parent)
    ["d", undefined, "a", "d a b<a c<b e<gone f<a"],
    ["d", "a", undefined, "a b<a c<b e<gone f<a d<a"],
    ["c", undefined, undefined, "a b<a d e<gone f<a c"],
    ["c", "a", "f", "a b<a d e<gone c<a f<a"],
    ["e", undefined, undefined, "a b<a c<b d f<a e"],
    ["f", "a", "missing", "a b<a c<b d e<gone f<a"],
    ["d", null, "d", "a b<a c<b e<gone f<a d"],
  ])("%s under %s before %s", (id, parent, before, expected) => {
    const moved = moveGroupInList(G, id, parent, before);
    expect(order(moved)).toBe(expected);
    expect(moved).toHaveLength(G.length);
  });

  it.each([
    ["a", "a", "into itself"],
    ["a", "b", "into its child"],
    ["a", "c", "into its grandchild"],
    ["b", "c", "into its child"],
    ["nope", undefined, "a group that does not exist"],
    ["d", "gone", "under a parent that names no group"],
  ])("refuses %s under %s (%s)", (id, parent, _why) => {
    expect(moveGroupInList(G, id, parent, undefined)).toBeNull();
  });

  it("a parent cycle from a hand-edited file ends the descent walk", () => {
    const cycle: ConfigGroup[] = [
      { id: "x", name: "X", parent: "y" },
      { id: "y", name: "Y", parent: "x" },
      { id: "z", name: "Z" },
    ];
    expect(isWithinGroup(cycle, "x", "z")).toBe(false);
    expect(isWithinGroup(cycle, "x", "y")).toBe(true);
    // Both stay listed, so they can be moved out of the cycle.
    expect(groupRows(cycle).map((r) => r.group.id)).toEqual(["z", "x", "y"]);
    expect(order(moveGroupInList(cycle, "x", undefined, undefined))).toBe("y<x z x");
  });
});

describe("the table", () => {
  it("lists groups depth first with their depth and names the parent", () => {
    expect(groupRows(G).map((r) => `${r.group.id}${r.depth}`)).toEqual(["a0", "b1", "c2", "f1", "d0", "e0"]);
    expect(G.map((g) => parentName(G, g))).toEqual(["Root", "A", "B", "Root", "Unknown", "A"]);
    expect(parentChoices(G, "b").map((g) => g.id)).toEqual(["a", "d", "e", "f"]);
  });
});

describe("drops", () => {
  it.each([
    [100, 40, 105, "before"],
    [100, 40, 109.9, "before"],
    [100, 40, 110, "into"],
    [100, 40, 130, "into"],
    [100, 40, 131, "after"],
    [100, 40, 160, "after"],
  ])("target at %d, %d high, dragged centre at %d: %s", (top, h, cy, position) => {
    expect(dropPosition(top, h, cy)).toBe(position);
  });

  it.each([
    // dragged, target, position → moveGroup(id, parent, before), null = nothing
    ["d", "a", "before", ["d", undefined, "a"]],
    ["d", "a", "into", ["d", "a", undefined]],
    ["d", "b", "after", ["d", "a", "f"]],
    ["d", "f", "after", ["d", "a", undefined]],
    ["c", "a", "after", ["c", undefined, "d"]],
    ["a", "d", "after", ["a", undefined, "e"]],
    ["f", "e", "after", ["f", undefined, undefined]],
    ["d", "e", "before", ["d", undefined, "e"]],
    ["a", "b", "into", null],
    ["a", "c", "into", null],
    ["a", "c", "before", null],
    ["b", "c", "after", null],
    ["a", "a", "into", null],
    ["b", "b", "before", null],
  ])("%s dropped %s… %s calls %j", (dragged, target, position, call) => {
    expect(dropMove(G, dragged, target, position as "before" | "after" | "into")).toEqual(call);
  });

  it("dropping after the last child puts the group at the end of the whole list, still that parent's last child", () => {
    const args = dropMove(G, "d", "f", "after")!;
    const moved = moveGroupInList(G, ...args)!;
    expect(order(moved)).toBe("a b<a c<b e<gone f<a d<a");
    expect(groupRows(moved).map((r) => `${r.group.id}${r.depth}`)).toEqual(["a0", "b1", "c2", "f1", "d1", "e0"]);
  });
});
