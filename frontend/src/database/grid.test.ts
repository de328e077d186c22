// The grid's state machine on the mock bridge, with a small in-memory table behind db_query_table.
import { beforeEach, describe, expect, it } from "vitest";
import { installMockBridge, type MockBridge } from "../core/bridge";
import { useTabStore } from "../shell/tab-store";
import { createGridStore, KEYLESS_LOCKED, NO_KEY_DELETE_MANY, NO_KEY_SAVE, editsKey, PAGE_SIZE } from "./grid";
import type { DbColumnInfo, DbRow } from "./types";

const props = { subTabId: "sub", configId: "c1", database: "app", schema: "public", table: "users" };

const column = (name: string, dataType: string, extra: Partial<DbColumnInfo> = {}): DbColumnInfo => ({
  name,
  dataType,
  nullable: true,
  isPrimaryKey: false,
  ordinal: 0,
  hasDefault: false,
  defaultValue: null,
  fkTable: null,
  fkColumn: null,
  fkSchema: null,
  ...extra,
});

const KEYED = [
  column("id", "integer", { isPrimaryKey: true, defaultValue: "nextval('users_id_seq'::regclass)" }),
  column("name", "character varying"),
  column("age", "integer"),
  column("active", "boolean", { defaultValue: "true" }),
  column("status", "character varying", { defaultValue: "'new'::character varying" }),
];

let bridge: MockBridge;
let rows: DbRow[];
let columns: DbColumnInfo[];

function table(n: number): DbRow[] {
  return Array.from({ length: n }, (_, i) => ({ id: i + 1, name: `user${i + 1}`, age: 20 + (i % 50), active: true, status: "new" }));
}

beforeEach(() => {
  rows = table(250);
  columns = KEYED;
  bridge = installMockBridge({
    db_get_table_columns: () => columns,
    db_query_table: (a) => {
      if (typeof a.filter === "string" && a.filter.includes(";")) throw "Filter must not contain semicolons (multi-statement queries are not allowed).";
      let list = rows;
      if (a.orderBy === "id DESC") list = [...rows].reverse();
      const offset = Number(a.offset ?? 0);
      return {
        columns: [
          { name: "id", dataType: "INT4" },
          { name: "name", dataType: "VARCHAR" },
          { name: "age", dataType: "INT4" },
          { name: "active", dataType: "BOOL" },
          { name: "status", dataType: "VARCHAR" },
        ],
        rows: list.slice(offset, offset + Number(a.limit)),
        totalCount: null,
        executionTimeMs: 3,
        executedSql: "SELECT …",
      };
    },
    db_batch_save: () => "ok",
    db_delete_rows: () => "ok",
  });
});

async function mounted() {
  const g = createGridStore(props);
  await g.getState().mount();
  return g;
}
const calls = (cmd: string) => bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

