// @vitest-environment jsdom
// happy-dom parses HTML loosely enough that DOMPurify lets scripts through there; jsdom is faithful.
import { describe, expect, it } from "vitest";
import { safeHtmlElement, type JsxAttribute } from "./safe-html";

const attr = (name: string, value: unknown): JsxAttribute => ({ type: "mdxJsxAttribute", name, value });
const html = (el: HTMLElement) => el.outerHTML;

describe("safeHtmlElement", () => {
  it.each<[string, string, JsxAttribute[], string]>([
    ["an event handler", "img", [attr("src", "pic.png"), attr("onerror", "window.x=1")], '<img src="pic.png">'],
    ["a script URL", "a", [attr("href", "javascript:alert(1)"), attr("title", "t")], '<a title="t" rel="noopener noreferrer"></a>'],
    ["a style attribute", "div", [attr("style", "position:fixed"), attr("class", "box")], '<div class="box"></div>'],
    ["a script element", "script", [attr("src", "https://evil.example/x.js")], "<span></span>"],
    ["a frame", "iframe", [attr("src", "https://example.org")], "<span></span>"],
    ["a form", "form", [attr("action", "https://example.org")], "<span></span>"],
    ["an expression attribute", "div", [{ type: "mdxJsxExpressionAttribute", value: "{...x}" }, attr("id", "a")], '<div id="a"></div>'],
    ["a value that breaks out into markup", "abbr", [attr("title", '"><script>x</script>')], "<abbr></abbr>"],
    ["a tag name that is not one", "div onload=x", [], "<span></span>"],
  ])("drops %s", (_name, tag, attributes, expected) => {
    expect(html(safeHtmlElement(tag, attributes))).toBe(expected);
  });

  it("keeps ordinary elements and attributes", () => {
    expect(html(safeHtmlElement("details", [attr("open", null)]))).toBe('<details open=""></details>');
    expect(html(safeHtmlElement("a", [attr("href", "https://example.org/a?b=1&c=2")]))).toBe(
      '<a href="https://example.org/a?b=1&amp;c=2" rel="noopener noreferrer"></a>',
    );
    expect(html(safeHtmlElement("br", []))).toBe("<br>");
    expect(html(safeHtmlElement("abbr", [attr("title", 'say "hi" & go')]))).toBe('<abbr title="say &quot;hi&quot; &amp; go"></abbr>');
  });
});
