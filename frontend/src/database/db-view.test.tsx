// Two database tabs drawn at once, one in front: only the front one answers its keys.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, expect, it, vi } from "vitest";
import { installMockBridge } from "../core/bridge";
import { useConfigStore } from "../core/config-store";
import { emptyConfig } from "../core/config-types";
import { runAction } from "../shell/global-keys";
import { useTabStore, type Tab } from "../shell/tab-store";
import { DatabasesSection } from "../home/databases-section";
import { ContextMenuHost } from "../shell/components/ContextMenu";
import { DbClientView } from "./DbClientView";
import { editsKey } from "./grid";
import { QueryEditor } from "./QueryEditor";
import { TableGrid } from "./TableGrid";

let root: ReturnType<typeof createRoot> | null = null;

afterEach(() => {
  act(() => root?.unmount());
  vi.restoreAllMocks();
  root = null;
  document.body.innerHTML = "";
});

it("Ctrl+S saves and Ctrl+P searches only in the tab in front", async () => {
  const conn = (id: string) => ({ id, name: id, driver: "sqlite", host: `/tmp/${id}.db`, port: 0, user: "" });
  useConfigStore.setState({ config: { ...emptyConfig(), dbConnections: [conn("a"), conn("b")] } });
  const bridge = installMockBridge({
    db_connect: (a) => ({ ...a, connected: true, database: null }),
    db_list_databases: () => [{ name: "main" }],
    db_list_schemas: () => [{ name: "public" }],
    db_list_objects: () => [{ name: "t", schema: "public", objectType: "table" }],
    db_get_table_columns: () => [{ name: "id", dataType: "INTEGER", isPrimaryKey: true, nullable: false, ordinal: 0, hasDefault: false, defaultValue: null, fkTable: null, fkColumn: null, fkSchema: null }],
    db_query_table: () => ({ columns: [{ name: "id", dataType: "INTEGER" }], rows: [{ id: 1 }], totalCount: null, executionTimeMs: 1, executedSql: "" }),
    db_batch_save: () => "ok",
  });
  const tab = (id: string): Tab => ({ id, title: id, mode: "db-client", createdAt: 1, dbWorkspace: { connectionIds: [id] } });
  const store = useTabStore.getState();
  for (const id of ["a", "b"]) {
    store.openDbSubTab(id, { type: "table", configId: id, database: "main", schema: "public", table: "t", title: "t" });
    store.setDbPendingEdits(`${id}:main:public:t`, { "[1]": { key: { id: 1 }, index: 0, cells: { id: "2" } } });
  }
  document.body.innerHTML = '<div id="root"></div>';
  root = createRoot(document.getElementById("root")!);
  await act(async () =>
    root!.render(
      <>
        <DbClientView tab={tab("a")} active={false} />
        <DbClientView tab={tab("b")} active />
      </>,
    ),
  );
  await vi.waitFor(() => expect(bridge.calls.filter((c) => c.cmd === "db_get_table_columns")).toHaveLength(2));
  await act(async () => {
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "s", ctrlKey: true }));
  });
  await vi.waitFor(() => expect(bridge.calls.some((c) => c.cmd === "db_batch_save")).toBe(true));
  expect(bridge.calls.filter((c) => c.cmd === "db_batch_save").map((c) => c.args.configId)).toEqual(["b"]);
  expect(useTabStore.getState().dbPendingEdits["a:main:public:t"]).toBeDefined();

  await act(async () => {
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "p", ctrlKey: true }));
  });
  expect(document.querySelectorAll('[data-testid="db-palette"]')).toHaveLength(1);
  expect(document.body.textContent).toContain("Database Explorer");
  // Bring the other tab to the front: its own palette stayed closed while it was hidden.
  await act(async () =>
    root!.render(
      <>
        <DbClientView tab={tab("a")} active />
        <DbClientView tab={tab("b")} active={false} />
      </>,
    ),
  );
  expect(document.querySelectorAll('[data-testid="db-palette"]')).toHaveLength(0);
});

