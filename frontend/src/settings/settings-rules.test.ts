import { describe, expect, it } from "vitest";
import { defaultShortcuts, effectiveShortcuts, matchShortcut } from "../shell/shortcuts";
import { addCombo, clampedInt, comboCaps, intOr, manualMcpConfig, recordKey, removeCombo, secondsToMs } from "./settings-rules";

describe("typed numbers", () => {
  it.each([
    // text, min, max, fallback → saved
    ["40", 1, 16, 1, 16],
    ["", 1, 16, 1, 1],
    ["0", 1, 16, 1, 1],
    ["-3", 1, 16, 1, 1],
    ["7.9", 1, 16, 1, 7],
    ["abc", 1, 20, 5, 5],
    ["1001", 1, 1000, 100, 1000],
    ["400", 500, 300000, 30000, 500],
    ["300001", 500, 300000, 30000, 300000],
    ["", 500, 300000, 30000, 30000],
  ])("clamped %j in %d…%d (fallback %d) saves %d", (text, min, max, fallback, saved) => {
    expect(clampedInt(text, min, max, fallback)).toBe(saved);
  });

  it.each([
    ["", 13, 13],
    ["30", 13, 30],
    ["9", 13, 9],
    ["abc", 10000, 10000],
    ["250000", 10000, 250000],
  ])("unclamped %j saves %d (offered ranges are not enforced)", (text, fallback, saved) => {
    expect(intOr(text, fallback)).toBe(saved);
  });

  it.each([
    ["0", null],
    ["", null],
    ["-1", null],
    ["abc", null],
    ["Infinity", null],
    ["2.5", 2500],
    ["300", 300000],
    ["0.0004", 0],
  ])("seconds %j become %s ms", (text, ms) => {
    expect(secondsToMs(text)).toBe(ms);
  });
});

const key = (k: string, mods: Partial<{ ctrl: boolean; shift: boolean; alt: boolean; meta: boolean }> = {}) => ({
  key: k,
  ctrlKey: !!mods.ctrl,
  shiftKey: !!mods.shift,
  altKey: !!mods.alt,
  metaKey: !!mods.meta,
});

describe("shortcut recording", () => {
  it.each([
    [key("Escape"), { kind: "cancel" }],
    [key("Escape", { ctrl: true }), { kind: "cancel" }],
    [key("Control", { ctrl: true }), { kind: "ignore" }],
    [key("Shift", { shift: true }), { kind: "ignore" }],
    [key("Meta", { meta: true }), { kind: "ignore" }],
    [key("OS"), { kind: "ignore" }],
    [key("k"), { kind: "ignore" }],
    [key("Enter"), { kind: "ignore" }],
    [key("K", { ctrl: true, shift: true }), { kind: "combo", combo: "Ctrl+Shift+K" }],
    [key("k", { shift: true, alt: true, ctrl: true, meta: true }), { kind: "combo", combo: "Meta+Ctrl+Alt+Shift+K" }],
    [key(" ", { ctrl: true }), { kind: "combo", combo: "Ctrl+Space" }],
    [key("ArrowUp", { alt: true }), { kind: "combo", combo: "Alt+Up" }],
    [key("ArrowLeft", { ctrl: true }), { kind: "combo", combo: "Ctrl+Left" }],
    [key("Enter", { ctrl: true, shift: true }), { kind: "combo", combo: "Ctrl+Shift+Enter" }],
    [key("F5", { ctrl: true }), { kind: "combo", combo: "Ctrl+F5" }],
    [key(",", { ctrl: true }), { kind: "combo", combo: "Ctrl+," }],
  ])("%j → %j", (e, outcome) => {
    expect(recordKey(e)).toEqual(outcome);
  });

  it("a recorded combination ends up last, once, and the first binding in effective order keeps winning", () => {
    const list = effectiveShortcuts(undefined, false);
    const once = addCombo(list, "close-tab", "Ctrl+Shift+K");
    const twice = addCombo(once, "close-tab", "Ctrl+Shift+K");
    expect(twice.find((s) => s.action === "close-tab")!.keys).toEqual(["Ctrl+Shift+W", "Ctrl+Shift+K"]);
    // Saved with the defaults included: every other action keeps its default.
    expect(twice.map((s) => s.action)).toEqual(defaultShortcuts(false).map((s) => s.action));
    expect(matchShortcut(twice, key("K", { ctrl: true, shift: true }), false)).toBe("toggle-spotlight");
    // Re-adding a present combination moves it to the end.
    const moved = addCombo(addCombo(list, "new-tab", "Ctrl+Alt+N"), "new-tab", "Ctrl+Shift+T");
    expect(moved.find((s) => s.action === "new-tab")!.keys).toEqual(["Ctrl+Alt+N", "Ctrl+Shift+T"]);
  });

  it("removing one combination keeps the action's others", () => {
    const list = addCombo(effectiveShortcuts(undefined, false), "new-tab", "Ctrl+Alt+N");
    const after = removeCombo(list, "new-tab", "Ctrl+Shift+T");
    expect(after.find((s) => s.action === "new-tab")!.keys).toEqual(["Ctrl+Alt+N"]);
    expect(matchShortcut(after, key("T", { ctrl: true, shift: true }), false)).toBeNull();
  });

  it.each([
    ["Ctrl+Shift+K", false, ["Ctrl", "Shift", "K"]],
    ["Meta+K", false, ["Super", "K"]],
    ["Meta+Shift+R", true, ["⌘", "⇧", "R"]],
    ["Ctrl+Alt+N", true, ["⌃", "⌥", "N"]],
    ["Ctrl++", false, ["Ctrl", "+"]],
  ])("%s drawn as %j (mac %s)", (combo, mac, caps) => {
    expect(comboCaps(combo, mac as boolean)).toEqual(caps);
  });
});

describe("manual MCP configuration", () => {
  it("writes the path as a JSON string, backslashes and quotes escaped, two spaces per level", () => {
    expect(manualMcpConfig('C:\\Program Files\\Zor"vyn\\zorvyn.exe')).toBe(
      [
        "{",
        '  "mcpServers": {',
        '    "zorvyn": {',
        '      "command": "C:\\\\Program Files\\\\Zor\\"vyn\\\\zorvyn.exe",',
        '      "args": [',
        '        "--mcp"',
        "      ]",
        "    }",
        "  }",
        "}",
      ].join("\n"),
    );
  });
});
