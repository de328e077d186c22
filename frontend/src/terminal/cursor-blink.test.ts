// The terminal cursor's own blink: a timer that toggles the drawn cursor, only while it may blink.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BLINK_MS, CURSOR_OFF_CLASS, CursorBlink } from "./cursor-blink";

let root: HTMLDivElement;
let cursor: HTMLSpanElement;
let blink: CursorBlink;

/** A widget's rows with its cursor cell; `classes` as the widget's row factory sets them. */
function drawCursor(classes = "xterm-cursor xterm-cursor-blink xterm-cursor-block"): HTMLSpanElement {
  root.innerHTML = "";
  const rows = document.createElement("div");
  rows.className = "xterm-rows";
  const span = document.createElement("span");
  span.className = classes;
  rows.appendChild(span);
  root.appendChild(rows);
  return span;
}
const off = () => cursor.classList.contains(CURSOR_OFF_CLASS);

beforeEach(() => {
  vi.useFakeTimers();
  root = document.createElement("div");
  cursor = drawCursor();
  blink = new CursorBlink(root);
});
afterEach(() => {
  blink.dispose();
  vi.useRealTimers();
});

describe("cursor blink", () => {
  it("alternates each half period while active, and shows the cursor steadily once stopped", () => {
    blink.setActive(true);
    const phases = [];
    for (let i = 0; i < 4; i++) {
      vi.advanceTimersByTime(BLINK_MS);
      phases.push(off());
    }
    expect(phases).toEqual([true, false, true, false]);
    vi.advanceTimersByTime(BLINK_MS);
    expect(off()).toBe(true);
    blink.setActive(false);
    expect(off()).toBe(false);
    vi.advanceTimersByTime(10 * BLINK_MS);
    expect(off()).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("sets no timer while inactive: an unfocused or hidden terminal wakes nothing", () => {
    blink.setActive(false);
    expect(vi.getTimerCount()).toBe(0);
    blink.setActive(true);
    blink.setActive(true);
    expect(vi.getTimerCount()).toBe(1);
  });

  it("keeps a cursor the widget just drew on for the next phase (typing never hides it)", () => {
    blink.setActive(true);
    vi.advanceTimersByTime(BLINK_MS);
    expect(off()).toBe(true);
    // The widget redraws the row: a new cursor cell, then the next tick leaves it on.
    cursor = drawCursor();
    blink.drew();
    vi.advanceTimersByTime(BLINK_MS);
    expect(off()).toBe(false);
    vi.advanceTimersByTime(BLINK_MS);
    expect(off()).toBe(true);
  });

  it("leaves a steady cursor alone (the setting or the shell's escape sequence turned blinking off)", () => {
    cursor = drawCursor("xterm-cursor xterm-cursor-block");
    blink.setActive(true);
    vi.advanceTimersByTime(3 * BLINK_MS);
    expect(off()).toBe(false);
  });
});
