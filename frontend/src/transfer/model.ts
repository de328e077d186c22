// The state machine of one transfer view (local, SFTP, S3 or FTP): two panes, the queue rows, the
// status log, dialogs, the conflict question, drag and drop, and the tracking of queued jobs. The
// React view mounts it and draws its store; everything here runs without a window.
import { createStore, type StoreApi } from "zustand/vanilla";
import { invoke, listen, type Unlisten } from "../core/bridge";
import { copyText } from "../core/clipboard";
import { isWindows } from "../core/platform";
import { errorText } from "../core/window";
import { joinPath, nameProblem, parseOctalMode, uniqueCopyName } from "./format";
import {
  dragEntries,
  initialPaneState,
  otherSide,
  type PaneRow,
  type PaneState,
  type Side,
  type TransferDirEntry,
} from "./pane";
import {
  BUCKET_LIST_PATH,
  ftpSide,
  isBucketListPath,
  isBucketRootPath,
  localSide,
  s3PathOf,
  s3Side,
  sftpSide,
  type S3Credentials,
  type SideApi,
} from "./sides";

export type ViewKind = "local" | "sftp" | "s3" | "ftp";
export type LoadMode = "navigate" | "refresh" | "initial";

export interface SftpTarget {
  kind: "sftp";
  sftpId: string;
  host: string;
  port: number;
  user: string;
  securityType: string;
  password: string | null;
  keyPath: string | null;
  keyValue: string | null;
  vaultId: string | null;
}
export interface S3Target {
  kind: "s3";
  creds: S3Credentials;
  bucket: string;
  subtype: string;
}
export interface FtpTarget {
  kind: "ftp";
  ftpId: string;
  host: string;
  port: number;
  user: string;
  password: string;
  vaultId: string | null;
}
export type ViewTarget = { kind: "local" } | SftpTarget | S3Target | FtpTarget;

export type RowStatus = "queued" | "copying" | "completed" | "cancelled" | "error";

export interface QueueRow {
  id: string;
  sourcePath: string;
  /** The final file name at the destination. */
  sourceFile: string;
  /** The destination folder. */
  destPath: string;
  status: RowStatus;
  progress: number;
  size?: number | null;
  backendJobId?: string;
  error?: string;
  /** A job of the back end's queue (it can be stopped); FTP's direct transfers are not. */
  queued: boolean;
  /** A stop was asked for: later progress of the job no longer moves the row back. */
  cancelRequested?: boolean;
  startedAt?: number;
  /** Bytes per second since the job started, when its size is known. */
  rate?: number;
}

export interface LogEntry {
  id: string;
  text: string;
}

export type Dialog =
  | { kind: "rename"; entry: TransferDirEntry; side: Side }
  | { kind: "newFile" | "newDir"; side: Side; parentPath: string }
  | { kind: "chmod"; entry: TransferDirEntry; side: Side }
  | { kind: "delete"; entry: TransferDirEntry; side: Side }
  | { kind: "deleteMany"; entries: TransferDirEntry[]; side: Side }
  | { kind: "edit"; entry: TransferDirEntry; side: Side; content: string }
  | { kind: "alert"; title: string; text: string };

export type ConflictAnswer = "overwrite" | "rename" | "skip" | "cancel";
export interface ConflictQuestion {
  entry: TransferDirEntry;
  destPath: string;
  suggested: string;
}

export interface DragState {
  pending: boolean;
  active: boolean;
  entries: TransferDirEntry[];
  sourceSide: Side | null;
  startX: number;
  startY: number;
}
const idleDrag = (): DragState => ({ pending: false, active: false, entries: [], sourceSide: null, startX: 0, startY: 0 });

export type ConnectionStatus =
  | { status: "connecting" }
  | { status: "connected" }
  | { status: "error"; error: string }
  /** S3 without the values it needs. */
  | { status: "unconfigured"; error: string };

export interface ViewState {
  left: PaneState;
  right: PaneState;
  rows: QueueRow[];
  log: LogEntry[];
  dialog: Dialog | null;
  conflict: ConflictQuestion | null;
  /** Names of files above 1 GiB an S3 transfer is about to send. */
  largeFiles: string[] | null;
  stopRowId: string | null;
  connection: ConnectionStatus;
  drag: DragState;
  dragOver: Record<Side, boolean>;
  activeSide: Side;
  split: number;
  panelShown: boolean;
}

export interface TransferJobEvent {
  jobId: string;
  status: string;
  progress?: number | null;
  message?: string | null;
  resultPath?: string | null;
}

export interface MenuAction {
  type?: "action";
  label: string;
  danger?: boolean;
  disabled?: boolean;
  onSelect: () => void;
}
export type MenuEntry = MenuAction | { type: "separator" };

export const LOG_LIMIT = 80;
export const DRAG_THRESHOLD_PX = 6;
export const LARGE_FILE_BYTES = 1_073_741_824;
/** Events of jobs this view has not matched yet (their enqueue answer may still be on its way). */
const UNMATCHED_EVENT_LIMIT = 256;

const RECOVERABLE = ["sftp session not found", "unable to startup channel", "channel", "sftp subsystem error"];

const rand36 = (n: number) => {
  let s = "";
  while (s.length < n) s += Math.random().toString(36).slice(2);
  return s.slice(0, n);
};
export const newRowId = () => `${Date.now()}-${rand36(7)}`;
const newExtRowId = () => `ext-${Date.now()}-${rand36(5)}`;
const newLogId = () => `${Date.now()}-${rand36(6)}`;

type PaneRect = { left: number; top: number; right: number; bottom: number };

let modelSeq = 0;

export class TransferModel {
  /** Tells one model of a tab from the next (the view draws a fresh frame for each). */
  readonly id = ++modelSeq;
  readonly kind: ViewKind;
  readonly target: ViewTarget;
  readonly store: StoreApi<ViewState>;
  readonly sides: Record<Side, SideApi>;
  /** Only the view of the tab in front reacts to window-wide input (drops, shortcuts). */
  active = true;

