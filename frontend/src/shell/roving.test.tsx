// Roving lists: the keys of lists, trees and tab strips, and one tab stop per list in the page.
import { act, useState } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, expect, it, vi } from "vitest";
import { rovingCommand, useRovingList, type RovingItem } from "./roving";

// src/ (open) > app.ts, lib/ (folded); README.md; readme.txt
const tree: RovingItem[] = [
  { key: "src", label: "src", expanded: true, parent: null },
  { key: "src/app.ts", label: "app.ts", parent: "src" },
  { key: "src/lib", label: "lib", expanded: false, parent: "src" },
  { key: "README.md", label: "README.md", parent: null },
  { key: "readme.txt", label: "readme.txt", parent: null },
];
const k = (key: string, mods: Partial<KeyboardEvent> = {}) => ({ key, ...mods });

it.each([
  ["Down moves to the next row", k("ArrowDown"), "src", "vertical", null, { kind: "focus", key: "src/app.ts" }],
  ["Down on the last row stays", k("ArrowDown"), "readme.txt", "vertical", null, null],
  ["Up on the first row stays", k("ArrowUp"), "src", "vertical", null, null],
  ["Down with no focused row takes the first", k("ArrowDown"), null, "vertical", null, { kind: "focus", key: "src" }],
  ["Home and End go to the ends", k("End"), "src", "vertical", null, { kind: "focus", key: "readme.txt" }],
  ["Home", k("Home"), "README.md", "vertical", null, { kind: "focus", key: "src" }],
  ["Right unfolds a folded folder", k("ArrowRight"), "src/lib", "vertical", null, { kind: "expand", key: "src/lib", open: true }],
  ["Right on an open folder goes to its first child", k("ArrowRight"), "src", "vertical", null, { kind: "focus", key: "src/app.ts" }],
  ["Right on a file does nothing", k("ArrowRight"), "README.md", "vertical", null, null],
  ["Left folds an open folder", k("ArrowLeft"), "src", "vertical", null, { kind: "expand", key: "src", open: false }],
  ["Left on a child goes to its folder", k("ArrowLeft"), "src/lib", "vertical", null, { kind: "focus", key: "src" }],
  ["Left on a top row does nothing", k("ArrowLeft"), "README.md", "vertical", null, null],
  ["Enter opens", k("Enter"), "README.md", "vertical", null, { kind: "open", key: "README.md" }],
  ["the context-menu key opens the row's menu", k("ContextMenu"), "src/lib", "vertical", null, { kind: "menu", key: "src/lib" }],
  ["Shift+F10 opens the row's menu", k("F10", { shiftKey: true }), "src", "vertical", null, { kind: "menu", key: "src" }],
  ["F10 alone is not the menu", k("F10"), "src", "vertical", null, null],
  ["Ctrl+Down is left to the shortcuts", k("ArrowDown", { ctrlKey: true }), "src", "vertical", null, null],
  ["a strip moves with Right", k("ArrowRight"), "src", "horizontal", null, { kind: "focus", key: "src/app.ts" }],
  ["a strip ignores Down", k("ArrowDown"), "src", "horizontal", null, null],
  ["typing jumps to the next label with that start, any case", k("r"), "src", "vertical", "r", { kind: "focus", key: "README.md" }],
  ["the same letter again steps on", k("r"), "README.md", "vertical", "rr", { kind: "focus", key: "readme.txt" }],
  ["and wraps round", k("r"), "readme.txt", "vertical", "rrr", { kind: "focus", key: "README.md" }],
  ["more letters narrow from the current row", k("t"), "README.md", "vertical", "readme.t", { kind: "focus", key: "readme.txt" }],
  ["a start nothing has does nothing", k("z"), "src", "vertical", "z", null],
] as const)("%s", (_name, e, current, orientation, typed, want) => {
  expect(rovingCommand(e, tree, current, orientation, typed)).toEqual(want);
});

function List({ log }: { log: string[] }) {
  const names = ["alpha", "beta", "gamma"];
  const [current, setCurrent] = useState<string | null>(null);
  const roving = useRovingList({
    items: names.map((n) => ({ key: n, label: n })),
    current,
    typeAhead: true,
    onFocusItem: (key) => (setCurrent(key), log.push(`select ${key}`)),
    onOpen: (key) => log.push(`open ${key}`),
    onMenu: (key) => log.push(`menu ${key}`),
  });
  return (
    <>
      <button id="before" />
      <div ref={roving.containerRef} onKeyDown={roving.onKeyDown} role="listbox">
        {names.map((n) => (
          <div key={n} id={n} role="option" aria-selected={n === current} {...roving.itemProps(n)}>
            {n}
            {n === "beta" && <input id="rename" />}
          </div>
        ))}
      </div>
    </>
  );
}

