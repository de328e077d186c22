// The query editor's and the table creator's state machines.
import { createStore, type StoreApi } from "zustand/vanilla";
import { invoke } from "../core/bridge";
import { useConfigStore } from "../core/config-store";
import { useTabStore, type DbSubTab } from "../shell/tab-store";
import { cleanError, createTableSql, destructiveKind, type CreateColumn } from "./sql-text";
import { driverOf, type DbDatabaseInfo, type DbDriver, type DbObjectInfo, type DbQueryResult, type DbSchemaInfo } from "./types";

export const DEFAULT_QUERY = "SELECT 1";

/** Schema → object → (no columns): what the editor completes. */
export type CompletionMap = Record<string, Record<string, string[]>>;

export function connectionDriver(configId: string): DbDriver {
  return driverOf(useConfigStore.getState().config.dbConnections?.find((c) => c.id === configId)?.driver);
}

export interface QueryEditorState {
  databases: string[];
  completion: CompletionMap;
  result: DbQueryResult | null;
  running: boolean;
  error: string | null;
  /** The destructive statement's words while the question is shown. */
  destructive: string | null;
}

export interface QueryEditorActions {
  readonly driver: DbDriver;
  /** The editor's text, kept in the sub-tab state. */
  query(): string;
  database(): string;
  setQuery(query: string): void;
  mount(): Promise<void>;
  setDatabase(database: string): Promise<void>;
  /** Runs the editor's text, asking first when any of its statements is destructive. */
  run(): Promise<void>;
  cancelDestructive(): void;
  execute(allowDdl: boolean): Promise<void>;
}

export type QueryEditorStore = StoreApi<QueryEditorState & QueryEditorActions>;

export function createQueryStore(subTabId: string, configId: string, subTabDatabase: string): QueryEditorStore {
  return createStore<QueryEditorState & QueryEditorActions>()((set, get) => {
    let completionSeq = 0;
    const stored = () => (useTabStore.getState().dbSubTabStates[subTabId] ?? {}) as { query?: string; database?: string };

    /** Every schema of the chosen database with its objects; a schema that fails is left out. */
    const loadCompletion = async (): Promise<void> => {
      const seq = ++completionSeq;
      const database = get().database();
      let completion: CompletionMap = {};
      try {
        const schemas = await invoke<DbSchemaInfo[]>("db_list_schemas", { configId, database });
        const lists = await Promise.all(
          schemas.map((s) =>
            invoke<DbObjectInfo[]>("db_list_objects", { configId, database, schema: s.name })
              .then((objects) => [s.name, objects] as const)
              .catch(() => null),
          ),
        );
        for (const entry of lists) {
          if (!entry) continue;
          completion[entry[0]] = Object.fromEntries(entry[1].map((o) => [o.name, []]));
        }
      } catch {
        completion = {};
      }
      if (seq === completionSeq) set({ completion });
    };

    return {
      databases: [],
      completion: {},
      result: null,
      running: false,
      error: null,
      destructive: null,
      driver: connectionDriver(configId),

      query: () => stored().query ?? DEFAULT_QUERY,
      database: () => stored().database ?? subTabDatabase,

      setQuery(query) {
        useTabStore.getState().updateDbSubTabState(subTabId, { query });
      },

      async mount() {
        const list = invoke<DbDatabaseInfo[]>("db_list_databases", { configId, database: subTabDatabase || null })
          .then((dbs) => set({ databases: dbs.map((d) => d.name) }))
          .catch(() => set({ databases: [] }));
        await Promise.all([list, loadCompletion()]);
      },

      async setDatabase(database) {
        if (database === get().database()) return;
        useTabStore.getState().updateDbSubTabState(subTabId, { database });
        await loadCompletion();
      },

      async run() {
        const s = get();
        if (s.running) return;
        const kind = destructiveKind(s.query(), s.driver);
        if (kind) return set({ destructive: kind });
        await s.execute(false);
      },

      cancelDestructive() {
        set({ destructive: null });
      },

      async execute(allowDdl) {
        set({ destructive: null, error: null, running: true });
        try {
          const s = get();
          const result = await invoke<DbQueryResult>("db_execute_query", {
            configId,
            database: s.database(),
            sql: s.query(),
            allowDdl,
          });
          set({ result, running: false });
        } catch (e) {
          set({ error: cleanError(e), running: false });
        }
      },
    };
  });
}

/** "3 rows affected", or null when the answer carries no count. */
export function affectedText(result: DbQueryResult, locale?: string): string | null {
  const n = result.rows[0]?.affected_rows;
  if (typeof n !== "number") return null;
  return `${n.toLocaleString(locale)} row${n === 1 ? "" : "s"} affected`;
}

