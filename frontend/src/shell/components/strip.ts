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
 * Calls `onOutside` while `open` when a mouse press lands outside `box`. With `capture` the press
 * is seen before any handler of the page can stop it.
 */
export function useOutsidePress(box: RefObject<HTMLElement | null>, open: boolean, onOutside: () => void, capture = false): void {
  useEffect(() => {
    if (!open) return;
    const down = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) onOutside();
    };
    window.addEventListener("mousedown", down, capture);
    return () => window.removeEventListener("mousedown", down, capture);
  }, [box, open, onOutside, capture]);
}
