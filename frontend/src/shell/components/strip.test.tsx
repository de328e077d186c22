// A tab strip's edges: measured once the frame has laid the strip out (never by forcing a layout
// while the page is being built), again when its tabs change, and whenever it is resized.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { useRef, useState } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { useOutsidePress, useStripEdges } from "./strip";

// The window's observer reports each observed element once after its first layout; here the test
// says when that layout has happened.
const observers: FakeObserver[] = [];
class FakeObserver {
  targets: Element[] = [];
  constructor(private readonly notify: () => void) {
    observers.push(this);
  }
  observe(el: Element) {
    this.targets.push(el);
  }
  disconnect() {
    this.targets = [];
  }
  fire() {
    if (this.targets.length) this.notify();
  }
}
const layout = () => act(() => observers.forEach((o) => o.fire()));

let size = { scroll: 0, client: 0 };
let reads = 0;
const realObserver = globalThis.ResizeObserver;
beforeEach(() => {
  (globalThis as { ResizeObserver?: unknown }).ResizeObserver = FakeObserver;
  Object.defineProperty(HTMLElement.prototype, "scrollWidth", { configurable: true, get: () => (reads++, size.scroll) });
  Object.defineProperty(HTMLElement.prototype, "clientWidth", { configurable: true, get: () => size.client });
});
let root: ReturnType<typeof createRoot> | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  observers.length = 0;
  reads = 0;
  globalThis.ResizeObserver = realObserver;
  delete (HTMLElement.prototype as { scrollWidth?: number }).scrollWidth;
  delete (HTMLElement.prototype as { clientWidth?: number }).clientWidth;
});

let seen: { left: boolean; right: boolean; overflow: boolean }[] = [];
function Strip({ tabs }: { tabs: string[] }) {
  const { ref, edges } = useStripEdges<HTMLDivElement>(tabs);
  seen.push(edges);
  return <div ref={ref}>{tabs.join(" ")}</div>;
}

it("measures after the first layout and shows it in that frame, before a change of tabs is painted, and on a resize", () => {
  seen = [];
  size = { scroll: 500, client: 200 };
  document.body.innerHTML = '<div id="root"></div>';
  root = createRoot(document.getElementById("root")!);
  act(() => root!.render(<Strip tabs={["a", "b"]} />));
  expect(reads).toBe(0);
  expect(seen.at(-1)).toEqual({ left: false, right: false, overflow: false });

  // The notice's update is committed within the notice, before the frame is painted.
  const env = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
  env.IS_REACT_ACT_ENVIRONMENT = false;
  observers.forEach((o) => o.fire());
  env.IS_REACT_ACT_ENVIRONMENT = true;
  expect(seen.at(-1)).toEqual({ left: false, right: true, overflow: true });

  // Fewer tabs in a strip of the same size: the observer says nothing, the change is measured.
  size = { scroll: 150, client: 200 };
  act(() => root!.render(<Strip tabs={["a"]} />));
  expect(seen.at(-1)).toEqual({ left: false, right: false, overflow: false });

  size = { scroll: 500, client: 300 };
  layout();
  expect(seen.at(-1)).toEqual({ left: false, right: true, overflow: true });
});

function Popover() {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useOutsidePress(box, open, () => setOpen(false));
  return (
    <>
      <div ref={box}>
        <button type="button" onClick={() => setOpen(!open)}>
          Bell
        </button>
        {open && (
          <button type="button" data-testid="inner">
            Check
          </button>
        )}
      </div>
      <input aria-label="elsewhere" />
    </>
  );
}

it("a popover closes on Escape; pressed inside it, the focus goes back to its button", async () => {
  document.body.innerHTML = '<div id="root"></div>';
  root = createRoot(document.getElementById("root")!);
  act(() => root!.render(<Popover />));
  const bell = document.querySelector("button")!;
  const escape = () => act(() => void document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
  const inner = () => document.querySelector<HTMLElement>('[data-testid="inner"]');
  for (const from of ["inner", "elsewhere"]) {
    bell.focus();
    act(() => bell.click());
    const at = from === "inner" ? inner()! : document.querySelector<HTMLElement>('[aria-label="elsewhere"]')!;
    at.focus();
    // Drawn again while open, as any change of the page does.
    act(() => root!.render(<Popover />));
    await escape();
    expect(inner()).toBeNull();
    await vi.waitFor(() => expect(document.activeElement).toBe(from === "inner" ? bell : at));
  }
});
