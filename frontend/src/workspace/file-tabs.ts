// File tabs of a workspace: opening (read and classify), closing (asking about unsaved text),
// saving (in the encoding the file was read in), and the small state of the views.
import { create } from "zustand";
import { invoke } from "../core/bridge";
import { newId } from "../core/ids";
import { errorText } from "../core/window";
import { useTabStore } from "../shell/tab-store";
import { baseName, isUnder, movedPath, parentOf } from "../core/paths";
import { innerTabs, nextInnerOrder, updateWorkspace, withActive, withoutInner, workspaceOf } from "./workspace-actions";
import type { FileKind, FileTab } from "./types";

/** Largest text file the editor loads; the back end answers a larger one with its size message. */
export const TEXT_MAX_BYTES = 2097152;
export const IMAGE_MAX_BYTES = 20971520;
export const SVG_PREVIEW_MAX_BYTES = 5242880;

/** What read_file_data answers. */
export interface FileData {
  kind: FileKind;
  content?: string;
  encoding?: string;
  path?: string;
  size?: number;
  message?: string;
}

/** Reads a file for the editor: its kind and, for text, its content and encoding. */
export const readFileData = (path: string): Promise<FileData> => invoke<FileData>("read_file_data", { path, maxBytes: TEXT_MAX_BYTES });

/** A file as a data URL, for the image and SVG viewers. */
export const readDataUrl = (path: string, maxBytes: number): Promise<string> => invoke<string>("read_file_base64", { path, maxBytes });

export const readTextFile = (path: string): Promise<string> => invoke<string>("transfer_read_text_file", { path });

/** Writes the text in `encoding` (UTF-8 when absent), replacing the file whole. */
export const writeTextFile = (path: string, content: string, encoding?: string): Promise<unknown> =>
  invoke("transfer_write_text_file", { path, content, ...(encoding ? { encoding } : {}) });

interface FileUiState {
  /** The file tab waiting for "Discard changes?" (with its workspace). */
  pendingDirty: { tabId: string; fileTabId: string } | null;
  setPendingDirty(p: { tabId: string; fileTabId: string } | null): void;
}

export const useFileUi = create<FileUiState>()((set) => ({
  pendingDirty: null,
  setPendingDirty: (p) => set({ pendingDirty: p }),
}));

// A second open of a path while its read runs, and a second save of a tab while one runs, are dropped.
const opening = new Set<string>();
const saving = new Set<string>();

export function fileTab(tabId: string, fileTabId: string): FileTab | undefined {
  return workspaceOf(useTabStore.getState().tabs.find((t) => t.id === tabId))?.fileTabs.find((f) => f.id === fileTabId);
}

export function setFileTabMeta(tabId: string, fileTabId: string, fields: Partial<Omit<FileTab, "id">>): void {
  updateWorkspace(tabId, (ws) => {
    if (!ws.fileTabs.some((f) => f.id === fileTabId)) return null;
    return { ...ws, fileTabs: ws.fileTabs.map((f) => (f.id === fileTabId ? { ...f, ...fields, id: f.id } : f)) };
  });
}

export function setFileTabDirty(tabId: string, fileTabId: string, dirty: boolean): void {
  const f = fileTab(tabId, fileTabId);
  if (f && f.isDirty !== dirty) setFileTabMeta(tabId, fileTabId, { isDirty: dirty });
}

/** Opens `path` in a file tab of the workspace (or shows the open one), moving to `line` when given. */
export async function openFileTab(tabId: string, path: string, line?: number): Promise<void> {
  const tab = useTabStore.getState().tabs.find((t) => t.id === tabId);
  const ws = workspaceOf(tab);
  if (!ws) return;
  const existing = ws.fileTabs.find((f) => f.filePath === path);
  if (existing) {
    updateWorkspace(tabId, (w) => {
      const ref = innerTabs(w).find((t) => t.type === "file" && t.id === existing.id)!;
      const next = withActive(w, ref);
      if (line === undefined) return next;
      return { ...next, fileTabs: next.fileTabs.map((f) => (f.id === existing.id ? { ...f, pendingRevealLine: line } : f)) };
    });
    return;
  }
  const key = `${tabId}:${path}`;
  if (opening.has(key)) return;
  opening.add(key);
  const id = newId();
  const order = nextInnerOrder();
  const created: FileTab = {
    id,
    filePath: path,
    title: baseName(path),
    order,
    fileKind: "text",
    content: null,
    isDirty: false,
    loadError: null,
    ...(line !== undefined ? { pendingRevealLine: line } : {}),
  };
  updateWorkspace(tabId, (w) => withActive({ ...w, fileTabs: [...w.fileTabs, created] }, { type: "file", id, order }));
  try {
    const data = await readFileData(path);
    if (data.kind === "text") setFileTabMeta(tabId, id, { content: data.content ?? "", encoding: data.encoding, loadError: null });
    else if (data.kind === "image" || data.kind === "svg") setFileTabMeta(tabId, id, { fileKind: data.kind });
    else setFileTabMeta(tabId, id, { fileKind: "binary", loadError: data.message || "Cannot open this file type" });
  } catch (e) {
    setFileTabMeta(tabId, id, { fileKind: "text", loadError: errorText(e) });
  } finally {
    opening.delete(key);
  }
}

