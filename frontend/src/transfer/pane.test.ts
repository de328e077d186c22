// Rows, sort orders and what clicks and keys do, without a view.
import { describe, expect, it } from "vitest";
import {
  clickOutcome,
  displayRows,
  dragEntries,
  enterAction,
  nextSort,
  sortEntries,
  type PaneRow,
  type TransferDirEntry,
} from "./pane";

const dir = (name: string, modifiedMs?: number): TransferDirEntry => ({ name, path: `/d/${name}`, isDir: true, modifiedMs });
const file = (name: string, modifiedMs?: number): TransferDirEntry => ({ name, path: `/d/${name}`, isDir: false, size: 1, modifiedMs });

// The listing's own order: folders first, then by lower-cased name.
const listing = [dir("C", 300), dir("docs"), file("a.txt", 200), file("b.txt", 100), file("É.md", 400), file("e.md", 50)];
const names = (rows: TransferDirEntry[]) => rows.map((r) => r.name);

describe("sort orders", () => {
  it.each([
    [null, ["C", "docs", "a.txt", "b.txt", "É.md", "e.md"]],
    // Folders no longer come first; case and accents are ignored, ties keep the listing's order.
    [{ key: "name", ascending: true }, ["a.txt", "b.txt", "C", "docs", "É.md", "e.md"]],
    [{ key: "name", ascending: false }, ["É.md", "e.md", "docs", "C", "b.txt", "a.txt"]],
    // A missing modification time counts as 0.
    [{ key: "modified", ascending: true }, ["docs", "e.md", "b.txt", "a.txt", "C", "É.md"]],
    [{ key: "modified", ascending: false }, ["É.md", "C", "a.txt", "b.txt", "e.md", "docs"]],
  ] as const)("%j", (sort, expected) => {
    expect(names(sortEntries(listing, sort))).toEqual(expected);
  });

  it("a column flips on the second click; the other column starts ascending", () => {
    const a = nextSort(null, "name");
    const b = nextSort(a, "name");
    const c = nextSort(b, "modified");
    expect([a, b, c]).toEqual([
      { key: "name", ascending: true },
      { key: "name", ascending: false },
      { key: "modified", ascending: true },
    ]);
  });

  it("the parent row stays first whatever the sort, and a root has none", () => {
    const snap = { path: "/d", parentPath: "/", entries: listing };
    const rows = displayRows(snap, { key: "name", ascending: false });
    expect(rows[0]).toMatchObject({ name: "..", path: "/", isParent: true, isDir: true });
    expect(rows).toHaveLength(listing.length + 1);
    expect(displayRows({ path: "/", parentPath: null, entries: [] }, null)).toEqual([]);
  });
});

describe("clicks", () => {
  const rows: PaneRow[] = [{ name: "..", path: "/", isDir: true, isParent: true }, ...listing];
  const [parent, folderC, , a, b, accented] = rows;
  it.each([
    // [what, row, modifiers, selection before, anchor before, double-click mode, selection after, anchor after, opens]
    ["plain click on a file selects it alone", a, {}, [b.path], null, false, [a.path], a.path, undefined],
    ["plain click on a folder opens it in single-click mode", folderC, {}, [], null, false, [], folderC.path, folderC],
    ["plain click on a folder selects it in double-click mode", folderC, {}, [], null, true, [folderC.path], folderC.path, undefined],
    ["ctrl-click adds", b, { ctrl: true }, [a.path], a.path, false, [a.path, b.path], b.path, undefined],
    ["cmd-click removes", a, { meta: true }, [a.path, b.path], a.path, false, [b.path], a.path, undefined],
    ["shift-click selects the range from the anchor", accented, { shift: true }, [a.path], a.path, false, [a.path, b.path, accented.path], a.path, undefined],
    ["shift-click upwards leaves the parent row out", folderC, { shift: true }, [], b.path, true, [folderC.path, rows[2].path, a.path, b.path], b.path, undefined],
    ["shift-click with no anchor acts as a plain click", b, { shift: true }, [], null, false, [b.path], b.path, undefined],
    ["the parent row opens on a click", parent, {}, [a.path], a.path, false, [a.path], a.path, parent],
    ["the parent row ignores a click in double-click mode", parent, {}, [a.path], a.path, true, [a.path], a.path, undefined],
  ] as const)("%s", (_what, row, mods, sel, anchor, dbl, selAfter, anchorAfter, opens) => {
    const out = clickOutcome(rows, sel, anchor, row, mods, dbl);
    if (!opens) expect(out.selection).toEqual(selAfter);
    expect(out.anchor).toBe(anchorAfter);
    expect(out.open).toBe(opens);
  });

  it.each([
    // [row, double-click mode, Enter renames, action]
    [dir("x"), false, true, "open"],
    [dir("x"), true, true, "rename"],
    [dir("x"), true, false, "open"],
    [file("y"), false, true, "rename"],
    [file("y"), true, false, "select"],
    [{ name: "..", path: "/", isDir: true, isParent: true }, true, true, "open"],
  ] as const)("Enter on %j (double-click %s, Enter renames %s) → %s", (row, dbl, renames, action) => {
    expect(enterAction(row, dbl, renames).kind).toBe(action);
  });

  it("a press drags the whole selection in listing order only when it holds the row and another", () => {
    const [, , , a, b, accented] = rows;
    expect(names(dragEntries(listing, [accented.path, a.path], a))).toEqual(["a.txt", "É.md"]);
    expect(names(dragEntries(listing, [a.path], a))).toEqual(["a.txt"]);
    expect(names(dragEntries(listing, [accented.path, a.path], b))).toEqual(["b.txt"]);
  });
});