// ---- the table creator ------------------------------------------------------------------------

export const TYPE_SUGGESTIONS: Record<DbDriver, string[]> = {
  postgres: [
    "INTEGER", "BIGINT", "SMALLINT", "SERIAL", "BIGSERIAL", "VARCHAR(255)", "TEXT", "BOOLEAN", "TIMESTAMP",
    "TIMESTAMPTZ", "DATE", "JSONB", "UUID", "NUMERIC", "REAL", "DOUBLE PRECISION", "BYTEA",
  ],
  mysql: [
    "INT", "BIGINT", "TINYINT", "VARCHAR(255)", "TEXT", "LONGTEXT", "BOOLEAN", "DATETIME", "TIMESTAMP", "DATE", "JSON",
    "DECIMAL", "FLOAT", "DOUBLE", "BLOB",
  ],
  sqlite: ["INTEGER", "REAL", "TEXT", "BLOB", "NUMERIC", "BOOLEAN", "DATETIME", "DATE"],
};

export interface CreateTableState {
  tableName: string;
  columns: CreateColumn[];
}

export const columnId = () => Math.random().toString(36).slice(2, 9).padEnd(7, "0");

export function initialCreateState(driver: DbDriver): CreateTableState {
  return {
    tableName: "",
    columns: [
      {
        id: columnId(),
        name: "id",
        type: driver === "mysql" ? "INT" : "INTEGER",
        notNull: true,
        isPk: true,
        isAutoIncrement: true,
        defaultValue: "",
      },
    ],
  };
}

export interface CreatorUiState {
  saving: boolean;
  error: string | null;
}

export interface CreateTableActions {
  readonly driver: DbDriver;
  /** A new creator's first state goes into the sub-tab state, where later changes are kept. */
  mount(): void;
  /** The form as kept in the sub-tab state. */
  form(): CreateTableState;
  setTableName(tableName: string): void;
  updateColumn(id: string, changes: Partial<Omit<CreateColumn, "id">>): void;
  addColumn(): void;
  removeColumn(id: string): void;
  /** Runs the statement; success closes the sub-tab (true), failure keeps the form as it was. */
  save(): Promise<boolean>;
}

export type CreateTableStore = StoreApi<CreatorUiState & CreateTableActions>;

export function createTableCreatorStore(tabId: string, subTab: Pick<DbSubTab, "id" | "configId" | "database" | "schema">): CreateTableStore {
  return createStore<CreatorUiState & CreateTableActions>()((set, get) => {
    const driver = connectionDriver(subTab.configId);
    const fresh = initialCreateState(driver);
    const stored = () => useTabStore.getState().dbSubTabStates[subTab.id]?.createTableState as CreateTableState | undefined;
    const keep = (createTableState: CreateTableState) => useTabStore.getState().updateDbSubTabState(subTab.id, { createTableState });
    const form = () => stored() ?? fresh;
    const statement = () => {
      const s = form();
      return createTableSql(driver, subTab.schema ?? subTab.database, s.tableName, s.columns);
    };

    return {
      saving: false,
      error: null,
      driver,

      mount() {
        if (!stored()) keep(fresh);
      },

      form,

      setTableName(tableName) {
        keep({ ...form(), tableName });
      },

      updateColumn(id, changes) {
        const s = form();
        keep({ ...s, columns: s.columns.map((c) => (c.id === id ? { ...c, ...changes } : c)) });
      },

      addColumn() {
        const s = form();
        const column: CreateColumn = {
          id: columnId(),
          name: "",
          type: TYPE_SUGGESTIONS[driver][0],
          notNull: false,
          isPk: false,
          isAutoIncrement: false,
          defaultValue: "",
        };
        keep({ ...s, columns: [...s.columns, column] });
      },

      removeColumn(id) {
        const s = form();
        keep({ ...s, columns: s.columns.filter((c) => c.id !== id) });
      },

      async save() {
        if (get().saving) return false;
        const text = statement();
        if ("error" in text) {
          set({ error: text.error });
          return false;
        }
        set({ saving: true, error: null });
        try {
          await invoke("db_execute_query", {
            configId: subTab.configId,
            database: subTab.database,
            sql: text.sql,
            allowDdl: true,
          });
          set({ saving: false });
          useTabStore.getState().closeDbSubTab(tabId, subTab.id);
          return true;
        } catch (e) {
          set({ saving: false, error: cleanError(e) });
          return false;
        }
      },
    };
  });
}
