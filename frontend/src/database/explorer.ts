// The database explorer's state machine: connecting to one saved database connection, its tree of
// databases, schemas and objects (loaded as they are opened), and the sub-tabs it opens.
import { createStore, type StoreApi } from "zustand/vanilla";
import { invoke } from "../core/bridge";
import { useConfigStore } from "../core/config-store";
import type { ConfigDbConnection } from "../core/config-types";
import { useTabStore, type DbSubTab } from "../shell/tab-store";
import { requestViewFocus } from "../shell/view-focus";
import { cleanError } from "./sql-text";
import type { DbConnectionMeta, DbDatabaseInfo, DbObjectInfo, DbSchemaInfo } from "./types";

export type ConnectionStatus = "disconnected" | "connecting" | "connected";

export interface ExplorerState {
  status: ConnectionStatus;
  error: string | null;
  databases: DbDatabaseInfo[];
  /** Database name → its schemas. */
  schemas: Record<string, DbSchemaInfo[]>;
  /** "{database}::{schema}" → its objects. */
  objects: Record<string, DbObjectInfo[]>;
  expandedDatabases: ReadonlySet<string>;
  expandedSchemas: ReadonlySet<string>;
  /** "{database}::{schema}::{type}" of the groups that are open. */
  expandedGroups: ReadonlySet<string>;
  loadingDatabases: boolean;
  loadingDatabase: ReadonlySet<string>;
  loadingSchema: ReadonlySet<string>;
  paletteOpen: boolean;
}

export const schemaKey = (database: string, schema: string) => `${database}::${schema}`;

/** The object groups of a schema in the order the tree shows them. */
export const OBJECT_GROUPS = [
  { type: "table", label: "Tables" },
  { type: "view", label: "Views" },
  { type: "matview", label: "Material Views" },
  { type: "function", label: "Functions" },
  { type: "sequence", label: "Sequences" },
] as const;

export const OBJECT_TYPE_NAMES: Record<string, string> = {
  table: "Table",
  view: "View",
  matview: "Materialized View",
  function: "Function",
  sequence: "Sequence",
};

const initialState = (): ExplorerState => ({
  status: "disconnected",
  error: null,
  databases: [],
  schemas: {},
  objects: {},
  expandedDatabases: new Set(),
  expandedSchemas: new Set(),
  expandedGroups: new Set(),
  loadingDatabases: false,
  loadingDatabase: new Set(),
  loadingSchema: new Set(),
  paletteOpen: false,
});

const withItem = (set: ReadonlySet<string>, item: string, on: boolean) => {
  const next = new Set(set);
  if (on) next.add(item);
  else next.delete(item);
  return next;
};

export function connectArgs(record: ConfigDbConnection): Record<string, unknown> {
  return {
    id: record.id,
    name: record.name,
    driver: record.driver,
    host: record.host,
    port: record.port,
    user: record.user,
    database: record.database ?? null,
    ssl: record.ssl ?? null,
    vaultId: record.vaultId ?? null,
    password: record.vaultId ? null : (record.password ?? null),
  };
}

/** The database whose schemas are listed right after connecting. */
export function defaultDatabase(meta: DbConnectionMeta | null, record: ConfigDbConnection): string {
  if (meta?.database) return meta.database;
  if (record.database) return record.database;
  if (record.driver === "mysql") return "";
  // SQLite has one database, "main"; asking for another name would open the file a second time.
  return record.driver === "sqlite" ? "main" : "postgres";
}

export interface ExplorerActions {
  connect(): Promise<void>;
  reconnect(): Promise<void>;
  disconnect(): Promise<void>;
  toggleDatabase(database: string): Promise<void>;
  toggleSchema(database: string, schema: string): Promise<void>;
  toggleGroup(database: string, schema: string, type: string): void;
  /** Reloads one schema's objects (opening the schema when it was closed). */
  refreshObjects(database: string, schema: string): Promise<void>;
  setPaletteOpen(open: boolean): void;
  openTable(database: string, schema: string, table: string): void;
  newQuery(database: string): void;
  newTable(database: string, schema: string): void;
}