describe("edits are kept by the rows' key values", () => {
  it("edit two cells, change page, save: exactly those rows are updated", async () => {
    const g = await mounted();
    g.getState().commitCell(0, "name", "alice");
    g.getState().commitCell(4, "age", "41");
    g.getState().setPage(1);
    await new Promise((r) => setTimeout(r, 0));
    expect(g.getState().result?.rows[0].id).toBe(101);
    // Row 1 of page 2 is not the row edited on page 1.
    expect(g.getState().shownText(0, "name")).toBe("user101");
    expect(g.getState().editOf(0)).toBeUndefined();
    expect(g.getState().modifiedCount()).toBe(2);
    await g.getState().save();
    expect(calls("db_batch_save")).toEqual([
      {
        configId: "c1",
        database: "app",
        updates: [
          { database: "app", schema: "public", table: "users", primaryKey: ["id"], values: { name: "alice", id: 1 } },
          { database: "app", schema: "public", table: "users", primaryKey: ["id"], values: { age: 41, id: 5 } },
        ],
        inserts: [],
        deletes: [],
      },
    ]);
    expect(useTabStore.getState().dbPendingEdits[editsKey(props)]).toBeUndefined();
  });

  it("editing a cell back to its loaded text drops the edit; blank and null mean NULL", async () => {
    const g = await mounted();
    g.getState().commitCell(2, "name", "x");
    expect(g.getState().modifiedCount()).toBe(1);
    g.getState().commitCell(2, "name", "user3");
    expect(g.getState().modifiedCount()).toBe(0);
    g.getState().commitCell(2, "name", null);
    expect(g.getState().shownText(2, "name")).toBeNull();
  });

  it("an edit of a key column is replaced by the loaded key", async () => {
    const g = await mounted();
    g.getState().commitCell(1, "id", "999");
    g.getState().commitCell(1, "name", "bob");
    await g.getState().save();
    expect(calls("db_batch_save")[0].updates).toEqual([
      expect.objectContaining({ values: { id: 2, name: "bob" }, primaryKey: ["id"] }),
    ]);
  });

  it("a value the column's type cannot take is refused, naming the cell, and nothing is sent", async () => {
    const g = await mounted();
    g.getState().commitCell(2, "age", "12.5");
    await g.getState().save();
    expect(g.getState().error).toBe('Cannot save row 3, column "age": "12.5" is not a whole number.');
    expect(calls("db_batch_save")).toEqual([]);
    expect(g.getState().modifiedCount()).toBe(1);
    // Named by its key once it is on another page.
    g.getState().setPage(1);
    await new Promise((r) => setTimeout(r, 0));
    await g.getState().save();
    expect(g.getState().error).toBe('Cannot save the row where id = 3, column "age": "12.5" is not a whole number.');
  });

  it("a failed batch keeps every edit and new row", async () => {
    const g = await mounted();
    bridge.fail("db_batch_save", "Error: batch update failed: duplicate key");
    g.getState().commitCell(0, "name", "x");
    g.getState().addRow();
    await g.getState().save();
    expect(g.getState().error).toBe("batch update failed: duplicate key");
    expect(g.getState().modifiedCount()).toBe(1);
    expect(g.getState().newRows).toHaveLength(1);
  });
});

describe("a table without a primary key", () => {
  beforeEach(() => {
    columns = KEYED.map((c) => ({ ...c, isPrimaryKey: false }));
  });

  it("keeps its edits and says why they cannot be saved", async () => {
    const g = await mounted();
    g.getState().commitCell(0, "name", "x");
    await g.getState().save();
    expect(g.getState().error).toBe(NO_KEY_SAVE);
    expect(calls("db_batch_save")).toEqual([]);
    expect(g.getState().modifiedCount()).toBe(1);
  });

  it("holds the page while edits are pending, so they cannot slide onto other rows", async () => {
    const g = await mounted();
    g.getState().commitCell(0, "name", "x");
    g.getState().setPage(1);
    g.getState().sortBy("id");
    await g.getState().runFilter();
    expect(g.getState().error).toBe(KEYLESS_LOCKED);
    expect(g.getState().query().page).toBe(0);
    expect(calls("db_query_table")).toHaveLength(1);
    g.getState().discard();
    g.getState().setPage(1);
    expect(g.getState().query().page).toBe(1);
  });

  it("refuses to delete rows", async () => {
    const g = await mounted();
    g.getState().click(0, { shift: false, toggle: false });
    g.getState().click(2, { shift: true, toggle: false });
    g.getState().requestDelete();
    expect(g.getState().confirm).toBe("delete");
    await g.getState().confirmDelete();
    expect(g.getState().error).toBe(NO_KEY_DELETE_MANY);
    expect(calls("db_batch_save")).toEqual([]);
  });
});

describe("new rows", () => {
  it("start from the column defaults, skip rows left empty, and convert by the declared type", async () => {
    const g = await mounted();
    g.getState().addRow();
    g.getState().addRow();
    const [a, b] = g.getState().newRows;
    expect(a.values).toEqual({ active: "true", status: "new" });
    g.getState().setNewValue(a.id, "age", "33");
    g.getState().setNewValue(a.id, "active", "no");
    for (const c of ["active", "status"]) g.getState().setNewValue(b.id, c, null);
    await g.getState().save();
    expect(calls("db_batch_save")[0].inserts).toEqual([
      { database: "app", schema: "public", table: "users", row: { active: false, status: "new", age: 33 } },
    ]);
  });

  it("follow the anchor row on screen", async () => {
    const g = await mounted();
    g.getState().click(3, { shift: false, toggle: false });
    g.getState().addRow();
    const shown = g.getState().displayRows();
    expect(shown[4]).toMatchObject({ kind: "new" });
    expect(shown[3]).toMatchObject({ kind: "loaded", index: 3 });
  });
});

