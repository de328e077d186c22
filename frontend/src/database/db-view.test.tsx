// Two database tabs drawn at once, one in front: only the front one answers its keys.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, expect, it, vi } from "vitest";
import { installMockBridge } from "../core/bridge";
import { useConfigStore } from "../core/config-store";
import { emptyConfig } from "../core/config-types";
import { useTabStore, type Tab } from "../shell/tab-store";
import { DbClientView } from "./DbClientView";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
const initialConfig = useConfigStore.getState();
const initialTabs = useTabStore.getState();
let root: ReturnType<typeof createRoot> | null = null;

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
  useConfigStore.setState(initialConfig, true);
  useTabStore.setState(initialTabs, true);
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