let root: ReturnType<typeof createRoot> | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
});

const press = async (key: string, init: KeyboardEventInit = {}) =>
  act(async () => {
    document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init }));
  });

it("a list is one tab stop; the keys move the focus and the selection together", async () => {
  document.body.innerHTML = '<div id="root"></div>';
  root = createRoot(document.getElementById("root")!);
  const log: string[] = [];
  await act(async () => root!.render(<List log={log} />));
  const stops = () => [...document.querySelectorAll('[role="option"]')].filter((el) => (el as HTMLElement).tabIndex === 0).map((el) => el.id);
  expect(stops()).toEqual(["alpha"]);
  (document.getElementById("alpha") as HTMLElement).focus();
  await press("ArrowDown");
  expect(document.activeElement?.id).toBe("beta");
  expect(stops()).toEqual(["beta"]);
  await press("g");
  expect(document.activeElement?.id).toBe("gamma");
  await press("Enter");
  await press("F10", { shiftKey: true });
  expect(log).toEqual(["select beta", "select gamma", "open gamma", "menu gamma"]);
  // Keys typed into a field inside a row stay the field's.
  (document.getElementById("rename") as HTMLElement).focus();
  await press("ArrowDown");
  await press("a");
  expect(document.activeElement?.id).toBe("rename");
  expect(log).toHaveLength(4);
});

// Rows with a button that moves the row away (as Stage does) and an inline field that closes.
function Shrinking() {
  const [names, setNames] = useState(["alpha", "beta", "gamma"]);
  const [editing, setEditing] = useState<string | null>("gamma");
  const [current, setCurrent] = useState<string | null>(null);
  const roving = useRovingList({ items: names.map((n) => ({ key: n })), current, onFocusItem: setCurrent });
  return (
    <div ref={roving.containerRef} onKeyDown={roving.onKeyDown} role="list">
      {names.map((n) => (
        <div key={n} id={n} role="listitem" {...roving.itemProps(n)}>
          <button id={`take-${n}`} onClick={() => setNames((all) => all.filter((x) => x !== n))} />
          {editing === n && <input id="field" onKeyDown={(e) => e.key === "Escape" && setEditing(null)} />}
        </div>
      ))}
    </div>
  );
}

it.each([
  ["a row's button that takes its row away", "take-alpha", "click", "beta"],
  ["an inline field that closes in a row that stays", "field", "Escape", "gamma"],
] as const)("the focus in %s goes to the list's tab stop, not the page", async (_name, start, action, want) => {
  document.body.innerHTML = '<div id="root"></div>';
  root = createRoot(document.getElementById("root")!);
  await act(async () => root!.render(<Shrinking />));
  (document.getElementById(start) as HTMLElement).focus();
  if (action === "click") await act(async () => (document.activeElement as HTMLElement).click());
  else await press(action);
  expect(document.activeElement?.id).toBe(want);
});

// A long list that draws only the rows near where it is scrolled, as the file panes do.
function Windowed() {
  const [names, setNames] = useState(() => Array.from({ length: 60 }, (_, i) => `r${i}`));
  const [from, setFrom] = useState(40);
  const roving = useRovingList({
    items: names.map((n) => ({ key: n })),
    current: null,
    onFocusItem: () => {},
    reveal: (key) => setFrom(Math.max(0, names.indexOf(key) - 5)),
  });
  return (
    <div ref={roving.containerRef} onKeyDown={roving.onKeyDown} role="list">
      {names.slice(from, from + 15).map((n) => (
        <div key={n} id={n} role="listitem" {...roving.itemProps(n)}>
          <button id={`take-${n}`} onClick={() => setNames((all) => all.filter((x) => x !== n))} />
        </div>
      ))}
    </div>
  );
}

it("a row that goes far down a long list hands the focus to the tab stop, drawn for it", async () => {
  document.body.innerHTML = '<div id="root"></div>';
  root = createRoot(document.getElementById("root")!);
  await act(async () => root!.render(<Windowed />));
  expect(document.getElementById("r0")).toBeNull();
  (document.getElementById("take-r50") as HTMLElement).focus();
  await act(async () => (document.activeElement as HTMLElement).click());
  await vi.waitFor(() => expect(document.activeElement?.id).toBe("r0"));
});