/** Closes a file tab; with `force` false a dirty one waits for "Discard changes?" instead. */
export function closeFileTab(tabId: string, fileTabId: string, force = true): void {
  const f = fileTab(tabId, fileTabId);
  if (!f) return;
  if (!force && f.isDirty) return useFileUi.getState().setPendingDirty({ tabId, fileTabId });
  updateWorkspace(tabId, (ws) => withoutInner(ws, { type: "file", id: fileTabId }));
}

/**
 * Writes `content` in the tab's encoding. On success the tab is clean and `content` is its saved
 * text; a failure rejects with the back end's text and leaves the tab as it was (dirty). Answers
 * false when a save of the same tab is already running.
 */
export async function saveFileTab(tabId: string, fileTabId: string, content: string): Promise<boolean> {
  const key = `${tabId}:${fileTabId}`;
  const f = fileTab(tabId, fileTabId);
  if (!f || saving.has(key)) return false;
  saving.add(key);
  try {
    await writeTextFile(f.filePath, content, f.encoding);
    setFileTabMeta(tabId, fileTabId, { isDirty: false, content });
    return true;
  } finally {
    saving.delete(key);
  }
}

function forEachFileTabUnder(path: string, change: (f: FileTab) => Partial<FileTab>): void {
  for (const t of useTabStore.getState().tabs) {
    updateWorkspace(t.id, (ws) => {
      if (!ws.fileTabs.some((f) => isUnder(f.filePath, path))) return null;
      return { ...ws, fileTabs: ws.fileTabs.map((f) => (isUnder(f.filePath, path) ? { ...f, ...change(f) } : f)) };
    });
  }
}

/** The explorer renamed `from` to `to` (a file or a folder): tabs of the file, or of files inside, follow it. */
export function followRenamedPath(from: string, to: string): void {
  forEachFileTabUnder(from, (f) => {
    const filePath = movedPath(f.filePath, from, to);
    return { filePath, title: baseName(filePath), isDeleted: false };
  });
}

/** The explorer deleted `path`: tabs of it, or of files inside it, are marked deleted. */
export function markDeletedPath(path: string): void {
  forEachFileTabUnder(path, () => ({ isDeleted: true }));
}

/**
 * Saves a deleted file's tab to `path`, which must not exist yet: the file is created (a taken name
 * is refused with the back end's text) and written; the tab then belongs to it.
 */
export async function saveFileTabAs(tabId: string, fileTabId: string, content: string, path: string): Promise<boolean> {
  const name = baseName(path);
  if (name === "" || name === path) throw new Error("Enter the full path of the file to save.");
  const created = await invoke<string>("transfer_create_file", { parentPath: parentOf(path), name });
  setFileTabMeta(tabId, fileTabId, { filePath: created || path, title: baseName(created || path), isDeleted: false });
  return saveFileTab(tabId, fileTabId, content);
}

/**
 * The line break the editor must keep: "\r\n" for a file that uses only CRLF, else none (the editor's
 * own rules). Without it the editor would write every CRLF back as LF.
 */
export function lineSeparatorFor(text: string): string | undefined {
  if (!text.includes("\r\n")) return undefined;
  return /(^|[^\r])\n/.test(text) || /\r(?!\n)/.test(text) ? undefined : "\r\n";
}

/** Titles of the workspace's file tabs with unsaved text. */
export function dirtyTitles(tabId: string): string[] {
  return (workspaceOf(useTabStore.getState().tabs.find((t) => t.id === tabId))?.fileTabs ?? [])
    .filter((f) => f.isDirty)
    .map((f) => f.title);
}
