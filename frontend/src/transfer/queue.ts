// The copies of a transfer view and their rows: the copy loops (local copies and SFTP/S3 jobs
// through the back end's queue, FTP files one by one), the tracking of queued jobs by their events,
// and stopping a job.
import { createStore, type StoreApi } from "zustand/vanilla";
import { invoke } from "../core/bridge";
import { errorText } from "../core/window";
import { rand36, uniqueCopyName } from "./format";
import { whileAlive } from "./life";
import { otherSide, type PaneRow, type Side, type TransferDirEntry } from "./pane";
import type { DialogStore } from "./dialog-model";
import type { ViewParts } from "./model";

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

export interface TransferJobEvent {
  jobId: string;
  status: string;
  progress?: number | null;
  message?: string | null;
  resultPath?: string | null;
}

export const LARGE_FILE_BYTES = 1_073_741_824;
/** Events of jobs this view has not matched yet (their enqueue answer may still be on its way). */
const UNMATCHED_EVENT_LIMIT = 256;

const newRowId = () => `${Date.now()}-${rand36(7)}`;
const newExtRowId = () => `ext-${Date.now()}-${rand36(5)}`;

export interface QueueModel {
  rows: QueueRow[];
  stopRowId: string | null;
  /**
   * Copies `entries` into the folder `destPath` shown on `destSide`. `sourceSide` is null for
   * files dropped from outside the window. In the remote views left to right is an upload and
   * right to left a download.
   */
  copy(entries: TransferDirEntry[], sourceSide: Side | null, destSide: Side, destPath: string | null): Promise<void>;
  onQueueEvent(ev: TransferJobEvent): void;
  requestStop(rowId: string): void;
  cancelStop(): void;
  confirmStop(): Promise<void>;
}

export type QueueStore = StoreApi<QueueModel>;

