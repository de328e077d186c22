// Closing tabs and quitting: which closes need a question, and what a close releases.
import { create } from "zustand";
import { useConfigStore } from "../core/config-store";
import { appWindow } from "../core/window";
import { useTabStore, type Tab } from "./tab-store";
import { tabHooks } from "./tab-views";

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

export const unsavedTitles = (tab: Tab) => tabHooks(tab.mode).flatMap((h) => h.unsavedTitles?.(tab) ?? []);
export const allUnsavedTitles = () => useTabStore.getState().tabs.flatMap(unsavedTitles);

/** Ends the sessions the tab holds, as the modules of its kind registered. */
async function release(tab: Tab): Promise<void> {
  for (const h of tabHooks(tab.mode)) await h.release?.(tab);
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
