// The workspace operations of the tab store on the mock bridge.
import { beforeEach, describe, expect, it } from "vitest";
import { installMockBridge, type MockBridge } from "../core/bridge";
import { useTabStore, type Tab } from "../shell/tab-store";
// The shell retitles panes and closes workspaces through the hooks the module registers.
import "./register";
import { closeFileTab, dirtyTitles, openFileTab, saveFileTab, setFileTabDirty, useFileUi } from "./file-tabs";
import { MAX_PANES, panesOf } from "./pane-tree";
import {
  activeInner,
  addTerminalToWorkspace,
  attachTabToWorkspace,
  closeWorkspacePane,
  convertToWorkspace,
  innerTabs,
  movePaneWithinWorkspace,
  openGitGraphTab,
  renameWorkspacePane,
  setActiveWorkspaceView,
  splitPaneHorizontal,
  splitPaneVertical,
  toggleExplorer,
  toggleFullscreenPane,
  workspaceOf,
} from "./workspace-actions";

let bridge: MockBridge;
let files: Record<string, unknown>;

beforeEach(() => {
  files = {};
  bridge = installMockBridge({
    get_terminal_cwd: () => "/work/here",
    read_file_data: (a) => {
      const f = files[a.path as string];
      if (f instanceof Error) throw f.message;
      return f ?? { kind: "text", content: "", encoding: "utf-8", size: 0 };
    },
    transfer_write_text_file: () => null,
  });
});

const tab = (id: string) => useTabStore.getState().tabs.find((t) => t.id === id);
const ws = (id: string) => workspaceOf(tab(id))!;
const paneIds = (id: string) => panesOf(ws(id).tree).map((p) => p.id);

function addTabs(...tabs: Partial<Tab>[]) {
  useTabStore.setState((s) => ({
    tabs: [...s.tabs, ...tabs.map((t, i) => ({ title: "Terminal", mode: "local" as const, createdAt: i + 1, id: `t${i}`, ...t }))],
    activeTabId: tabs[0].id ?? "t0",
  }));
}

async function workspaceWith(n: number): Promise<string> {
  addTabs({ id: "w" });
  await convertToWorkspace("w");
  while (paneIds("w").length < n) await addTerminalToWorkspace("w");
  return "w";
}

describe("converting and falling back", () => {
  it("a local tab becomes a workspace of its own terminal and a new one started in its folder", async () => {
    addTabs({ id: "a", title: "zsh", isTitleRenamed: true });
    useTabStore.getState().setPaneCwd("a", "/proj");
    await convertToWorkspace("a");
    const t = tab("a")!;
    expect(t).toMatchObject({ mode: "workspace", title: "Workspace" });
    const [own, added] = panesOf(t.workspace!.tree);
    expect(own).toMatchObject({ id: "a", title: "zsh", isTitleRenamed: true, pendingCwd: "/proj" });
    expect(added).toMatchObject({ title: "Terminal", pendingCwd: "/proj" });
  });

  it.each([
    ["a connection pane", { host: "h", port: 22, user: "u", securityType: "password" }, "connection"],
    ["a local pane", undefined, "local"],
  ] as const)("closing the second-to-last pane leaves %s as the tab, with mainPaneId", async (_n, connection, mode) => {
    addTabs({ id: "a" });
    await convertToWorkspace("a");
    const [first, second] = paneIds("a");
    useTabStore.setState((s) => ({
      tabs: s.tabs.map((t) => {
        if (t.id !== "a") return t;
        const tree = t.workspace!.tree!;
        if (tree.type !== "split") return t;
        const leaf = tree.children[1];
        if (leaf.type !== "leaf") return t;
        const children = [tree.children[0], { ...leaf, pane: { ...leaf.pane, title: "db box", connection } }];
        return { ...t, workspace: { ...t.workspace!, tree: { ...tree, children } } };
      }),
    }));
    await openFileTab("a", "/x.txt");
    expect(closeWorkspacePane("a", first)).toBe(second);
    expect(tab("a")).toMatchObject({ mode, title: "db box", mainPaneId: second, workspace: undefined });
    expect(tab("a")!.connection).toEqual(connection);
  });

  it("refuses to close the only pane, and closing a full-screen pane leaves full screen", async () => {
    await workspaceWith(3);
    const [a, b] = paneIds("w");
    toggleFullscreenPane("w", b);
    expect(ws("w").fullscreenPaneId).toBe(b);
    expect(closeWorkspacePane("w", b)).toBeNull();
    expect(ws("w").fullscreenPaneId).toBeNull();
    expect(closeWorkspacePane("w", "nope")).toBeNull();
    closeWorkspacePane("w", paneIds("w")[1]);
    expect(tab("w")!.mode).toBe("local");
    expect(closeWorkspacePane("w", a)).toBeNull();
  });
});

