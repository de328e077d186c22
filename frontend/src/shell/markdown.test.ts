// @vitest-environment jsdom
// happy-dom parses HTML loosely enough that DOMPurify lets scripts through there; jsdom is faithful.
import { describe, expect, it } from "vitest";
import { renderMarkdown } from "./markdown";

describe("renderMarkdown", () => {
  it.each([
    ["a script tag", "<script>window.x=1</script>hi", /<script/i],
    ["an event handler", '<img src="x" onerror="window.x=1">', /onerror/i],
    ["a javascript: link", "[click](javascript:alert(1))", /javascript:/i],
    ["a javascript: link in HTML", '<a href="JaVaScRiPt:alert(1)">x</a>', /javascript:/i],
    ["inline svg", '<svg><script>1</script><circle onload="x()"/></svg>', /<svg|onload/i],
    ["a data: link", "[x](data:text/html;base64,PHNjcmlwdD4=)", /data:/i],
  ])("removes %s", (_name, md, bad) => {
    expect(renderMarkdown(md)).not.toMatch(bad);
  });

  it("keeps ordinary Markdown: tables, links, and no break for a single line break", () => {
    const html = renderMarkdown("| a | b |\n|---|---|\n| 1 | 2 |\n\n[site](https://example.org)\n\none\ntwo");
    expect(html).toContain("<table>");
    expect(html).toContain('href="https://example.org"');
    expect(html).toMatch(/one\ntwo/);
  });
});
