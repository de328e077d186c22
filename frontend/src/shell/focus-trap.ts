// Modal surfaces hold the keyboard. Each open one is a layer; the top layer keeps Tab and Shift+Tab
// inside itself, everything beside it is inert (not focusable, not clickable, hidden from assistive
// tools), and when it closes the focus goes back to what had it before.
import { useEffect, type RefObject } from "react";

interface Layer {
  el: HTMLElement;
  returnTo: HTMLElement | null;
}

// Our marks carry this value, so a mark is told apart from an `inert` the views set themselves (a
// hidden tab): clearing ours never wakes a view that is meant to sleep.
const MARK = "zorvyn-layer";
const layers: Layer[] = [];
// Closed layers, newest last: a dialog opened from a menu item finds through them where the focus
// was before the menu.
const closed: Layer[] = [];
const CLOSED_KEPT = 8;
let observer: MutationObserver | null = null;
// A control that had the focus and went away (a step of a dialog replaced by the next) leaves it on
// the page's body: the layer takes it back.
let lossObserver: MutationObserver | null = null;
let applying = false;

// Where the focus came from when it last moved: a dialog that focuses its own field as it mounts has
// already taken the focus when its layer is pushed.
let lastFocusTarget: EventTarget | null = null;
let lastFocusFrom: EventTarget | null = null;
const trackFocusIn = (e: FocusEvent) => {
  lastFocusFrom = e.relatedTarget ?? lastFocusTarget;
  lastFocusTarget = e.target;
};
// A focus that went to the page's body came from nothing.
const trackFocusOut = () =>
  queueMicrotask(() => {
    if (!document.activeElement || document.activeElement === document.body) lastFocusTarget = null;
  });
if (typeof document !== "undefined") {
  document.addEventListener("focusin", trackFocusIn, true);
  document.addEventListener("focusout", trackFocusOut, true);
}

const TABBABLE =
  'a[href], button, input, select, textarea, iframe, summary, [tabindex], [contenteditable=""], [contenteditable="true"]';

/** The elements of `root` that Tab stops at, in document order. */
export function tabbables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(TABBABLE)].filter((el) => {
    if (el.tabIndex < 0 || (el as HTMLButtonElement).disabled) return false;
    if (el.closest("[inert]")) return false;
    if (el instanceof HTMLInputElement && el.type === "hidden") return false;
    return typeof el.checkVisibility !== "function" || el.checkVisibility({ checkVisibilityCSS: true });
  });
}

/** Whether `el` can take the focus now: in the document, not inert, not hidden. */
export function focusable(el: Element | null | undefined): el is HTMLElement {
  if (!(el instanceof HTMLElement) || !el.isConnected || el.closest("[inert]")) return false;
  return typeof el.checkVisibility !== "function" || el.checkVisibility({ checkVisibilityCSS: true });
}

// The open layer that counts: the newest one that is not itself in a sleeping (hidden) view. With
// `removed`, one whose element has just left the document (a dialog closing) counts too.
function topLayer(removed = false): Layer | undefined {
  for (let i = layers.length - 1; i >= 0; i--) {
    const el = layers[i].el;
    if (removed && !el.isConnected) return layers[i];
    if (el.isConnected && !el.parentElement?.closest("[inert]")) return layers[i];
  }
  return undefined;
}

function clearMarks() {
  for (const el of document.querySelectorAll<HTMLElement>(`[inert="${MARK}"]`)) el.removeAttribute("inert");
}

function focusInto(layer: Layer) {
  const active = document.activeElement;
  if (active && layer.el.contains(active)) return;
  // The window's own buttons (a full-window screen draws them too) come after the screen's controls.
  const items = tabbables(layer.el);
  const target = items.find((el) => !el.closest("[data-zorvyn-drag-region]")) ?? items[0] ?? layer.el;
  if (target === layer.el && !layer.el.hasAttribute("tabindex")) layer.el.tabIndex = -1;
  target.focus();
}

function apply(takeFocus = true) {
  if (applying) return;
  applying = true;
  observer?.disconnect();
  lossObserver?.disconnect();
  clearMarks();
  const top = topLayer();
  if (top) lossObserver?.observe(top.el, { childList: true, subtree: true });
  if (top) {
    for (let node: HTMLElement = top.el; node.parentElement && node !== document.body; node = node.parentElement) {
      for (const sibling of node.parentElement.children) {
        if (sibling === node || !(sibling instanceof HTMLElement) || sibling.hasAttribute("inert")) continue;
        if (sibling.tagName === "SCRIPT" || sibling.tagName === "STYLE") continue;
        sibling.setAttribute("inert", MARK);
      }
      // New elements beside the path (a toast, a view mounting) must sleep as well.
      observer?.observe(node.parentElement, { childList: true });
    }
  }
  // A layer in a hidden view counts once its view is shown again, and the reverse.
  if (layers.length > 0) observer?.observe(document.body, { subtree: true, attributes: true, attributeFilter: ["inert"] });
  applying = false;
  if (top && takeFocus) focusInto(top);
}

