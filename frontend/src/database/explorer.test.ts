// The explorer's connection and tree, the palette's items, and the sub-tab rules of the tab store.
import { beforeEach, describe, expect, it } from "vitest";
import { installMockBridge, type MockBridge } from "../core/bridge";
import { useConfigStore } from "../core/config-store";
import { emptyConfig, type ConfigDbConnection } from "../core/config-types";
import { useTabStore } from "../shell/tab-store";
import { createExplorerStore, filterPalette, paletteItems, schemaKey } from "./explorer";

let bridge: MockBridge;

const record = (c: Partial<ConfigDbConnection>): ConfigDbConnection => ({
  id: "pg",
  name: "Main",
  driver: "postgres",
  host: "db.local",
  port: 5432,
  user: "me",
  ...c,
});

function withConnections(...list: ConfigDbConnection[]) {
  useConfigStore.setState({ config: { ...emptyConfig(), dbConnections: list } });
}

beforeEach(() => {
  bridge = installMockBridge({
    db_connect: (a) => ({ ...a, connected: true, database: a.database }),
    db_disconnect: () => null,
    db_list_databases: () => [{ name: "app" }, { name: "postgres" }],
    db_list_schemas: (a) => (a.database === "" ? [{ name: "" }] : [{ name: "public" }, { name: "audit" }]),
    db_list_objects: (a) => {
      if (a.schema === "audit") throw "permission denied";
      return [
        { name: "users", schema: "public", objectType: "table" },
        { name: "active_users", schema: "public", objectType: "view" },
        { name: "count_users", schema: "public", objectType: "function" },
      ];
    },
  });
});

const calls = (cmd: string) => bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const settle = () => new Promise((r) => setTimeout(r, 0));

describe("connecting", () => {
  it("sends the saved record, lists the databases and the default database's schemas and objects", async () => {
    withConnections(record({ vaultId: "v1", password: "old-clear-text" }));
    const e = createExplorerStore("tab", "pg");
    await e.getState().connect();
    await settle();
    expect(calls("db_connect")).toEqual([
      {
        id: "pg",
        name: "Main",
        driver: "postgres",
        host: "db.local",
        port: 5432,
        user: "me",
        database: null,
        ssl: null,
        vaultId: "v1",
        password: null,
      },
    ]);
    expect(calls("db_list_databases")).toEqual([{ configId: "pg", database: null }]);
    expect(calls("db_list_schemas")).toEqual([{ configId: "pg", database: "postgres" }]);
    const s = e.getState();
    expect(s.status).toBe("connected");
    expect(s.loadingDatabases).toBe(false);
    // The failing schema's listing is ignored; the other one lands.
    expect(Object.keys(s.objects)).toEqual([schemaKey("postgres", "public")]);
  });

  it.each([
    [record({ driver: "mysql", port: 3306 }), ""],
    [record({ driver: "sqlite", host: "/tmp/x.db" }), "main"],
    [record({ database: "app" }), "app"],
  ])("lists the schemas of the default database (%s)", async (r, database) => {
    withConnections(r);
    await createExplorerStore("tab", "pg").getState().connect();
    expect(calls("db_list_schemas")[0].database).toBe(database);
  });

  it("shows a failure without its Error: prefix and stays disconnected; a deleted record connects nothing", async () => {
    withConnections(record({}));
    bridge.fail("db_connect", "Error: Failed to create pool: connection refused");
    const e = createExplorerStore("tab", "pg");
    await e.getState().connect();
    expect(e.getState()).toMatchObject({ status: "disconnected", error: "Failed to create pool: connection refused" });
    withConnections();
    await e.getState().connect();
    expect(calls("db_connect")).toHaveLength(1);
  });

  it("disconnect releases the pool, clears the tree and closes the tab's sub-tabs", async () => {
    withConnections(record({}));
    const e = createExplorerStore("tab", "pg");
    await e.getState().connect();
    e.getState().openTable("app", "public", "users");
    e.getState().newQuery("app");
    await e.getState().disconnect();
    expect(calls("db_disconnect")).toEqual([{ configId: "pg" }]);
    expect(e.getState()).toMatchObject({ status: "disconnected", databases: [], schemas: {} });
    expect(useTabStore.getState().dbSubTabs.tab).toEqual([]);
  });
});

