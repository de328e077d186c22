// Checks for a newer release through the host's updater, downloads and installs it, and restarts.
import { create } from "zustand";
import { Channel, invoke } from "../../core/bridge";
import { openExternalUrl } from "../../core/window";

export type UpdateStatus = "idle" | "checking" | "available" | "up-to-date" | "downloading" | "ready" | "error";

export const UPDATE_CHECK_MS = 14_400_000;
export const DOWNLOAD_PAGE_URL = "https://zorvyn.example.com/download";

interface UpdateMeta {
  rid: number;
  version: string;
  body?: string | null;
}

type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

interface UpdateState {
  status: UpdateStatus;
  version: string | null;
  notes: string | null;
  downloaded: number;
  total: number | null;
  canAutoUpdate: boolean;
  checkForUpdates(): Promise<void>;
  downloadAndInstall(): Promise<void>;
  restart(): Promise<void>;
  openDownloadPage(): Promise<void>;
}

// The update the last check found, kept outside the state as the download's handle.
let found: UpdateMeta | null = null;
let downloadSeq = 0;

export const useUpdateStore = create<UpdateState>()((set, get) => ({
  status: "idle",
  version: null,
  notes: null,
  downloaded: 0,
  total: null,
  canAutoUpdate: true,

  checkForUpdates: async () => {
    const { status } = get();
    if (status === "checking" || status === "downloading") return;
    set({ status: "checking" });
    try {
      const [update, supported] = await Promise.all([
        invoke<UpdateMeta | null>("plugin:updater|check"),
        invoke<boolean>("updater_supported").then(
          (v) => v !== false,
          () => true,
        ),
      ]);
      found = update ?? null;
      if (update) set({ status: "available", version: update.version, notes: update.body || null, canAutoUpdate: supported });
      else set({ status: "up-to-date", version: null, notes: null, canAutoUpdate: supported });
    } catch (e) {
      console.error("[updater] check failed", e);
      set({ status: "error" });
    }
  },

  downloadAndInstall: async () => {
    if (!found || get().status === "downloading") return;
    const seq = ++downloadSeq;
    set({ status: "downloading", downloaded: 0, total: null });
    const channel = new Channel<DownloadEvent>();
    // Messages of a download that has already ended (or been replaced) change nothing.
    const current = () => seq === downloadSeq && get().status === "downloading";
    channel.onmessage = (m) => {
      if (!current()) return;
      if (m.event === "Started") set({ total: m.data.contentLength ?? null });
      else if (m.event === "Progress") set((s) => ({ downloaded: s.downloaded + m.data.chunkLength }));
      else if (m.event === "Finished") set({ status: "ready" });
    };
    try {
      await channel.open();
      await invoke("plugin:updater|download_and_install", { onEvent: channel, rid: found.rid });
      if (seq === downloadSeq) set({ status: "ready" });
    } catch (e) {
      console.error("[updater] download failed", e);
      if (seq === downloadSeq) set({ status: "error" });
    } finally {
      if (seq === downloadSeq) downloadSeq++;
      channel.close();
    }
  },

  restart: async () => {
    await invoke("plugin:process|restart").catch((e) => console.error("[updater] restart failed", e));
  },

  openDownloadPage: async () => {
    await openExternalUrl(DOWNLOAD_PAGE_URL).catch((e) => console.error("[updater] open download page failed", e));
  },
}));

/** Downloaded share in whole percent, or null while the total is not known. */
export function downloadPercent(downloaded: number, total: number | null): number | null {
  if (!total || total <= 0) return null;
  return Math.round((downloaded / total) * 100);
}

let checkTimer: ReturnType<typeof setInterval> | null = null;

/** Checks now and every four hours after; calling again restarts the clock. */
export function startUpdateChecks(): () => void {
  if (checkTimer) clearInterval(checkTimer);
  void useUpdateStore.getState().checkForUpdates();
  checkTimer = setInterval(() => void useUpdateStore.getState().checkForUpdates(), UPDATE_CHECK_MS);
  return () => {
    if (checkTimer) clearInterval(checkTimer);
    checkTimer = null;
  };
}

/** Forgets the found update (tests). */
export function resetUpdateHandle(): void {
  found = null;
}
