// The dialogs of a transfer view and what their answers do: names (new file, new folder, rename),
// deletes, permissions and the text editor; and the two questions a copy loop waits on (a name
// that is taken, S3 files above 1 GiB).
import { createStore, type StoreApi } from "zustand/vanilla";
import { errorText } from "../core/window";
import { nameProblem, parseOctalMode } from "./format";
import { whileAlive, type Life } from "./life";
import type { EntryChange, Side, TransferDirEntry } from "./pane";
import type { ViewParts } from "./model";
import { isBucketRootPath } from "./sides";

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

export interface DialogModel {
  dialog: Dialog | null;
  conflict: ConflictQuestion | null;
  /** Names of files above 1 GiB an S3 transfer is about to send. */
  largeFiles: string[] | null;

  openDialog(dialog: Dialog): void;
  closeDialog(): void;
  /** New File / New Folder in the pane's current folder. */
  startCreate(side: Side, kind: "newFile" | "newDir"): void;
  startRename(side: Side, entry: TransferDirEntry, fromMenu?: boolean): void;
  /** Checks a typed name against the pane's listing; the text to show, or null. */
  nameProblem(side: Side, name: string, current?: string): string | null;
  /** Confirms the open name dialog. Answers the problem to show, or null when the dialog closed. */
  confirmName(name: string): Promise<string | null>;
  confirmDelete(): Promise<void>;
  /** Applies the permissions dialog's octal text. */
  confirmChmod(text: string): Promise<void>;
  startEdit(side: Side, entry: TransferDirEntry): Promise<void>;
  /** Saves the editor's text; rejects with the message (the editor stays open) on failure. */
  saveEdit(content: string): Promise<void>;

  /** Asks the conflict question and waits for the answer. */
  askConflict(entry: TransferDirEntry, destPath: string, suggested: string): Promise<ConflictAnswer>;
  answerConflict(answer: ConflictAnswer): void;
  askLargeFiles(names: string[]): Promise<boolean>;
  answerLargeFiles(proceed: boolean): void;
  /** The view goes: a question left open must not keep a copy loop waiting for ever. */
  dropQuestions(): void;
}

export type DialogStore = StoreApi<DialogModel>;

