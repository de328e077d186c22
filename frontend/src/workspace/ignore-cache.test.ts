import { describe, expect, it } from "vitest";
import { IgnoreCache } from "./ignore-cache";

const paths = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => `/r/${from + i}`);

describe("IgnoreCache", () => {
  it("remembers ignored and not ignored paths, and asks only about unknown ones", () => {
    const c = new IgnoreCache();
    c.store(["/r/a", "/r/b"], ["/r/b"]);
    expect([c.get("/r/a"), c.get("/r/b"), c.get("/r/c")]).toEqual([false, true, undefined]);
    expect(c.unknown(["/r/a", "/r/c", "/r/c"])).toEqual(["/r/c"]);
  });

  it.each([
    // [limit, held before, new batch, size after, oldest kept]
    ["drops the older half when full", 10, 10, 1, 6, "/r/5"],
    ["fits without dropping up to the limit", 10, 5, 5, 10, "/r/0"],
    ["drops more than half for a large batch", 10, 10, 8, 10, "/r/8"],
    ["keeps the newest answers of a batch larger than the limit", 10, 2, 15, 10, "/r/7"],
  ])("%s", (_name, limit, before, batch, size, oldest) => {
    const c = new IgnoreCache(limit);
    c.store(paths(0, before), []);
    c.store(paths(before, before + batch), []);
    expect(c.size).toBe(size);
    const kept = paths(0, before + batch).filter((p) => c.get(p) !== undefined);
    expect(kept[0]).toBe(oldest);
    expect(kept[kept.length - 1]).toBe(`/r/${before + batch - 1}`);
  });

  it("holds at most 10000 paths by default", () => {
    const c = new IgnoreCache();
    for (let i = 0; i < 30; i++) c.store(paths(i * 1000, (i + 1) * 1000), []);
    expect(c.size).toBeLessThanOrEqual(10000);
    expect(c.get("/r/29999")).toBe(false);
  });
});