it("the table creator keeps every keystroke typed across Add Column while other answers arrive", async () => {
  const conn = { id: "a", name: "a", driver: "sqlite", host: "/tmp/a.db", port: 0, user: "" };
  useConfigStore.setState({ config: { ...emptyConfig(), dbConnections: [conn] } });
  // The explorer's listings answer while the user types: each is a late update of the view.
  const late: Array<() => void> = [];
  const answerLater = <T,>(value: T) => () => new Promise<T>((resolve) => late.push(() => resolve(value)));
  const bridge = installMockBridge({
    db_connect: answerLater({ id: "a", connected: true, database: null }),
    db_list_databases: answerLater([{ name: "main" }]),
    db_list_schemas: answerLater([{ name: "public" }]),
    db_list_objects: answerLater([{ name: "t", schema: "public", objectType: "table" }]),
    db_execute_query: () => ({ columns: [], rows: [{ affected_rows: 0 }], totalCount: null, executionTimeMs: 1, executedSql: "" }),
  });
  const store = useTabStore.getState();
  store.openDbSubTab("a", { type: "create_table", configId: "a", database: "main", schema: "public", title: "Create Table" });
  const tab: Tab = { id: "a", title: "a", mode: "db-client", createdAt: 1, dbWorkspace: { connectionIds: ["a"] } };
  document.body.innerHTML = '<div id="root"></div>';
  root = createRoot(document.getElementById("root")!);
  await act(async () => root!.render(<DbClientView tab={tab} active />));

  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  const field = (sel: string) => document.querySelector<HTMLInputElement>(`[data-testid="create-table"] ${sel}`)!;
  // One keystroke: the field's text grows by a character, as the browser's own typing does.
  const key = async (sel: string, ch: string) => {
    const el = field(sel);
    await act(async () => {
      setValue.call(el, el.value + ch);
      el.dispatchEvent(new Event("input", { bubbles: true }));
      late.shift()?.();
    });
  };
  const type = async (sel: string, text: string) => {
    for (const ch of text) await key(sel, ch);
  };
  const addColumn = () =>
    act(async () => [...document.querySelectorAll("button")].find((b) => b.textContent?.includes("Add Column"))!.click());

  await type('input[placeholder="new_table"]', "walkb_");
  await addColumn();
  await type('input[placeholder="new_table"]', "new");
  await type('input[aria-label="Column 2 name"]', "ti");
  await addColumn();
  await type('input[aria-label="Column 2 name"]', "tle");
  await type('input[aria-label="Column 3 name"]', "body");
  while (late.length) await act(async () => late.shift()!());

  expect(field('input[placeholder="new_table"]').value).toBe("walkb_new");
  expect(field('input[aria-label="Column 2 name"]').value).toBe("title");
  expect(field('input[aria-label="Column 3 name"]').value).toBe("body");
  await act(async () => [...document.querySelectorAll("button")].find((b) => b.textContent === "Save Table")!.click());
  await vi.waitFor(() => expect(bridge.calls.some((c) => c.cmd === "db_execute_query")).toBe(true));
  const sql = String(bridge.calls.find((c) => c.cmd === "db_execute_query")!.args.sql);
  expect(sql).toContain('CREATE TABLE "walkb_new"');
  expect(sql).toContain('"title" INTEGER');
  expect(sql).toContain('"body" INTEGER');
});

it("the query editor shows the database it was switched to while that database's names still load", async () => {
  useConfigStore.setState({ config: { ...emptyConfig(), dbConnections: [{ id: "a", name: "a", driver: "postgres", host: "h", port: 1, user: "u" }] } });
  const late: Array<() => void> = [];
  installMockBridge({
    db_list_databases: () => [{ name: "shop" }, { name: "crm" }],
    db_list_schemas: () => new Promise((resolve) => late.push(() => resolve([]))),
  });
  document.body.innerHTML = '<div id="root"></div>';
  root = createRoot(document.getElementById("root")!);
  await act(async () => root!.render(<QueryEditor subTabId="q" configId="a" database="shop" />));
  const select = document.querySelector<HTMLSelectElement>('select[aria-label="Active database"]')!;
  await vi.waitFor(() => expect(select.options).toHaveLength(2));
  await act(async () => {
    select.value = "crm";
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });
  expect(useTabStore.getState().dbSubTabStates.q).toMatchObject({ database: "crm" });
  expect(select.value).toBe("crm");
  await act(async () => late.splice(0).forEach((answer) => answer()));
  expect(select.value).toBe("crm");
});