  private disposed = false;
  private unlisteners: Promise<Unlisten>[] = [];
  private seq: Record<Side, number> = { left: 0, right: 0 };
  private tokens: Record<Side, string | null> = { left: null, right: null };
  private reloading: Record<Side, boolean> = { left: false, right: false };
  private reloadAgain: Record<Side, boolean> = { left: false, right: false };
  private connecting: Promise<void> | null = null;
  private recovering = false;
  /** The listing a running recovery answers for; a newer listing makes its outcome stale. */
  private recoveryFor = 0;
  private conflictResolve: ((a: ConflictAnswer) => void) | null = null;
  private largeResolve: ((proceed: boolean) => void) | null = null;
  private unmatched = new Map<string, TransferJobEvent[]>();
  private paneElements: Record<Side, HTMLElement | null> = { left: null, right: null };
  private suppressClick = false;

  constructor(target: ViewTarget) {
    this.kind = target.kind;
    this.target = target;
    this.sides = {
      left: localSide,
      right:
        target.kind === "sftp"
          ? sftpSide(target.sftpId)
          : target.kind === "s3"
            ? s3Side(target.creds, target.bucket)
            : target.kind === "ftp"
              ? ftpSide(target.ftpId)
              : localSide,
    };
    this.store = createStore<ViewState>()(() => ({
      left: initialPaneState(),
      right: initialPaneState(),
      rows: [],
      log: [],
      dialog: null,
      conflict: null,
      largeFiles: null,
      stopRowId: null,
      connection: target.kind === "sftp" || target.kind === "ftp" ? { status: "connecting" } : { status: "connected" },
      drag: idleDrag(),
      dragOver: { left: false, right: false },
      activeSide: "left",
      split: 50,
      panelShown: true,
    }));
  }

  get state(): ViewState {
    return this.store.getState();
  }

  private set(partial: Partial<ViewState> | ((s: ViewState) => Partial<ViewState>)) {
    if (!this.disposed) this.store.setState(partial);
  }

  private patchPane(side: Side, change: Partial<PaneState> | ((p: PaneState) => Partial<PaneState>)) {
    this.set((s) => ({ [side]: { ...s[side], ...(typeof change === "function" ? change(s[side]) : change) } }) as Partial<ViewState>);
  }

  paneLabel(side: Side): string {
    if (this.kind === "local") return side === "left" ? "Left" : "Right";
    return side === "left" ? "Local" : "Remote";
  }

  // ---- lifecycle -------------------------------------------------------------------------------

  mount(): void {
    this.unlisteners.push(listen<TransferJobEvent>("transfer-queue-event", (e) => this.onQueueEvent(e.payload)));
    for (const type of ["enter", "over", "leave", "drop"] as const) {
      this.unlisteners.push(
        listen<{ paths?: string[]; position?: { x: number; y: number } }>(`zorvyn://drag-${type}`, (e) =>
          this.onNativeDrag(type, e.payload ?? {}),
        ),
      );
    }
    void this.start();
  }

  unmount(): void {
    this.disposed = true;
    for (const u of this.unlisteners) void u.then((f) => f()).catch(() => undefined);
    this.unlisteners = [];
    // A question left open must not keep a copy loop waiting for ever.
    this.conflictResolve?.("cancel");
    this.largeResolve?.(false);
    if (this.target.kind === "ftp") {
      const ftpId = this.target.ftpId;
      const close = () => invoke("ftp_disconnect", { ftpId }).catch(() => undefined);
      void close();
      // A connect still on its way would open a session nobody closes.
      void this.connecting?.then(close, () => undefined);
    }
  }

  private async start(): Promise<void> {
    const t = this.target;
    if (t.kind === "local") {
      void this.loadPane("left", null, "initial");
      void this.loadPane("right", null, "initial");
      return;
    }
    if (t.kind === "s3") {
      if (!this.s3Configured()) {
        this.set({ connection: { status: "unconfigured", error: t.subtype === "aws" ? "Missing access key." : "Missing endpoint or access key." } });
        return;
      }
      void this.loadPane("left", null, "initial");
      void this.loadPane("right", null, "initial");
      this.log(t.bucket ? `Connected to s3://${t.bucket}` : "Connected — browsing all buckets");
      return;
    }
    if (t.kind === "ftp" && (!t.host || !t.user)) {
      this.set({ connection: { status: "error", error: "FTP connection is not configured (missing host or username)." } });
      return;
    }
    const label = t.kind === "sftp" ? "SFTP" : "FTP";
    this.set({ connection: { status: "connecting" } });
    this.log(`Connecting ${label} to ${t.host}:${t.port}...`);
    try {
      await this.connect();
    } catch (e) {
      const message = errorText(e);
      this.set({ connection: { status: "error", error: message } });
      this.log(`${label} connect failed: ${message}`);
      return;
    }
    if (this.disposed) return;
    this.set({ connection: { status: "connected" } });
    this.log(`Connected to ${t.host}`);
    void this.loadPane("left", null, "initial");
    void this.loadPane("right", null, "initial");
  }

  s3Configured(): boolean {
    const t = this.target;
    if (t.kind !== "s3") return true;
    return (t.subtype === "aws" || t.creds.endpoint !== "") && t.creds.accessKey !== "";
  }

  /** One connect at a time: callers during a connect wait for that one. */
  private connect(): Promise<void> {
    if (this.connecting) return this.connecting;
    const t = this.target;
    const run = async () => {
      if (t.kind === "sftp") {
        await invoke("sftp_disconnect", { sftpId: t.sftpId }).catch(() => undefined);
        await invoke("sftp_connect", {
          sftpId: t.sftpId,
          host: t.host,
          port: t.port,
          username: t.user,
          securityType: t.securityType,
          password: t.password,
          keyPath: t.keyPath,
          keyValue: t.keyValue,
          vaultId: t.vaultId,
        });
      } else if (t.kind === "ftp") {
        await invoke("ftp_connect", {
          ftpId: t.ftpId,
          host: t.host,
          port: t.port,
          username: t.user,
          password: t.password || null,
          vaultId: t.vaultId,
        });
      }
    };
    this.connecting = run().finally(() => {
      this.connecting = null;
    });
    return this.connecting;
  }

