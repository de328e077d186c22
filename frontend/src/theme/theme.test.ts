import { describe, expect, it } from "vitest";
import { BUILT_IN_THEMES } from "./builtin-themes";
import { applyTheme } from "./apply-theme";
import { resolvedColors, shift } from "./colors";
import { buildRegistry } from "./registry";

const six = { accent: "#4078f2", bg: "#fafafa", panel: "#f0f0f0", card: "#ffffff", line: "#d3d3d3", text: "#383a42" };

describe("themes", () => {
  it("the built-in themes all define the same 89 keys", () => {
    const keys = BUILT_IN_THEMES.map((t) => Object.keys(t.colors).sort().join());
    expect(new Set(keys).size).toBe(1);
    expect(Object.keys(BUILT_IN_THEMES[0].colors)).toHaveLength(89);
  });

  it("validates custom themes and keeps built-in ids", () => {
    const reg = buildRegistry([
      { id: "paper", name: "Paper", mode: "light", colors: six },
      { id: "nopanel", name: "x", mode: "dark", colors: { ...six, panel: undefined } },
      { id: "num", name: "x", mode: "dark", colors: { ...six, extra: 3 } },
      { id: "zorvyn-dark", name: "Fake", mode: "light", colors: six },
      { id: "bad-mode", name: "x", mode: "dim", colors: six },
      "not an object",
    ]);
    expect([...reg.keys()]).toEqual(["zorvyn-dark", "zorvyn-light", "one-dark-pro", "atom-one-light", "paper"]);
    expect(reg.get("zorvyn-dark")!.name).toBe("Zorvyn Dark");
    expect([...buildRegistry("oops").keys()]).toHaveLength(4);
  });

  it("completes a light theme from its six colours", () => {
    const c = resolvedColors({ id: "p", name: "P", mode: "light", colors: six });
    expect(c["accent-ink"]).toBe("#FFFFFF");
    expect(c.overlay).toBe("rgba(15,20,40,0.45)");
    expect(c["accent-hover"]).toBe("#2c64de");
    expect(c["accent-dim"]).toBe("rgba(64,120,242,0.2)");
    expect(c["tab-strip"]).toBe("#f0f0f0");
    expect(c["scrollbar-thumb"]).toBe("#D0D2D8");
    expect(c.secondary).toBeUndefined();
    expect(shift("#fefefe", 10)).toBe("#ffffff");
    expect(shift("teal", 5)).toBe("#050505");
  });

  // Relative luminance of a #rrggbb colour and contrast ratio, as the accessibility guidelines define them.
  const luminance = (hex: string) =>
    [1, 3, 5]
      .map((i) => parseInt(hex.slice(i, i + 2), 16) / 255)
      .map((x) => (x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4))
      .reduce((sum, x, i) => sum + x * [0.2126, 0.7152, 0.0722][i], 0);
  const contrast = (a: string, b: string) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };

  it.each(["zorvyn-dark", "zorvyn-light"])("%s: the colours small text is drawn in stand 4.5:1 from a card", (id) => {
    const c = BUILT_IN_THEMES.find((t) => t.id === id)!.colors;
    const weak = ["text", "text-muted", "text-subtle", "danger", "warn", "status-online"]
      .map((key) => [key, Number(contrast(c[key], c.card).toFixed(2))] as const)
      .filter(([, ratio]) => ratio < 4.5);
    expect(weak).toEqual([]);
  });

  it("applying a theme sets the variables and the next start's splash colours", () => {
    applyTheme(BUILT_IN_THEMES[1]);
    const root = document.documentElement;
    expect(root.style.getPropertyValue("--color-tab-strip")).toBe("#F8F9FA");
    expect(root.style.colorScheme).toBe("light");
    expect(localStorage.getItem("zorvyn-theme-mode")).toBe("light");
    expect(JSON.parse(localStorage.getItem("zorvyn-splash-colors")!)).toEqual({
      bg: "#F8F9FA",
      accent: "#000000",
      text: "#111827",
      line: "#E5E7EB",
    });
    applyTheme({ id: "p", name: "P", mode: "dark", colors: six });
    expect(root.style.getPropertyValue("--color-terminal-bg")).toBe("");
    expect(root.style.colorScheme).toBe("dark");
  });

  it("a primary button's text stands out from its fill in every built-in theme", () => {
    for (const t of BUILT_IN_THEMES) {
      const c = resolvedColors(t);
      expect(contrast(c["primary-ink"]!, c.primary!), t.id).toBeGreaterThanOrEqual(3);
    }
  });
});

// The window's first frame (before this page runs) takes its colour, and GTK's popups their mode,
// from the host's own table.
it("the host's first-frame colours and modes are the built-in themes' splash colours and modes", async () => {
  const { readFileSync } = await import("node:fs");
  // vitest runs in frontend/.
  const source = readFileSync(`${process.cwd()}/../src/app/startup.cpp`, "utf8");
  const table = Object.fromEntries(
    [...source.matchAll(/\{"([a-z-]+)", "(#[0-9A-Fa-f]{6})", (true|false)\}/g)].map((m) => [m[1], [m[2], m[3] === "true"]]),
  );
  const splash = Object.fromEntries(
    BUILT_IN_THEMES.map((t) => [t.id, [(resolvedColors(t)["bg-deep"] ?? resolvedColors(t).bg)!, t.mode === "dark"]]),
  );
  expect(table).toEqual(splash);
});