it("the table grid's cells are reached, edited and deleted from the keyboard alone", async () => {
  const column = (name: string, ordinal: number) => ({
    name,
    dataType: ordinal ? "TEXT" : "INTEGER",
    isPrimaryKey: !ordinal,
    nullable: !!ordinal,
    ordinal,
    hasDefault: false,
    defaultValue: null,
    fkTable: null,
    fkColumn: null,
    fkSchema: null,
  });
  installMockBridge({
    db_get_table_columns: () => [column("id", 0), column("name", 1)],
    db_query_table: () => ({
      columns: [{ name: "id", dataType: "INTEGER" }, { name: "name", dataType: "TEXT" }],
      rows: [{ id: 1, name: "ann" }, { id: 2, name: "bob" }],
      totalCount: null,
      executionTimeMs: 1,
      executedSql: "",
    }),
  });
  // The rows are drawn only for a scroller with a size, which the test page gives none.
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(600);
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(800);
  document.body.innerHTML = '<div id="root"></div>';
  root = createRoot(document.getElementById("root")!);
  const props = { subTabId: "g", configId: "a", database: "main", schema: "public", table: "people" };
  await act(async () => root!.render(<TableGrid {...props} active />));
  await vi.waitFor(() => expect(document.querySelector('[data-row="1"]')).not.toBeNull());
  const rows = document.querySelector<HTMLElement>('[data-testid="grid-rows"]')!;
  expect(rows.tabIndex).toBe(0);
  await act(async () => rows.focus());
  expect(document.activeElement).toBe(rows);
  const key = (k: string, to: Element = document.activeElement!) =>
    act(async () => void to.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true })));

  // The first arrow lands on the first cell; then down a row and right a column.
  for (const k of ["ArrowDown", "ArrowDown", "ArrowRight", "ArrowRight"]) await key(k);
  await key("Enter");
  const editor = document.querySelector<HTMLInputElement>('[data-testid="cell-editor"]')!;
  expect(editor.value).toBe("bob");
  expect(document.activeElement).toBe(editor);
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(editor, "bea");
  await key("Enter", editor);
  expect(document.querySelector('[data-testid="cell-editor"]')).toBeNull();
  expect(useTabStore.getState().dbPendingEdits[editsKey(props)]).toMatchObject({ "[2]": { cells: { name: "bea" } } });
  expect(document.activeElement).toBe(rows);

  // Escape leaves an editor without a change; Delete asks about the cell's row.
  await key("ArrowUp");
  await key("F2");
  await key("Escape", document.querySelector('[data-testid="cell-editor"]')!);
  expect(document.activeElement).toBe(rows);
  expect(Object.keys(useTabStore.getState().dbPendingEdits[editsKey(props)] ?? {})).toEqual(["[2]"]);
  await key("Delete");
  expect(document.body.textContent).toContain("Delete Row?");
});

it("a new row's foreign key is chosen from the picker with the keyboard", async () => {
  const column = (name: string, ordinal: number, fk = false) => ({
    name,
    dataType: "INTEGER",
    isPrimaryKey: !ordinal,
    nullable: !!ordinal,
    ordinal,
    hasDefault: !ordinal,
    defaultValue: null,
    fkTable: fk ? "teams" : null,
    fkColumn: fk ? "id" : null,
    fkSchema: null,
  });
  installMockBridge({
    db_get_table_columns: () => [column("id", 0), column("team", 1, true)],
    db_query_table: (a) =>
      a.table === "teams"
        ? { columns: [{ name: "id", dataType: "INTEGER" }], rows: [{ id: 7 }, { id: 8 }], totalCount: null, executionTimeMs: 1, executedSql: "" }
        : { columns: [{ name: "id", dataType: "INTEGER" }, { name: "team", dataType: "INTEGER" }], rows: [{ id: 1, team: 7 }], totalCount: null, executionTimeMs: 1, executedSql: "" },
  });
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(600);
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(800);
  document.body.innerHTML = '<div id="root"></div>';
  root = createRoot(document.getElementById("root")!);
  await act(async () => root!.render(<TableGrid subTabId="g" configId="a" database="main" schema="public" table="players" active />));
  await vi.waitFor(() => expect(document.querySelector('[data-row="0"]')).not.toBeNull());
  await act(async () => [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === "Add Row")!.click());
  const rows = document.querySelector<HTMLElement>('[data-testid="grid-rows"]')!;
  await act(async () => rows.focus());
  const key = (k: string, to: Element = document.activeElement!) =>
    act(async () => void to.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true })));
  // The new row is drawn after the loaded one: down to it, right to its key column.
  for (const k of ["ArrowDown", "ArrowDown", "ArrowRight", "ArrowRight", "Enter"]) await key(k);
  await vi.waitFor(() => expect(document.querySelectorAll('[data-testid="fk-picker"] tbody tr')).toHaveLength(2));
  const choice = document.querySelectorAll<HTMLElement>('[data-testid="fk-picker"] tbody tr')[1];
  expect(choice.tabIndex).toBe(0);
  await act(async () => choice.focus());
  await key("Enter", choice);
  expect(document.querySelector('[data-testid="fk-picker"]')).toBeNull();
  expect(document.querySelector('[data-new-row] [data-column="team"]')!.textContent).toBe("8");
});

