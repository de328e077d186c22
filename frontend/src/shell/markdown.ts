// Markdown from files and notes is outside input: it is rendered to HTML and sanitised before it
// reaches the page (no scripts, no event-handler attributes, no script URLs, no inline SVG). Links are
// never followed inside the window; views route clicks through `openMarkdownLink` to the system opener.
import DOMPurify from "dompurify";
import { marked } from "marked";
import { openUrl } from "../core/window";
import { toastFailure } from "./toasts";

const SAFE_URL = /^(?:https?:|mailto:|tel:|#)/i;

let hooked = false;
function purifier(): typeof DOMPurify {
  if (!hooked) {
    hooked = true;
    // Anchors keep only addresses the opener may take; everything else loses its href.
    DOMPurify.addHook("afterSanitizeAttributes", (node) => {
      if (node.tagName === "A") {
        const href = node.getAttribute("href") ?? "";
        if (!SAFE_URL.test(href.trim())) node.removeAttribute("href");
        node.setAttribute("rel", "noopener noreferrer");
      }
    });
  }
  return DOMPurify;
}

/** Sanitised HTML for GitHub-flavoured Markdown (a single line break is not a break). Throws on a render failure. */
export function renderMarkdown(text: string): string {
  const html = marked.parse(text, { gfm: true, breaks: false, async: false }) as string;
  return sanitizeHtml(html);
}

export function sanitizeHtml(html: string): string {
  return purifier().sanitize(html, {
    USE_PROFILES: { html: true },
    FORBID_TAGS: ["style", "form", "input", "button", "textarea", "select", "iframe", "object", "embed"],
    FORBID_ATTR: ["style"],
  });
}

/** Click handler for a container of rendered Markdown: external links go to the opener, none navigate. */
export function openMarkdownLink(event: { target: EventTarget | null; preventDefault(): void }): void {
  const el = event.target instanceof Element ? event.target.closest("a") : null;
  if (!el) return;
  event.preventDefault();
  const href = el.getAttribute("href") ?? "";
  if (/^(?:https?:|mailto:|tel:)/i.test(href)) void openUrl(href).catch(toastFailure("Could not open the link"));
}