  // ---- log -------------------------------------------------------------------------------------

  log(message: string): void {
    const entry = { id: newLogId(), text: `${new Date().toLocaleTimeString()} ${message}` };
    this.set((s) => ({ log: [entry, ...s.log].slice(0, LOG_LIMIT) }));
  }

  // ---- panes -----------------------------------------------------------------------------------

  /**
   * Lists `path` (null: the side's default folder) into a pane. Only the newest listing of a pane
   * is applied. `historyIdx` moves the history index instead of recording (back and forward);
   * `append` adds the page after the entries shown (S3's next page).
   */
  async loadPane(
    side: Side,
    path: string | null,
    mode: LoadMode = "navigate",
    opts: { historyIdx?: number; token?: string | null; append?: boolean } = {},
  ): Promise<void> {
    const my = ++this.seq[side];
    this.patchPane(side, { loading: true, error: null });
    try {
      const { snapshot, nextToken } = await this.sides[side].list(path, opts.token ?? null);
      if (this.disposed || my !== this.seq[side]) return;
      this.tokens[side] = nextToken;
      this.patchPane(side, (p) => {
        const next: Partial<PaneState> = { loading: false, error: null, hasMore: nextToken !== null };
        if (opts.append && p.snapshot) {
          next.snapshot = { ...p.snapshot, entries: [...p.snapshot.entries, ...snapshot.entries] };
        } else {
          next.snapshot = snapshot;
          next.selectedPaths = [];
        }
        if (opts.historyIdx !== undefined) next.historyIdx = opts.historyIdx;
        else if (mode === "navigate") {
          next.history = [...p.history, snapshot.path];
          next.historyIdx = p.history.length;
        }
        return next;
      });
      if (mode !== "initial") this.log(`${this.paneLabel(side)} pane opened ${snapshot.path}`);
    } catch (e) {
      if (this.disposed || my !== this.seq[side]) return;
      const message = errorText(e);
      if (this.kind === "sftp" && side === "right" && mode === "refresh" && isRecoverable(message)) {
        // The recovery under way decides what the pane shows, now on behalf of this listing.
        this.recoveryFor = my;
        if (this.recovering) return;
        await this.recover(side, path);
        return;
      }
      this.patchPane(side, { loading: false, error: message });
      this.log(`${this.paneLabel(side)} pane error: ${message}`);
      if (this.kind === "s3" && side === "right") console.error("[s3] listing failed:", message);
    }
  }

  private async recover(side: Side, path: string | null): Promise<void> {
    this.recovering = true;
    this.log("Remote SFTP session was closed. Reconnecting in background...");
    try {
      await this.connect();
      const { snapshot } = await this.sides[side].list(path, null);
      if (this.disposed || this.recoveryFor !== this.seq[side]) return;
      this.patchPane(side, { loading: false, error: null, snapshot, selectedPaths: [] });
      this.log(`Remote reconnected and refreshed ${snapshot.path}`);
    } catch (e) {
      if (this.disposed || this.recoveryFor !== this.seq[side]) return;
      const message = errorText(e);
      this.patchPane(side, { loading: false, error: message });
      this.log(`Remote reconnect failed: ${message}`);
    } finally {
      this.recovering = false;
    }
  }

  currentPath(side: Side): string | null {
    return this.state[side].snapshot?.path ?? null;
  }

  refresh(side: Side): Promise<void> {
    const path = this.currentPath(side);
    if (path === null) return Promise.resolve();
    return this.loadPane(side, path, "refresh");
  }

  /** Reloads after a change; reloads asked for while one runs fold into one more. */
  async reload(side: Side): Promise<void> {
    if (this.reloading[side]) {
      this.reloadAgain[side] = true;
      return;
    }
    this.reloading[side] = true;
    try {
      do {
        this.reloadAgain[side] = false;
        await this.refresh(side);
      } while (this.reloadAgain[side] && !this.disposed);
    } finally {
      this.reloading[side] = false;
    }
  }

  reloadBoth(): void {
    void this.reload("left");
    void this.reload("right");
  }

  open(side: Side, path: string): Promise<void> {
    return this.loadPane(side, path, "navigate");
  }

  goBack(side: Side): Promise<void> {
    const p = this.state[side];
    if (p.historyIdx <= 0) return Promise.resolve();
    return this.loadPane(side, p.history[p.historyIdx - 1], "navigate", { historyIdx: p.historyIdx - 1 });
  }

  goForward(side: Side): Promise<void> {
    const p = this.state[side];
    if (p.historyIdx >= p.history.length - 1) return Promise.resolve();
    return this.loadPane(side, p.history[p.historyIdx + 1], "navigate", { historyIdx: p.historyIdx + 1 });
  }

  loadMore(side: Side): Promise<void> {
    const token = this.tokens[side];
    const p = this.state[side];
    if (!token || p.loading || !p.snapshot) return Promise.resolve();
    return this.loadPane(side, p.snapshot.path, "refresh", { token, append: true });
  }

  setSelection(side: Side, paths: string[]): void {
    this.patchPane(side, { selectedPaths: paths });
  }

  setActiveSide(side: Side): void {
    if (this.state.activeSide !== side) this.set({ activeSide: side });
  }

  setSplit(percent: number): void {
    this.set({ split: Math.min(80, Math.max(20, percent)) });
  }

  togglePanel(): void {
    this.set((s) => ({ panelShown: !s.panelShown }));
  }

  /** The S3 pane showing the list of buckets. */
  isBucketList(side: Side): boolean {
    if (this.target.kind !== "s3" || side !== "right") return false;
    return this.currentPath(side) === BUCKET_LIST_PATH && isBucketListPath(BUCKET_LIST_PATH, this.target.bucket);
  }

  takenNames(side: Side): Set<string> {
    return new Set((this.state[side].snapshot?.entries ?? []).map((e) => e.name));
  }

  // ---- dialogs and item operations -------------------------------------------------------------

  openDialog(dialog: Dialog): void {
    this.set({ dialog });
  }

  closeDialog(): void {
    this.set({ dialog: null });
  }