it("a saved connection on Home connects with Enter and opens its menu with Shift+F10", async () => {
  useConfigStore.setState({ config: { ...emptyConfig(), dbConnections: [{ id: "a", name: "shop", driver: "sqlite", host: "/tmp/shop.db", port: 0, user: "" }] }, vaultStatus: "unlocked" });
  installMockBridge({});
  document.body.innerHTML = '<div id="root"></div>';
  root = createRoot(document.getElementById("root")!);
  await act(async () =>
    root!.render(
      <>
        <DatabasesSection />
        <ContextMenuHost />
      </>,
    ),
  );
  const card = document.querySelector<HTMLElement>('[data-db-connection="shop"]')!;
  const key = (k: string, shiftKey = false) =>
    act(async () => void card.dispatchEvent(new KeyboardEvent("keydown", { key: k, shiftKey, bubbles: true, cancelable: true })));
  await key("F10", true);
  expect([...document.querySelectorAll('[role="menuitem"]')].map((m) => m.textContent)).toEqual(["Connect", "Edit", "Delete"]);
  await act(async () => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
  expect(useTabStore.getState().tabs.some((t) => t.mode === "db-client")).toBe(false);
  await key("Enter");
  expect(useTabStore.getState().tabs.find((t) => t.mode === "db-client")?.dbWorkspace?.connectionIds).toEqual(["a"]);
});

/** A database tab over one SQLite connection "a" with empty tables, showing `subTabs`. */
async function mountSqliteTab(subTabs: { type: "table" | "create_table"; table?: string; title: string }[]) {
  useConfigStore.setState({ config: { ...emptyConfig(), dbConnections: [{ id: "a", name: "a", driver: "sqlite", host: "/tmp/a.db", port: 0, user: "" }] } });
  installMockBridge({
    db_connect: (a) => ({ ...a, connected: true, database: null }),
    db_list_databases: () => [{ name: "main" }],
    db_list_schemas: () => [],
    db_get_table_columns: () => [],
    db_query_table: () => ({ columns: [], rows: [], totalCount: null, executionTimeMs: 1, executedSql: "" }),
  });
  for (const t of subTabs) useTabStore.getState().openDbSubTab("a", { configId: "a", database: "main", schema: "public", ...t });
  const tab: Tab = { id: "a", title: "a", mode: "db-client", createdAt: 1, dbWorkspace: { connectionIds: ["a"] } };
  document.body.innerHTML = '<div id="root"></div>';
  root = createRoot(document.getElementById("root")!);
  await act(async () => root!.render(<DbClientView tab={tab} active />));
}

it("a query editor opened from the explorer's button takes the focus in its text; switching sub-tabs leaves it", async () => {
  await mountSqliteTab([{ type: "table", table: "t", title: "t" }]);
  await vi.waitFor(() => expect(document.querySelector('button[title="New query editor"]')).not.toBeNull());
  const button = document.querySelector<HTMLButtonElement>('button[title="New query editor"]')!;
  const inEditor = () => !!document.activeElement?.closest('[data-testid="sql-editor"]');
  const press = () =>
    act(async () => {
      button.focus();
      button.click();
    });
  const show = (title: string) => act(async () => document.querySelector<HTMLElement>(`[data-testid="subtab-${title}"]`)!.click());

  await press();
  expect(document.querySelector('[data-testid="query-editor"]')).not.toBeNull();
  expect(inEditor()).toBe(true);
  // Chosen on the strip, the sub-tabs keep the focus where it was.
  await act(async () => button.focus());
  await show("t");
  await show("Query 1");
  expect(document.activeElement).toBe(button);
  // The one query editor is in front already: the button still moves the keyboard into it.
  await press();
  await vi.waitFor(() => expect(inEditor()).toBe(true));
  await show("t");
  await press();
  expect(useTabStore.getState().dbSubTabs.a.map((t) => t.title)).toEqual(["t", "Query 1"]);
  expect(inEditor()).toBe(true);
  // Chosen in the search palette while in front: the editor, not the palette's opener, ends with it.
  await act(async () => button.focus());
  await act(async () => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "p", ctrlKey: true })));
  const search = document.querySelector<HTMLInputElement>('[data-testid="db-palette"] input')!;
  await act(async () => void search.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true })));
  expect(document.querySelector('[data-testid="db-palette"]')).toBeNull();
  await vi.waitFor(() => expect(inEditor()).toBe(true));
});

