// The query editor's and the table creator's state machines.
import { invoke } from "../core/bridge";
import { useConfigStore } from "../core/config-store";
import { useTabStore, type DbSubTab } from "../shell/tab-store";
import { Observable } from "./observable";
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

export class QueryController extends Observable<QueryEditorState> {
  readonly driver: DbDriver;
  private completionSeq = 0;

  constructor(
    readonly subTabId: string,
    readonly configId: string,
    readonly subTabDatabase: string,
  ) {
    super({ databases: [], completion: {}, result: null, running: false, error: null, destructive: null });
    this.driver = connectionDriver(configId);
  }

  private stored(): { query?: string; database?: string } {
    return (useTabStore.getState().dbSubTabStates[this.subTabId] ?? {}) as { query?: string; database?: string };
  }

  query(): string {
    return this.stored().query ?? DEFAULT_QUERY;
  }

  database(): string {
    return this.stored().database ?? this.subTabDatabase;
  }

  setQuery(query: string): void {
    useTabStore.getState().updateDbSubTabState(this.subTabId, { query });
  }

  async mount(): Promise<void> {
    const list = invoke<DbDatabaseInfo[]>("db_list_databases", { configId: this.configId, database: this.subTabDatabase || null })
      .then((dbs) => this.set({ databases: dbs.map((d) => d.name) }))
      .catch(() => this.set({ databases: [] }));
    await Promise.all([list, this.loadCompletion()]);
  }

  async setDatabase(database: string): Promise<void> {
    if (database === this.database()) return;
    useTabStore.getState().updateDbSubTabState(this.subTabId, { database });
    await this.loadCompletion();
  }

  /** Every schema of the chosen database with its objects; a schema that fails is left out. */
  private async loadCompletion(): Promise<void> {
    const seq = ++this.completionSeq;
    const database = this.database();
    let completion: CompletionMap = {};
    try {
      const schemas = await invoke<DbSchemaInfo[]>("db_list_schemas", { configId: this.configId, database });
      const lists = await Promise.all(
        schemas.map((s) =>
          invoke<DbObjectInfo[]>("db_list_objects", { configId: this.configId, database, schema: s.name })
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
    if (seq === this.completionSeq) this.set({ completion });
  }

  /** Runs the editor's text, asking first when any of its statements is destructive. */
  async run(): Promise<void> {
    if (this.getState().running) return;
    const kind = destructiveKind(this.query(), this.driver);
    if (kind) return this.set({ destructive: kind });
    await this.execute(false);
  }

  cancelDestructive(): void {
    this.set({ destructive: null });
  }

  async execute(allowDdl: boolean): Promise<void> {
    this.set({ destructive: null, error: null, running: true });
    try {
      const result = await invoke<DbQueryResult>("db_execute_query", {
        configId: this.configId,
        database: this.database(),
        sql: this.query(),
        allowDdl,
      });
      this.set({ result, running: false });
    } catch (e) {
      this.set({ error: cleanError(e), running: false });
    }
  }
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

export class CreateTableController extends Observable<CreatorUiState> {
  readonly driver: DbDriver;
  private readonly fresh: CreateTableState;

  constructor(
    readonly tabId: string,
    readonly subTab: Pick<DbSubTab, "id" | "configId" | "database" | "schema">,
  ) {
    super({ saving: false, error: null });
    this.driver = connectionDriver(subTab.configId);
    this.fresh = initialCreateState(this.driver);
  }

  /** A new creator's first state goes into the sub-tab state, where later changes are kept. */
  mount(): void {
    if (!this.stored()) this.store(this.fresh);
  }

  private stored(): CreateTableState | undefined {
    return useTabStore.getState().dbSubTabStates[this.subTab.id]?.createTableState as CreateTableState | undefined;
  }

  state(): CreateTableState {
    return this.stored() ?? this.fresh;
  }

  private store(createTableState: CreateTableState): void {
    useTabStore.getState().updateDbSubTabState(this.subTab.id, { createTableState });
  }

  setTableName(tableName: string): void {
    this.store({ ...this.state(), tableName });
  }

  updateColumn(id: string, changes: Partial<Omit<CreateColumn, "id">>): void {
    const s = this.state();
    this.store({ ...s, columns: s.columns.map((c) => (c.id === id ? { ...c, ...changes } : c)) });
  }

  addColumn(): void {
    const s = this.state();
    const column: CreateColumn = {
      id: columnId(),
      name: "",
      type: TYPE_SUGGESTIONS[this.driver][0],
      notNull: false,
      isPk: false,
      isAutoIncrement: false,
      defaultValue: "",
    };
    this.store({ ...s, columns: [...s.columns, column] });
  }

  removeColumn(id: string): void {
    const s = this.state();
    this.store({ ...s, columns: s.columns.filter((c) => c.id !== id) });
  }

  sql() {
    const s = this.state();
    return createTableSql(this.driver, this.subTab.schema ?? this.subTab.database, s.tableName, s.columns);
  }

  /** Runs the statement; success closes the sub-tab, failure keeps the form as it was. */
  async save(): Promise<void> {
    if (this.getState().saving) return;
    const text = this.sql();
    if ("error" in text) return this.set({ error: text.error });
    this.set({ saving: true, error: null });
    try {
      await invoke("db_execute_query", {
        configId: this.subTab.configId,
        database: this.subTab.database,
        sql: text.sql,
        allowDdl: true,
      });
      this.set({ saving: false });
      useTabStore.getState().closeDbSubTab(this.tabId, this.subTab.id);
    } catch (e) {
      this.set({ saving: false, error: cleanError(e) });
    }
  }
}
