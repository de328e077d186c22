// Page-wide bookkeeping of terminal sessions, shared by the terminal views and the close actions.
import { releaseGpuSlot } from "./gpu-slots";

/** Sessions whose "Connecting to" line is already in their terminal. */
export const connectingAnnounced = new Set<string>();

/** Drops what the page keeps for a closed session. */
export function forgetTerminalSession(sessionId: string): void {
  connectingAnnounced.delete(sessionId);
  releaseGpuSlot(sessionId);
}