  private s3Bucketless(side: Side, parentPath: string): boolean {
    if (this.target.kind !== "s3" || side !== "right") return false;
    return s3PathOf(parentPath, this.target.bucket).bucket === "";
  }

  /** New File / New Folder in the pane's current folder. */
  startCreate(side: Side, kind: "newFile" | "newDir"): void {
    const parentPath = this.currentPath(side);
    if (parentPath === null) return;
    if (this.s3Bucketless(side, parentPath)) {
      this.log(kind === "newFile" ? "Select a bucket first before creating a file." : "Select a bucket first before creating a folder.");
      return;
    }
    this.openDialog({ kind, side, parentPath });
  }

  startRename(side: Side, entry: TransferDirEntry, fromMenu = true): void {
    if (this.target.kind === "s3" && side === "right" && entry.isDir && !isBucketRootPath(entry.path) && fromMenu) {
      this.openDialog({
        kind: "alert",
        title: "Folder Rename Not Supported",
        text: "S3 does not have real folders. Renaming one would copy and delete every file inside it, which is slow and can corrupt data if interrupted. Create a new folder and move files there instead.",
      });
      return;
    }
    this.openDialog({ kind: "rename", entry, side });
  }

  /** Checks a typed name against the pane's listing; the text to show, or null. */
  nameProblem(side: Side, name: string, current?: string): string | null {
    return nameProblem(name, this.takenNames(side), current);
  }

  /** Confirms the open name dialog. Answers the problem to show, or null when the dialog closed. */
  async confirmName(name: string): Promise<string | null> {
    const d = this.state.dialog;
    if (!d || (d.kind !== "rename" && d.kind !== "newFile" && d.kind !== "newDir")) return null;
    const current = d.kind === "rename" ? d.entry.name : undefined;
    const problem = this.nameProblem(d.side, name, current);
    if (problem) return problem;
    this.closeDialog();
    if (d.kind === "rename") {
      if (name !== d.entry.name) await this.rename(d.side, d.entry, name);
    } else await this.create(d.side, d.kind, d.parentPath, name);
    return null;
  }

  private async rename(side: Side, entry: TransferDirEntry, newName: string): Promise<void> {
    if (this.target.kind === "s3" && side === "right") {
      if (isBucketRootPath(entry.path)) return this.log("Renaming an entire bucket isn't supported here.");
      if (entry.isDir) return this.log("Folder rename is not supported for S3. Create a new folder and move files instead.");
    }
    try {
      await this.sides[side].rename(entry, newName);
      this.log(`Renamed: ${entry.name} → ${newName}`);
      void this.reload(side);
    } catch (e) {
      this.log(`Rename failed: ${errorText(e)}`);
    }
  }

  private async create(side: Side, kind: "newFile" | "newDir", parentPath: string, name: string): Promise<void> {
    try {
      if (kind === "newFile") await this.sides[side].createFile(parentPath, name);
      else await this.sides[side].createDir(parentPath, name);
      this.log(kind === "newFile" ? `Created file: ${name}` : `Created folder: ${name}`);
      void this.reload(side);
    } catch (e) {
      this.log(kind === "newFile" ? `Create file failed: ${errorText(e)}` : `Create folder failed: ${errorText(e)}`);
    }
  }

  async confirmDelete(): Promise<void> {
    const d = this.state.dialog;
    if (!d || (d.kind !== "delete" && d.kind !== "deleteMany")) return;
    this.closeDialog();
    if (d.kind === "delete") {
      if (await this.deleteOne(d.side, d.entry, false)) void this.reload(d.side);
      return;
    }
    for (const entry of d.entries) await this.deleteOne(d.side, entry, true);
    this.setSelection(d.side, []);
    void this.reload(d.side);
  }

  private async deleteOne(side: Side, entry: TransferDirEntry, many: boolean): Promise<boolean> {
    if (this.target.kind === "s3" && side === "right" && isBucketRootPath(entry.path)) {
      this.log(many ? `Skipped ${entry.name}: deleting an entire bucket isn't supported here.` : "Deleting an entire bucket isn't supported here.");
      return false;
    }
    try {
      await this.sides[side].remove(entry);
      this.log(`Deleted: ${entry.name}`);
      return true;
    } catch (e) {
      this.log(`Delete failed: ${entry.name} — ${errorText(e)}`);
      return false;
    }
  }

  /** Applies the permissions dialog's octal text. */
  async confirmChmod(text: string): Promise<void> {
    const d = this.state.dialog;
    if (!d || d.kind !== "chmod") return;
    this.closeDialog();
    const mode = parseOctalMode(text);
    const chmod = this.sides[d.side].chmod;
    if (mode === null || !chmod) {
      this.log("Invalid permission mode — use octal like 0755");
      return;
    }
    try {
      await chmod(d.entry.path, mode);
      this.log(`Permissions set to ${text} on ${d.entry.name}`);
      void this.reload(d.side);
    } catch (e) {
      this.log(`Chmod failed: ${errorText(e)}`);
    }
  }

  async startEdit(side: Side, entry: TransferDirEntry): Promise<void> {
    try {
      const content = await this.sides[side].readText(entry.path);
      this.openDialog({ kind: "edit", entry, side, content });
    } catch (e) {
      this.log(`Cannot open file: ${errorText(e)}`);
    }
  }

  /** Saves the editor's text; rejects with the message (the editor stays open) on failure. */
  async saveEdit(content: string): Promise<void> {
    const d = this.state.dialog;
    if (!d || d.kind !== "edit") return;
    try {
      await this.sides[d.side].writeText(d.entry.path, content);
    } catch (e) {
      throw errorText(e);
    }
    this.log(`Saved: ${d.entry.name}`);
    if (this.state.dialog === d) this.closeDialog();
    void this.reload(d.side);
  }

  async copyPath(path: string): Promise<void> {
    try {
      await copyText(path);
      this.log(`Copied path: ${path}`);
    } catch (e) {
      this.log(`Copy path failed: ${errorText(e)}`);
    }
  }

  revealInFileManager(path: string): void {
    invoke("plugin:opener|reveal_item_in_dir", { paths: [path] }).catch((e) => this.log(`Reveal failed: ${errorText(e)}`));
  }