export type Explorer = ExplorerState & ExplorerActions;
export type ExplorerStore = StoreApi<Explorer>;

export function createExplorerStore(tabId: string, connectionId: string | undefined): ExplorerStore {
  return createStore<Explorer>()((set, get) => {
    // A query editor or table creator opened from here takes the keyboard once it is shown.
    const openFocused = (view: "query" | "create", sub: Omit<DbSubTab, "id">) => {
      useTabStore.getState().openDbSubTab(tabId, sub);
      const opened = useTabStore.getState().dbActiveSubTabId[tabId];
      if (opened) requestViewFocus(`${view}:${opened}`);
    };
    /** Starts the object listing of every schema at once; each answer lands when it comes. */
    const loadAllObjects = (database: string, schemas: DbSchemaInfo[]): void => {
      for (const schema of schemas) {
        invoke<DbObjectInfo[]>("db_list_objects", { configId: connectionId, database, schema: schema.name })
          .then((list) => set({ objects: { ...get().objects, [schemaKey(database, schema.name)]: list } }))
          .catch(() => undefined);
      }
    };

    const release = async (): Promise<void> => {
      await disconnectDatabases(connectionId ? [connectionId] : []);
      set({ ...initialState(), paletteOpen: get().paletteOpen });
    };

    /** `refresh` asks the server again instead of the back end's five-minute cache. */
    const loadObjects = async (database: string, schema: string, refresh = false): Promise<void> => {
      const key = schemaKey(database, schema);
      set({ loadingSchema: withItem(get().loadingSchema, key, true) });
      try {
        const list = await invoke<DbObjectInfo[]>("db_list_objects", {
          configId: connectionId,
          database,
          schema,
          ...(refresh ? { refresh: true } : {}),
        });
        set({ objects: { ...get().objects, [key]: list } });
      } catch {
        set({ objects: { ...get().objects, [key]: [] } });
      } finally {
        set({ loadingSchema: withItem(get().loadingSchema, key, false) });
      }
    };

    return {
      ...initialState(),

      async connect() {
        const s = get();
        if (!connectionId || s.status === "connecting" || s.status === "connected") return;
        const record = useConfigStore.getState().config.dbConnections?.find((c) => c.id === connectionId);
        if (!record) return;
        set({ status: "connecting", error: null });
        try {
          const meta = await invoke<DbConnectionMeta>("db_connect", connectArgs(record));
          set({ status: "connected", loadingDatabases: true });
          try {
            const databases = await invoke<DbDatabaseInfo[]>("db_list_databases", {
              configId: record.id,
              database: record.database || null,
            });
            set({ databases });
            const first = defaultDatabase(meta, record);
            const schemas = await invoke<DbSchemaInfo[]>("db_list_schemas", { configId: record.id, database: first });
            set({ schemas: { ...get().schemas, [first]: schemas } });
            loadAllObjects(first, schemas);
          } finally {
            set({ loadingDatabases: false });
          }
        } catch (e) {
          set({ status: "disconnected", error: cleanError(e) });
        }
      },

      async reconnect() {
        await release();
        await get().connect();
      },

      async disconnect() {
        await release();
        const tabs = useTabStore.getState();
        for (const sub of tabs.dbSubTabs[tabId] ?? []) useTabStore.getState().closeDbSubTab(tabId, sub.id);
      },

      async toggleDatabase(database) {
        const s = get();
        const open = !s.expandedDatabases.has(database);
        set({ expandedDatabases: withItem(s.expandedDatabases, database, open) });
        if (!open || s.schemas[database]) return;
        set({ loadingDatabase: withItem(get().loadingDatabase, database, true) });
        try {
          const schemas = await invoke<DbSchemaInfo[]>("db_list_schemas", { configId: connectionId, database });
          set({ schemas: { ...get().schemas, [database]: schemas } });
          loadAllObjects(database, schemas);
        } catch {
          set({ schemas: { ...get().schemas, [database]: [] } });
        } finally {
          set({ loadingDatabase: withItem(get().loadingDatabase, database, false) });
        }
      },

      async toggleSchema(database, schema) {
        const key = schemaKey(database, schema);
        const s = get();
        const open = !s.expandedSchemas.has(key);
        set({ expandedSchemas: withItem(s.expandedSchemas, key, open) });
        if (open && !s.objects[key]) await loadObjects(database, schema);
      },

      toggleGroup(database, schema, type) {
        const key = `${schemaKey(database, schema)}::${type}`;
        const s = get();
        set({ expandedGroups: withItem(s.expandedGroups, key, !s.expandedGroups.has(key)) });
      },

      async refreshObjects(database, schema) {
        const key = schemaKey(database, schema);
        set({ expandedSchemas: withItem(get().expandedSchemas, key, true) });
        await loadObjects(database, schema, true);
      },

      setPaletteOpen(open) {
        set({ paletteOpen: open });
      },

      // ---- sub-tabs -------------------------------------------------------------------------------

      openTable(database, schema, table) {
        if (!connectionId) return;
        useTabStore
          .getState()
          .openDbSubTab(tabId, { type: "table", configId: connectionId, database, schema, table, title: table });
      },

      newQuery(database) {
        if (!connectionId) return;
        const n = (useTabStore.getState().dbSubTabs[tabId] ?? []).filter((t) => t.type === "query").length + 1;
        openFocused("query", { type: "query", configId: connectionId, database, title: `Query ${n}` });
      },

      newTable(database, schema) {
        if (!connectionId) return;
        openFocused("create", { type: "create_table", configId: connectionId, database, schema, title: "Create Table" });
      },
    };
  });
}

