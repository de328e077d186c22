// The explorer's tree on the mock bridge, over a small folder tree held in memory.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installMockBridge, type MockBridge } from "../core/bridge";
import { createExplorerTree, nameProblem, type DirEntry, type ExplorerTreeStore } from "./explorer-model";

let fs: Record<string, string[]>;
let bridge: MockBridge;
let ignoredByGit: string[];

const entry = (path: string): DirEntry => {
  const name = path.slice(path.lastIndexOf("/") + 1);
  return { name, path, isDir: path in fs, isSymlink: false, size: null, modifiedMs: null, permissions: null };
};

beforeEach(() => {
  fs = { "/r": ["/r/src", "/r/build", "/r/a.txt"], "/r/src": ["/r/src/main.ts"], "/r/build": ["/r/build/out.js"] };
  ignoredByGit = ["/r/build"];
  bridge = installMockBridge({
    transfer_list_local_dir: (a) => {
      const path = (a.path as string | null) ?? "/r";
      if (!(path in fs)) throw `path does not exist: ${path}`;
      return { path, parentPath: null, entries: fs[path].map(entry) };
    },
    start_watch_dir: () => null,
    stop_watch_dir: () => null,
    git_check_ignore: (a) => (a.paths as string[]).filter((p) => ignoredByGit.includes(p)),
    transfer_create_file: (a) => {
      const p = `${a.parentPath}/${a.name}`;
      fs[a.parentPath as string].push(p);
      return p;
    },
    transfer_rename_item: (a) => {
      const p = a.path as string;
      const parent = p.slice(0, p.lastIndexOf("/"));
      const to = `${parent}/${a.newName}`;
      fs[parent] = fs[parent].map((x) => (x === p ? to : x));
      return to;
    },
    transfer_delete_item: (a) => {
      const p = a.path as string;
      const parent = p.slice(0, p.lastIndexOf("/"));
      fs[parent] = fs[parent].filter((x) => x !== p);
      delete fs[p];
      return null;
    },
  });
});

function model(repoRoot: string | null = "/r") {
  const opened: string[] = [];
  const errors: string[] = [];
  const moved: [string, string | null][] = [];
  const m = createExplorerTree({ repoRoot: () => repoRoot, openFile: (p) => opened.push(p), reportError: (e) => errors.push(e), moved: (from, to) => moved.push([from, to]) });
  return { m, opened, errors, moved };
}

const names = (m: ExplorerTreeStore) =>
  m.getState().rows().map((r) => (r.kind === "entry" ? `${"  ".repeat(r.depth)}${r.entry.name}${r.ignored ? " (ignored)" : ""}` : `${"  ".repeat(r.depth)}[new ${r.entryKind}]`));
const calls = (cmd: string) => bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const settle = () => vi.waitFor(() => new Promise((r) => setTimeout(r, 0)));

