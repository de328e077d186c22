import { beforeEach, describe, expect, it } from "vitest";
// Closing a terminal tab ends its session through the terminal module's hooks.
import "../terminal/register";
import { HOME_TAB, useTabStore, type Tab } from "./tab-store";
import { comboMatches, effectiveShortcuts, matchShortcut, nextZoom, zoomKind } from "./shortcuts";
import { clampMenu } from "./components/ContextMenu";
import { quitText } from "./ShellDialogs";

const tab = (id: string, mode: Tab["mode"] = "local"): Tab => ({ id, title: id, mode, createdAt: 1 });
const key = (k: string, mods: Partial<Record<"ctrlKey" | "shiftKey" | "altKey" | "metaKey", boolean>> = {}) => ({
  key: k,
  ctrlKey: false,
  shiftKey: false,
  altKey: false,
  metaKey: false,
  ...mods,
});

describe("closing tabs", () => {
  beforeEach(() => useTabStore.setState({ tabs: [HOME_TAB, tab("a"), tab("b"), tab("c")], activeTabId: "b" }));

  it.each([
    ["b", "b", "c"],
    ["c", "c", "b"],
    ["a", "b", "b"],
    ["home", "b", "b"],
  ])("closing %s while %s is active leaves %s active", (closed, active, next) => {
    useTabStore.setState({ activeTabId: active });
    useTabStore.getState().closeTab(closed);
    expect(useTabStore.getState().activeTabId).toBe(next);
    expect(useTabStore.getState().tabs[0].id).toBe("home");
  });

  it("reorders but never moves Home or moves a tab before it", () => {
    const s = useTabStore.getState();
    s.reorderTabs("c", "home");
    s.reorderTabs("home", "b");
    expect(useTabStore.getState().tabs.map((t) => t.id)).toEqual(["home", "c", "a", "b"]);
  });
});

describe("shortcuts", () => {
  it("a saved list replaces only the actions it names", () => {
    const eff = effectiveShortcuts([{ action: "new-tab", keys: ["Ctrl+Alt+N"] }], false);
    expect(matchShortcut(eff, key("T", { ctrlKey: true, shiftKey: true }), false)).toBeNull();
    expect(matchShortcut(eff, key("n", { ctrlKey: true, altKey: true }), false)).toBe("new-tab");
    expect(matchShortcut(eff, key("K", { ctrlKey: true, shiftKey: true }), false)).toBe("toggle-spotlight");
  });

  it.each([
    ["Ctrl+1 outside a terminal", key("1", { ctrlKey: true }), false, "switch-tab-1"],
    ["Ctrl+Shift+H in a terminal goes to Home", key("H", { ctrlKey: true, shiftKey: true }), true, "switch-tab-home"],
    ["Ctrl+1 in a terminal reaches the shell", key("1", { ctrlKey: true }), true, null],
    ["Ctrl+, in a terminal reaches the shell", key(",", { ctrlKey: true }), true, null],
    ["Ctrl+Shift+K in a terminal", key("K", { ctrlKey: true, shiftKey: true }), true, "toggle-spotlight"],
    ["Ctrl+Shift+Enter", key("Enter", { ctrlKey: true, shiftKey: true }), false, "pane-fullscreen"],
    ["an extra modifier", key("1", { ctrlKey: true, altKey: true }), false, null],
    ["zoom keys are not bindings", key("0", { ctrlKey: true, shiftKey: true }), false, null],
  ])("%s", (_, e, inTerminal, action) => {
    expect(matchShortcut(effectiveShortcuts(undefined, false), e, inTerminal)).toBe(action);
  });

  it("names keys as the event does", () => {
    expect(comboMatches("Ctrl+Space", key(" ", { ctrlKey: true }))).toBe(true);
    expect(comboMatches("Alt+Up", key("ArrowUp", { altKey: true }))).toBe(true);
  });
});

