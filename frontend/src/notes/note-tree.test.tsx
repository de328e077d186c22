// The notes tree's keyboard: one tab stop, the arrows walk the rows, Left and Right fold and go to
// the folder, Enter opens, as in the page's other trees.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { DndContext } from "@dnd-kit/core";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { NoteTree, type TreeActions } from "./NoteTree";
import type { TreeNode } from "./types";

let root: ReturnType<typeof createRoot> | null = null;

beforeEach(() => {
  // The tree draws the rows in its height, which the test page has none of.
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(600);
});
afterEach(() => {
  vi.restoreAllMocks();
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
});

const note = (path: string): TreeNode => ({ name: path.split("/").pop()!, path, isDir: false, children: [] });
// f/ (A.md, B.md), g/ (empty), Z.md
const tree: TreeNode[] = [
  { name: "f", path: "f", isDir: true, children: [note("f/A.md"), note("f/B.md")] },
  { name: "g", path: "g", isDir: true, children: [] },
  note("Z.md"),
];

async function mount(activePath: string | null) {
  const log: string[] = [];
  const record = (what: string) => (path: string) => void log.push(`${what} ${path}`);
  const actions: TreeActions = {
    openNote: record("open"),
    newNoteIn: record("new note in"),
    newFolderIn: record("new folder in"),
    deleteFolder: record("delete folder"),
    renameNote: record("rename"),
    deleteNote: record("delete"),
  };
  document.body.innerHTML = '<button id="before"></button><div id="root"></div>';
  root = createRoot(document.getElementById("root")!);
  await act(async () =>
    root!.render(
      <DndContext>
        <NoteTree tree={tree} activePath={activePath} dragging={false} actions={actions} />
      </DndContext>,
    ),
  );
  return log;
}

const stops = () => [...document.querySelectorAll<HTMLElement>('[data-testid="notes-tree"] [tabindex="0"]')].map((e) => e.dataset.rovingKey);
const focusedKey = () => (document.activeElement as HTMLElement | null)?.dataset.rovingKey ?? null;
const press = async (key: string) =>
  act(async () => {
    document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
  });

it.each([
  ["no note open: the first row", null, "f"],
  ["the open note", "f/B.md", "f/B.md"],
])("the tree is one tab stop, on %s", async (_name, active, stop) => {
  await mount(active);
  expect(stops()).toEqual([stop]);
  // The drag kit's own tab stop on each note row is gone too.
  expect(document.querySelectorAll('[data-testid="notes-tree"] button:not([tabindex="-1"])')).toHaveLength(1);
});

it("the arrows, Home and End walk the rows; Left and Right fold and go to the folder; Enter opens", async () => {
  const log = await mount(null);
  document.querySelector<HTMLElement>('[data-roving-key="f"]')!.focus();
  const steps: [string, string][] = [
    ["ArrowDown", "f/A.md"],
    ["ArrowDown", "f/B.md"],
    // The open empty folder's "empty" line is not a row to stop on.
    ["ArrowDown", "g"],
    ["ArrowDown", "Z.md"],
    ["ArrowDown", "Z.md"],
    ["Home", "f"],
    ["End", "Z.md"],
    ["ArrowUp", "g"],
    ["ArrowRight", "g"],
    ["ArrowUp", "f/B.md"],
    ["ArrowLeft", "f"],
    ["ArrowLeft", "f"],
  ];
  for (const [key, want] of steps) {
    await press(key);
    expect([key, focusedKey()]).toEqual([key, want]);
  }
  // Left on the open folder folded it, its notes went; Right unfolds, Right again goes into it.
  expect(document.querySelector('[data-roving-key="f/A.md"]')).toBeNull();
  expect(document.querySelector('[data-roving-key="f"]')!.getAttribute("aria-expanded")).toBe("false");
  await press("ArrowRight");
  expect(document.querySelector('[data-roving-key="f"]')!.getAttribute("aria-expanded")).toBe("true");
  await press("ArrowRight");
  expect(focusedKey()).toBe("f/A.md");
  expect(stops()).toEqual(["f/A.md"]);
  expect(log).toEqual([]);
  await press("Enter");
  expect(log).toEqual(["open f/A.md"]);
  // Enter on a folder folds it, as a click does.
  await press("ArrowLeft");
  await press("Enter");
  expect(document.querySelector('[data-roving-key="f"]')!.getAttribute("aria-expanded")).toBe("false");
  expect(log).toEqual(["open f/A.md"]);
});
