// Page-wide bookkeeping of terminal sessions, shared by the terminal views and the close actions.
// Kept free of the terminal widget so the close actions do not pull it into the first screen.
import { invoke } from "../core/bridge";
import { releaseGpuSlot } from "./gpu-slots";

/** Sessions whose "Connecting to" line is already in their terminal. */
export const connectingAnnounced = new Set<string>();

/** What the close actions need of a live terminal (its widget, output and subscriptions). */
export interface LiveTerminal {
  dispose(): void;
  focus(): void;
}

const live = new Map<string, LiveTerminal>();

export function registerLiveTerminal(sessionId: string, terminal: LiveTerminal): void {
  live.set(sessionId, terminal);
}

export function unregisterLiveTerminal(sessionId: string, terminal: LiveTerminal): void {
  if (live.get(sessionId) === terminal) live.delete(sessionId);
}

/** Drops what the page keeps for a closed session: its widget and scrollback included. */
export function forgetTerminalSession(sessionId: string): void {
  connectingAnnounced.delete(sessionId);
  live.get(sessionId)?.dispose();
  releaseGpuSlot(sessionId);
}

/** Types `data` into the session as if from the keyboard. */
export const sendTerminalInput = (sessionId: string, data: string): Promise<unknown> => invoke("terminal_input", { sessionId, data });

/** A shell the local terminal can run. */
export interface LocalShell {
  id: string;
  name: string;
  is_default?: boolean;
}

export const listLocalShells = (): Promise<LocalShell[]> => invoke<LocalShell[]>("get_local_shells");

/** Gives the keyboard to the terminal of that session, when one is live. */
export function focusTerminal(sessionId: string): void {
  live.get(sessionId)?.focus();
}

/**
 * Ends the session in the back end and drops what the page keeps for it. A failed close is ignored:
 * the session is gone for the page either way.
 */
export function closeTerminalSession(sessionId: string): Promise<void> {
  const closed = invoke("terminal_close", { sessionId }).then(
    () => undefined,
    () => undefined,
  );
  forgetTerminalSession(sessionId);
  return closed;
}
