// The open tabs, the active tab, and the per-tab state of views. Nothing here is saved.
import { create } from "zustand";
import { invoke } from "../core/bridge";
import { useConfigStore } from "../core/config-store";
import type { ConnectionInput } from "../core/config-types";
import { newId } from "../core/ids";
import { mapPane, panesOf } from "../workspace/pane-tree";
import type { WorkspaceState } from "../workspace/types";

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

export interface Tab {
  id: string;
  title: string;
  mode: TabMode;
  createdAt: number;
  connection?: ConnectionInput;
  s3Connection?: TransferConnectionRef;
  ftpConnection?: TransferConnectionRef;
  dbWorkspace?: { connectionIds: string[] };
  /** Panes, file tabs and sidebar of a workspace tab (see workspace/). */
  workspace?: WorkspaceState;
  mainPaneId?: string;
  pendingCwd?: string;
  isTitleRenamed?: boolean;
}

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
  dbSubTabs: Record<string, unknown[]>;
  dbActiveSubTabId: Record<string, string>;
  dbSubTabStates: Record<string, unknown>;
  /** Keyed "{connectionId}:…" by the database views. */
  dbPendingEdits: Record<string, unknown>;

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
  else if (active?.mode === "workspace") {
    const panes = panesOf(active.workspace?.tree ?? null);
    const focused = s.activeWorkspacePaneId[active.id];
    sid = panes.find((p) => p.id === focused)?.id ?? panes[0]?.id;
  }
  if (!sid) return undefined;
  const known = s.paneCwds[sid];
  if (known) return known;
  const asked = await invoke<string | null>("get_terminal_cwd", { sessionId: sid }).catch(() => null);
  return asked || undefined;
}

function dbTitle(connectionId: string): string {
  const c = useConfigStore.getState().config.dbConnections?.find((x) => x.id === connectionId);
  return c?.name || "Database";
}

export const useTabStore = create<TabState>()((set, get) => {
  const append = (tab: Omit<Tab, "createdAt">) =>
    set((s) => ({ tabs: [...s.tabs, { ...tab, createdAt: Date.now() }], activeTabId: tab.id }));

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
    setIsQuickConnectOpen: (open) => set({ isQuickConnectOpen: open }),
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
        // A workspace pane of that session.
        const ws = s.tabs.find((t) => t.mode === "workspace" && panesOf(t.workspace?.tree ?? null).some((p) => p.id === sessionId));
        const pane = ws && panesOf(ws.workspace!.tree).find((p) => p.id === sessionId);
        if (!ws || !pane || pane.isTitleRenamed || pane.title === title) return {};
        const tree = mapPane(ws.workspace!.tree, sessionId, (p) => ({ ...p, title }));
        return { tabs: s.tabs.map((t) => (t === ws ? { ...t, workspace: { ...t.workspace!, tree } } : t)) };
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
        return {
          tabs,
          activeTabId,
          reconnectRequests: omit(s.reconnectRequests, terminalSessionId(closed)),
          dbSubTabs: omit(s.dbSubTabs, id),
          dbActiveSubTabId: omit(s.dbActiveSubTabId, id),
          dbSubTabStates: omit(s.dbSubTabStates, id),
          dbPendingEdits,
        };
      }),
  };
});
