// One transfer view (local, SFTP, S3 or FTP) put together from its parts: a pane per side over
// that side's back end, the log, the queue of copies, the dialogs and drag and drop, each a store
// of its own; here the connection, the frame's layout and the view's lifetime. The React view
// mounts it and draws the stores; everything runs without a window.
import { createStore, type StoreApi } from "zustand/vanilla";
import { listen, type Unlisten } from "../core/bridge";
import { copyText } from "../core/clipboard";
import { errorText } from "../core/window";
import { createDialogStore, type DialogStore } from "./dialog-model";
import { createDragStore, type DragStore, type NativeDragPayload } from "./drag";
import { whileAlive, type Life } from "./life";
import { createLogStore, type LogStore } from "./log";
import { entryMenu, paneMenu, type MenuEntry } from "./menus";
import type { Side, TransferDirEntry } from "./pane";
import { createPaneStore, type PaneStore } from "./pane-model";
import { createQueueStore, type QueueStore, type TransferJobEvent } from "./queue";
import { localSide, remoteBackend, type LocalBackend } from "./sides";
import type { ViewKind, ViewTarget } from "./targets";

export type ConnectionStatus =
  | { status: "connecting" }
  | { status: "connected" }
  | { status: "error"; error: string }
  /** S3 without the values it needs. */
  | { status: "unconfigured"; error: string };

/** The frame around the panes: the connection, the pane in front, the divider and the panel. */
export interface FrameModel {
  connection: ConnectionStatus;
  activeSide: Side;
  split: number;
  panelShown: boolean;
  setConnection(connection: ConnectionStatus): void;
  setActiveSide(side: Side): void;
  setSplit(percent: number): void;
  togglePanel(): void;
}

export type FrameStore = StoreApi<FrameModel>;

/** What every store of a view takes from it. */
export interface ViewParts {
  kind: ViewKind;
  panes: Record<Side, PaneStore>;
  local: LocalBackend;
  log(message: string): void;
  life: Life;
}

export interface TransferModel {
  /** Tells one model of a tab from the next (the view draws a fresh frame for each). */
  readonly id: number;
  readonly kind: ViewKind;
  readonly target: ViewTarget;
  /** Only the view of the tab in front reacts to window-wide input (drops, shortcuts). */
  active: boolean;
  readonly frame: FrameStore;
  readonly panes: Record<Side, PaneStore>;
  readonly log: LogStore;
  readonly queue: QueueStore;
  readonly dialogs: DialogStore;
  readonly drag: DragStore;
  paneLabel(side: Side): string;
  copyPath(path: string): Promise<void>;
  revealInFileManager(path: string): void;
  entryMenu(side: Side, entries: TransferDirEntry[]): MenuEntry[];
  paneMenu(side: Side): MenuEntry[];
  mount(): void;
  unmount(): void;
}

let modelSeq = 0;

function createFrameStore(target: ViewTarget, life: Life): FrameStore {
  return createStore<FrameModel>()((set, get) => {
    const put = whileAlive(life, set);
    return {
      connection: target.kind === "sftp" || target.kind === "ftp" ? { status: "connecting" } : { status: "connected" },
      activeSide: "left",
      split: 50,
      panelShown: true,
      setConnection(connection) {
        put({ connection });
      },
      setActiveSide(side) {
        if (get().activeSide !== side) put({ activeSide: side });
      },
      setSplit(percent) {
        put({ split: Math.min(80, Math.max(20, percent)) });
      },
      togglePanel() {
        put((s) => ({ panelShown: !s.panelShown }));
      },
    };
  });
}

export function createTransferModel(target: ViewTarget): TransferModel {
  const kind = target.kind;
  const life: { disposed: boolean } = { disposed: false };
  const remote = remoteBackend(target);
  const log = createLogStore(life);
  const say = (message: string) => log.getState().add(message);
  const paneLabel = (side: Side) => (kind === "local" ? (side === "left" ? "Left" : "Right") : side === "left" ? "Local" : "Remote");
  const pane = (side: Side) => createPaneStore({ side, label: paneLabel(side), backend: side === "left" ? localSide : remote, log: say, life });
  const panes = { left: pane("left"), right: pane("right") };
  const parts: ViewParts = { kind, panes, local: localSide, log: say, life };
  const dialogs = createDialogStore(parts);
  const queue = createQueueStore({ ...parts, dialogs });
  const drag = createDragStore({ ...parts, queue });
  const frame = createFrameStore(target, life);
  let unlisteners: Promise<Unlisten>[] = [];

  const loadBoth = () => {
    void panes.left.getState().load(null, "initial");
    void panes.right.getState().load(null, "initial");
  };

  const start = async (): Promise<void> => {
    const t = target;
    const setConnection = frame.getState().setConnection;
    if (t.kind === "local") return loadBoth();
    if (t.kind === "s3") {
      const configured = (t.subtype === "aws" || t.creds.endpoint !== "") && t.creds.accessKey !== "";
      if (!configured) {
        setConnection({ status: "unconfigured", error: t.subtype === "aws" ? "Missing access key." : "Missing endpoint or access key." });
        return;
      }
      loadBoth();
      say(t.bucket ? `Connected to s3://${t.bucket}` : "Connected — browsing all buckets");
      return;
    }
    if (t.kind === "ftp" && (!t.host || !t.user)) {
      setConnection({ status: "error", error: "FTP connection is not configured (missing host or username)." });
      return;
    }
    const label = t.kind === "sftp" ? "SFTP" : "FTP";
    setConnection({ status: "connecting" });
    say(`Connecting ${label} to ${t.host}:${t.port}...`);
    try {
      await remote.connect?.();
    } catch (e) {
      const message = errorText(e);
      setConnection({ status: "error", error: message });
      say(`${label} connect failed: ${message}`);
      return;
    }
    if (life.disposed) return;
    setConnection({ status: "connected" });
    say(`Connected to ${t.host}`);
    loadBoth();
  };

  const model: TransferModel = {
    id: ++modelSeq,
    kind,
    target,
    active: true,
    frame,
    panes,
    log,
    queue,
    dialogs,
    drag,
    paneLabel,

    async copyPath(path) {
      try {
        await copyText(path);
        say(`Copied path: ${path}`);
      } catch (e) {
        say(`Copy path failed: ${errorText(e)}`);
      }
    },

    revealInFileManager(path) {
      localSide.reveal(path).catch((e) => say(`Reveal failed: ${errorText(e)}`));
    },

    entryMenu: (side, entries) => entryMenu(model, side, entries),
    paneMenu: (side) => paneMenu(model, side),

    mount() {
      unlisteners.push(listen<TransferJobEvent>("transfer-queue-event", (e) => queue.getState().onQueueEvent(e.payload)));
      for (const type of ["enter", "over", "leave", "drop"] as const) {
        unlisteners.push(
          listen<NativeDragPayload>(`zorvyn://drag-${type}`, (e) => drag.getState().onNativeDrag(type, e.payload ?? {}, model.active)),
        );
      }
      void start();
    },

    unmount() {
      life.disposed = true;
      for (const u of unlisteners) void u.then((f) => f()).catch(() => undefined);
      unlisteners = [];
      dialogs.getState().dropQuestions();
      remote.disconnect?.();
    },
  };
  return model;
}