function onTab(e: KeyboardEvent) {
  if (e.key !== "Tab" || e.defaultPrevented || e.ctrlKey || e.altKey || e.metaKey) return;
  const top = topLayer();
  if (!top) return;
  const items = tabbables(top.el);
  const active = document.activeElement as HTMLElement | null;
  const at = active ? items.indexOf(active) : -1;
  let next: HTMLElement | undefined;
  if (items.length === 0) next = top.el;
  else if (at === -1 && !(active && top.el.contains(active))) next = e.shiftKey ? items[items.length - 1] : items[0];
  else if (!e.shiftKey && at === items.length - 1) next = items[0];
  else if (e.shiftKey && at === 0) next = items[items.length - 1];
  if (!next) return;
  e.preventDefault();
  next.focus();
}

// Where the focus goes back to when a layer closes: what had it before the layer opened; when that
// was inside a layer that has closed since (a menu whose item opened a dialog), where that one would
// have sent it.
function returnTarget(candidate: EventTarget | null): HTMLElement | null {
  if (!(candidate instanceof HTMLElement) || candidate === document.body) return null;
  if (candidate.isConnected) return candidate;
  for (let i = closed.length - 1; i >= 0; i--) if (closed[i].el.contains(candidate)) return closed[i].returnTo;
  return null;
}

/**
 * Makes `el` a modal layer until the returned function is called: it takes the focus (unless it
 * already holds it), holds Tab inside, and makes the rest of the page inert. Closing gives the focus
 * back to what had it when the layer opened, when the focus was in the layer or lost with it.
 */
export function pushLayer(el: HTMLElement): () => void {
  const active = document.activeElement;
  const before = active && el.contains(active) && lastFocusTarget === active ? lastFocusFrom : active;
  const layer: Layer = { el, returnTo: returnTarget(before) };
  layers.push(layer);
  if (layers.length === 1) {
    observer ??= typeof MutationObserver === "undefined" ? null : new MutationObserver(() => apply());
    lossObserver ??=
      typeof MutationObserver === "undefined"
        ? null
        : new MutationObserver(() => {
            const top = topLayer();
            const active = document.activeElement;
            if (top && (!active || active === document.body)) focusInto(top);
          });
    window.addEventListener("keydown", onTab);
  }
  apply();
  return () => {
    const i = layers.indexOf(layer);
    if (i === -1) return;
    const wasTop = topLayer(true) === layer;
    layers.splice(i, 1);
    closed.push(layer);
    if (closed.length > CLOSED_KEPT) closed.shift();
    if (layers.length === 0) {
      observer?.disconnect();
      lossObserver?.disconnect();
      window.removeEventListener("keydown", onTab);
    }
    const focus = document.activeElement;
    const lost = !focus || focus === document.body || !focus.isConnected || el.contains(focus);
    apply(false);
    const next = topLayer();
    const back = layer.returnTo;
    if (wasTop && lost && focusable(back) && (!next || next.el.contains(back))) back.focus();
    else if (next) focusInto(next);
    // Nothing to go back to (the lock screen or the first-run setup shown at start-up): the view in
    // front takes the keyboard rather than the page's body.
    else if (lost) focusMainControl(document.querySelector('[data-tab-content][aria-hidden="false"]'));
  };
}

/** Holds the keyboard in the element of `ref` while `open`. */
export function useFocusTrap(ref: RefObject<HTMLElement | null>, open = true): void {
  useEffect(() => {
    const el = ref.current;
    if (!open || !el) return;
    return pushLayer(el);
  }, [ref, open]);
}

/** Whether a modal layer is open in front (the page behind it is inert). */
export const modalLayerOpen = (): boolean => topLayer() !== undefined;

/**
 * Puts the focus on the main control of the view in `root`: the element marked `data-main-control`
 * (a tree, an editor), else its first tab stop. Answers whether something took it.
 */
export function focusMainControl(root: ParentNode | null | undefined): boolean {
  if (!root) return false;
  const marked = [...root.querySelectorAll<HTMLElement>("[data-main-control]")].find((el) => focusable(el));
  const target = marked ?? (root instanceof HTMLElement ? tabbables(root)[0] : undefined);
  if (!target) return false;
  // A roving list's own tab stop is its focused row.
  const stop = target.matches("[data-roving-key]") ? target : target.querySelector<HTMLElement>('[data-roving-key][tabindex="0"]');
  (stop ?? target).focus();
  return document.activeElement === (stop ?? target);
}
