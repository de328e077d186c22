// The open tabs, the active tab, and the per-tab state of views. Nothing here is saved.
import { create } from "zustand";
import { invoke } from "../core/bridge";
import { sessionsBlocked, useConfigStore } from "../core/config-store";
import type { ConnectionInput } from "../core/config-types";
import { newId } from "../core/ids";
import { tabHooks } from "./tab-views";

export type TabMode =
  | "home"
  | "local"
  | "connection"
  | "workspace"
  | "transfer-sftp"
  | "transfer-s3"
  | "transfer-ftp"
  | "transfer-local"
  | "db-client"
  | "settings";

export const TAB_MODES: readonly TabMode[] = [
  "home",
  "local",
  "connection",
  "workspace",
  "transfer-sftp",
  "transfer-s3",
  "transfer-ftp",
  "transfer-local",
  "db-client",
  "settings",
];

/** Data of an S3 or FTP transfer tab. */
export interface TransferConnectionRef {
  id: string;
  name: string;
  configId?: string;
  [extra: string]: unknown;
}

/**
 * State a view module keeps in its tabs (a workspace's panes and files): the module adds its field
 * by declaration merging (`declare module "../shell/tab-store"`), so the shell carries it unseen.
 */
// eslint-disable-next-line @typescript-eslint/no-empty-object-type
export interface TabViewState {}

export interface Tab extends TabViewState {
  id: string;
  title: string;
  mode: TabMode;
  createdAt: number;
  connection?: ConnectionInput;
  s3Connection?: TransferConnectionRef;
  ftpConnection?: TransferConnectionRef;
  dbWorkspace?: { connectionIds: string[] };
  mainPaneId?: string;
  pendingCwd?: string;
  isTitleRenamed?: boolean;
}

/** One sub-tab of a database client tab. */
export interface DbSubTab {
  id: string;
  type: "table" | "query" | "create_table";
  configId: string;
  database: string;
  schema?: string;
  table?: string;
  title: string;
}

/**
 * Unsaved cell edits of one loaded row. `key` holds the row's primary-key values as loaded, so an
 * edit always lands on the row it was made on, whatever page is shown; a table without a key has
 * none, and its edits stay tied to `index` on the page.
 */
export interface PendingRowEdit {
  key: Record<string, unknown> | null;
  index: number;
  cells: Record<string, string | null>;
}
/** Row identity → its edits. */
export type PendingEdits = Record<string, PendingRowEdit>;

export interface PendingDuplicateConnect {
  type: "ssh" | "db";
  connectionInput?: ConnectionInput;
  configId: string;
  existingTabId: string;
  existingTabTitle: string;
}

export const HOME_TAB: Tab = { id: "home", title: "Home", mode: "home", createdAt: 0 };

export const TERMINAL_MODES: ReadonlySet<TabMode> = new Set(["local", "connection"]);

/** The terminal session a tab's terminal uses. */
export const terminalSessionId = (tab: Tab): string => tab.mainPaneId || tab.id;

export interface TabState {
  tabs: Tab[];
  activeTabId: string;
  reconnectRequests: Record<string, number>;
  pendingDuplicateConnect: PendingDuplicateConnect | null;
  settingsActiveTab: string;
  isQuickConnectOpen: boolean;
  /** Terminal session id → the shell's last known folder. */
  paneCwds: Record<string, string>;
  activeWorkspacePaneId: Record<string, string>;
  /** Tab id → its sub-tabs in order. */
  dbSubTabs: Record<string, DbSubTab[]>;
  dbActiveSubTabId: Record<string, string | null>;
  /** Sub-tab id → the fields its view keeps (query text, filter, page, creator columns, …). */
  dbSubTabStates: Record<string, Record<string, unknown>>;
  /** "{configId}:{database}:{schema}:{table}" → that table's unsaved edits. */
  dbPendingEdits: Record<string, PendingEdits>;

