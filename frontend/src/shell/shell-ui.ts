// Shell state that belongs to no tab: the snippet sidebar beside terminals, the connection palette.
import { create } from "zustand";
import { sessionsBlocked } from "../core/config-store";

interface ShellUiState {
  snippetsOpen: boolean;
  /** Set as the toggle opens the sidebar: the sidebar in front takes the keyboard, once. */
  snippetsWantFocus: boolean;
  toggleSnippets(): void;
  /** The connection palette (the Home views draw it). */
  spotlightOpen: boolean;
  setSpotlightOpen(open: boolean): void;
}

export const REFIT_EVENT = "zorvyn:refit-terminal";
const REFIT_DELAY_MS = 100;

export const useShellUi = create<ShellUiState>()((set) => ({
  snippetsOpen: false,
  snippetsWantFocus: false,
  toggleSnippets: () => {
    set((s) => ({ snippetsOpen: !s.snippetsOpen, snippetsWantFocus: !s.snippetsOpen }));
    setTimeout(() => window.dispatchEvent(new Event(REFIT_EVENT)), REFIT_DELAY_MS);
  },
  spotlightOpen: false,
  // The palette opens connections: not past the lock screen or the first-run setup.
  setSpotlightOpen: (open) => (!open || !sessionsBlocked()) && set({ spotlightOpen: open }),
}));
