// The search panel's logic: searches the sidebar's folder as the user types, one request per
// 160 ms pause, and applies an answer only while it belongs to the newest request.
import { createStore, type StoreApi } from "zustand/vanilla";
import { invoke } from "../core/bridge";
import { errorText } from "../core/window";

export const SEARCH_DEBOUNCE_MS = 160;

export interface SearchMatch {
  /** Relative to the searched folder, "/" separators. */
  path: string;
  line: number;
  column: number;
  text: string;
}

export interface SearchInputs {
  query: string;
  regex: boolean;
  include: string;
  exclude: string;
  rootPath: string;
}

export interface SearchResults {
  matches: SearchMatch[];
  searching: boolean;
  error: string | null;
}

/** The full path of a hit: the folder, "/" unless it already ends with a separator, the hit's path. */
export function hitPath(rootPath: string, relative: string): string {
  return /[/\\]$/.test(rootPath) ? `${rootPath}${relative}` : `${rootPath}/${relative}`;
}

export interface SearchActions {
  /** Call on every change of an input. */
  update(inputs: SearchInputs): void;
  dispose(): void;
}

export type SearchStore = StoreApi<SearchResults & SearchActions>;

export function createSearchStore(): SearchStore {
  return createStore<SearchResults & SearchActions>()((set) => {
    let seq = 0;
    let timer: ReturnType<typeof setTimeout> | null = null;

    const run = async (n: number, inputs: SearchInputs, query: string): Promise<void> => {
      set({ searching: true, error: null });
      const include = inputs.include.trim();
      const exclude = inputs.exclude.trim();
      try {
        const matches = await invoke<SearchMatch[]>("search_text", {
          rootPath: inputs.rootPath,
          query,
          includePatterns: include || null,
          excludePatterns: exclude || null,
          regex: inputs.regex,
        });
        if (n === seq) set({ matches, searching: false, error: null });
      } catch (e) {
        if (n === seq) set({ matches: [], searching: false, error: errorText(e) });
      }
    };

    return {
      matches: [],
      searching: false,
      error: null,

      update(inputs) {
        if (timer) clearTimeout(timer);
        timer = null;
        const query = inputs.query.trim();
        if (!inputs.rootPath || !query) {
          // Stale answers of earlier requests must not bring old hits back.
          seq++;
          set({ matches: [], searching: false, error: null });
          return;
        }
        const n = ++seq;
        timer = setTimeout(() => {
          timer = null;
          void run(n, inputs, query);
        }, SEARCH_DEBOUNCE_MS);
      },

      dispose() {
        if (timer) clearTimeout(timer);
        timer = null;
        seq++;
      },
    };
  });
}
