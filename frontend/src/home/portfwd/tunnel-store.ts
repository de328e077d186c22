// Which saved tunnels run, for the whole page: the back end's "tunnel-status:{id}" events are the
// truth, so a tunnel that runs shows as running however often the view is rebuilt. The set starts
// from `tunnel_list` once, then follows the events of every tunnel the page has seen running or
// started.
import { create } from "zustand";
import { invoke, listen, type Unlisten } from "../../core/bridge";
import { useConfigStore } from "../../core/config-store";

/** The payload of "tunnel-status:{id}" and a row of `tunnel_list` (the fields read here). */
export interface TunnelStatusEvent {
  id: string;
  status: "active" | "stopped" | "error" | string;
  error?: string | null;
}

export type RunState = "starting" | "active";

export interface TunnelState {
  /** Tunnels that run or are being started; a tunnel not in here is stopped. */
  running: Record<string, RunState>;
  /** The last failure of a tunnel, until it is started again. */
  errors: Record<string, string>;
  init(): Promise<void>;
  start(id: string): Promise<void>;
  stop(id: string): Promise<void>;
  stopAll(): Promise<void>;
  /** Stops the tunnel and waits for its port to close, then deletes the saved record. */
  remove(id: string): Promise<void>;
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

// Per tunnel: its event subscription, and how many starts are still waiting for their answer (a
// "stopped" that arrives meanwhile belongs to the instance the start replaces).
const subscriptions = new Map<string, Promise<Unlisten>>();
const pendingStarts = new Map<string, number>();
let initialised: Promise<void> | null = null;

/** Forgets every subscription; for tests that start from a fresh page. */
export function resetTunnelStore(): void {
  for (const s of subscriptions.values()) void s.then((off) => off()).catch(() => undefined);
  subscriptions.clear();
  pendingStarts.clear();
  initialised = null;
  useTunnelStore.setState({ running: {}, errors: {} });
}

export const useTunnelStore = create<TunnelState>()((set, get) => {
  const setRunning = (id: string, state: RunState | null) =>
    set((s) => {
      const running = { ...s.running };
      if (state) running[id] = state;
      else delete running[id];
      return { running };
    });
  const setError = (id: string, error: string | null) =>
    set((s) => {
      const errors = { ...s.errors };
      if (error) errors[id] = error;
      else delete errors[id];
      return { errors };
    });

  const onStatus = (id: string, e: TunnelStatusEvent) => {
    switch (e.status) {
      case "active":
        setRunning(id, "active");
        // A running tunnel may say its SSH session was lost; it goes on listening and logs in again.
        setError(id, e.error || null);
        break;
      case "error":
        setRunning(id, null);
        setError(id, e.error || "the tunnel failed");
        break;
      default:
        if ((pendingStarts.get(id) ?? 0) === 0) setRunning(id, null);
    }
  };

  const follow = (id: string): Promise<unknown> => {
    let sub = subscriptions.get(id);
    if (!sub) {
      sub = listen<TunnelStatusEvent>(`tunnel-status:${id}`, (e) => onStatus(id, e.payload));
      subscriptions.set(id, sub);
      sub.catch(() => subscriptions.delete(id));
    }
    return sub.catch(() => undefined);
  };

  const unfollow = (id: string) => {
    const sub = subscriptions.get(id);
    subscriptions.delete(id);
    void sub?.then((off) => off()).catch(() => undefined);
  };

  const stopOne = async (id: string) => {
    setRunning(id, null);
    await invoke("tunnel_stop", { id });
  };

  return {
    running: {},
    errors: {},

    init: () => {
      initialised ??= (async () => {
        try {
          const rows = await invoke<TunnelStatusEvent[]>("tunnel_list");
          for (const row of Array.isArray(rows) ? rows : []) {
            if (row.status !== "active") continue;
            await follow(row.id);
            // An event that came first is newer than the list.
            if (!(row.id in get().running)) setRunning(row.id, "active");
          }
        } catch (e) {
          console.error("[tunnel] failed to list running tunnels", e);
        }
      })();
      return initialised;
    },

    start: async (id) => {
      const { config, vaultStatus } = useConfigStore.getState();
      const tunnel = (config.portForwards ?? []).find((t) => t.id === id);
      const connection = tunnel && config.connections.find((c) => c.id === tunnel.connectionId);
      if (!tunnel || !connection) return;
      if (connection.vaultId && (vaultStatus === "locked" || vaultStatus === "loading")) {
        console.warn("Cannot start tunnel \u2014 vault is locked.");
        return;
      }
      setError(id, null);
      setRunning(id, "starting");
      // Listening first: the tunnel may report itself before the start is answered.
      await follow(id);
      pendingStarts.set(id, (pendingStarts.get(id) ?? 0) + 1);
      try {
        await invoke("tunnel_start", { id, password: null, keyValue: null });
      } catch (e) {
        setRunning(id, null);
        setError(id, errorText(e));
      } finally {
        pendingStarts.set(id, (pendingStarts.get(id) ?? 1) - 1);
      }
    },

    stop: (id) =>
      stopOne(id).catch((e) => {
        setError(id, errorText(e));
      }),

    stopAll: async () => {
      await Promise.all(Object.keys(get().running).map((id) => get().stop(id)));
    },

    remove: async (id) => {
      try {
        // The back end answers once the tunnel's thread has ended and its port is closed.
        await stopOne(id);
      } catch (e) {
        // A tunnel that may still run keeps its card, or nothing would be left to stop it with.
        setError(id, `could not stop the tunnel: ${errorText(e)}`);
        return;
      }
      await useConfigStore.getState().removePortForward(id);
      unfollow(id);
      setError(id, null);
    },
  };
});