describe("listing and watching", () => {
  it("lists the root, lists a folder when first expanded, then serves it from the cache", async () => {
    const { m } = model();
    await m.getState().start("/r");
    await m.getState().toggle("/r/src");
    await m.getState().toggle("/r/src");
    await m.getState().toggle("/r/src");
    await settle();
    expect(names(m)).toEqual(["src", "  main.ts", "build (ignored)", "a.txt"]);
    expect(calls("transfer_list_local_dir").map((a) => a.path)).toEqual(["/r", "/r/src"]);
  });

  it("watches an expanded folder under an id of its own tree; two trees never share a watch", async () => {
    const one = model().m;
    const two = model().m;
    await one.getState().start("/r");
    await two.getState().start("/r");
    await one.getState().toggle("/r/src");
    await two.getState().toggle("/r/src");
    await settle();
    const [a, b] = calls("start_watch_dir");
    expect(a.path).toBe("/r/src");
    expect(a.watchId).not.toBe(b.watchId);
    await one.getState().toggle("/r/src");
    await settle();
    expect(calls("stop_watch_dir")).toEqual([{ watchId: a.watchId }]);
    expect(bridge.listenerCount(`fs-change:${b.watchId}`)).toBe(1);
    expect(bridge.listenerCount(`fs-change:${a.watchId}`)).toBe(0);
  });

  it("expanding twice quickly leaves the folder collapsed and unwatched", async () => {
    const { m } = model();
    await m.getState().start("/r");
    const first = m.getState().toggle("/r/src");
    const second = m.getState().toggle("/r/src");
    await Promise.all([first, second]);
    await settle();
    expect(m.getState().expanded.has("/r/src")).toBe(false);
    expect(calls("start_watch_dir").length).toBe(calls("stop_watch_dir").length);
    expect(bridge.listenerCount(`fs-change:${m.getState().watchId("/r/src")}`)).toBe(0);
  });

  it("a change event re-lists only the folder that changed", async () => {
    const { m } = model();
    await m.getState().start("/r");
    await m.getState().toggle("/r/src");
    await m.getState().toggle("/r/build");
    await settle();
    fs["/r/src"].push("/r/src/x");
    bridge.calls.length = 0;
    bridge.emit(`fs-change:${m.getState().watchId("/r/src")}`, null);
    await settle();
    expect(calls("transfer_list_local_dir").map((a) => a.path)).toEqual(["/r/src"]);
    expect(names(m)).toContain("  x");
  });

  it("marks a failed root and a failed folder, and clears the mark once the folder lists", async () => {
    const { m } = model();
    await m.getState().start("/nope");
    expect(m.getState().rootFailed).toBe(true);
    await m.getState().start("/r");
    const src = fs["/r/src"];
    delete fs["/r/src"];
    const row = () => m.getState().rows().find((r) => r.kind === "entry" && r.entry.name === "src");
    await m.getState().toggle("/r/src");
    expect(row()).toMatchObject({ failed: true });
    await m.getState().toggle("/r/src");
    fs["/r/src"] = src;
    await m.getState().toggle("/r/src");
    expect(row()).toMatchObject({ failed: false, expanded: true });
    expect(names(m)).toContain("  main.ts");
  });

  it("a new root empties the tree but keeps folders it listed before", async () => {
    const { m } = model();
    await m.getState().start("/r");
    await m.getState().toggle("/r/src");
    await m.getState().start("/r/src");
    await m.getState().start("/r");
    await settle();
    expect(names(m)).toEqual(["src", "build (ignored)", "a.txt"]);
    expect(calls("transfer_list_local_dir").map((a) => a.path)).toEqual(["/r", "/r/src"]);
    await m.getState().rebuild();
    expect(calls("transfer_list_local_dir").map((a) => a.path)).toEqual(["/r", "/r/src", "/r"]);
  });

  it("ends every watch when the tree goes away", async () => {
    const { m } = model();
    await m.getState().start("/r");
    await m.getState().toggle("/r/src");
    await m.getState().toggle("/r/build");
    await settle();
    m.getState().dispose();
    await settle();
    expect(calls("stop_watch_dir").map((a) => a.watchId).sort()).toEqual([m.getState().watchId("/r/build"), m.getState().watchId("/r/src")].sort());
  });
});

describe("ignored entries", () => {
  it("fades the children of an ignored folder without asking about them", async () => {
    const { m } = model();
    await m.getState().start("/r");
    await m.getState().toggle("/r/build");
    await settle();
    expect(names(m)).toContain("  out.js (ignored)");
    expect(calls("git_check_ignore").flatMap((a) => a.paths as string[])).not.toContain("/r/build/out.js");
  });

  it("asks nothing without a repository", async () => {
    const { m } = model(null);
    await m.getState().start("/r");
    await m.getState().toggle("/r/build");
    expect(calls("git_check_ignore")).toEqual([]);
    expect(names(m).some((n) => n.includes("ignored"))).toBe(false);
  });

  it("asks once per path", async () => {
    const { m } = model();
    await m.getState().start("/r");
    await m.getState().refresh("/r");
    expect(calls("git_check_ignore")).toHaveLength(1);
  });
});

