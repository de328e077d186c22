// Closing tabs and quitting: which closes need a question, and what a close releases.
import { create } from "zustand";
import { invoke } from "../core/bridge";
import { useConfigStore } from "../core/config-store";
import { appWindow } from "../core/window";
import { forgetTerminalSession } from "../terminal/sessions";
import { ftpSessionId } from "../transfer/targets";
import { terminalSessionId, useTabStore, type Tab } from "./tab-store";

const SENTENCES: Partial<Record<Tab["mode"], string>> = {
  "transfer-sftp": "is an active SFTP transfer session. Closing it will disconnect the file browser.",
  "transfer-s3": "is an active S3 transfer session. Closing it will end the browsing session.",
  "transfer-ftp": "is an active FTP transfer session. Closing it will disconnect the file browser.",
  workspace: "is a workspace with multiple terminal sessions. Closing it will disconnect all panes.",
  "db-client": "is an active database client session. Closing it will disconnect all database connections.",
};
const SSH_SENTENCE = "is an active SSH session. Closing it will disconnect from the remote host.";

const ASKS: ReadonlySet<Tab["mode"]> = new Set([
  "connection",
  "transfer-sftp",
  "transfer-s3",
  "transfer-ftp",
  "workspace",
  "db-client",
]);

export function closeSentence(tab: Tab): string {
  return SENTENCES[tab.mode] ?? SSH_SENTENCE;
}

/** A session tab asks before it closes, unless "Confirm before disconnect" is off. */
export const needsCloseConfirmation = (tab: Tab) =>
  ASKS.has(tab.mode) && useConfigStore.getState().config.generalSettings?.confirmBeforeDisconnect !== false;

/** Hooks a view registers to take part in closing (unsaved files of a workspace, pane sessions). */
export interface CloseHooks {
  /** Titles of unsaved files the tab holds. */
  unsavedTitles?(tab: Tab): string[];
  /** Extra terminal sessions of the tab (workspace panes). */
  sessionIds?(tab: Tab): string[];
  /** Drops the tab's unsaved state without saving. */
  discard?(tab: Tab): void;
}
const hooks: CloseHooks[] = [];
export function registerCloseHooks(h: CloseHooks): void {
  hooks.push(h);
}
export const unsavedTitles = (tab: Tab) => hooks.flatMap((h) => h.unsavedTitles?.(tab) ?? []);
export const allUnsavedTitles = () => useTabStore.getState().tabs.flatMap(unsavedTitles);

async function release(tab: Tab): Promise<void> {
  const ignore = () => undefined;
  switch (tab.mode) {
    case "local":
    case "connection": {
      const sid = terminalSessionId(tab);
      await invoke("terminal_close", { sessionId: sid }).catch(ignore);
      forgetTerminalSession(sid);
      break;
    }
    case "workspace":
      for (const h of hooks) h.discard?.(tab);
      for (const sid of hooks.flatMap((h) => h.sessionIds?.(tab) ?? [])) {
        await invoke("terminal_close", { sessionId: sid }).catch(ignore);
        forgetTerminalSession(sid);
      }
      break;
    case "transfer-sftp":
      await invoke("sftp_disconnect", { sftpId: tab.id }).catch(ignore);
      break;
    case "transfer-ftp":
      await invoke("ftp_disconnect", { ftpId: ftpSessionId(tab) }).catch(ignore);
      break;
    case "db-client":
      for (const configId of tab.dbWorkspace?.connectionIds ?? []) await invoke("db_disconnect", { configId }).catch(ignore);
      break;
    default:
      break;
  }
}

export async function closeTabNow(tab: Tab): Promise<void> {
  await release(tab);
  useTabStore.getState().closeTab(tab.id);
}

interface CloseFlowState {
  /** Tabs waiting for "Close session?", first one shown. */
  confirmQueue: Tab[];
  /** A workspace with unsaved files waiting for "Unsaved changes". */
  unsaved: { tab: Tab; titles: string[] } | null;
  quitOpen: boolean;
  quitConfirmed: boolean;
  requestClose(id: string): void;
  requestCloseMany(ids: string[]): void;
  confirmClose(): void;
  cancelClose(): void;
  discardUnsaved(): void;
  keepEditing(): void;
  requestQuit(): void;
  confirmQuit(): void;
  cancelQuit(): void;
}

export const useCloseFlow = create<CloseFlowState>()((set, get) => {
  const startClose = (tab: Tab, afterUnsaved = false) => {
    if (tab.id === "home") return;
    if (!afterUnsaved && tab.mode === "workspace") {
      const titles = unsavedTitles(tab);
      if (titles.length) return set({ unsaved: { tab, titles } });
    }
    if (needsCloseConfirmation(tab)) {
      if (!get().confirmQueue.some((t) => t.id === tab.id)) set((s) => ({ confirmQueue: [...s.confirmQueue, tab] }));
      return;
    }
    void closeTabNow(tab);
  };
  return {
    confirmQueue: [],
    unsaved: null,
    quitOpen: false,
    quitConfirmed: false,
    requestClose: (id) => {
      const tab = useTabStore.getState().tabs.find((t) => t.id === id);
      if (tab) startClose(tab);
    },
    // Each tab that needs a question waits its turn; none is dropped.
    requestCloseMany: (ids) => {
      for (const id of ids) get().requestClose(id);
    },
    confirmClose: () => {
      const [tab, ...rest] = get().confirmQueue;
      set({ confirmQueue: rest });
      if (tab) void closeTabNow(tab);
    },
    cancelClose: () => set((s) => ({ confirmQueue: s.confirmQueue.slice(1) })),
    discardUnsaved: () => {
      const u = get().unsaved;
      set({ unsaved: null });
      if (u) startClose(u.tab, true);
    },
    keepEditing: () => set({ unsaved: null }),
    requestQuit: () => {
      if (get().quitConfirmed) {
        void appWindow.destroy().catch(() => undefined);
        return;
      }
      set({ quitOpen: true });
    },
    confirmQuit: () => {
      set({ quitConfirmed: true, quitOpen: false });
      void appWindow.destroy().catch(() => undefined);
    },
    cancelQuit: () => set({ quitOpen: false }),
  };
});
