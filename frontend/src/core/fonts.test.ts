import { readFileSync } from "node:fs";
import { afterEach, describe, expect, it } from "vitest";
import { installMockBridge, setTransport } from "./bridge";
import { drawableStack, fontDrawable } from "./fonts";

afterEach(() => setTransport(null));

describe("font stacks without the families the system lacks, naming the fonts of aliased ones", () => {
  it.each([
    ["Inter, Arial, sans-serif", ["Inter"], "Arial, sans-serif"],
    ['"JetBrains Mono", "Fira Code", monospace', ["JetBrains Mono", "Fira Code"], "monospace"],
    ["'JetBrains Mono', 'Fira Code', 'Cascadia Code', monospace", ["fira code"], "'JetBrains Mono', 'Cascadia Code', monospace"],
    // Nothing would be left: the webview gets the stack as it was.
    ["Menlo, Consolas", ["Menlo", "Consolas"], "Menlo, Consolas"],
    // The host said nothing, or nothing is missing.
    ["Inter, Arial, sans-serif", undefined, "Inter, Arial, sans-serif"],
    ["Inter, Arial, sans-serif", [], "Inter, Arial, sans-serif"],
  ])("%s without %j is %s", (stack, missing, expected) => {
    expect(drawableStack(stack, missing)).toBe(expected);
  });

  it.each([
    // Drawn with another font: the stack names that font.
    ["Inter, Arial, sans-serif", ["Inter"], { Arial: "Nimbus Sans" }, '"Nimbus Sans", sans-serif'],
    ["'Courier New', monospace", [], { "courier new": "Nimbus Mono PS" }, '"Nimbus Mono PS", monospace'],
    // A missing family stays missing whatever name it would have had.
    ["Menlo, Arial", ["Menlo"], { arial: "Nimbus Sans" }, '"Nimbus Sans"'],
  ])("%s without %j and with %j is %s", (stack, missing, names, expected) => {
    expect(drawableStack(stack, missing, names)).toBe(expected);
  });

  it("takes the missing families and the fonts' names from the host", () => {
    installMockBridge({}, { missingFonts: ["JetBrains Mono", "Menlo"], fontNames: { Consolas: "DejaVu Sans Mono" } });
    expect(drawableStack("JetBrains Mono, Menlo, monospace")).toBe("monospace");
    expect(drawableStack("Menlo, Consolas, monospace")).toBe('"DejaVu Sans Mono", monospace');
    expect(fontDrawable("JetBrains Mono")).toBe(false);
    expect(fontDrawable('"Fira Code"')).toBe(true);
  });
});

// vitest runs in frontend/.
const read = (path: string) => readFileSync(`${process.cwd()}/${path}`, "utf8");
const GENERIC = new Set(["serif", "sans-serif", "monospace", "cursive", "fantasy", "system-ui"]);
const families = (stack: string) =>
  stack
    .split(",")
    .map((f) => f.trim().replace(/^["']|["']$/g, ""))
    .filter((f) => f && !GENERIC.has(f.toLowerCase()));

it("the host checks every family the page's stacks name", () => {
  const css = read("src/styles.css");
  const stacks = [...css.matchAll(/--font-(?:sans|mono):\s*([^;]+);/g)].map((m) => m[1]);
  for (const file of ["src/terminal/terminal-session.ts", "src/shell/editor/code-editor.ts", "src/database/QueryEditor.tsx"])
    stacks.push(...[...read(file).matchAll(/"([^"\n]*monospace)"/g)].map((m) => m[1]));
  expect(stacks.length).toBeGreaterThanOrEqual(5);
  const host = read("../src/desktop/page_scripts.cpp");
  const table = host.slice(host.indexOf("kFamilies[]"), host.indexOf("};", host.indexOf("kFamilies[]")));
  const checked = new Set([...table.matchAll(/"([^"]+)"/g)].map((m) => m[1]));
  const unchecked = [...new Set(stacks.flatMap(families))].filter((f) => !checked.has(f));
  expect(unchecked).toEqual([]);
});