describe("create, rename, delete", () => {
  it.each([
    ["a slash", "a/b", 'A name cannot contain "/".'],
    ["a path upwards", "../x", 'A name cannot contain "/".'],
    ["a NUL", "a\0b", "A name cannot contain a NUL character."],
    ["dot-dot", "..", 'A name cannot be "." or "..".'],
  ])("refuses a name with %s before any command is sent", async (_n, name, problem) => {
    expect(nameProblem(name)).toBe(problem);
    const { m } = model();
    await m.getState().start("/r");
    m.getState().beginCreate("/r/src", "file");
    expect(await m.getState().commitCreate(name)).toBe(problem);
    expect(await m.getState().commitRename("/r/a.txt", name)).toBe(problem);
    expect(calls("transfer_create_file")).toEqual([]);
    expect(calls("transfer_rename_item")).toEqual([]);
  });

  it("creates a file in a collapsed folder, which opens listed and watched; shows the file and opens it", async () => {
    const { m, opened } = model();
    await m.getState().start("/r");
    m.getState().beginCreate("/r/src", "file");
    await settle();
    expect(names(m).slice(0, 3)).toEqual(["src", "  [new file]", "  main.ts"]);
    expect(calls("start_watch_dir")).toEqual([{ path: "/r/src", watchId: m.getState().watchId("/r/src") }]);
    await m.getState().commitCreate("  new.ts ");
    expect(calls("transfer_create_file")).toEqual([{ parentPath: "/r/src", name: "new.ts" }]);
    expect(names(m).slice(0, 3)).toEqual(["src", "  main.ts", "  new.ts"]);
    expect(opened).toEqual(["/r/src/new.ts"]);
  });

  it("renaming to the same name or to spaces does nothing", async () => {
    const { m } = model();
    await m.getState().start("/r");
    for (const name of ["a.txt", "   ", ""]) {
      m.getState().beginRename("/r/a.txt");
      expect(await m.getState().commitRename("/r/a.txt", name)).toBeNull();
      expect(m.getState().renaming).toBeNull();
    }
    expect(calls("transfer_rename_item")).toEqual([]);
  });

  it("renames a top-level entry, re-lists the root and says where it went (open tabs follow); the selection follows", async () => {
    const { m, moved } = model();
    await m.getState().start("/r");
    m.getState().select("/r/a.txt");
    await m.getState().commitRename("/r/a.txt", "b.txt");
    expect(names(m)).toContain("b.txt");
    expect(m.getState().selected).toBe("/r/b.txt");
    m.getState().askDelete(m.getState().rootEntries[0]);
    await m.getState().confirmDelete();
    expect(moved).toEqual([
      ["/r/a.txt", "/r/b.txt"],
      ["/r/src", null],
    ]);
  });

  it("deleting a top-level folder removes it from the root list and stops its watch", async () => {
    const { m } = model();
    await m.getState().start("/r");
    await m.getState().toggle("/r/src");
    await settle();
    m.getState().askDelete(m.getState().rootEntries[0]);
    await m.getState().confirmDelete();
    await settle();
    expect(names(m)).toEqual(["build (ignored)", "a.txt"]);
    expect(calls("stop_watch_dir")).toEqual([{ watchId: m.getState().watchId("/r/src") }]);
    expect(m.getState().deleting).toBeNull();
  });

  it("reports a failed operation with the back end's text", async () => {
    const { m, errors } = model();
    await m.getState().start("/r");
    bridge.fail("transfer_delete_item", "failed to remove /r/a.txt: Permission denied (os error 13)");
    m.getState().askDelete(m.getState().rootEntries[2]);
    await m.getState().confirmDelete();
    expect(errors).toEqual(["failed to remove /r/a.txt: Permission denied (os error 13)"]);
    expect(names(m)).toContain("a.txt");
  });
});