  addNewTab(): Promise<void>;
  connectWithForm(input: ConnectionInput, configId?: string): void;
  openSftpTransferTab(connection: ConnectionInput): void;
  openS3TransferTab(data: TransferConnectionRef): void;
  openFtpTransferTab(data: TransferConnectionRef): void;
  openLocalTransferTab(): void;
  openDbClientTab(connectionId: string): void;
  openSettingsTab(): void;
  setActiveTab(id: string): void;
  setSettingsActiveTab(page: string): void;
  setIsQuickConnectOpen(open: boolean): void;
  requestReconnect(sessionId: string): void;
  setPendingDuplicateConnect(p: PendingDuplicateConnect | null): void;
  confirmDuplicateConnectNewTab(): void;
  confirmDuplicateConnectReuse(): void;
  setDynamicTerminalTitle(sessionId: string, title: string): void;
  renameTab(id: string, title: string): void;
  setPaneCwd(sessionId: string, path: string): void;
  updateTab(id: string, changes: Partial<Omit<Tab, "id">>): void;
  reorderTabs(draggedId: string, targetId: string): void;
  closeTab(id: string): void;
  openDbSubTab(tabId: string, sub: Omit<DbSubTab, "id">): void;
  closeDbSubTab(tabId: string, subTabId: string): void;
  setDbActiveSubTab(tabId: string, subTabId: string): void;
  updateDbSubTabState(subTabId: string, fields: Record<string, unknown>): void;
  setDbPendingEdits(key: string, edits: PendingEdits): void;
  clearDbPendingEdits(key: string): void;
}

/**
 * Whether an open sub-tab already shows what `sub` asks for. A table or creator of another database
 * is another sub-tab; a query editor is one per tab whatever its database (it has its own chooser).
 */
function sameSubTab(a: DbSubTab, sub: Omit<DbSubTab, "id">): boolean {
  if (a.configId !== sub.configId || a.type !== sub.type) return false;
  if ((a.schema ?? null) !== (sub.schema ?? null) || (a.table ?? null) !== (sub.table ?? null)) return false;
  return sub.type === "query" || a.database === sub.database;
}

/**
 * The folder a new terminal starts in: that of the active tab's terminal, or of a workspace's focused
 * pane (its first pane when none is focused); undefined when none is known.
 */
export async function currentTerminalFolder(): Promise<string | undefined> {
  const s = useTabStore.getState();
  const active = s.tabs.find((t) => t.id === s.activeTabId);
  let sid: string | undefined;
  if (active && TERMINAL_MODES.has(active.mode)) sid = terminalSessionId(active);
  else if (active) for (const h of tabHooks(active.mode)) sid ??= h.folderSession?.(active);
  return sid ? terminalFolder(sid) : undefined;
}

/** The folder the session's shell is in: the one it last reported, else the back end's answer; undefined when unknown. */
export async function terminalFolder(sessionId: string): Promise<string | undefined> {
  const known = useTabStore.getState().paneCwds[sessionId];
  if (known) return known;
  return (await invoke<string | null>("get_terminal_cwd", { sessionId }).catch(() => null)) || undefined;
}

function dbTitle(connectionId: string): string {
  const c = useConfigStore.getState().config.dbConnections?.find((x) => x.id === connectionId);
  return c?.name || "Database";
}