  // ---- context menus ---------------------------------------------------------------------------

  /** The menu of a right-click on rows (`entries` holds the clicked row, or the whole selection). */
  entryMenu(side: Side, entries: TransferDirEntry[]): MenuEntry[] {
    const sep = { type: "separator" } as const;
    const other = otherSide(side);
    const otherPath = this.currentPath(other);
    const common: MenuEntry[] = [
      { label: "New File", onSelect: () => this.startCreate(side, "newFile") },
      { label: "New Folder", onSelect: () => this.startCreate(side, "newDir") },
      { label: "Refresh", onSelect: () => void this.refresh(side) },
    ];
    if (this.isBucketList(side)) {
      const [entry] = entries;
      return entry ? [{ label: "Open", onSelect: () => void this.open(side, entry.path) }] : [];
    }
    if (entries.length >= 2) {
      const n = entries.length;
      const items: MenuEntry[] = [];
      if (otherPath !== null) {
        const label =
          this.kind === "local"
            ? `Copy ${n} items to ${this.paneLabel(other)} pane`
            : side === "right"
              ? `Download ${n} items to Local`
              : `Upload ${n} items to ${this.kind === "s3" ? "S3" : "Remote"}`;
        items.push({ label, onSelect: () => void this.copy(entries, side, other, otherPath) }, sep);
      }
      items.push({ label: `Delete ${n} items`, danger: true, onSelect: () => this.openDialog({ kind: "deleteMany", entries, side }) }, sep);
      return [...items, ...common];
    }
    const [entry] = entries;
    if (!entry) return [];
    const items: MenuEntry[] = [];
    if (entry.isDir) items.push({ label: "Open", onSelect: () => void this.open(side, entry.path) });
    if (this.kind !== "local") {
      items.push(sep);
      const toLocal = side === "right";
      items.push({
        label: toLocal ? "Download to Local" : this.kind === "s3" ? "Upload to S3" : "Upload to Remote",
        disabled: this.kind === "s3" && entry.isDir,
        onSelect: () => {
          const dest = this.currentPath(other);
          if (dest === null) return this.log(toLocal ? "Local pane not ready" : "Remote pane not ready");
          void this.copy([entry], side, other, dest);
        },
      });
      if (!entry.isDir) items.push(sep, { label: "Edit", onSelect: () => void this.startEdit(side, entry) });
    } else if (!entry.isDir) {
      items.push({ label: "Edit", onSelect: () => void this.startEdit(side, entry) });
    }
    items.push(sep);
    items.push({ label: "Rename", onSelect: () => this.startRename(side, entry) });
    items.push({ label: "Copy Full Path", onSelect: () => void this.copyPath(entry.path) });
    if (this.kind === "local") items.push({ label: "Reveal in File Manager", onSelect: () => this.revealInFileManager(entry.path) });
    const permissions = this.kind === "local" || this.kind === "sftp" ? (side === "right" && this.kind === "sftp") || !isWindows() : false;
    if (permissions) items.push({ label: "Permissions", onSelect: () => this.openDialog({ kind: "chmod", entry, side }) });
    items.push(sep, ...common, sep);
    items.push({ label: "Delete", danger: true, onSelect: () => this.openDialog({ kind: "delete", entry, side }) });
    return tidyMenu(items);
  }

  /** The menu of a right-click on a pane's empty area. */
  paneMenu(side: Side): MenuEntry[] {
    if (this.isBucketList(side)) return [{ label: "Refresh", onSelect: () => void this.refresh(side) }];
    return [
      { label: "New File", onSelect: () => this.startCreate(side, "newFile") },
      { label: "New Folder", onSelect: () => this.startCreate(side, "newDir") },
      { type: "separator" },
      { label: "Refresh", onSelect: () => void this.refresh(side) },
      { type: "separator" },
      {
        label: "Copy Current Path",
        onSelect: () => {
          const path = this.currentPath(side);
          if (path !== null) void this.copyPath(path);
        },
      },
    ];
  }

  // ---- copying ---------------------------------------------------------------------------------

  /** Asks the conflict question and waits for the answer. */
  private ask(entry: TransferDirEntry, destPath: string, suggested: string): Promise<ConflictAnswer> {
    if (this.disposed) return Promise.resolve("cancel");
    return new Promise((resolve) => {
      this.conflictResolve = resolve;
      this.set({ conflict: { entry, destPath, suggested } });
    });
  }

  answerConflict(answer: ConflictAnswer): void {
    const resolve = this.conflictResolve;
    this.conflictResolve = null;
    this.set({ conflict: null });
    resolve?.(answer);
  }

  private askLargeFiles(names: string[]): Promise<boolean> {
    if (this.disposed) return Promise.resolve(false);
    return new Promise((resolve) => {
      this.largeResolve = resolve;
      this.set({ largeFiles: names });
    });
  }

  answerLargeFiles(proceed: boolean): void {
    const resolve = this.largeResolve;
    this.largeResolve = null;
    this.set({ largeFiles: null });
    resolve?.(proceed);
  }

  private addRow(row: QueueRow): void {
    this.set((s) => ({ rows: [...s.rows, row] }));
  }

  /** A row for a job handed to the back end's queue, waiting for its first event. */
  private addQueuedRow(id: string, entry: TransferDirEntry, finalName: string, destPath: string): QueueRow {
    const row: QueueRow = {
      id,
      sourcePath: entry.path,
      sourceFile: finalName,
      destPath,
      status: "queued",
      progress: 0,
      size: entry.size,
      queued: true,
    };
    this.addRow(row);
    return row;
  }

  private patchRow(id: string, change: Partial<QueueRow> | ((r: QueueRow) => Partial<QueueRow>)): void {
    this.set((s) => ({
      rows: s.rows.map((r) => (r.id === id ? { ...r, ...(typeof change === "function" ? change(r) : change) } : r)),
    }));
  }

  private row(id: string): QueueRow | undefined {
    return this.state.rows.find((r) => r.id === id);
  }