describe("loading", () => {
  it("a refused filter shows the server's text and keeps the page as it was", async () => {
    const g = await mounted();
    const before = g.getState().result;
    g.getState().setFilter("id = 1; drop table users");
    await g.getState().runFilter();
    expect(g.getState().error).toBe("Filter must not contain semicolons (multi-statement queries are not allowed).");
    expect(g.getState().result).toBe(before);
  });

  it("typing a filter on a later page goes back to the first page and reloads", async () => {
    const g = await mounted();
    g.getState().setPage(2);
    await new Promise((r) => setTimeout(r, 0));
    g.getState().setFilter("age > 30");
    await new Promise((r) => setTimeout(r, 0));
    expect(g.getState().query()).toMatchObject({ page: 0, filter: "age > 30" });
    expect(calls("db_query_table").at(-1)).toMatchObject({ offset: 0, filter: "age > 30", limit: PAGE_SIZE });
    g.getState().setFilter("age > 3");
    expect(calls("db_query_table")).toHaveLength(3);
  });

  it("header clicks sort ascending, then descending; the page field takes whole numbers only", async () => {
    const g = await mounted();
    g.getState().sortBy("id");
    g.getState().sortBy("id");
    await new Promise((r) => setTimeout(r, 0));
    expect(calls("db_query_table").at(-1)?.orderBy).toBe("id DESC");
    expect(g.getState().result?.rows[0].id).toBe(250);
    expect(g.getState().applyPageText("0")).toBe(false);
    expect(g.getState().applyPageText(" ")).toBe(false);
    expect(g.getState().applyPageText("1.5")).toBe(false);
    expect(g.getState().applyPageText("3")).toBe(true);
    expect(g.getState().query().page).toBe(2);
  });

  it("a full page of exactly 100 rows offers a next page", async () => {
    rows = table(100);
    const g = await mounted();
    expect(g.getState().hasNextPage()).toBe(true);
    g.getState().setPage(1);
    await new Promise((r) => setTimeout(r, 0));
    expect(g.getState().hasNextPage()).toBe(false);
    expect(g.getState().displayRows()).toHaveLength(40);
  });
});

describe("deleting", () => {
  it("asks first, then deletes the selected rows by key in one batch and drops their edits", async () => {
    const g = await mounted();
    g.getState().commitCell(1, "name", "gone");
    g.getState().click(1, { shift: false, toggle: true });
    g.getState().click(3, { shift: false, toggle: true });
    g.getState().requestDelete();
    expect(calls("db_batch_save")).toEqual([]);
    await g.getState().confirmDelete();
    expect(calls("db_batch_save")[0].deletes).toEqual([
      { database: "app", schema: "public", table: "users", ids: { id: 2 } },
      { database: "app", schema: "public", table: "users", ids: { id: 4 } },
    ]);
    expect(g.getState().modifiedCount()).toBe(0);
  });

  it("deletes the anchor row alone with db_delete_rows", async () => {
    const g = await mounted();
    g.getState().click(6, { shift: false, toggle: false });
    g.getState().requestDelete();
    await g.getState().confirmDelete();
    expect(calls("db_delete_rows")).toEqual([
      { configId: "c1", payload: { database: "app", schema: "public", table: "users", ids: { id: 7 } } },
    ]);
  });
});

it("imports every row of a CSV file in one batch, values as the file gives them", async () => {
  const g = await mounted();
  await g.getState().importFile({ name: "u.csv", text: async () => '\ufeffname,age\r\n"a ""b""",30\r\n"multi\nline",\r\n' });
  expect(calls("db_batch_save")[0].inserts).toEqual([
    { database: "app", schema: "public", table: "users", row: { name: 'a "b"', age: "30" } },
    { database: "app", schema: "public", table: "users", row: { name: "multi\nline", age: null } },
  ]);
  await g.getState().importFile({ name: "h.csv", text: async () => "name,age\n" });
  expect(calls("db_batch_save")).toHaveLength(1);
});