// ---- the search palette -----------------------------------------------------------------------

export interface PaletteItem {
  id: string;
  label: string;
  description: string;
  group: "Databases" | "Objects";
  /** What the query is looked for in, lower-cased once when the list is built. */
  search: string;
  database: string;
  object?: DbObjectInfo;
}

export const PALETTE_LIMIT = 80;

/** One item per loaded database, each followed by the objects of its loaded schemas. */
export function paletteItems(s: Pick<ExplorerState, "databases" | "schemas" | "objects">): PaletteItem[] {
  const items: PaletteItem[] = [];
  for (const db of s.databases) {
    items.push({ id: `db:${db.name}`, label: db.name, description: "Database", group: "Databases", search: db.name.toLowerCase(), database: db.name });
    for (const schema of s.schemas[db.name] ?? []) {
      for (const o of s.objects[schemaKey(db.name, schema.name)] ?? []) {
        const typeName = OBJECT_TYPE_NAMES[o.objectType] ?? o.objectType;
        items.push({
          id: `obj:${db.name}:${schema.name}:${o.objectType}:${o.name}`,
          label: o.name,
          description: `${db.name} / ${schema.name} · ${typeName}`,
          group: "Objects",
          search: `${o.name} ${schema.name} ${db.name} ${typeName}`.toLowerCase(),
          database: db.name,
          object: o,
        });
      }
    }
  }
  return items;
}

/** The items whose search text holds the trimmed query (any case), at most 80. */
export function filterPalette(items: PaletteItem[], query: string): PaletteItem[] {
  const q = query.trim().toLowerCase();
  const hits = q ? items.filter((i) => i.search.includes(q)) : items;
  return hits.slice(0, PALETTE_LIMIT);
}

/** What choosing an item does: tables, views and materialized views open; the rest open a query. */
export function choosePaletteItem(explorer: ExplorerActions, item: PaletteItem): void {
  const o = item.object;
  if (o && (o.objectType === "table" || o.objectType === "view" || o.objectType === "matview")) {
    explorer.openTable(item.database, o.schema, o.name);
  } else {
    explorer.newQuery(item.database);
  }
}

/** Ends the connections of a closing database client tab, one after the other; failures are ignored. */
export async function disconnectDatabases(configIds: readonly string[]): Promise<void> {
  for (const configId of configIds) await invoke("db_disconnect", { configId }).catch(() => undefined);
}