  /**
   * Copies `entries` into the folder `destPath` shown on `destSide`. `sourceSide` is null for
   * files dropped from outside the window. In the remote views left to right is an upload and
   * right to left a download.
   */
  async copy(entries: TransferDirEntry[], sourceSide: Side | null, destSide: Side, destPath: string | null): Promise<void> {
    if (this.kind === "local" || (destSide === "left" && sourceSide === null)) {
      return this.localCopy(entries, destPath, sourceSide === null && this.kind !== "local");
    }
    if (!destPath || entries.length === 0 || !sourceSide) return;
    if (this.kind === "ftp") return this.ftpTransfer(entries, sourceSide, destPath);
    return this.queuedTransfer(entries, sourceSide, destPath);
  }

  /** Local copies through the queue, asking before an existing name is replaced. */
  private async localCopy(entries: TransferDirEntry[], destPath: string | null, external: boolean): Promise<void> {
    if (!destPath) return this.log("Error: destination path not available");
    if (entries.length === 0) return this.log("Error: nothing was dragged — try again");
    const s = this.state;
    const taken = this.takenNames(s.left.snapshot?.path === destPath ? "left" : "right");
    const destDir = destPath.endsWith("/") ? destPath : `${destPath}/`;
    for (const entry of entries) {
      if (this.disposed) return;
      if ((entry as PaneRow).isParent) continue;
      const folder = entry.path.slice(0, entry.path.lastIndexOf("/") + 1);
      if (folder === destDir) {
        this.log(`Skipped: ${entry.name} is already in destination`);
        continue;
      }
      const destName = await this.destinationName(entry, destPath, taken);
      if (destName === "cancel") break;
      if (destName === "skip") continue;
      const finalName = destName ?? entry.name;
      const row = this.addQueuedRow(external ? newExtRowId() : newRowId(), entry, finalName, destPath);
      if (!external) this.log(`Queued: ${entry.name}${destName ? ` → ${destName}` : ""} into ${destPath}`);
      try {
        const jobId = await invoke<string>("transfer_enqueue_local_copy", {
          sourcePath: entry.path,
          destinationDir: destPath,
          destName,
        });
        this.attachJob(row.id, jobId);
        taken.add(finalName);
      } catch (e) {
        const message = errorText(e);
        this.patchRow(row.id, { status: "error", error: message });
        this.log(external ? `Local copy failed: ${entry.name} — ${message}` : `Queue FAILED: ${finalName} — ${message}`);
      }
    }
  }

  /** SFTP and S3 uploads and downloads through the back end's queue. */
  private async queuedTransfer(entries: TransferDirEntry[], sourceSide: Side, destPath: string): Promise<void> {
    const t = this.target;
    const upload = sourceSide === "left";
    if (t.kind === "s3") {
      const large = entries.filter((e) => !(e as PaneRow).isParent && !e.isDir && (e.size ?? 0) > LARGE_FILE_BYTES);
      if (large.length > 0 && !(await this.askLargeFiles(large.map((e) => e.name)))) {
        this.log("Transfer cancelled — file too large. Cancel the transfer or confirm to proceed.");
        return;
      }
    }
    const taken = this.takenNames(otherSide(sourceSide));
    for (const entry of entries) {
      if (this.disposed) return;
      if ((entry as PaneRow).isParent) continue;
      const destName = await this.destinationName(entry, destPath, taken);
      if (destName === "cancel") break;
      if (destName === "skip") continue;
      const finalName = destName ?? entry.name;
      const row = this.addQueuedRow(newRowId(), entry, finalName, destPath);
      this.log(`${upload ? "Upload" : "Download"} queued: ${entry.name}${destName ? ` → ${destName}` : ""} into ${destPath}`);
      try {
        const jobId = await this.enqueueRemote(entry, upload, destPath, destName, finalName);
        this.attachJob(row.id, jobId);
        taken.add(finalName);
      } catch (e) {
        const message = errorText(e);
        this.patchRow(row.id, { status: "error", error: message });
        this.log(`Queue FAILED: ${finalName} — ${message}`);
      }
    }
  }

  private enqueueRemote(
    entry: TransferDirEntry,
    upload: boolean,
    destPath: string,
    destName: string | null,
    finalName: string,
  ): Promise<string> {
    const t = this.target;
    if (t.kind === "sftp") {
      return upload
        ? invoke<string>("transfer_enqueue_sftp_upload", { sftpId: t.sftpId, localPath: entry.path, remoteDestDir: destPath, destName })
        : invoke<string>("transfer_enqueue_sftp_download", { sftpId: t.sftpId, remotePath: entry.path, localDestDir: destPath, destName });
    }
    if (t.kind !== "s3") return Promise.reject("this view has no queued transfers");
    if (upload) {
      const dest = s3PathOf(destPath, t.bucket);
      return invoke<string>("transfer_enqueue_s3_upload", {
        ...t.creds,
        bucket: dest.bucket,
        localPath: entry.path,
        remoteDestDir: dest.path,
        destName,
      });
    }
    const source = s3PathOf(entry.path, t.bucket);
    return invoke<string>("transfer_enqueue_s3_download", {
      ...t.creds,
      bucket: source.bucket,
      remotePath: source.path,
      localDest: joinPath(destPath, finalName),
    });
  }

  /** The conflict question for a taken name: the new name, null to overwrite, or skip/cancel. */
  private async destinationName(
    entry: TransferDirEntry,
    destPath: string,
    taken: Set<string>,
  ): Promise<string | null | "skip" | "cancel"> {
    if (!taken.has(entry.name)) return null;
    const suggested = uniqueCopyName(entry.name, taken);
    const answer = await this.ask(entry, destPath, suggested);
    if (answer === "cancel") {
      this.log("Transfer cancelled by user");
      return "cancel";
    }
    if (answer === "skip") {
      this.log(`Skipped: ${entry.name}`);
      return "skip";
    }
    if (answer === "rename") {
      taken.add(suggested);
      return suggested;
    }
    return null;
  }

