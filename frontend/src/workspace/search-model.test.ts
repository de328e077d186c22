// The search panel's requests on the mock bridge, with fake timers for the typing pauses.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installMockBridge, type MockBridge } from "../core/bridge";
import { createSearchStore, hitPath, type SearchInputs, type SearchStore } from "./search-model";

let bridge: MockBridge;
let answers: Map<string, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>;
let c: SearchStore;

beforeEach(() => {
  vi.useFakeTimers();
  answers = new Map();
  c = createSearchStore();
  bridge = installMockBridge({
    search_text: (a) => new Promise((resolve, reject) => answers.set(a.query as string, { resolve, reject })),
  });
});
afterEach(() => vi.useRealTimers());

const inputs = (query: string, more: Partial<SearchInputs> = {}): SearchInputs => ({
  query,
  regex: false,
  include: "",
  exclude: "",
  rootPath: "/proj",
  ...more,
});
const sent = () => bridge.calls.filter((call) => call.cmd === "search_text").map((call) => call.args);
const update = (i: SearchInputs) => c.getState().update(i);
const shown = () => {
  const { matches, searching, error } = c.getState();
  return { matches, searching, error };
};

describe("the search store", () => {
  it("typing quickly sends only the last query, once the 160 ms pause has passed", async () => {
    for (const q of ["n", "ne", "nee", "needle"]) {
      update(inputs(q));
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(sent()).toEqual([]);
    await vi.advanceTimersByTimeAsync(60);
    expect(sent()).toEqual([{ rootPath: "/proj", query: "needle", includePatterns: null, excludePatterns: null, regex: false }]);
    expect(shown().searching).toBe(true);
  });

  it("sends trimmed patterns, and null for empty ones", async () => {
    update(inputs("  x ", { include: " *.ts,*.tsx ", exclude: "   ", regex: true }));
    await vi.advanceTimersByTimeAsync(160);
    expect(sent()).toEqual([{ rootPath: "/proj", query: "x", includePatterns: "*.ts,*.tsx", excludePatterns: null, regex: true }]);
  });

  it("drops an answer to an older query that arrives late, success or failure", async () => {
    update(inputs("old"));
    await vi.advanceTimersByTimeAsync(160);
    update(inputs("new"));
    await vi.advanceTimersByTimeAsync(160);
    answers.get("new")!.resolve([{ path: "a.ts", line: 2, column: 1, text: "new" }]);
    await vi.advanceTimersByTimeAsync(0);
    answers.get("old")!.reject("regex parse error");
    answers.get("old")!.resolve([{ path: "b.ts", line: 1, column: 1, text: "old" }]);
    await vi.advanceTimersByTimeAsync(0);
    expect(shown()).toEqual({ matches: [{ path: "a.ts", line: 2, column: 1, text: "new" }], searching: false, error: null });
  });

  it("shows a failure's text and no earlier hits", async () => {
    update(inputs("a"));
    await vi.advanceTimersByTimeAsync(160);
    answers.get("a")!.resolve([{ path: "a", line: 1, column: 1, text: "a" }]);
    update(inputs("(", { regex: true }));
    await vi.advanceTimersByTimeAsync(160);
    answers.get("(")!.reject("regex parse error: missing )");
    await vi.advanceTimersByTimeAsync(0);
    expect(shown()).toEqual({ matches: [], searching: false, error: "regex parse error: missing )" });
  });

  it.each([
    ["a query of spaces", inputs("   ")],
    ["no folder", inputs("needle", { rootPath: "" })],
  ])("%s clears the list and sends nothing, also dropping a running search", async (_n, next) => {
    update(inputs("a"));
    await vi.advanceTimersByTimeAsync(160);
    update(next);
    answers.get("a")!.resolve([{ path: "a", line: 1, column: 1, text: "a" }]);
    await vi.advanceTimersByTimeAsync(500);
    expect(sent()).toHaveLength(1);
    expect(shown()).toEqual({ matches: [], searching: false, error: null });
  });
});

describe("hitPath", () => {
  it.each([
    ["/proj", "src/a.ts", "/proj/src/a.ts"],
    ["/", "etc/hosts", "/etc/hosts"],
    ["C:\\", "a.txt", "C:\\a.txt"],
    ["/proj/", "a", "/proj/a"],
  ])("%s + %s", (root, rel, want) => {
    expect(hitPath(root, rel)).toBe(want);
  });
});