describe("the tree", () => {
  it("opens a database once, lists its schemas, and empties a schema whose listing fails", async () => {
    withConnections(record({}));
    const e = createExplorerStore("tab", "pg");
    await e.getState().connect();
    await e.getState().toggleDatabase("app");
    await e.getState().toggleDatabase("app");
    await e.getState().toggleDatabase("app");
    expect(calls("db_list_schemas").filter((a) => a.database === "app")).toHaveLength(1);
    await e.getState().toggleSchema("app", "audit");
    expect(e.getState().objects[schemaKey("app", "audit")]).toEqual([]);
    await e.getState().refreshObjects("app", "public");
    expect(e.getState().expandedSchemas.has(schemaKey("app", "public"))).toBe(true);
    // Only the refresh passes the back end's cache by: a table made elsewhere shows at once.
    const listings = calls("db_list_objects").filter((a) => a.schema === "public");
    expect(listings.at(-1)).toMatchObject({ refresh: true });
    expect(listings.slice(0, -1).every((a) => a.refresh === undefined)).toBe(true);
  });
});

describe("the palette", () => {
  const loaded = {
    databases: [{ name: "app" }],
    schemas: { app: [{ name: "public" }] },
    objects: { [schemaKey("app", "public")]: [{ name: "users", schema: "public", objectType: "table" }] },
  };

  it("finds a query that is one piece of the search text, ignoring case", () => {
    const items = paletteItems(loaded);
    expect(items.map((i) => [i.label, i.description, i.group])).toEqual([
      ["app", "Database", "Databases"],
      ["users", "app / public · Table", "Objects"],
    ]);
    expect(filterPalette(items, "  USERS public ").map((i) => i.label)).toEqual(["users"]);
    expect(filterPalette(items, "public users")).toEqual([]);
  });

  it("shows at most 80 items", () => {
    const many = Array.from({ length: 120 }, (_, i) => ({ name: `t${i}`, schema: "public", objectType: "table" }));
    expect(filterPalette(paletteItems({ ...loaded, objects: { [schemaKey("app", "public")]: many } }), "t")).toHaveLength(80);
  });
});

describe("sub-tabs", () => {
  const tabs = () => useTabStore.getState();

  it("one query sub-tab per tab, whatever the database; tables of other databases are other sub-tabs", () => {
    const e = createExplorerStore("tab", "pg");
    e.getState().newQuery("app");
    e.getState().newQuery("postgres");
    e.getState().openTable("app", "public", "users");
    e.getState().openTable("postgres", "public", "users");
    e.getState().openTable("app", "public", "users");
    expect(tabs().dbSubTabs.tab.map((t) => [t.type, t.title, t.database])).toEqual([
      ["query", "Query 1", "app"],
      ["table", "users", "app"],
      ["table", "users", "postgres"],
    ]);
    expect(tabs().dbActiveSubTabId.tab).toBe(tabs().dbSubTabs.tab[1].id);
  });

  it("closing the active first sub-tab activates the new first; closing the last leaves none", () => {
    const e = createExplorerStore("tab", "pg");
    e.getState().openTable("app", "public", "a");
    e.getState().openTable("app", "public", "b");
    e.getState().newTable("app", "public");
    const [a, b, c] = tabs().dbSubTabs.tab;
    tabs().updateDbSubTabState(a.id, { page: 3 });
    tabs().setDbActiveSubTab("tab", a.id);
    tabs().closeDbSubTab("tab", a.id);
    expect(tabs().dbActiveSubTabId.tab).toBe(b.id);
    expect(tabs().dbSubTabStates[a.id]).toBeUndefined();
    tabs().closeDbSubTab("tab", c.id);
    expect(tabs().dbActiveSubTabId.tab).toBe(b.id);
    tabs().closeDbSubTab("tab", b.id);
    expect(tabs().dbActiveSubTabId.tab).toBeNull();
  });

  it("closing the window tab drops its sub-tabs, their states and its pending edits", () => {
    useTabStore.setState({ tabs: [...tabs().tabs, { id: "tab", title: "Main", mode: "db-client", createdAt: 1, dbWorkspace: { connectionIds: ["pg"] } }] });
    createExplorerStore("tab", "pg").getState().openTable("app", "public", "a");
    const sub = tabs().dbSubTabs.tab[0];
    tabs().updateDbSubTabState(sub.id, { filter: "x" });
    tabs().setDbPendingEdits("pg:app:public:a", { "[1]": { key: { id: 1 }, index: 0, cells: { n: "x" } } });
    tabs().setDbPendingEdits("pgx:app:public:a", { "[1]": { key: { id: 1 }, index: 0, cells: { n: "y" } } });
    tabs().closeTab("tab");
    expect(tabs().dbSubTabs.tab).toBeUndefined();
    expect(tabs().dbSubTabStates[sub.id]).toBeUndefined();
    expect(Object.keys(tabs().dbPendingEdits)).toEqual(["pgx:app:public:a"]);
  });
});