  /** FTP copies run one after another while the view waits; folders are not sent. */
  private async ftpTransfer(entries: TransferDirEntry[], sourceSide: Side, destPath: string): Promise<void> {
    const t = this.target;
    if (t.kind !== "ftp") return;
    const upload = sourceSide === "left";
    const taken = this.takenNames(otherSide(sourceSide));
    for (const entry of entries) {
      if (this.disposed) return;
      if ((entry as PaneRow).isParent) continue;
      if (entry.isDir) {
        this.log(`Skipped: ${entry.name} — folder transfers are not supported for FTP yet`);
        continue;
      }
      const destName = await this.destinationName(entry, destPath, taken);
      if (destName === "cancel") break;
      if (destName === "skip") continue;
      const finalName = destName ?? entry.name;
      const row: QueueRow = {
        id: newRowId(),
        sourcePath: entry.path,
        sourceFile: finalName,
        destPath,
        status: "copying",
        progress: 0,
        size: entry.size,
        queued: false,
        startedAt: Date.now(),
      };
      this.addRow(row);
      this.log(`${upload ? "Uploading" : "Downloading"}: ${entry.name}${destName ? ` → ${destName}` : ""} into ${destPath}`);
      try {
        if (upload) await invoke("ftp_upload_file", { ftpId: t.ftpId, localPath: entry.path, remoteDestDir: destPath, destName });
        else await invoke("ftp_download_file", { ftpId: t.ftpId, remotePath: entry.path, localDestDir: destPath, destName });
        this.patchRow(row.id, (r) => ({ status: "completed", progress: 100, rate: rateOf(r, 100) }));
        taken.add(finalName);
        this.log(`Done: ${finalName}`);
      } catch (e) {
        const message = errorText(e);
        this.patchRow(row.id, { status: "error", error: message });
        this.log(`Transfer FAILED: ${finalName} — ${message}`);
      }
    }
    void this.reload("left");
    void this.reload("right");
  }

  // ---- queue tracking and stopping -------------------------------------------------------------

  /** Gives a row its job id and applies what the queue already said about that job. */
  private attachJob(rowId: string, jobId: string): void {
    const before = this.row(rowId);
    this.patchRow(rowId, { backendJobId: jobId });
    // A stop asked for before the id was known went out under the page's id; send it for real.
    if (before?.cancelRequested) invoke("transfer_cancel_job", { jobId }).catch(() => undefined);
    const early = this.unmatched.get(jobId);
    if (early) {
      this.unmatched.delete(jobId);
      for (const ev of early) this.onQueueEvent(ev);
    }
  }

  onQueueEvent(ev: TransferJobEvent): void {
    if (this.disposed || !ev || typeof ev.jobId !== "string") return;
    const matched = this.state.rows.filter((r) => r.backendJobId === ev.jobId);
    if (matched.length === 0) {
      const list = this.unmatched.get(ev.jobId) ?? [];
      list.push(ev);
      this.unmatched.delete(ev.jobId);
      this.unmatched.set(ev.jobId, list);
      while (this.unmatched.size > UNMATCHED_EVENT_LIMIT) this.unmatched.delete(this.unmatched.keys().next().value!);
      return;
    }
    const now = Date.now();
    this.set((s) => ({
      rows: s.rows.map((r) => {
        if (r.backendJobId !== ev.jobId) return r;
        switch (ev.status) {
          case "error":
            return { ...r, status: "error", error: ev.message || "Transfer failed" };
          case "completed":
            return { ...r, status: "completed", progress: 100, rate: rateOf(r, 100, now) };
          case "cancelled":
            return { ...r, status: "cancelled" };
          default: {
            if (r.cancelRequested || r.status === "completed" || r.status === "cancelled" || r.status === "error") return r;
            const progress = clamp(ev.progress ?? r.progress);
            const startedAt = r.startedAt ?? (ev.status === "copying" ? now : undefined);
            const next = { ...r, status: ev.status as RowStatus, progress, startedAt };
            return { ...next, rate: rateOf(next, progress, now) };
          }
        }
      }),
    }));
    if (ev.status === "completed") {
      this.log(`Done: ${ev.resultPath || ev.jobId}`);
      this.reloadBoth();
    } else if (ev.status === "cancelled") {
      this.log(`Cancelled: ${ev.jobId}`);
    } else if (ev.status === "error") {
      this.log(`${this.kind === "local" ? "Copy" : "Transfer"} FAILED: ${ev.message || "Unknown error"}`);
    }
  }

  requestStop(rowId: string): void {
    this.set({ stopRowId: rowId });
  }

  cancelStop(): void {
    this.set({ stopRowId: null });
  }

  async confirmStop(): Promise<void> {
    const row = this.state.stopRowId ? this.row(this.state.stopRowId) : undefined;
    this.set({ stopRowId: null });
    if (!row) return;
    // The job may have ended while "Stop transfer?" was open: nothing is stopped then, and the log
    // says how it ended.
    const ended = (r: QueueRow | undefined) => (r && (r.status === "completed" || r.status === "error" || r.status === "cancelled") ? r.status : null);
    const endedText = (status: RowStatus) => (status === "completed" ? "finished" : status === "error" ? "failed" : "stopped");
    const before = ended(row);
    if (before) {
      if (before !== "cancelled") this.log(`Not stopped, already ${endedText(before)}: ${row.sourceFile}`);
      return;
    }
    this.patchRow(row.id, { cancelRequested: true });
    try {
      await invoke("transfer_cancel_job", { jobId: row.backendJobId ?? row.id });
      const after = ended(this.row(row.id));
      if (after === "completed" || after === "error") {
        this.log(`Not stopped, already ${endedText(after)}: ${row.sourceFile}`);
        return;
      }
      this.patchRow(row.id, { status: "cancelled" });
      this.log(`Cancelled: ${row.sourceFile}`);
    } catch (e) {
      this.patchRow(row.id, { cancelRequested: false });
      this.log(`Cancel failed: ${errorText(e)}`);
    }
  }

  // ---- in-page drag and drop -------------------------------------------------------------------

  setPaneElement(side: Side, el: HTMLElement | null): void {
    this.paneElements[side] = el;
  }

  private paneRect(side: Side): PaneRect | null {
    return this.paneElements[side]?.getBoundingClientRect() ?? null;
  }