it("an empty schema lists its Tables group, whose menu opens the table creator with the keyboard in its name field", async () => {
  useConfigStore.setState({ config: { ...emptyConfig(), dbConnections: [{ id: "a", name: "a", driver: "sqlite", host: "/tmp/a.db", port: 0, user: "" }] } });
  installMockBridge({
    db_connect: (a) => ({ ...a, connected: true, database: null }),
    db_list_databases: () => [{ name: "main" }],
    db_list_schemas: () => [{ name: "public" }],
    db_list_objects: () => [],
  });
  const tab: Tab = { id: "a", title: "a", mode: "db-client", createdAt: 1, dbWorkspace: { connectionIds: ["a"] } };
  document.body.innerHTML = '<div id="root"></div>';
  root = createRoot(document.getElementById("root")!);
  await act(async () =>
    root!.render(
      <>
        <DbClientView tab={tab} active />
        <ContextMenuHost />
      </>,
    ),
  );
  const row = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`);
  await vi.waitFor(() => expect(row("db-main")).not.toBeNull());
  await act(async () => row("db-main")!.click());
  await vi.waitFor(() => expect(row("schema-main-public")).not.toBeNull());
  await act(async () => row("schema-main-public")!.click());
  await vi.waitFor(() => expect(document.querySelector('[role="tree"]')?.textContent).toContain("Empty"));
  const group = row("group-main-public-table");
  expect(group?.textContent).toBe("Tables (0)");
  await act(async () => {
    group!.focus();
    group!.dispatchEvent(new KeyboardEvent("keydown", { key: "F10", shiftKey: true, bubbles: true, cancelable: true }));
  });
  const item = [...document.querySelectorAll<HTMLButtonElement>('[role="menuitem"]')].find((m) => m.textContent === "Create Table...");
  expect(item).toBeDefined();
  await act(async () => item!.click());
  expect(useTabStore.getState().dbSubTabs.a.map((t) => t.type)).toEqual(["create_table"]);
  // The name field has the keyboard once the menu has handed it back.
  const name = document.querySelector('[data-testid="create-table"] input[placeholder="new_table"]');
  await vi.waitFor(() => expect(document.activeElement).toBe(name));
});

it("a column deleted from the keyboard leaves the focus on the delete control in its place, then on Add Column", async () => {
  useConfigStore.setState({ config: { ...emptyConfig(), dbConnections: [{ id: "a", name: "a", driver: "sqlite", host: "/tmp/a.db", port: 0, user: "" }] } });
  installMockBridge({ db_connect: (a) => ({ ...a, connected: true, database: null }), db_list_databases: () => [] });
  useTabStore.getState().openDbSubTab("a", { type: "create_table", configId: "a", database: "main", schema: "public", title: "Create Table" });
  const tab: Tab = { id: "a", title: "a", mode: "db-client", createdAt: 1, dbWorkspace: { connectionIds: ["a"] } };
  document.body.innerHTML = '<div id="root"></div>';
  root = createRoot(document.getElementById("root")!);
  await act(async () => root!.render(<DbClientView tab={tab} active />));
  const button = (label: string) =>
    [...document.querySelectorAll<HTMLButtonElement>('[data-testid="create-table"] button')].find((b) => (b.getAttribute("aria-label") ?? b.textContent?.trim()) === label)!;
  await act(async () => {
    button("Add Column").click();
    button("Add Column").click();
  });
  const names = () => [...document.querySelectorAll<HTMLInputElement>('input[aria-label$=" name"]')].map((i) => i.value);
  // Pressed with the focus on it (Enter or Space): the next row's control takes its place.
  for (const [label, focused, left] of [
    ["Delete column 2", "Delete column 2", 2],
    ["Delete column 2", "Delete column 1", 1],
    ["Delete column 1", "Add Column", 0],
  ] as const) {
    await act(async () => {
      button(label).focus();
      button(label).click();
    });
    expect(names()).toHaveLength(left);
    expect(document.activeElement).toBe(button(focused));
  }
});

it("a sub-tab closed from its button leaves the focus on the close button in its place, then on the explorer's tree", async () => {
  await mountSqliteTab([{ type: "table", table: "t", title: "t" }, { type: "table", table: "u", title: "u" }, { type: "create_table", title: "Create Table" }]);
  await vi.waitFor(() => expect(document.querySelector('[data-testid="db-main"]')).not.toBeNull());
  const closeOf = (title: string) => document.querySelector<HTMLButtonElement>(`[data-testid="subtab-${title}"] button[aria-label="Close tab"]`)!;
  // Pressed with the focus on it (Enter or Space): the next sub-tab's button, the last one's, then the tree.
  for (const [title, next] of [
    ["t", "u"],
    ["Create Table", "u"],
    ["u", null],
  ] as const) {
    await act(async () => {
      closeOf(title).focus();
      closeOf(title).click();
    });
    await vi.waitFor(() => expect(document.activeElement).toBe(next ? closeOf(next) : document.querySelector('[data-testid="db-main"]')));
  }
  expect(useTabStore.getState().dbSubTabs.a).toEqual([]);
});

it("the sub-tab strip is one tab stop whose arrows, Home and End show the sub-tab reached and Enter goes into it", async () => {
  await mountSqliteTab([{ type: "table", table: "t", title: "t" }, { type: "table", table: "u", title: "u" }, { type: "create_table", title: "Create Table" }]);
  const tabs = () => [...document.querySelectorAll<HTMLElement>('[role="tab"]')];
  const shown = () => tabs().find((t) => t.getAttribute("aria-selected") === "true")?.dataset.testid;
  const key = (el: Element, k: string) => act(async () => void el.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true })));
  await act(async () => useTabStore.getState().setDbActiveSubTab("a", useTabStore.getState().dbSubTabs.a[0].id));
  expect(tabs().map((t) => t.tabIndex)).toEqual([0, -1, -1]);
  // Every close button stays a tab stop of its own.
  expect([...document.querySelectorAll<HTMLElement>('[role="tablist"] button[aria-label="Close tab"]')].map((b) => b.tabIndex)).toEqual([0, 0, 0]);
  // A press on a sub-tab leaves the focus where it was.
  expect(tabs()[1].dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true }))).toBe(false);

  await act(async () => tabs()[0].focus());
  for (const [k, next] of [
    ["ArrowRight", "subtab-u"],
    ["End", "subtab-Create Table"],
    ["ArrowRight", "subtab-Create Table"],
    ["Home", "subtab-t"],
    ["ArrowLeft", "subtab-t"],
    ["ArrowRight", "subtab-u"],
    ["ArrowLeft", "subtab-t"],
  ] as const) {
    await key(document.activeElement!, k);
    expect([shown(), (document.activeElement as HTMLElement).dataset.testid]).toEqual([next, next]);
    expect(tabs().filter((t) => t.tabIndex === 0).map((t) => t.dataset.testid)).toEqual([next]);
  }
  // Keys pressed on a close button are its own.
  await key(document.querySelector('[data-testid="subtab-t"] button')!, "ArrowRight");
  expect(shown()).toBe("subtab-t");

  await key(tabs()[0], "End");
  await key(document.activeElement!, "Enter");
  expect(document.activeElement?.closest('[data-testid="create-table"]')).not.toBeNull();
});

it("a sub-tab closed by Ctrl+W from inside its view hands the focus to the one shown next, then to the explorer's tree", async () => {
  await mountSqliteTab([{ type: "table", table: "t", title: "t" }, { type: "create_table", title: "Create Table" }]);
  await vi.waitFor(() => expect(document.querySelector('[data-testid="db-main"]')).not.toBeNull());
  const inView = () => !!document.activeElement?.closest("[data-subtab-view]");
  await act(async () => document.querySelector<HTMLInputElement>('[data-testid="create-table"] input')!.focus());
  expect(inView()).toBe(true);
  await act(async () => runAction("close-tab"));
  await vi.waitFor(() => expect(inView()).toBe(true));
  expect(useTabStore.getState().dbSubTabs.a.map((t) => t.title)).toEqual(["t"]);
  await act(async () => runAction("close-tab"));
  await vi.waitFor(() => expect(document.activeElement).toBe(document.querySelector('[data-testid="db-main"]')));
});
