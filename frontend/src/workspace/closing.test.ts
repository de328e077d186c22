// Closing panes and inner tabs on the mock bridge.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installMockBridge, type MockBridge } from "../core/bridge";
import { useTabStore } from "../shell/tab-store";
import { closeActiveInnerView, closePaneNow, requestClosePane, usePaneCloseQuestion } from "./closing";
import { openFileTab, setFileTabDirty, useFileUi } from "./file-tabs";
import { panesOf } from "./pane-tree";
import { addTerminalToWorkspace, convertToWorkspace, workspaceOf } from "./workspace-actions";
import { nextMountedFiles } from "./WorkspaceView";

let bridge: MockBridge;

beforeEach(async () => {
  bridge = installMockBridge({
    get_terminal_cwd: () => "/w",
    terminal_close: () => null,
    read_file_data: () => ({ kind: "text", content: "x", encoding: "utf-8" }),
  });
  useTabStore.setState((s) => ({ tabs: [...s.tabs, { id: "w", title: "Terminal", mode: "local", createdAt: 1 }], activeTabId: "w" }));
  await convertToWorkspace("w");
});
afterEach(() => {
  usePaneCloseQuestion.getState().set(null);
  useFileUi.getState().setPendingDirty(null);
});

const tab = () => useTabStore.getState().tabs.find((t) => t.id === "w")!;
const panes = () => panesOf(workspaceOf(tab())?.tree ?? null).map((p) => p.id);
const closes = () => bridge.calls.filter((c) => c.cmd === "terminal_close").map((c) => c.args.sessionId);

describe("closing a pane", () => {
  it("asks before the second-to-last pane takes unsaved files with it; discarding goes on", async () => {
    await openFileTab("w", "/w/a.txt");
    setFileTabDirty("w", workspaceOf(tab())!.fileTabs[0].id, true);
    const [, second] = panes();
    requestClosePane("w", second);
    expect(usePaneCloseQuestion.getState().pending).toEqual({ tabId: "w", paneId: second, titles: ["a.txt"] });
    expect(tab().mode).toBe("workspace");
    expect(closes()).toEqual([]);
    // "Discard & close"
    closePaneNow("w", second);
    expect(closes()).toEqual([second]);
    expect(tab()).toMatchObject({ mode: "local", mainPaneId: "w", workspace: undefined });
  });

  it.each([
    ["no unsaved file", 2, false],
    ["three panes, an unsaved file stays in the workspace", 3, true],
  ])("closes at once with %s", async (_n, count, dirty) => {
    if (count === 3) await addTerminalToWorkspace("w");
    await openFileTab("w", "/w/a.txt");
    if (dirty) setFileTabDirty("w", workspaceOf(tab())!.fileTabs[0].id, true);
    const last = panes()[count - 1];
    requestClosePane("w", last);
    expect(usePaneCloseQuestion.getState().pending).toBeNull();
    expect(closes()).toEqual([last]);
    expect(panes().length === count - 1 || tab().mode === "local").toBe(true);
  });

  it("never closes the only pane", async () => {
    closePaneNow("w", panes()[1]);
    bridge.calls.length = 0;
    requestClosePane("w", "w");
    expect(closes()).toEqual([]);
  });
});

describe("closing the active inner view first", () => {
  it("closes the active file tab (asking when dirty), then nothing is left to close", async () => {
    await openFileTab("w", "/w/a.txt");
    const id = workspaceOf(tab())!.fileTabs[0].id;
    setFileTabDirty("w", id, true);
    expect(closeActiveInnerView(tab())).toBe(true);
    expect(useFileUi.getState().pendingDirty).toEqual({ tabId: "w", fileTabId: id });
    setFileTabDirty("w", id, false);
    expect(closeActiveInnerView(tab())).toBe(true);
    expect(workspaceOf(tab())!.fileTabs).toEqual([]);
    expect(closeActiveInnerView(tab())).toBe(false);
  });
});

describe("mounted editors", () => {
  it.each<[string, string[], string[], string | null, string[]]>([
    ["an activated tab joins", ["a"], ["a", "b"], "b", ["a", "b"]],
    ["activating a mounted tab again does not renew its place", ["a", "b"], ["a", "b"], "a", ["a", "b"]],
    ["the sixth pushes out the one that joined first", ["a", "b", "c", "d", "e"], ["a", "b", "c", "d", "e", "f"], "f", ["b", "c", "d", "e", "f"]],
    ["a closed tab leaves", ["a", "b"], ["b"], null, ["b"]],
  ])("%s", (_n, list, open, active, want) => {
    expect(nextMountedFiles(list, open, active)).toEqual(want);
  });
});
