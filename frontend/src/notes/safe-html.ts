// HTML elements inside a note are outside input. The rich editor draws each one with only what the
// shared sanitiser lets through; what it drops (scripts, event handlers, script URLs, frames) never
// reaches the page.
import { sanitizeHtml } from "../shell/markdown";

/** An attribute of an HTML element as the Markdown reader gives it (`mdxJsxAttribute`). */
export interface JsxAttribute {
  type: string;
  name?: string;
  value?: unknown;
}

const escapeAttr = (v: string) => v.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

/** The element to draw for `tag`; a tag the sanitiser removes is drawn as a plain span. */
export function safeHtmlElement(tag: string, attributes: readonly JsxAttribute[]): HTMLElement {
  if (!/^[a-z][a-z0-9-]*$/i.test(tag)) return document.createElement("span");
  const attrs = attributes
    .filter((a): a is JsxAttribute & { name: string } => a.type === "mdxJsxAttribute" && /^[A-Za-z_:][-A-Za-z0-9_:.]*$/.test(a.name ?? ""))
    .map((a) => (typeof a.value === "string" ? ` ${a.name}="${escapeAttr(a.value)}"` : a.value == null ? ` ${a.name}` : ""))
    .join("");
  const template = document.createElement("template");
  template.innerHTML = sanitizeHtml(`<${tag}${attrs}></${tag}>`);
  const clean = template.content.firstElementChild;
  if (!clean || clean.tagName.toLowerCase() !== tag.toLowerCase()) return document.createElement("span");
  const el = document.createElement(tag);
  for (const a of Array.from(clean.attributes)) el.setAttribute(a.name, a.value);
  return el;
}
