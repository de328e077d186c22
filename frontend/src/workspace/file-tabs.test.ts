// File tabs after the explorer renames or deletes what they show, on the mock bridge.
import { beforeEach, describe, expect, it } from "vitest";
import { installMockBridge, type MockBridge } from "../core/bridge";
import { useTabStore } from "../shell/tab-store";
import { followRenamedPath, markDeletedPath, openFileTab, saveFileTab, saveFileTabAs } from "./file-tabs";
import { convertToWorkspace, workspaceOf } from "./workspace-actions";

let bridge: MockBridge;
let disk: Set<string>;

beforeEach(async () => {
  disk = new Set(["/w/a.txt", "/w/src/main.ts", "/w/src/deep/x.ts", "/w/srcx.ts"]);
  bridge = installMockBridge({
    get_terminal_cwd: () => "/w",
    read_file_data: () => ({ kind: "text", content: "x", encoding: "utf-8" }),
    transfer_write_text_file: (a) => (disk.add(a.path as string), null),
    transfer_create_file: (a) => {
      const p = `${a.parentPath}/${a.name}`;
      if (disk.has(p)) throw `${p} already exists`;
      disk.add(p);
      return p;
    },
  });
  useTabStore.setState((s) => ({ tabs: [...s.tabs, { id: "w", title: "Terminal", mode: "local", createdAt: 1 }], activeTabId: "w" }));
  await convertToWorkspace("w");
  for (const p of disk) await openFileTab("w", p);
});

const files = () => workspaceOf(useTabStore.getState().tabs.find((t) => t.id === "w"))!.fileTabs;
const shown = () => files().map((f) => `${f.filePath} ${f.title}${f.isDeleted ? " (deleted)" : ""}`);
const writes = () => bridge.calls.filter((c) => c.cmd === "transfer_write_text_file").map((c) => c.args.path);

describe("file tabs follow the explorer", () => {
  it("a renamed folder takes the tabs of the files inside with it; a name that only starts alike stays", () => {
    followRenamedPath("/w/src", "/w/lib");
    followRenamedPath("/w/a.txt", "/w/b.txt");
    expect(shown()).toEqual(["/w/b.txt b.txt", "/w/lib/main.ts main.ts", "/w/lib/deep/x.ts x.ts", "/w/srcx.ts srcx.ts"]);
  });

  it("a save after a rename writes the new path, never the old one", async () => {
    followRenamedPath("/w/a.txt", "/w/b.txt");
    await saveFileTab("w", files()[0].id, "new text");
    expect(writes()).toEqual(["/w/b.txt"]);
  });

  it("a deleted folder marks the tabs inside deleted; saved elsewhere, a tab is itself again", async () => {
    markDeletedPath("/w/src");
    expect(shown()).toEqual(["/w/a.txt a.txt", "/w/src/main.ts main.ts (deleted)", "/w/src/deep/x.ts x.ts (deleted)", "/w/srcx.ts srcx.ts"]);
    const tab = files()[1];
    // A taken name is refused before anything is written.
    await expect(saveFileTabAs("w", tab.id, "kept", "/w/a.txt")).rejects.toBe("/w/a.txt already exists");
    expect(writes()).toEqual([]);
    expect(await saveFileTabAs("w", tab.id, "kept", "/w/main.ts")).toBe(true);
    expect(writes()).toEqual(["/w/main.ts"]);
    expect(shown()[1]).toBe("/w/main.ts main.ts");
  });
});