  /** The pane under a point (edges included), the left one tried first. */
  paneAt(x: number, y: number): Side | null {
    for (const side of ["left", "right"] as const) {
      const r = this.paneRect(side);
      if (r && x >= r.left && x <= r.right && y >= r.top && y <= r.bottom) return side;
    }
    return null;
  }

  pointerDown(side: Side, row: PaneRow, x: number, y: number): void {
    if (row.isParent || this.isBucketList(side)) return;
    const pane = this.state[side];
    const entries = dragEntries(pane.snapshot?.entries ?? [], pane.selectedPaths, row);
    this.set({ drag: { pending: true, active: false, entries, sourceSide: side, startX: x, startY: y } });
    const what = entries.length === 1 ? `"${entries[0].name}"` : `${entries.length} items`;
    if (this.kind === "local") this.log(`[pointerdown on pane-${side}] dragging ${what}`);
    else if (this.kind === "sftp") this.log(`[pointerdown on sftp-pane-${side}] dragging ${what}`);
  }

  /** Answers true while a drag is active (the view moves the floating label). */
  pointerMove(x: number, y: number): boolean {
    const d = this.state.drag;
    if (!d.pending && !d.active) return false;
    if (!d.active) {
      if (Math.hypot(x - d.startX, y - d.startY) <= DRAG_THRESHOLD_PX) return false;
      this.set({ drag: { ...d, pending: false, active: true } });
      this.log(`[drag started] ${dragWhat(d.entries)} from pane-${d.sourceSide}`);
    }
    const over = this.paneAt(x, y);
    const target = over && over !== d.sourceSide ? over : null;
    const cur = this.state.dragOver;
    if (cur.left !== (target === "left") || cur.right !== (target === "right"))
      this.set({ dragOver: { left: target === "left", right: target === "right" } });
    return true;
  }

  pointerUp(x: number, y: number): void {
    const d = this.state.drag;
    if (!d.pending && !d.active) return;
    this.set({ drag: idleDrag(), dragOver: { left: false, right: false } });
    if (!d.active) return;
    // The click that follows this release must not open or select what it lands on.
    this.suppressClick = true;
    setTimeout(() => (this.suppressClick = false), 0);
    const over = this.paneAt(x, y);
    const destPath = over ? this.currentPath(over) : null;
    if (over && over !== d.sourceSide && destPath !== null) {
      this.log(`[drop] src=[${d.entries.map((e) => e.path).join(", ")}]\n  dest="${destPath}"`);
      void this.copy(d.entries, d.sourceSide, over, destPath);
    } else {
      this.log("[drag cancelled] released outside target pane");
    }
  }

  /** Escape during a drag; answers whether it cancelled one. */
  escape(): boolean {
    const d = this.state.drag;
    if (!d.pending && !d.active) return false;
    this.set({ drag: idleDrag(), dragOver: { left: false, right: false } });
    this.log("[drag cancelled] Escape");
    return true;
  }

  /** Clicks are ignored while a drag is active and right after one ends. */
  clicksBlocked(): boolean {
    return this.suppressClick || this.state.drag.active;
  }

  // ---- drops from other programs ---------------------------------------------------------------

  onNativeDrag(type: "enter" | "over" | "leave" | "drop", payload: { paths?: string[]; position?: { x: number; y: number } }): void {
    if (this.disposed || !this.active) return;
    if (type === "leave") {
      this.set({ dragOver: { left: false, right: false } });
      return;
    }
    // The host reports device pixels; the page works in CSS pixels.
    const ratio = typeof window !== "undefined" && window.devicePixelRatio ? window.devicePixelRatio : 1;
    const pos = payload.position;
    const side = pos ? this.paneAt(pos.x / ratio, pos.y / ratio) : null;
    if (type === "enter" || type === "over") {
      const cur = this.state.dragOver;
      if (cur.left !== (side === "left") || cur.right !== (side === "right"))
        this.set({ dragOver: { left: side === "left", right: side === "right" } });
      return;
    }
    const paths = payload.paths ?? [];
    if (paths.length === 0) return;
    this.set({ dragOver: { left: false, right: false } });
    if (side) void this.externalDrop(side, paths);
  }

  private async externalDrop(side: Side, paths: string[]): Promise<void> {
    const dest = this.currentPath(side);
    const shown = dest ?? "";
    if (this.kind === "local") this.log(`External drop: ${paths.length} item(s) → ${shown}`);
    else if (side === "right") this.log(`External upload: ${paths.length} item(s) → ${shown}`);
    else this.log(`External copy to local: ${paths.length} item(s) → ${shown}`);
    let entries: TransferDirEntry[];
    try {
      entries = await invoke<TransferDirEntry[]>("transfer_stat_items", { paths });
    } catch (e) {
      this.log(`External drop failed: ${errorText(e)}`);
      return;
    }
    if (this.kind === "local" || side === "left") await this.copy(entries, null, side, dest);
    else await this.copy(entries, "left", "right", dest);
  }
}

function isRecoverable(message: string): boolean {
  const m = message.toLowerCase();
  return RECOVERABLE.some((s) => m.includes(s));
}

const clamp = (n: number) => Math.min(100, Math.max(0, Number.isFinite(n) ? n : 0));

function rateOf(r: QueueRow, progress: number, now = Date.now()): number | undefined {
  if (!r.size || r.startedAt === undefined) return r.rate;
  const seconds = (now - r.startedAt) / 1000;
  if (seconds < 0.25) return r.rate;
  return ((progress / 100) * r.size) / seconds;
}

function dragWhat(entries: TransferDirEntry[]): string {
  return entries.length === 1 ? `"${entries[0].name}"` : `${entries.length} items`;
}

/** Drops separators at either end and doubled ones, so an item left out never leaves a gap. */
function tidyMenu(items: MenuEntry[]): MenuEntry[] {
  const out: MenuEntry[] = [];
  for (const item of items) {
    if (item.type === "separator" && (out.length === 0 || out[out.length - 1].type === "separator")) continue;
    out.push(item);
  }
  while (out.length && out[out.length - 1].type === "separator") out.pop();
  return out;
}

