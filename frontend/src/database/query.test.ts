// The query editor, the table creator and the connection dialog's form on the mock bridge.
import { beforeEach, describe, expect, it } from "vitest";
import { installMockBridge, type MockBridge } from "../core/bridge";
import { useConfigStore } from "../core/config-store";
import { emptyConfig, type ConfigDbConnection } from "../core/config-types";
import { useTabStore } from "../shell/tab-store";
import { canSave, editDbForm, newDbForm, recordFields, testArgs, validateDbForm, withDriver } from "./connection-form";
import { affectedText, createQueryStore, createTableCreatorStore } from "./query";
import type { DbQueryResult } from "./types";

let bridge: MockBridge;

const conn = (driver: string): ConfigDbConnection => ({ id: "c", name: "n", driver, host: "h", port: 1, user: "u" });
const calls = (cmd: string) => bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const answer = (rows: Record<string, unknown>[], columns: DbQueryResult["columns"] = []): DbQueryResult => ({
  columns,
  rows,
  totalCount: null,
  executionTimeMs: 1,
  executedSql: "",
});

beforeEach(() => {
  useConfigStore.setState({ config: { ...emptyConfig(), dbConnections: [conn("mysql")] } });
  bridge = installMockBridge({
    db_list_databases: () => [{ name: "shop" }, { name: "crm" }],
    db_list_schemas: (a) => [{ name: String(a.database) }],
    db_list_objects: (a) => (a.database === "crm" ? [{ name: "leads", schema: "crm", objectType: "table" }] : []),
    db_execute_query: (a) => (String(a.sql).startsWith("fail") ? Promise.reject("Error: syntax error") : answer([{ affected_rows: 3 }])),
  });
});

describe("the query editor", () => {
  it("asks before any destructive statement of the text and runs with allowDdl only when told", async () => {
    const q = createQueryStore("s", "c", "shop");
    q.getState().setQuery("select 1; drop table t");
    await q.getState().run();
    expect(q.getState().destructive).toBe("DROP");
    expect(calls("db_execute_query")).toEqual([]);
    q.getState().cancelDestructive();
    expect(q.getState().destructive).toBeNull();
    await q.getState().run();
    await q.getState().execute(true);
    expect(calls("db_execute_query")).toEqual([{ configId: "c", database: "shop", sql: "select 1; drop table t", allowDdl: true }]);
    q.getState().setQuery("select 2");
    await q.getState().run();
    expect(calls("db_execute_query")[1]).toMatchObject({ sql: "select 2", allowDdl: false });
  });

  it("keeps its text and database in the sub-tab state and completes the chosen database's objects", async () => {
    const q = createQueryStore("s", "c", "shop");
    expect(q.getState().query()).toBe("SELECT 1");
    await q.getState().mount();
    expect(q.getState().databases).toEqual(["shop", "crm"]);
    await q.getState().setDatabase("crm");
    expect(q.getState().completion).toEqual({ crm: { leads: [] } });
    const again = createQueryStore("s", "c", "shop");
    expect(again.getState().database()).toBe("crm");
  });

  it("shows a failure's text without its prefix", async () => {
    const q = createQueryStore("s", "c", "shop");
    q.getState().setQuery("fail now");
    await q.getState().run();
    expect(q.getState()).toMatchObject({ error: "syntax error", running: false });
  });

  it.each([
    [[{ affected_rows: 3 }], "3 rows affected"],
    [[{ affected_rows: 1 }], "1 row affected"],
    [[{ affected_rows: 1234567 }], "1,234,567 rows affected"],
    [[{}], null],
    [[], null],
  ])("an answer without columns holding %j reads %j", (rows, text) => {
    expect(affectedText(answer(rows), "en-US")).toBe(text);
  });
});

describe("the table creator", () => {
  const sub = { id: "ct", configId: "c", database: "shop", schema: "shop" };

  it("starts with the driver's id column, runs the statement and closes its sub-tab", async () => {
    useTabStore.setState({ dbSubTabs: { tab: [{ ...sub, type: "create_table", title: "Create Table" }] } });
    const creator = createTableCreatorStore("tab", sub);
    creator.getState().mount();
    expect(creator.getState().form().columns[0]).toMatchObject({ name: "id", type: "INT", isPk: true, isAutoIncrement: true, notNull: true });
    creator.getState().setTableName("orders");
    await creator.getState().save();
    expect(calls("db_execute_query")).toEqual([
      {
        configId: "c",
        database: "shop",
        sql: "CREATE TABLE `shop`.`orders` (\n  `id` INT NOT NULL AUTO_INCREMENT,\n  PRIMARY KEY (`id`)\n);",
        allowDdl: true,
      },
    ]);
    expect(useTabStore.getState().dbSubTabs.tab).toEqual([]);
  });

  it("keeps the form as it was when the server refuses, and sends nothing for a blank name", async () => {
    bridge.fail("db_execute_query", "Error: table exists");
    const creator = createTableCreatorStore("tab", sub);
    creator.getState().mount();
    await creator.getState().save();
    expect(creator.getState().error).toBe("Table name cannot be empty");
    expect(calls("db_execute_query")).toEqual([]);
    creator.getState().setTableName("t");
    creator.getState().addColumn();
    await creator.getState().save();
    expect(creator.getState().error).toBe("table exists");
    expect(creator.getState().form().columns.map((c) => c.type)).toEqual(["INT", "INT"]);
  });
});

describe("the connection dialog's form", () => {
  it("checks what a save needs, per driver", () => {
    const pg = newDbForm();
    expect(canSave(pg)).toBe(false);
    expect(validateDbForm(pg)).toBe("Host is required. User is required");
    const sqlite = withDriver(pg, "sqlite", true);
    expect(canSave(sqlite)).toBe(true);
    expect(validateDbForm(sqlite)).toBe("File path is required");
    expect(withDriver(pg, "mysql", true).port).toBe("3306");
    expect(withDriver({ ...pg, port: "6000" }, "mysql", false).port).toBe("6000");
  });

  it("tests with the typed password, else the edited record's vault secret", () => {
    const r: ConfigDbConnection = { ...conn("postgres"), vaultId: "v", database: "app", ssl: "require" };
    const form = editDbForm(r);
    expect(form.password).toBe("");
    expect(testArgs(form, r, (id) => (id === "v" ? "s3cret" : undefined))).toMatchObject({
      id: "test",
      vaultId: null,
      password: "s3cret",
      database: "app",
      ssl: "require",
    });
    expect(testArgs({ ...form, password: "typed" }, r, () => "s3cret").password).toBe("typed");
    expect(testArgs(withDriver(newDbForm(), "sqlite", true), undefined, () => undefined)).toMatchObject({ name: "SQLite DB", password: null });
  });

  it("an emptied database field clears the saved one", () => {
    const fields = recordFields({ ...editDbForm({ ...conn("postgres"), database: "old" }), database: "  " });
    expect("database" in fields && fields.database === undefined).toBe(true);
    expect(JSON.parse(JSON.stringify({ database: "old", ...fields }))).not.toHaveProperty("database");
  });
});