describe("the pane limit", () => {
  it.each([
    ["Split Right", (id: string, pane: string) => splitPaneVertical(id, pane)],
    ["Split Down", (id: string, pane: string) => splitPaneHorizontal(id, pane)],
    ["Add terminal", (id: string) => addTerminalToWorkspace(id)],
    [
      "a joining tab",
      (id: string, pane: string) => {
        addTabs({ id: "extra", createdAt: 99 });
        expect(attachTabToWorkspace(id, "extra", pane, "left")).toBe(false);
        expect(tab("extra")).toBeDefined();
      },
    ],
  ])("refuses a thirteenth pane: %s", async (_name, grow) => {
    await workspaceWith(MAX_PANES);
    expect(paneIds("w")).toHaveLength(12);
    await grow("w", paneIds("w")[0]);
    expect(paneIds("w")).toHaveLength(12);
  });
});

describe("joining a dragged tab", () => {
  it.each([
    ["left", "row", ["d", "t"]],
    ["bottom", "column", ["t", "d"]],
  ] as const)("onto the %s edge of a terminal tab makes a workspace of both", (zone, direction, order) => {
    addTabs({ id: "t", title: "target" }, { id: "d", title: "dragged", mode: "connection", connection: { host: "h", port: 22, user: "u", securityType: "key" } });
    useTabStore.setState({ activeTabId: "d" });
    expect(attachTabToWorkspace("t", "d", "t", zone)).toBe(true);
    expect(tab("d")).toBeUndefined();
    expect(useTabStore.getState().activeTabId).toBe("t");
    expect(ws("t").tree).toMatchObject({ type: "split", direction });
    expect(paneIds("t")).toEqual(order);
    expect(panesOf(ws("t").tree)[order.indexOf("d")]).toMatchObject({ title: "dragged", connection: { host: "h" } });
  });

  it("into a workspace, beside the pane under the pointer", async () => {
    await workspaceWith(2);
    const [, second] = paneIds("w");
    addTabs({ id: "d", createdAt: 50 });
    expect(attachTabToWorkspace("w", "d", second, "top")).toBe(true);
    expect(paneIds("w")).toEqual([paneIds("w")[0], "d", second]);
  });

  it.each([
    ["a workspace tab", "workspace"],
    ["a transfer tab", "transfer-sftp"],
    ["a database tab", "db-client"],
    ["the settings tab", "settings"],
  ] as const)("refuses %s: only terminal tabs join", async (_name, mode) => {
    addTabs({ id: "t" }, { id: "d", mode });
    expect(attachTabToWorkspace("t", "d", "t", "right")).toBe(false);
    expect(tab("d")).toBeDefined();
    expect(tab("t")!.mode).toBe("local");
  });

  it("refuses a drop on the tab itself or on a missing tab", () => {
    addTabs({ id: "t" });
    expect(attachTabToWorkspace("t", "t", "t", "right")).toBe(false);
    expect(attachTabToWorkspace("gone", "t", "t", "right")).toBe(false);
  });
});

describe("titles from the shell", () => {
  it("retitle a workspace pane unless the user renamed it", async () => {
    await workspaceWith(2);
    const [a, b] = paneIds("w");
    renameWorkspacePane("w", b, "mine");
    useTabStore.getState().setDynamicTerminalTitle(a, "~/src");
    useTabStore.getState().setDynamicTerminalTitle(b, "~/other");
    expect(panesOf(ws("w").tree).map((p) => p.title)).toEqual(["~/src", "mine"]);
    expect(tab("w")!.title).toBe("Workspace");
  });
});

describe("moving and the sidebar", () => {
  it("moves a pane below another", async () => {
    await workspaceWith(3);
    const [a, b, c] = paneIds("w");
    movePaneWithinWorkspace("w", a, c, "bottom");
    expect(paneIds("w")).toEqual([b, c, a]);
  });

  it("opens the sidebar on the focused pane's folder, else the first pane's, and keeps its view", async () => {
    await workspaceWith(2);
    const [a, b] = paneIds("w");
    useTabStore.getState().setPaneCwd(a, "/first");
    useTabStore.getState().setPaneCwd(b, "/second");
    toggleExplorer("w");
    expect(ws("w").explorerState).toEqual({ open: true, rootPath: "/first", sidebarView: "explorer" });
    toggleExplorer("w");
    useTabStore.setState({ activeWorkspacePaneId: { w: b } });
    toggleExplorer("w");
    // The root stays what it was; only a given path replaces it.
    expect(ws("w").explorerState?.rootPath).toBe("/first");
    toggleExplorer("w");
    toggleExplorer("w", "/given");
    expect(ws("w").explorerState?.rootPath).toBe("/given");
  });
});