describe("zoom", () => {
  it.each([
    [100, "in", 110],
    [200, "in", 200],
    [80, "out", 80],
    [150, "reset", 100],
    [undefined, "out", 90],
  ] as const)("%s %s gives %s", (level, kind, next) => {
    expect(nextZoom(level, kind)).toBe(next);
  });

  it("reads Ctrl+Shift with = + - 0 off a Mac and Meta on a Mac", () => {
    expect(zoomKind(key("+", { ctrlKey: true, shiftKey: true }), false)).toBe("in");
    expect(zoomKind({ ...key("_", { ctrlKey: true, shiftKey: true }), code: "Minus" }, false)).toBe("out");
    expect(zoomKind(key("0", { ctrlKey: true, shiftKey: true, altKey: true }), false)).toBeNull();
    expect(zoomKind(key("=", { metaKey: true }), true)).toBe("in");
  });
});

it("keeps a context menu 4 px inside the window, never past the left or top", () => {
  expect(clampMenu(990, 700, 200, 150, 1000, 800)).toEqual({ x: 796, y: 646 });
  expect(clampMenu(10, 10, 2000, 2000, 1000, 800)).toEqual({ x: 0, y: 0 });
});

it.each([
  [0, "Are you sure you want to quit?"],
  [1, "There is 1 unsaved file. Quitting will discard all changes."],
  [3, "There are 3 unsaved files. Quitting will discard all changes."],
])("quit text with %i unsaved files", (n, text) => expect(quitText(n)).toBe(text));

it("Close Other Tabs closes a local tab at once and asks about each SSH tab in turn", async () => {
  const { installMockBridge } = await import("../core/bridge");
  const { useCloseFlow } = await import("./close-flow");
  const bridge = installMockBridge({ terminal_close: () => null });
  useTabStore.setState({
    tabs: [HOME_TAB, tab("s1", "connection"), tab("s2", "connection"), tab("l", "local"), tab("keep", "local")],
    activeTabId: "keep",
  });
  useCloseFlow.getState().requestCloseMany(["s1", "s2", "l"]);
  await new Promise((r) => setTimeout(r, 0));
  expect(useTabStore.getState().tabs.map((t) => t.id)).toEqual(["home", "s1", "s2", "keep"]);
  expect(bridge.calls).toEqual([{ cmd: "terminal_close", args: { sessionId: "l" } }]);
  expect(useCloseFlow.getState().confirmQueue.map((t) => t.id)).toEqual(["s1", "s2"]);
  useCloseFlow.getState().confirmClose();
  useCloseFlow.getState().cancelClose();
  await new Promise((r) => setTimeout(r, 0));
  expect(useTabStore.getState().tabs.map((t) => t.id)).toEqual(["home", "s2", "keep"]);
  expect(useCloseFlow.getState().confirmQueue).toEqual([]);
});

it.each([
  [undefined, ["home", "s1", "keep"], ["s1"]],
  [true, ["home", "s1", "keep"], ["s1"]],
  [false, ["home", "keep"], []],
])("with Confirm before disconnect %s an SSH tab's close asks or closes at once", async (confirm, left, asked) => {
  const { installMockBridge } = await import("../core/bridge");
  const { useConfigStore } = await import("../core/config-store");
  const { useCloseFlow } = await import("./close-flow");
  installMockBridge({ terminal_close: () => null });
  const config = useConfigStore.getState().config;
  useConfigStore.setState({ config: { ...config, generalSettings: confirm === undefined ? undefined : { ...config.generalSettings, confirmBeforeDisconnect: confirm } } });
  useCloseFlow.setState({ confirmQueue: [] });
  useTabStore.setState({ tabs: [HOME_TAB, tab("s1", "connection"), tab("keep", "local")], activeTabId: "keep" });
  useCloseFlow.getState().requestClose("s1");
  await new Promise((r) => setTimeout(r, 0));
  expect(useTabStore.getState().tabs.map((t) => t.id)).toEqual(left);
  expect(useCloseFlow.getState().confirmQueue.map((t) => t.id)).toEqual(asked);
  useConfigStore.setState({ config });
});
