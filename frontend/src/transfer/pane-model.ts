// One file pane of a transfer view: its listing through the pane's back end, history, S3's next
// pages, the selection, and the background reconnect of a remote session that was closed.
import { createStore, type StoreApi } from "zustand/vanilla";
import { errorText } from "../core/window";
import { whileAlive, type Life } from "./life";
import { initialPaneState, type EntryChange, type PaneState, type Side } from "./pane";
import type { Backend } from "./sides";

export type LoadMode = "navigate" | "refresh" | "initial";

export interface PaneModel extends PaneState {
  readonly side: Side;
  readonly backend: Backend;
  /**
   * Lists `path` (null: the side's default folder). Only the newest listing is applied.
   * `historyIdx` moves the history index instead of recording (back and forward); `append` adds
   * the page after the entries shown (S3's next page).
   */
  load(
    path: string | null,
    mode?: LoadMode,
    opts?: { historyIdx?: number; token?: string | null; append?: boolean; changed?: EntryChange | null },
  ): Promise<void>;
  currentPath(): string | null;
  refresh(changed?: EntryChange | null): Promise<void>;
  /**
   * Reloads after a change (`changed`: an entry renamed or deleted here); reloads asked for while
   * one runs fold into one more.
   */
  reload(changed?: EntryChange): Promise<void>;
  open(path: string): Promise<void>;
  goBack(): Promise<void>;
  goForward(): Promise<void>;
  loadMore(): Promise<void>;
  setSelection(paths: string[]): void;
  /** The S3 pane showing the list of buckets. */
  isBucketList(): boolean;
  takenNames(): Set<string>;
}

export type PaneStore = StoreApi<PaneModel>;

export interface PaneDeps {
  side: Side;
  /** "Left", "Local", "Remote" …: how the log names the pane. */
  label: string;
  backend: Backend;
  log(message: string): void;
  life: Life;
}

export function createPaneStore({ side, label, backend, log, life }: PaneDeps): PaneStore {
  return createStore<PaneModel>()((set, get) => {
    const put = whileAlive(life, set);
    let seq = 0;
    let token: string | null = null;
    let reloading = false;
    let reloadAgain = false;
    let reloadFor: EntryChange | null = null;
    let recovering = false;
    /** The listing a running recovery answers for; a newer listing makes its outcome stale. */
    let recoveryFor = 0;

    const recover = async (path: string | null): Promise<void> => {
      recovering = true;
      log("Remote SFTP session was closed. Reconnecting in background...");
      try {
        await backend.connect?.();
        const { snapshot } = await backend.list(path, null);
        if (life.disposed || recoveryFor !== seq) return;
        put({ loading: false, error: null, snapshot, selectedPaths: [], changed: null });
        log(`Remote reconnected and refreshed ${snapshot.path}`);
      } catch (e) {
        if (life.disposed || recoveryFor !== seq) return;
        const message = errorText(e);
        put({ loading: false, error: message });
        log(`Remote reconnect failed: ${message}`);
      } finally {
        recovering = false;
      }
    };

    return {
      ...initialPaneState(),
      side,
      backend,

      async load(path, mode = "navigate", opts = {}) {
        const my = ++seq;
        put({ loading: true, error: null });
        try {
          const listing = await backend.list(path, opts.token ?? null);
          if (life.disposed || my !== seq) return;
          const { snapshot, nextToken } = listing;
          token = nextToken;
          put((p) => {
            const next: Partial<PaneState> = { loading: false, error: null, hasMore: nextToken !== null };
            if (opts.append && p.snapshot) {
              next.snapshot = { ...p.snapshot, entries: [...p.snapshot.entries, ...snapshot.entries] };
            } else {
              next.snapshot = snapshot;
              next.selectedPaths = [];
              next.changed = opts.changed ?? null;
            }
            if (opts.historyIdx !== undefined) next.historyIdx = opts.historyIdx;
            else if (mode === "navigate") {
              next.history = [...p.history, snapshot.path];
              next.historyIdx = p.history.length;
            }
            return next;
          });
          if (mode !== "initial") log(`${label} pane opened ${snapshot.path}`);
        } catch (e) {
          if (life.disposed || my !== seq) return;
          const message = errorText(e);
          if (mode === "refresh" && backend.recoverable?.(message)) {
            // The recovery under way decides what the pane shows, now on behalf of this listing.
            recoveryFor = my;
            if (recovering) return;
            await recover(path);
            return;
          }
          put({ loading: false, error: message });
          log(`${label} pane error: ${message}`);
          if (backend.protocol === "s3") console.error("[s3] listing failed:", message);
        }
      },

      currentPath: () => get().snapshot?.path ?? null,

      refresh(changed = null) {
        const path = get().currentPath();
        if (path === null) return Promise.resolve();
        return get().load(path, "refresh", { changed });
      },

      async reload(changed) {
        if (changed) reloadFor = changed;
        if (reloading) {
          reloadAgain = true;
          return;
        }
        reloading = true;
        try {
          do {
            reloadAgain = false;
            const change = reloadFor;
            reloadFor = null;
            await get().refresh(change);
          } while (reloadAgain && !life.disposed);
        } finally {
          reloading = false;
        }
      },

      open(path) {
        return get().load(path, "navigate");
      },

      goBack() {
        const p = get();
        if (p.historyIdx <= 0) return Promise.resolve();
        return p.load(p.history[p.historyIdx - 1], "navigate", { historyIdx: p.historyIdx - 1 });
      },

      goForward() {
        const p = get();
        if (p.historyIdx >= p.history.length - 1) return Promise.resolve();
        return p.load(p.history[p.historyIdx + 1], "navigate", { historyIdx: p.historyIdx + 1 });
      },

      loadMore() {
        const p = get();
        if (!token || p.loading || !p.snapshot) return Promise.resolve();
        return p.load(p.snapshot.path, "refresh", { token, append: true });
      },

      setSelection(paths) {
        put({ selectedPaths: paths });
      },

      isBucketList: () => backend.isBucketList?.(get().currentPath()) ?? false,

      takenNames: () => new Set((get().snapshot?.entries ?? []).map((e) => e.name)),
    };
  });
}
