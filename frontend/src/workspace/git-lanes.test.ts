// The lane graph of commit lists, row by row.
import { describe, expect, it } from "vitest";
import { computeLanes, dashedUntil, UNCOMMITTED, type LaneEdge, type LaneRow } from "./git-lanes";

const c = (sha: string, ...parents: string[]) => ({ sha, parents });
const straight = (lane: number): LaneEdge => ({ kind: "straight", from: lane, to: lane, color: lane });
const merge = (from: number, to: number): LaneEdge => ({ kind: "merge", from, to, color: from });
const branch = (from: number, to: number): LaneEdge => ({ kind: "branch", from, to, color: to });
/** Each row as [sha, lane, laneCount, top edges, bottom edges]. */
const shape = (rows: LaneRow[]) => rows.map((r) => [r.commit.sha, r.lane, r.laneCount, r.top, r.bottom]);

describe("computeLanes", () => {
  it("draws a linear history in one lane, and the root ends it", () => {
    expect(shape(computeLanes([c("c", "b"), c("b", "a"), c("a")]))).toEqual([
      ["c", 0, 1, [], [straight(0)]],
      ["b", 0, 1, [straight(0)], [straight(0)]],
      ["a", 0, 1, [straight(0)], []],
    ]);
  });

  it("a merge branches out to its second parent's lane; both lanes merge where they meet", () => {
    // m merges s into main; s and x both sit on base.
    expect(shape(computeLanes([c("m", "x", "s"), c("s", "base"), c("x", "base"), c("base")]))).toEqual([
      ["m", 0, 2, [], [branch(0, 1), straight(0)]],
      ["s", 1, 2, [straight(0), straight(1)], [straight(0), straight(1)]],
      ["x", 0, 2, [straight(0), straight(1)], [straight(0), straight(1)]],
      ["base", 0, 2, [straight(0), merge(1, 0)], []],
    ]);
  });

  it("an octopus takes a lane per further parent; a second parent already waited for is joined, not doubled", () => {
    const rows = computeLanes([c("o", "a", "b", "d"), c("a", "r"), c("b", "r"), c("d", "r"), c("r")]);
    expect(shape(rows)[0]).toEqual(["o", 0, 3, [], [branch(0, 1), branch(0, 2), straight(0)]]);
    expect(rows.map((r) => r.lane)).toEqual([0, 0, 1, 2, 0]);
    expect(shape(rows)[4]).toEqual(["r", 0, 3, [straight(0), merge(1, 0), merge(2, 0)], []]);

    const joined = computeLanes([c("m2", "a", "s"), c("m1", "x", "s"), c("s", "r"), c("a", "r"), c("x", "r"), c("r")]);
    // m1 (a second tip) finds s already waited for in lane 1 and draws its branch edge there.
    expect(joined[1].bottom).toEqual([branch(2, 1), straight(0), straight(1), straight(2)]);
    expect(joined.map((r) => r.laneCount)).toEqual([2, 3, 3, 3, 3, 3]);
  });

  it("a second root starts a lane of its own and ends it; free lanes at the end are dropped", () => {
    const rows = computeLanes([c("b", "a"), c("q"), c("a")]);
    expect(shape(rows)).toEqual([
      ["b", 0, 1, [], [straight(0)]],
      ["q", 1, 2, [straight(0)], [straight(0)]],
      ["a", 0, 1, [straight(0)], []],
    ]);
  });

  it("a lane freed before the cursor is not reused until the lanes after it are dropped", () => {
    // s, a root, frees lane 1 while u still waits in lane 2: t, a new tip, goes to a new lane 3.
    const rows = computeLanes([c("m", "a", "s", "u"), c("s"), c("t", "a"), c("u", "a"), c("a")]);
    expect(rows.map((r) => [r.commit.sha, r.lane, r.laneCount])).toEqual([
      ["m", 0, 3],
      ["s", 1, 3],
      ["t", 3, 4],
      ["u", 2, 4],
      ["a", 0, 4],
    ]);
    expect(rows[4].top).toEqual([straight(0), merge(2, 0), merge(3, 0)]);
  });

  it("10,000 commits that branch and merge every ten keep to two lanes", () => {
    const list = [];
    for (let i = 0; i < 10000; i++) {
      const parents = i === 9999 ? [] : [`c${i + 1}`];
      if (i % 10 === 0 && i + 5 < 10000) parents.push(`s${i}`);
      list.push(c(`c${i}`, ...parents));
      if (i % 10 === 0 && i + 5 < 10000) list.push(c(`s${i}`, `c${i + 5}`));
    }
    const rows = computeLanes(list);
    expect(rows).toHaveLength(list.length);
    expect(Math.max(...rows.map((r) => r.laneCount))).toBe(2);
    expect(rows.filter((r) => r.top.some((e) => e.kind === "merge"))).toHaveLength(1000);
  });
});

describe("dashedUntil", () => {
  const rows = (list: { sha: string; parents: string[]; refs?: { name: string; kind: string }[] }[]) => computeLanes(list);
  it.each([
    { name: "down to the head commit", list: [c(UNCOMMITTED, "h"), c("h", "g"), c("g")], head: "h", want: 1 },
    { name: "past commits of other branches to the parent", list: [c(UNCOMMITTED, "h"), c("other", "h"), c("h")], head: "zzz", want: 2 },
    {
      name: "to the first row carrying the current branch",
      list: [c(UNCOMMITTED, "h"), { sha: "x", parents: ["h"], refs: [{ name: "main", kind: "branch" }] }, c("h")],
      head: "zzz",
      want: 1,
    },
    { name: "nothing without an uncommitted row", list: [c("h")], head: "h", want: -1 },
  ])("$name", ({ list, head, want }) => expect(dashedUntil(rows(list), head, "main")).toBe(want));
});