export function createQueueStore({ kind, panes, local, dialogs, log, life }: ViewParts & { dialogs: DialogStore }): QueueStore {
  return createStore<QueueModel>()((set, get) => {
    const put = whileAlive(life, set);
    const unmatched = new Map<string, TransferJobEvent[]>();
    const pane = (side: Side) => panes[side].getState();
    const remote = () => pane("right").backend;

    const addRow = (row: QueueRow) => put((s) => ({ rows: [...s.rows, row] }));

    const patchRow = (id: string, change: Partial<QueueRow> | ((r: QueueRow) => Partial<QueueRow>)) =>
      put((s) => ({
        rows: s.rows.map((r) => (r.id === id ? { ...r, ...(typeof change === "function" ? change(r) : change) } : r)),
      }));

    const row = (id: string) => get().rows.find((r) => r.id === id);

    /** Gives a row its job id and applies what the queue already said about that job. */
    const attachJob = (rowId: string, jobId: string): void => {
      const before = row(rowId);
      patchRow(rowId, { backendJobId: jobId });
      // A stop asked for before the id was known went out under the page's id; send it for real.
      if (before?.cancelRequested) invoke("transfer_cancel_job", { jobId }).catch(() => undefined);
      const early = unmatched.get(jobId);
      if (early) {
        unmatched.delete(jobId);
        for (const ev of early) get().onQueueEvent(ev);
      }
    };

    /** The conflict question for a taken name: the new name, null to overwrite, or skip/cancel. */
    const destinationName = async (entry: TransferDirEntry, destPath: string, taken: Set<string>): Promise<string | null | "skip" | "cancel"> => {
      if (!taken.has(entry.name)) return null;
      const suggested = uniqueCopyName(entry.name, taken);
      const answer = await dialogs.getState().askConflict(entry, destPath, suggested);
      if (answer === "cancel") {
        log("Transfer cancelled by user");
        return "cancel";
      }
      if (answer === "skip") {
        log(`Skipped: ${entry.name}`);
        return "skip";
      }
      if (answer === "rename") {
        taken.add(suggested);
        return suggested;
      }
      return null;
    };

    /**
     * The entries to send into `destPath` with their names there, once the question for a taken
     * name is answered; ends at Cancel All and when the view goes. `skipped` says why one is not sent.
     */
    async function* toSend(entries: TransferDirEntry[], destPath: string, taken: Set<string>, skipped?: (e: TransferDirEntry) => string | null) {
      for (const entry of entries) {
        if (life.disposed) return;
        if ((entry as PaneRow).isParent) continue;
        const why = skipped?.(entry);
        if (why) {
          log(`Skipped: ${entry.name} ${why}`);
          continue;
        }
        const destName = await destinationName(entry, destPath, taken);
        if (destName === "cancel") return;
        if (destName !== "skip") yield { entry, destName, finalName: destName ?? entry.name };
      }
    }
    const into = (entry: TransferDirEntry, destName: string | null, destPath: string) => `${entry.name}${destName ? ` → ${destName}` : ""} into ${destPath}`;

    /** A row for a job handed to the back end's queue, waiting for its first event; false when refused. */
    const enqueueRow = async (row: QueueRow, enqueue: () => Promise<string>, failed: (message: string) => string): Promise<boolean> => {
      addRow(row);
      try {
        attachJob(row.id, await enqueue());
        return true;
      } catch (e) {
        const message = errorText(e);
        patchRow(row.id, { status: "error", error: message });
        log(failed(message));
        return false;
      }
    };
    const queuedRow = (id: string, entry: TransferDirEntry, finalName: string, destPath: string): QueueRow =>
      ({ id, sourcePath: entry.path, sourceFile: finalName, destPath, status: "queued", progress: 0, size: entry.size, queued: true });

    /** Local copies through the queue, asking before an existing name is replaced. */
    const localCopy = async (entries: TransferDirEntry[], destPath: string | null, external: boolean): Promise<void> => {
      if (!destPath) return log("Error: destination path not available");
      if (entries.length === 0) return log("Error: nothing was dragged — try again");
      const taken = pane(pane("left").snapshot?.path === destPath ? "left" : "right").takenNames();
      const destDir = destPath.endsWith("/") ? destPath : `${destPath}/`;
      const inDest = (e: TransferDirEntry) => (e.path.slice(0, e.path.lastIndexOf("/") + 1) === destDir ? "is already in destination" : null);
      for await (const { entry, destName, finalName } of toSend(entries, destPath, taken, inDest)) {
        if (!external) log(`Queued: ${into(entry, destName, destPath)}`);
        const row = queuedRow(external ? newExtRowId() : newRowId(), entry, finalName, destPath);
        const failed = (message: string) => (external ? `Local copy failed: ${entry.name} — ${message}` : `Queue FAILED: ${finalName} — ${message}`);
        if (await enqueueRow(row, () => local.enqueueCopy(entry.path, destPath, destName), failed)) taken.add(finalName);
      }
    };

    /** SFTP and S3 uploads and downloads through the back end's queue. */
    const queuedTransfer = async (entries: TransferDirEntry[], sourceSide: Side, destPath: string): Promise<void> => {
      const upload = sourceSide === "left";
      if (kind === "s3") {
        const large = entries.filter((e) => !(e as PaneRow).isParent && !e.isDir && (e.size ?? 0) > LARGE_FILE_BYTES);
        if (large.length > 0 && !(await dialogs.getState().askLargeFiles(large.map((e) => e.name)))) {
          log("Transfer cancelled — file too large. Cancel the transfer or confirm to proceed.");
          return;
        }
      }
      const taken = pane(otherSide(sourceSide)).takenNames();
      for await (const { entry, destName, finalName } of toSend(entries, destPath, taken)) {
        log(`${upload ? "Upload" : "Download"} queued: ${into(entry, destName, destPath)}`);
        const enqueue = async () => {
          const send = remote().enqueue;
          if (!send) throw "this view has no queued transfers";
          return send(entry, upload, destPath, destName, finalName);
        };
        if (await enqueueRow(queuedRow(newRowId(), entry, finalName, destPath), enqueue, (message) => `Queue FAILED: ${finalName} — ${message}`))
          taken.add(finalName);
      }
    };

    /** FTP copies run one after another while the view waits; folders are not sent. */
    const directTransfer = async (entries: TransferDirEntry[], sourceSide: Side, destPath: string): Promise<void> => {
      const send = remote().send;
      if (!send) return;
      const upload = sourceSide === "left";
      const taken = pane(otherSide(sourceSide)).takenNames();
      const folder = (e: TransferDirEntry) => (e.isDir ? "— folder transfers are not supported for FTP yet" : null);
      for await (const { entry, destName, finalName } of toSend(entries, destPath, taken, folder)) {
        const r: QueueRow = {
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
        addRow(r);
        log(`${upload ? "Uploading" : "Downloading"}: ${into(entry, destName, destPath)}`);
        try {
          await send(entry, upload, destPath, destName);
          patchRow(r.id, (x) => ({ status: "completed", progress: 100, rate: rateOf(x, 100) }));
          taken.add(finalName);
          log(`Done: ${finalName}`);
        } catch (e) {
          const message = errorText(e);
          patchRow(r.id, { status: "error", error: message });
          log(`Transfer FAILED: ${finalName} — ${message}`);
        }
      }
      void pane("left").reload();
      void pane("right").reload();
    };

    return {
      rows: [],
      stopRowId: null,

      copy(entries, sourceSide, destSide, destPath) {
        if (kind === "local" || (destSide === "left" && sourceSide === null)) {
          return localCopy(entries, destPath, sourceSide === null && kind !== "local");
        }
        if (!destPath || entries.length === 0 || !sourceSide) return Promise.resolve();
        if (kind === "ftp") return directTransfer(entries, sourceSide, destPath);
        return queuedTransfer(entries, sourceSide, destPath);
      },

      onQueueEvent(ev) {
        if (life.disposed || !ev || typeof ev.jobId !== "string") return;
        const matched = get().rows.filter((r) => r.backendJobId === ev.jobId);
        if (matched.length === 0) {
          const list = unmatched.get(ev.jobId) ?? [];
          list.push(ev);
          unmatched.delete(ev.jobId);
          unmatched.set(ev.jobId, list);
          while (unmatched.size > UNMATCHED_EVENT_LIMIT) unmatched.delete(unmatched.keys().next().value!);
          return;
        }
        const now = Date.now();
        put((s) => ({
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
                if (r.cancelRequested || hasEnded(r)) return r;
                const progress = clamp(ev.progress ?? r.progress);
                const startedAt = r.startedAt ?? (ev.status === "copying" ? now : undefined);
                const next = { ...r, status: ev.status as RowStatus, progress, startedAt };
                return { ...next, rate: rateOf(next, progress, now) };
              }
            }
          }),
        }));
        if (ev.status === "completed") {
          log(`Done: ${ev.resultPath || ev.jobId}`);
          void pane("left").reload();
          void pane("right").reload();
        } else if (ev.status === "cancelled") {
          log(`Cancelled: ${ev.jobId}`);
        } else if (ev.status === "error") {
          log(`${kind === "local" ? "Copy" : "Transfer"} FAILED: ${ev.message || "Unknown error"}`);
        }
      },

      requestStop(rowId) {
        put({ stopRowId: rowId });
      },

      cancelStop() {
        put({ stopRowId: null });
      },

      async confirmStop() {
        const stopId = get().stopRowId;
        const r = stopId ? row(stopId) : undefined;
        put({ stopRowId: null });
        if (!r) return;
        // The job may have ended while "Stop transfer?" was open: nothing is stopped then, and the log
        // says how it ended.
        const ended = (x: QueueRow | undefined) => (x && hasEnded(x) ? x.status : null);
        const endedText = (status: RowStatus) => (status === "completed" ? "finished" : status === "error" ? "failed" : "stopped");
        const before = ended(r);
        if (before) {
          if (before !== "cancelled") log(`Not stopped, already ${endedText(before)}: ${r.sourceFile}`);
          return;
        }
        patchRow(r.id, { cancelRequested: true });
        try {
          await invoke("transfer_cancel_job", { jobId: r.backendJobId ?? r.id });
          const after = ended(row(r.id));
          if (after === "completed" || after === "error") {
            log(`Not stopped, already ${endedText(after)}: ${r.sourceFile}`);
            return;
          }
          patchRow(r.id, { status: "cancelled" });
          log(`Cancelled: ${r.sourceFile}`);
        } catch (e) {
          patchRow(r.id, { cancelRequested: false });
          log(`Cancel failed: ${errorText(e)}`);
        }
      },
    };
  });
}

const hasEnded = (r: QueueRow) => r.status === "completed" || r.status === "cancelled" || r.status === "error";
const clamp = (n: number) => Math.min(100, Math.max(0, Number.isFinite(n) ? n : 0));

function rateOf(r: QueueRow, progress: number, now = Date.now()): number | undefined {
  if (!r.size || r.startedAt === undefined) return r.rate;
  const seconds = (now - r.startedAt) / 1000;
  if (seconds < 0.25) return r.rate;
  return ((progress / 100) * r.size) / seconds;
}
