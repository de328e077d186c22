// The graph's branch filter, badges order, text filter and uncommitted row.
import { describe, expect, it } from "vitest";
import { branchFilterEntries, changeCount, matchesFilter, scopeLabel, scopeShowsCurrentBranch, sortRefs, toggleScope, uncommittedEntry } from "./git-scope";
import type { GitChangedFile, GitLogEntry, GitRefLabel } from "./git-types";

const MAIN = "branch:branch:main";
const DEV = "branch:branch:dev";
const ORIGIN = "branch:remote:origin/main";

describe("toggleScope", () => {
  it.each([
    ["all", DEV, `branches:${DEV}`],
    ["all", "current", "current"],
    ["current", "current", "all"],
    ["current", DEV, `branches:current,${DEV}`],
    [`branches:current,${DEV}`, DEV, "current"],
    [`branches:current,${DEV}`, "current", `branches:${DEV}`],
    [`branches:${DEV}`, DEV, "all"],
    [`branches:${DEV},${ORIGIN}`, ORIGIN, `branches:${DEV}`],
    // A single value standing alone counts as a selection of one.
    [DEV, ORIGIN, `branches:${DEV},${ORIGIN}`],
    [DEV, DEV, "all"],
    [`branches:${DEV}`, "all", "all"],
  ])("%s, choosing %s, gives %s", (scope, value, want) => expect(toggleScope(scope, value)).toBe(want));
});

describe("branch filter", () => {
  const refs: GitRefLabel[] = [
    { name: "main", kind: "branch" },
    { name: "dev", kind: "branch" },
    { name: "v1", kind: "tag" },
    { name: "origin/main", kind: "remote" },
    { name: "dev", kind: "branch" },
  ];
  it("lists branches and remotes but not the current branch, tags or duplicates", () => {
    expect(branchFilterEntries(refs, [], "main")).toEqual([
      { value: DEV, label: "dev" },
      { value: ORIGIN, label: "remote/origin/main" },
    ]);
  });
  it("falls back to the refs of the loaded commits", () => {
    const commit = { refs: [{ name: "feature", kind: "branch" }] } as GitLogEntry;
    expect(branchFilterEntries([], [commit], "main")).toEqual([{ value: "branch:branch:feature", label: "feature" }]);
  });
  it.each([
    ["all", "All branches"],
    ["current", "Current: main"],
    [`branches:${ORIGIN}`, "remote/origin/main"],
    ["branch:branch:gone/x", "gone/x"],
    [`branches:current,${DEV}`, "2 branches"],
  ])("labels %s as %s", (scope, want) => expect(scopeLabel(scope, "main", branchFilterEntries(refs, [], "main"))).toBe(want));
  it("says HEAD when detached", () => expect(scopeLabel("current", "", [])).toBe("Current: HEAD"));
});

describe("uncommitted row", () => {
  const files = [
    { path: "a", staged: true, unstaged: false, untracked: false, statusLabel: "Modified" },
    { path: "b", staged: false, unstaged: false, untracked: true, statusLabel: "Untracked" },
  ] as GitChangedFile[];
  it.each([
    ["all", true],
    ["current", true],
    [`branches:${DEV},current`, true],
    [`branches:${MAIN}`, true],
    [MAIN, true],
    [`branches:${DEV}`, false],
    [ORIGIN, false],
  ])("scope %s shows it: %s", (scope, shown) => {
    expect(scopeShowsCurrentBranch(scope, "main")).toBe(shown);
    expect(uncommittedEntry(changeCount(files), "h", scope, "main", 99) !== null).toBe(shown);
  });
  it("stands on the head with the count of changed files, and needs a head and a change", () => {
    expect(uncommittedEntry(changeCount(files), "h", "all", "main", 99)).toMatchObject({
      sha: "UNCOMMITTED",
      shortSha: "*",
      parents: ["h"],
      subject: "Uncommitted Changes (2)",
      filesChanged: 2,
      timestampSecs: 99,
      refs: [],
    });
    expect(uncommittedEntry(changeCount(files), null, "all", "main", 99)).toBeNull();
    expect(uncommittedEntry(changeCount([{ ...files[0], staged: false }]), "h", "all", "main", 99)).toBeNull();
  });
});

it("sorts badges: current branch, branches, remotes, tags, each in git's order", () => {
  const refs: GitRefLabel[] = [
    { name: "v1", kind: "tag" },
    { name: "origin/main", kind: "remote" },
    { name: "zeta", kind: "branch" },
    { name: "main", kind: "branch" },
    { name: "alpha", kind: "branch" },
  ];
  expect(sortRefs(refs, "main").map((r) => r.name)).toEqual(["main", "zeta", "alpha", "origin/main", "v1"]);
});

it("filters by subject, sha or author, trimmed and case-blind; the uncommitted row always matches", () => {
  const commit = { sha: "abc123", subject: "Fix the Parser", author: "Ada" } as GitLogEntry;
  expect(["  parser ", "ABC1", "ada", ""].map((q) => matchesFilter(commit, q))).toEqual([true, true, true, true]);
  expect(matchesFilter(commit, "lexer")).toBe(false);
  expect(matchesFilter({ ...commit, sha: "UNCOMMITTED" }, "lexer")).toBe(true);
});
