// Behaviour shared by the page's tab strips and their pop-up lists: which ends of a scrolling strip
// hide tabs, and closing a pop-up when a press lands outside it.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { flushSync } from "react-dom";

export interface StripEdges {
  /** Tabs are hidden past the left end. */
  left: boolean;
  /** Tabs are hidden past the right end. */
  right: boolean;
  /** The tabs are wider than the strip. */
  overflow: boolean;
}

const NONE: StripEdges = { left: false, right: false, overflow: false };

/**
 * Measures the strip on `ref` when `content` changes, when it is resized and, through `measure`
 * given to its onScroll, when it scrolls.
 */
export function useStripEdges<T extends HTMLElement>(content: unknown): { ref: RefObject<T | null>; edges: StripEdges; measure: () => void } {
  const ref = useRef<T>(null);
  const [edges, setEdges] = useState(NONE);
  const measure = useCallback(() => {
    const el = ref.current;
    if (!el) return;
    const rest = el.scrollWidth - el.clientWidth - el.scrollLeft;
    // A pixel of slack: scrollWidth rounds fractional tab widths up.
    const next = { left: el.scrollLeft > 2, right: rest > 2, overflow: el.scrollWidth > el.clientWidth + 1 };
    setEdges((e) => (e.left === next.left && e.right === next.right && e.overflow === next.overflow ? e : next));
  }, []);
  // The first measure is the observer's first notice, which comes after the frame's own layout and
  // before its paint: measuring at mount forced a layout of the page while it was still being built
  // (the window's first screen came about 30 ms later). The notice's update is committed at once, so
  // the frame it comes in shows the edges. Changes of the content that do not resize the strip are
  // measured before they are painted.
  const mounted = useRef(false);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    if (typeof ResizeObserver === "undefined") {
      measure();
      return;
    }
    const ro = new ResizeObserver(() => flushSync(measure));
    ro.observe(el);
    return () => ro.disconnect();
  }, [measure]);
  useLayoutEffect(() => {
    if (mounted.current) measure();
    mounted.current = true;
  }, [content, measure]);
  return { ref, edges, measure };
}

/**
 * Calls `onOutside` while `open` when a mouse press lands outside `box`, or on Escape. With
 * `capture` the press is seen before any handler of the page can stop it. Escape pressed inside the
 * box gives the focus back to what had it when the box opened (its button), not to the page's body.
 */
export function useOutsidePress(box: RefObject<HTMLElement | null>, open: boolean, onOutside: () => void, capture = false): void {
  // Taken as the box opens: the effect below runs again whenever the caller's `onOutside` is new.
  const openedFrom = useRef<HTMLElement | null>(null);
  useEffect(() => {
    const at = document.activeElement;
    openedFrom.current = open && at instanceof HTMLElement && at !== document.body ? at : null;
  }, [open]);
  useEffect(() => {
    if (!open) return;
    const down = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) onOutside();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented) return;
      const inside = !!box.current?.contains(document.activeElement);
      onOutside();
      const opener = openedFrom.current;
      if (!inside || !opener) return;
      // After the closed box is drawn away, unless the focus found a place of its own.
      setTimeout(() => {
        const at = document.activeElement;
        if (opener.isConnected && (!at || at === document.body || at === opener || !at.isConnected)) opener.focus();
      });
    };
    window.addEventListener("mousedown", down, capture);
    window.addEventListener("keydown", key);
    return () => {
      window.removeEventListener("mousedown", down, capture);
      window.removeEventListener("keydown", key);
    };
  }, [box, open, onOutside, capture]);
}