export const useTabStore = create<TabState>()((set, get) => {
  const append = (tab: Omit<Tab, "createdAt">) => {
    if (sessionsBlocked()) return;
    set((s) => ({ tabs: [...s.tabs, { ...tab, createdAt: Date.now() }], activeTabId: tab.id }));
  };

  /** "reuse" (the default) switches to the open tab, "ask" asks, "new-tab" answers false: open another. */
  const handledAsDuplicate = (
    existing: Tab,
    pending: Omit<PendingDuplicateConnect, "existingTabId" | "existingTabTitle">,
  ): boolean => {
    const behaviour = useConfigStore.getState().config.connectionSettings?.duplicateTabBehavior || "reuse";
    if (behaviour === "reuse") set({ activeTabId: existing.id });
    else if (behaviour === "ask")
      set({ pendingDuplicateConnect: { ...pending, existingTabId: existing.id, existingTabTitle: existing.title } });
    else return false;
    return true;
  };

  const openConnectionTab = (input: ConnectionInput, configId?: string) => {
    const host = input.host.trim();
    const name = input.name?.trim() || host;
    const id = newId();
    append({
      id,
      title: name,
      mode: "connection",
      connection: { ...input, id, name, host, user: input.user.trim(), ...(configId ? { configId } : {}) },
    });
  };

  return {
    tabs: [HOME_TAB],
    activeTabId: "home",
    reconnectRequests: {},
    pendingDuplicateConnect: null,
    settingsActiveTab: "general",
    isQuickConnectOpen: false,
    paneCwds: {},
    activeWorkspacePaneId: {},
    dbSubTabs: {},
    dbActiveSubTabId: {},
    dbSubTabStates: {},
    dbPendingEdits: {},

    addNewTab: async () => {
      const cwd = await currentTerminalFolder();
      append({ id: newId(), title: "Terminal", mode: "local", ...(cwd ? { pendingCwd: cwd } : {}) });
    },

    connectWithForm: (input, configId) => {
      if (!input.host.trim() || !input.user.trim()) return;
      if (configId) {
        const existing = get().tabs.find(
          (t) => (t.mode === "connection" || t.mode === "transfer-sftp") && t.connection?.configId === configId,
        );
        if (existing && handledAsDuplicate(existing, { type: "ssh", connectionInput: input, configId })) return;
      }
      openConnectionTab(input, configId);
    },

    openSftpTransferTab: (connection) =>
      append({ id: newId(), title: `SFTP: ${connection.host}`, mode: "transfer-sftp", connection }),
    openS3TransferTab: (data) => append({ id: newId(), title: `S3: ${data.name}`, mode: "transfer-s3", s3Connection: data }),
    openFtpTransferTab: (data) =>
      append({ id: newId(), title: `FTP: ${data.name}`, mode: "transfer-ftp", ftpConnection: data }),
    openLocalTransferTab: () => append({ id: newId(), title: "Transfer (Local)", mode: "transfer-local" }),

    openDbClientTab: (connectionId) => {
      const existing = get().tabs.find(
        (t) => t.mode === "db-client" && t.dbWorkspace?.connectionIds.includes(connectionId),
      );
      if (existing && handledAsDuplicate(existing, { type: "db", configId: connectionId })) return;
      append({ id: newId(), title: dbTitle(connectionId), mode: "db-client", dbWorkspace: { connectionIds: [connectionId] } });
    },

    openSettingsTab: () => {
      const existing = get().tabs.find((t) => t.mode === "settings");
      if (existing) return set({ activeTabId: existing.id });
      append({ id: newId(), title: "Settings", mode: "settings" });
    },

    setActiveTab: (id) => set({ activeTabId: id }),
    setSettingsActiveTab: (page) => set({ settingsActiveTab: page }),
    setIsQuickConnectOpen: (open) => (!open || !sessionsBlocked()) && set({ isQuickConnectOpen: open }),
    requestReconnect: (sessionId) =>
      set((s) => ({ reconnectRequests: { ...s.reconnectRequests, [sessionId]: (s.reconnectRequests[sessionId] ?? 0) + 1 } })),
    setPendingDuplicateConnect: (p) => set({ pendingDuplicateConnect: p }),

    confirmDuplicateConnectNewTab: () => {
      const p = get().pendingDuplicateConnect;
      if (!p) return;
      set({ pendingDuplicateConnect: null });
      if (p.type === "db")
        append({ id: newId(), title: dbTitle(p.configId), mode: "db-client", dbWorkspace: { connectionIds: [p.configId] } });
      else if (p.connectionInput) openConnectionTab(p.connectionInput, p.configId);
    },
    confirmDuplicateConnectReuse: () => {
      const p = get().pendingDuplicateConnect;
      if (!p) return;
      set({ pendingDuplicateConnect: null, activeTabId: p.existingTabId });
    },

    setDynamicTerminalTitle: (sessionId, title) =>
      set((s) => {
        const tab = s.tabs.find((t) => TERMINAL_MODES.has(t.mode) && terminalSessionId(t) === sessionId);
        if (tab) {
          if (tab.isTitleRenamed || tab.title === title) return {};
          return { tabs: s.tabs.map((t) => (t === tab ? { ...t, title } : t)) };
        }
        // A session inside a tab (a workspace pane).
        for (const t of s.tabs)
          for (const h of tabHooks(t.mode)) {
            const next = h.retitleSession?.(t, sessionId, title);
            if (next) return next === t ? {} : { tabs: s.tabs.map((x) => (x === t ? next : x)) };
          }
        return {};
      }),
    renameTab: (id, title) =>
      set((s) => ({ tabs: s.tabs.map((t) => (t.id === id ? { ...t, title, isTitleRenamed: true } : t)) })),
    setPaneCwd: (sessionId, path) => set((s) => ({ paneCwds: { ...s.paneCwds, [sessionId]: path } })),
    updateTab: (id, changes) => set((s) => ({ tabs: s.tabs.map((t) => (t.id === id ? { ...t, ...changes, id } : t)) })),

    reorderTabs: (draggedId, targetId) =>
      set((s) => {
        if (draggedId === targetId || draggedId === "home") return {};
        const from = s.tabs.findIndex((t) => t.id === draggedId);
        const to = s.tabs.findIndex((t) => t.id === targetId);
        if (from < 0 || to < 0) return {};
        const tabs = [...s.tabs];
        const [moved] = tabs.splice(from, 1);
        // Home stays first whatever the target.
        tabs.splice(Math.max(1, to), 0, moved);
        return { tabs };
      }),

    closeTab: (id) =>
      set((s) => {
        if (id === "home") return {};
        const index = s.tabs.findIndex((t) => t.id === id);
        if (index < 0) return {};
        const closed = s.tabs[index];
        const tabs = s.tabs.filter((t) => t.id !== id);
        const omit = <T,>(m: Record<string, T>, key: string) => {
          if (!(key in m)) return m;
          const next = { ...m };
          delete next[key];
          return next;
        };
        const prefixes = closed.mode === "db-client" ? (closed.dbWorkspace?.connectionIds ?? []).map((c) => `${c}:`) : [];
        const dbPendingEdits = prefixes.length
          ? Object.fromEntries(Object.entries(s.dbPendingEdits).filter(([k]) => !prefixes.some((p) => k.startsWith(p))))
          : s.dbPendingEdits;
        const activeTabId =
          s.activeTabId === id ? (tabs[index] ?? tabs[tabs.length - 1]).id : s.activeTabId;
        // Sub-tab states are kept by sub-tab id: those of the closed tab's sub-tabs go with it.
        const subIds = new Set((s.dbSubTabs[id] ?? []).map((t) => t.id));
        const dbSubTabStates = subIds.size
          ? Object.fromEntries(Object.entries(s.dbSubTabStates).filter(([k]) => !subIds.has(k)))
          : s.dbSubTabStates;
        return {
          tabs,
          activeTabId,
          reconnectRequests: omit(s.reconnectRequests, terminalSessionId(closed)),
          dbSubTabs: omit(s.dbSubTabs, id),
          dbActiveSubTabId: omit(s.dbActiveSubTabId, id),
          dbSubTabStates,
          dbPendingEdits,
        };
      }),

    openDbSubTab: (tabId, sub) =>
      set((s) => {
        const list = s.dbSubTabs[tabId] ?? [];
        const existing = list.find((t) => sameSubTab(t, sub));
        if (existing) return { dbActiveSubTabId: { ...s.dbActiveSubTabId, [tabId]: existing.id } };
        const record: DbSubTab = { ...sub, id: newId() };
        return {
          dbSubTabs: { ...s.dbSubTabs, [tabId]: [...list, record] },
          dbActiveSubTabId: { ...s.dbActiveSubTabId, [tabId]: record.id },
        };
      }),

    closeDbSubTab: (tabId, subTabId) =>
      set((s) => {
        const list = s.dbSubTabs[tabId] ?? [];
        const index = list.findIndex((t) => t.id === subTabId);
        if (index < 0) return {};
        const rest = list.filter((t) => t.id !== subTabId);
        const states = { ...s.dbSubTabStates };
        delete states[subTabId];
        let active = s.dbActiveSubTabId[tabId] ?? null;
        if (active === subTabId) active = rest.length ? rest[Math.max(0, index - 1)].id : null;
        return {
          dbSubTabs: { ...s.dbSubTabs, [tabId]: rest },
          dbSubTabStates: states,
          dbActiveSubTabId: { ...s.dbActiveSubTabId, [tabId]: active },
        };
      }),

    setDbActiveSubTab: (tabId, subTabId) =>
      set((s) => ({ dbActiveSubTabId: { ...s.dbActiveSubTabId, [tabId]: subTabId } })),

    updateDbSubTabState: (subTabId, fields) =>
      set((s) => ({ dbSubTabStates: { ...s.dbSubTabStates, [subTabId]: { ...s.dbSubTabStates[subTabId], ...fields } } })),

    setDbPendingEdits: (key, edits) => set((s) => ({ dbPendingEdits: { ...s.dbPendingEdits, [key]: edits } })),

    clearDbPendingEdits: (key) =>
      set((s) => {
        if (!(key in s.dbPendingEdits)) return {};
        const next = { ...s.dbPendingEdits };
        delete next[key];
        return { dbPendingEdits: next };
      }),
  };
});