export function createDialogStore({ panes, log, life }: ViewParts): DialogStore {
  return createStore<DialogModel>()((set, get) => {
    const put = whileAlive(life, set);
    const conflicts = questions<ConflictQuestion, ConflictAnswer>(life, "cancel", (conflict) => put({ conflict }));
    const largeFiles = questions<string[], boolean>(life, false, (names) => put({ largeFiles: names }));
    const pane = (side: Side) => panes[side].getState();
    const s3 = (side: Side) => pane(side).backend.protocol === "s3";
    const reload = (side: Side, changed?: EntryChange) => void pane(side).reload(changed);

    const rename = async (side: Side, entry: TransferDirEntry, newName: string): Promise<void> => {
      if (s3(side)) {
        if (isBucketRootPath(entry.path)) return log("Renaming an entire bucket isn't supported here.");
        if (entry.isDir) return log("Folder rename is not supported for S3. Create a new folder and move files instead.");
      }
      try {
        await pane(side).backend.rename(entry, newName);
        log(`Renamed: ${entry.name} → ${newName}`);
        reload(side, { path: entry.path, newName });
      } catch (e) {
        log(`Rename failed: ${errorText(e)}`);
      }
    };

    const create = async (side: Side, kind: "newFile" | "newDir", parentPath: string, name: string): Promise<void> => {
      try {
        if (kind === "newFile") await pane(side).backend.createFile(parentPath, name);
        else await pane(side).backend.createDir(parentPath, name);
        log(kind === "newFile" ? `Created file: ${name}` : `Created folder: ${name}`);
        reload(side);
      } catch (e) {
        log(kind === "newFile" ? `Create file failed: ${errorText(e)}` : `Create folder failed: ${errorText(e)}`);
      }
    };

    const deleteOne = async (side: Side, entry: TransferDirEntry, many: boolean): Promise<boolean> => {
      if (s3(side) && isBucketRootPath(entry.path)) {
        log(many ? `Skipped ${entry.name}: deleting an entire bucket isn't supported here.` : "Deleting an entire bucket isn't supported here.");
        return false;
      }
      try {
        await pane(side).backend.remove(entry);
        log(`Deleted: ${entry.name}`);
        return true;
      } catch (e) {
        log(`Delete failed: ${entry.name} — ${errorText(e)}`);
        return false;
      }
    };

    return {
      dialog: null,
      conflict: null,
      largeFiles: null,

      openDialog(dialog) {
        put({ dialog });
      },

      closeDialog() {
        put({ dialog: null });
      },

      startCreate(side, kind) {
        const parentPath = pane(side).currentPath();
        if (parentPath === null) return;
        if (pane(side).backend.bucketless?.(parentPath)) {
          log(kind === "newFile" ? "Select a bucket first before creating a file." : "Select a bucket first before creating a folder.");
          return;
        }
        get().openDialog({ kind, side, parentPath });
      },

      startRename(side, entry, fromMenu = true) {
        if (s3(side) && entry.isDir && !isBucketRootPath(entry.path) && fromMenu) {
          get().openDialog({
            kind: "alert",
            title: "Folder Rename Not Supported",
            text: "S3 does not have real folders. Renaming one would copy and delete every file inside it, which is slow and can corrupt data if interrupted. Create a new folder and move files there instead.",
          });
          return;
        }
        get().openDialog({ kind: "rename", entry, side });
      },

      nameProblem: (side, name, current) => nameProblem(name, pane(side).takenNames(), current),

      async confirmName(name) {
        const d = get().dialog;
        if (!d || (d.kind !== "rename" && d.kind !== "newFile" && d.kind !== "newDir")) return null;
        const current = d.kind === "rename" ? d.entry.name : undefined;
        const problem = get().nameProblem(d.side, name, current);
        if (problem) return problem;
        get().closeDialog();
        if (d.kind === "rename") {
          if (name !== d.entry.name) await rename(d.side, d.entry, name);
        } else await create(d.side, d.kind, d.parentPath, name);
        return null;
      },

      async confirmDelete() {
        const d = get().dialog;
        if (!d || (d.kind !== "delete" && d.kind !== "deleteMany")) return;
        get().closeDialog();
        if (d.kind === "delete") {
          if (await deleteOne(d.side, d.entry, false)) reload(d.side, { path: d.entry.path });
          return;
        }
        for (const entry of d.entries) await deleteOne(d.side, entry, true);
        pane(d.side).setSelection([]);
        reload(d.side);
      },

      async confirmChmod(text) {
        const d = get().dialog;
        if (!d || d.kind !== "chmod") return;
        get().closeDialog();
        const mode = parseOctalMode(text);
        const chmod = pane(d.side).backend.chmod;
        if (mode === null || !chmod) {
          log("Invalid permission mode — use octal like 0755");
          return;
        }
        try {
          await chmod(d.entry.path, mode);
          log(`Permissions set to ${text} on ${d.entry.name}`);
          reload(d.side);
        } catch (e) {
          log(`Chmod failed: ${errorText(e)}`);
        }
      },

      async startEdit(side, entry) {
        try {
          const content = await pane(side).backend.readText(entry.path);
          get().openDialog({ kind: "edit", entry, side, content });
        } catch (e) {
          log(`Cannot open file: ${errorText(e)}`);
        }
      },

      async saveEdit(content) {
        const d = get().dialog;
        if (!d || d.kind !== "edit") return;
        try {
          await pane(d.side).backend.writeText(d.entry.path, content);
        } catch (e) {
          throw errorText(e);
        }
        log(`Saved: ${d.entry.name}`);
        if (get().dialog === d) get().closeDialog();
        reload(d.side);
      },

      askConflict: (entry, destPath, suggested) => conflicts.ask({ entry, destPath, suggested }),
      answerConflict: conflicts.answer,
      askLargeFiles: largeFiles.ask,
      answerLargeFiles: largeFiles.answer,
      dropQuestions() {
        conflicts.drop();
        largeFiles.drop();
      },
    };
  });
}

/**
 * One question of a kind at a time: a copy loop that asks while another one waits gets its turn
 * once that answer is in (else the first loop would wait for ever). Once the view has gone, every
 * question is answered `gone`.
 */
function questions<Q, A>(life: Life, gone: A, show: (question: Q | null) => void) {
  let turn: Promise<unknown> = Promise.resolve();
  let resolve: ((answer: A) => void) | null = null;
  return {
    ask(question: Q): Promise<A> {
      const answer = turn.then(
        () =>
          new Promise<A>((r) => {
            if (life.disposed) return r(gone);
            resolve = r;
            show(question);
          }),
      );
      turn = answer;
      return answer;
    },
    answer(answer: A) {
      const r = resolve;
      resolve = null;
      show(null);
      r?.(answer);
    },
    drop() {
      resolve?.(gone);
    },
  };
}
