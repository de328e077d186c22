// The notes view drawn on the mock bridge: the empty state, and search hits whose excerpts can hold
// markup (note text is outside input): only the index's highlight markers become elements.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, expect, it, vi } from "vitest";
import { useContextMenu } from "../shell/components/ContextMenu";
import { installFakeNotes } from "./fake-notes";
import NotesView from "./NotesView";

let root: ReturnType<typeof createRoot> | null = null;

afterEach(() => {
  vi.restoreAllMocks();
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
});

async function mount() {
  document.body.innerHTML = '<div id="root"></div>';
  root = createRoot(document.getElementById("root")!);
  await act(async () => root!.render(<NotesView />));
}

const button = (label: string) =>
  [...document.querySelectorAll("button")].find((b) => b.textContent === label || b.getAttribute("aria-label") === label)!;

it("an empty notes folder shows only the toolbar and the first-note button", async () => {
  installFakeNotes({}, 1);
  await mount();
  await vi.waitFor(() => expect(button("Create your first note")).toBeTruthy());
  expect(document.querySelector('[data-testid="notes-tree"]')).toBeNull();
  await act(async () => button("Create your first note").click());
  expect(document.querySelector('[role="dialog"]')?.getAttribute("aria-label")).toBe("New Note");
});

it("a search excerpt shows markup as text; only the highlight markers are elements", async () => {
  installFakeNotes({ "A.md": "x" }, 1, {
    notes_search: () => [{ path: "A.md", title: "A", excerpt: '<b>bold</b> <img src=x onerror="window.y=1"> <mark>hit</mark>…', rank: -1 }],
  });
  await mount();
  await act(async () => button("Search notes").click());
  const field = document.querySelector<HTMLInputElement>('input[aria-label="Search notes"]')!;
  await act(async () => {
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    set.call(field, "hit");
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
  const hit = await vi.waitFor(() => document.querySelector('[data-result-path="A.md"]')!);
  expect(hit.querySelectorAll("b, img")).toHaveLength(0);
  expect([...hit.querySelectorAll("mark")].map((m) => m.textContent)).toEqual(["hit"]);
  expect(hit.textContent).toContain('<b>bold</b> <img src=x onerror="window.y=1"> hit…');
  // Escape empties the field and turns it back into the button, which has the keyboard.
  await act(async () => field.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
  expect(document.querySelector('[data-testid="search-results"]')).toBeNull();
  expect(button("Search notes").tagName).toBe("BUTTON");
  expect(document.activeElement).toBe(button("Search notes"));
});

it.each([
  ["a note's", '[data-note-path="f/A.md"]', { key: "F10", shiftKey: true }, ["Rename", "Delete note"]],
  ["a folder's", '[data-folder-path="f"]', { key: "ContextMenu" }, ["New note here", "New folder here", "Delete folder"]],
])("%s row opens its menu from the keyboard", async (_name, row, key, labels) => {
  // The tree draws the rows in its height, which the test page has none of.
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(600);
  installFakeNotes({ "f/A.md": "x" }, 1);
  await mount();
  const el = await vi.waitFor(() => {
    const found = document.querySelector<HTMLElement>(row);
    if (!found) throw new Error(`no ${row} yet`);
    return found;
  });
  useContextMenu.getState().close();
  await act(async () => el.dispatchEvent(new KeyboardEvent("keydown", { ...key, bubbles: true, cancelable: true })));
  const items = useContextMenu.getState().menu?.items ?? [];
  expect(items.flatMap((i) => ("label" in i ? [i.label] : []))).toEqual(labels);
});

it("the count Home shows beside Notes follows notes made in the view", async () => {
  const fake = installFakeNotes({ "A.md": "x" }, 1);
  const counts: number[] = [];
  document.body.innerHTML = '<div id="root"></div>';
  root = createRoot(document.getElementById("root")!);
  await act(async () => root!.render(<NotesView onCount={(n) => counts.push(n)} />));
  await vi.waitFor(() => expect(counts.at(-1)).toBe(1));
  await act(async () => button("New note").click());
  const field = document.querySelector<HTMLInputElement>('[role="dialog"] input')!;
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(field, "B");
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
  await act(async () => field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
  await vi.waitFor(() => expect(counts.at(-1)).toBe(2));
  expect([...fake.files.keys()].sort()).toEqual(["A.md", "B.md"]);
});
