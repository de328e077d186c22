import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { inlineEntry } from "./inline-entry";

const PAGE =
  '<head><script type="module" crossorigin src="/index-a1.js"></script>\n' +
  '<link rel="stylesheet" crossorigin href="/index-b2.css"></head><body><script>seed()</script></body>';

describe("inlineEntry", () => {
  it("writes the entry and its style sheet into the page; the stand-in module gives the same objects", async () => {
    const code = "const a = { n: 1 };\nfunction b() { return a; }\nvar c = [1];\nexport { a as x, b as y, c as $t };\n";
    const out = inlineEntry(PAGE, "index-a1.js", code, "index-b2.css", "p{color:red}");
    expect(out.html.startsWith('<head><script type="module">const a = { n: 1 };')).toBe(true);
    expect(out.html).toContain('</script>\n<style>p{color:red}</style></head><body><script>seed()</script></body>');
    expect(out.html).not.toContain("index-a1.js");
    expect(out.html).not.toContain("index-b2.css");

    // The inline entry runs first; a chunk loaded later imports the stand-in by the entry's name.
    const dir = mkdtempSync(path.join(import.meta.dirname, ".inline-entry-test-"));
    try {
      const open = '<script type="module">';
      const inline = out.html.slice(out.html.indexOf(open) + open.length, out.html.indexOf("</script>"));
      writeFileSync(path.join(dir, "page.mjs"), inline);
      writeFileSync(path.join(dir, "index-a1.mjs"), out.shim);
      await import(/* @vite-ignore */ path.join(dir, "page.mjs"));
      const shim = await import(/* @vite-ignore */ path.join(dir, "index-a1.mjs"));
      expect(shim.x).toEqual({ n: 1 });
      expect(shim.y()).toBe(shim.x);
      expect(shim.$t).toEqual([1]);
    } finally {
      rmSync(dir, { recursive: true, force: true });
      delete (globalThis as Record<string, unknown>).__zorvynEntry;
    }
  });

  it("refuses what would not behave as the separate files do", () => {
    const cases: [string, string, string, RegExp][] = [
      ["an exported var assigned in a function", "var c = 1; function f() { c = 2; } export { c as z };", "", /assigned.*: c/],
      ["an exported let counted up", "let c = 1; function up() { c++; } export { c as z, up };", "", /assigned.*: c/],
      ["an export with its declaration", "export const c = 1;", "", /form not handled/],
      ["destructured into", "var c, d; function f(o) { ({ c, d } = o); } export { c as z };", "", /assigned.*: c/],
      ["looped over", "var c; function f() { for (c of [1]); } export { c as z };", "", /assigned.*: c/],
      ["a script that ends its element", "const s = '</SCRIPT>'; export { s as z };", "", /<\/script/],
      ["a script with a comment opener", "const s = '<!--'; export { s as z };", "", /<!--/],
      ["a style sheet that ends its element", "const s = 1; export { s as z };", "p{content:'</style>'}", /<\/style/],
      ["a default export", "export default 1;", "", /form not handled/],
    ];
    for (const [what, code, css, error] of cases)
      expect(() => inlineEntry(PAGE, "index-a1.js", code, "index-b2.css", css), what).toThrow(error);
    expect(() => inlineEntry("<head></head>", "index-a1.js", "export {};", null, "")).toThrow(/no entry script tag/);
  });

  it("takes an inner variable of the same name for what it is", () => {
    const code =
      "var c = 1;\n" +
      "function f(c) { c = 2; }\n" +
      "function g() { let c; c = 3; }\n" +
      "function h() { for (let c of [1]) c++; }\n" +
      "function k() { try { } catch (c) { c = 4; } }\n" +
      "const l = function c() { var c; c = 5; };\n" +
      "function m() { { const c = 1; } }\n" +
      "export { c as z, f, g, h, k, l, m };\n";
    expect(() => inlineEntry(PAGE, "index-a1.js", code, "index-b2.css", "")).not.toThrow();
  });
});