describe("file and inner tabs", () => {
  it("opening a file twice keeps one tab and moves it to the line again", async () => {
    await workspaceWith(2);
    await openFileTab("w", "/a.ts", 3);
    await openFileTab("w", "/b.ts");
    await openFileTab("w", "/a.ts", 7);
    expect(ws("w").fileTabs.map((f) => [f.title, f.pendingRevealLine])).toEqual([
      ["a.ts", 7],
      ["b.ts", undefined],
    ]);
    expect(activeInner(ws("w"))?.id).toBe(ws("w").fileTabs[0].id);
    expect(bridge.calls.filter((c) => c.cmd === "read_file_data")).toHaveLength(2);
  });

  it.each([
    ["text", { kind: "text", content: "hi", encoding: "utf-8-bom" }, { fileKind: "text", content: "hi", encoding: "utf-8-bom", loadError: null }],
    ["an image", { kind: "image", path: "/f" }, { fileKind: "image", content: null }],
    ["an svg", { kind: "svg", path: "/f" }, { fileKind: "svg", content: null }],
    ["a binary file", { kind: "binary", message: "Binary file — cannot display as text" }, { fileKind: "binary", loadError: "Binary file — cannot display as text" }],
    ["a binary file without a message", { kind: "binary" }, { fileKind: "binary", loadError: "Cannot open this file type" }],
    ["a failed read", new Error("File too large (3.0 MB)"), { fileKind: "text", loadError: "File too large (3.0 MB)", content: null }],
  ])("reads %s into the tab", async (_name, data, want) => {
    await workspaceWith(2);
    files["/f"] = data;
    await openFileTab("w", "/f");
    expect(ws("w").fileTabs[0]).toMatchObject(want);
    expect(bridge.calls.find((c) => c.cmd === "read_file_data")?.args).toEqual({ path: "/f", maxBytes: 2097152 });
  });

  it("saves in the encoding the file was read in; a failure keeps the tab dirty", async () => {
    await workspaceWith(2);
    files["/bom.txt"] = { kind: "text", content: "old", encoding: "utf-8-bom" };
    await openFileTab("w", "/bom.txt");
    const id = ws("w").fileTabs[0].id;
    setFileTabDirty("w", id, true);
    bridge.fail("transfer_write_text_file", "write /bom.txt: Permission denied (os error 13)");
    await expect(saveFileTab("w", id, "new")).rejects.toBe("write /bom.txt: Permission denied (os error 13)");
    expect(ws("w").fileTabs[0]).toMatchObject({ isDirty: true, content: "old" });
    expect(dirtyTitles("w")).toEqual(["bom.txt"]);
    bridge = installMockBridge({ transfer_write_text_file: () => null });
    await saveFileTab("w", id, "new");
    expect(bridge.calls[0].args).toEqual({ path: "/bom.txt", content: "new", encoding: "utf-8-bom" });
    expect(ws("w").fileTabs[0]).toMatchObject({ isDirty: false, content: "new" });
  });

  it("closing a dirty tab asks first; closing the active tab activates its neighbour, then the one before, then the grid", async () => {
    await workspaceWith(2);
    for (const p of ["/1", "/2", "/3"]) await openFileTab("w", p);
    const [one, two, three] = ws("w").fileTabs.map((f) => f.id);
    setActiveWorkspaceView("w", { type: "file", id: two });
    setFileTabDirty("w", two, true);
    closeFileTab("w", two, false);
    expect(useFileUi.getState().pendingDirty).toEqual({ tabId: "w", fileTabId: two });
    expect(ws("w").fileTabs).toHaveLength(3);
    closeFileTab("w", two);
    expect(activeInner(ws("w"))?.id).toBe(three);
    closeFileTab("w", three);
    expect(activeInner(ws("w"))?.id).toBe(one);
    closeFileTab("w", one);
    expect(activeInner(ws("w"))).toBeNull();
  });

  it("keeps the graph tab's place in the strip while it stays open", async () => {
    await workspaceWith(2);
    await openFileTab("w", "/1");
    openGitGraphTab("w");
    await openFileTab("w", "/2");
    setActiveWorkspaceView("w", { type: "graph" });
    expect(innerTabs(ws("w")).map((t) => t.type)).toEqual(["file", "graph", "file"]);
    expect(activeInner(ws("w"))?.type).toBe("graph");
    setActiveWorkspaceView("w", { type: "terminal" });
    expect(activeInner(ws("w"))).toBeNull();
  });
});
