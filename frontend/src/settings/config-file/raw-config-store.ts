// The raw configuration editor's state: the text, what happened to it, and the Tabby import. The
// editor view mirrors `text` whenever `revision` moves (a load or a format replaced it).
import { create } from "zustand";
import { invoke } from "../../core/bridge";
import { CHANGED_ON_DISK, useConfigStore } from "../../core/config-store";
import { errorText } from "../../core/window";
import { formatYaml, importFailure, importMessage, readTabbyConfig } from "./raw-config";

export interface StatusMessage {
  text: string;
  ok: boolean;
}

interface RawConfigState {
  text: string;
  revision: number;
  dirty: boolean;
  loading: boolean;
  saving: boolean;
  status: StatusMessage | null;
  importing: boolean;
  importResult: StatusMessage | null;
  reset(): void;
  load(): Promise<void>;
  edited(text: string): void;
  format(): void;
  save(): Promise<void>;
  importTabby(source: string): Promise<void>;
}

export const RAW_CHANGED_ON_DISK =
  "Not saved: the file changed on disk since the editor loaded it (another window, an editor or a sync tool). " +
  "Your text is kept here; Reload shows the file as it is now.";

const nextFrame = () =>
  new Promise<void>((r) => (typeof requestAnimationFrame === "function" ? requestAnimationFrame(() => r()) : setTimeout(r, 0)));

const initial = { text: "", revision: 0, dirty: false, loading: false, saving: false, status: null, importing: false, importResult: null };

export const useRawConfig = create<RawConfigState>()((set, get) => ({
  ...initial,

  reset: () => set({ ...initial, revision: get().revision + 1 }),

  load: async () => {
    set({ loading: true });
    try {
      const text = await invoke<string>("config_read_raw");
      set((s) => ({ text: String(text), revision: s.revision + 1, dirty: false, status: null }));
    } catch (e) {
      set({ status: { text: `Failed to read config: ${errorText(e)}`, ok: false } });
    } finally {
      set({ loading: false });
    }
  },

  edited: (text) => set({ text, dirty: true, status: null }),

  format: () => {
    const { text } = get();
    if (text.trim() === "") return;
    const r = formatYaml(text);
    if (!r.ok) return set({ status: { text: `Format failed: ${r.error}`, ok: false } });
    set((s) => ({ text: r.value, revision: s.revision + 1, dirty: true, status: null }));
  },

  save: async () => {
    set({ status: null, saving: true });
    await nextFrame();
    const raw = get().text;
    try {
      // The back end stores only text that loads as a configuration; anything else is refused
      // with the parser's message and leaves the file as it was.
      await invoke("config_save_raw", { raw });
    } catch (e) {
      // The text stays as the user left it: they may copy what they changed before reloading.
      const text = errorText(e).startsWith(CHANGED_ON_DISK) ? RAW_CHANGED_ON_DISK : errorText(e);
      set({ status: { text, ok: false }, saving: false });
      return;
    }
    try {
      await useConfigStore.getState().loadConfig();
      await get().load();
      set({ dirty: false, status: { text: "Config saved successfully.", ok: true } });
    } finally {
      set({ saving: false });
    }
  },

  importTabby: async (source) => {
    set({ importing: true, importResult: null });
    try {
      const r = readTabbyConfig(source);
      if (!r.ok) return set({ importResult: { text: r.error, ok: false } });
      const counts = await useConfigStore.getState().importTabbyConfig(r.value.groups, r.value.connections);
      set({ importResult: { text: importMessage(counts), ok: true } });
    } catch (e) {
      set({ importResult: { text: importFailure(errorText(e)), ok: false } });
    } finally {
      set({ importing: false });
    }
  },
}));
