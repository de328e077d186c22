// The notes view's state machine: the notes store (tree, list, tags, count), the open note with its
// autosave, renames from the title, moves, deletes, search and backlinks. One per mounted view.
//
// Every write and rename of a note runs in that note's own queue, in order, against the note's path
// as it is when the step runs: a save never goes to a path a rename has just left, and a rename
// always saves the pending edits first. A note that is being deleted is never written again.
import { createStore, type StoreApi } from "zustand/vanilla";
import { invoke, type Command } from "../core/bridge";
import { errorText } from "../core/error-text";
import { toast } from "../shell/toasts";
import { readFrontMatter, writeFrontMatter } from "./front-matter";
import { initNotes } from "./notes-api";
import { folderOf, isUnder, noteName, parseNameInput, ROOT_DIR, titleToFileName } from "./note-paths";
import type { NoteContent, NoteMeta, ReindexResult, SearchResult, TagCount, TreeNode } from "./types";

/** Idle time after the last change before the note is written. */
export const SAVE_DELAY_MS = 800;
/** Idle time after the last title change before the file is renamed to it. */
export const RENAME_DELAY_MS = 800;
/** A rename that would rewrite the links in more notes than this asks first. */
export const LINK_UPDATE_ASK_ABOVE = 3;

export interface OpenNoteState {
  path: string;
  title: string;
  /** What the editor shows when it mounts for this load. */
  initialBody: string;
  /** Changes whenever another note (or the same note afresh) is loaded: the editor is rebuilt. */
  loadSeq: number;
  isDirty: boolean;
  isSaving: boolean;
  lastSaved: number | null;
  /** The last save's error while the edits are still unsaved. */
  saveError: string | null;
}

export interface NotesState {
  tree: TreeNode[];
  notes: NoteMeta[];
  tags: TagCount[];
  notesCount: number;
  isLoading: boolean;
  error: string | null;
  activePath: string | null;
  editor: OpenNoteState | null;
  backlinks: NoteMeta[];
  searchQuery: string;
  searchResults: SearchResult[];
  /** A rename waiting for "Update links?": the note's name and how many notes link to it. */
  linkQuestion: { name: string; count: number } | null;
}

/** One note's queue of writes, renames and deletes; it moves with the note when it is renamed. */
class NoteQueue {
  deleted = false;
  pending = 0;
  private tail: Promise<unknown> = Promise.resolve();

  constructor(public path: string) {}

  run<T>(step: (q: NoteQueue) => Promise<T>): Promise<T> {
    this.pending++;
    const next = this.tail.then(() => step(this)).finally(() => this.pending--);
    this.tail = next.catch(() => undefined);
    return next;
  }

  idle(): Promise<void> {
    return this.tail.then(() => undefined);
  }
}

/** The open note's text and timers (the store holds what is drawn). */
interface OpenNote {
  queue: NoteQueue;
  title: string;
  tags: string[];
  extra: string[];
  body: () => string;
  revision: number;
  savedRevision: number;
  saveTimer: ReturnType<typeof setTimeout> | null;
  renameTimer: ReturnType<typeof setTimeout> | null;
  writes: number;
}

const initialNotesState = (): NotesState => ({
  tree: [],
  notes: [],
  tags: [],
  notesCount: 0,
  isLoading: true,
  error: null,
  activePath: null,
  editor: null,
  backlinks: [],
  searchQuery: "",
  searchResults: [],
  linkQuestion: null,
});

function notesActions(set: (changes: Partial<NotesState>) => void, get: () => NotesState) {
  const queues = new Map<string, NoteQueue>();
  let open: OpenNote | null = null;
  let loadSeq = 0;
  let openSeq = 0;
  let refreshSeq = 0;
  let searchSeq = 0;
  let backlinkSeq = 0;
  let disposed = false;
  let linkAnswer: ((update: boolean) => void) | null = null;

  /** Changes the drawn editor state; a keystroke that changes nothing drawn redraws nothing. */
  function setEditor(partial: Partial<OpenNoteState>): void {
    const editor = get().editor;
    if (!editor) return;
    const keys = Object.keys(partial) as (keyof OpenNoteState)[];
    if (keys.every((k) => editor[k] === partial[k])) return;
    set({ editor: { ...editor, ...partial } });
  }

  function queue(path: string): NoteQueue {
    let q = queues.get(path);
    if (!q) queues.set(path, (q = new NoteQueue(path)));
    return q;
  }

  function moveQueue(q: NoteQueue, to: string): void {
    if (queues.get(q.path) === q) queues.delete(q.path);
    q.path = to;
    queues.set(to, q);
  }

  // ---- the notes store ---------------------------------------------------------------------

  /**
   * `notes_init`, then the tree, list, tags and count at once, each drawn as it lands (the tree of a
   * large folder need not wait for the list); the first failure is the store's error.
   */
  async function refresh(): Promise<void> {
    const seq = ++refreshSeq;
    let error: string | null = null;
    const keep = (e: unknown) => {
      error ??= errorText(e);
    };
    const load = <K extends "tree" | "notes" | "tags" | "notesCount">(key: K, cmd: Command) =>
      invoke<NotesState[K]>(cmd).then((value) => {
        if (seq === refreshSeq) set({ [key]: value } as Partial<NotesState>);
      }, keep);
    try {
      await initNotes();
      await Promise.all([load("tree", "notes_tree"), load("notes", "notes_list"), load("tags", "notes_tags"), load("notesCount", "notes_count")]);
    } catch (e) {
      keep(e);
    }
    if (seq !== refreshSeq) return;
    if (error) console.error("[notes] refresh failed:", error);
    set({ isLoading: false, error });
  }

  // ---- the open note -------------------------------------------------------------------------

  /** Opens a note; the note that was open first has its pending edits saved. */
  async function openNote(path: string, viaLink = false): Promise<void> {
    if (path === get().activePath) return;
    const seq = ++openSeq;
    flush();
    try {
      // Queued behind the note's own writes, so a note reopened at once reads what was just saved.
      const content = await queue(path).run(() => invoke<NoteContent>("notes_read", { path }));
      if (seq !== openSeq || disposed) return;
      load(content);
    } catch (e) {
      if (seq !== openSeq) return;
      console.error("[notes] failed to open note:", e);
      if (viaLink) {
        await refresh();
        if (seq !== openSeq) return;
        if (!get().notes.some((n) => n.path === path)) {
          toast.error(`The linked note "${path}" does not exist. It may have been renamed or deleted.`);
          return;
        }
      }
      toast.error(`Failed to open note: ${errorText(e)}`);
    }
  }

  /** A note link in the editor was clicked. */
  function followLink(path: string): Promise<void> {
    return openNote(path, true);
  }

  function load(content: NoteContent): void {
    stopTimers();
    const fm = readFrontMatter(content.content);
    const path = content.path;
    const title = fm.title ?? (content.meta?.title || undefined) ?? noteName(path);
    const tags = fm.tags ?? content.meta?.tags ?? [];
    const body = fm.body;
    open = {
      queue: queue(path),
      title,
      tags,
      extra: fm.extra,
      body: () => body,
      revision: 0,
      savedRevision: 0,
      saveTimer: null,
      renameTimer: null,
      writes: 0,
    };
    set({
      activePath: path,
      editor: {
        path,
        title,
        initialBody: body,
        loadSeq: ++loadSeq,
        isDirty: false,
        isSaving: false,
        lastSaved: null,
        saveError: null,
      },
    });
    void loadBacklinks(path);
  }

  /** The editor reports a change; `body` gives the Markdown when the note is written. */
  function changeBody(body: string | (() => string)): void {
    const note = open;
    if (!note || note.queue.deleted) return;
    note.body = typeof body === "string" ? () => body : body;
    changed(note);
  }

  function changeTitle(title: string): void {
    const note = open;
    if (!note || note.queue.deleted) return;
    note.title = title;
    setEditor({ title });
    changed(note);
    if (note.renameTimer) clearTimeout(note.renameTimer);
    note.renameTimer = null;
    if (titleToFileName(title) !== noteName(note.queue.path)) {
      note.renameTimer = setTimeout(() => renameFromTitle(note), RENAME_DELAY_MS);
    }
  }

  function changed(note: OpenNote): void {
    note.revision++;
    setEditor({ isDirty: true });
    if (note.saveTimer) clearTimeout(note.saveTimer);
    note.saveTimer = setTimeout(() => void save(note), SAVE_DELAY_MS);
  }

  function save(note: OpenNote): Promise<void> {
    if (note.saveTimer) clearTimeout(note.saveTimer);
    note.saveTimer = null;
    if (note.revision === note.savedRevision) return Promise.resolve();
    // The text is taken now: the editor may be gone by the time the queue reaches this step.
    const revision = note.revision;
    const content = compose(note);
    return note.queue.run((q) => write(note, q, content, revision));
  }

  function compose(note: OpenNote): string {
    return writeFrontMatter(note.title, note.tags, note.body(), note.extra);
  }

  /** One write of the open note, inside its queue. */
  async function write(note: OpenNote, q: NoteQueue, content: string, revision: number): Promise<void> {
    if (q.deleted || revision <= note.savedRevision) return;
    const isOpen = () => open === note;
    note.writes++;
    if (isOpen()) setEditor({ isSaving: true });
    try {
      const meta = await invoke<NoteMeta>("notes_write", { path: q.path, content });
      note.savedRevision = Math.max(note.savedRevision, revision);
      if (meta && typeof meta === "object") {
        set({ notes: get().notes.map((n) => (n.path === meta.path ? meta : n)) });
      }
      if (isOpen()) setEditor({ lastSaved: Date.now(), saveError: null });
    } catch (e) {
      console.error("[notes] save error:", e);
      if (isOpen()) setEditor({ saveError: errorText(e) });
    } finally {
      note.writes--;
      if (isOpen()) setEditor({ isSaving: note.writes > 0, isDirty: note.revision !== note.savedRevision });
    }
  }

  /** The title field lost the focus: a pending rename runs now. */
  function commitTitle(): void {
    const note = open;
    if (note?.renameTimer) void renameFromTitle(note);
  }

  function renameFromTitle(note: OpenNote): Promise<void> {
    if (note.renameTimer) clearTimeout(note.renameTimer);
    note.renameTimer = null;
    return note.queue
      .run(async (q) => {
        if (q.deleted) return;
        // The title as it is now, not as it was when the rename was asked for.
        const name = titleToFileName(note.title);
        if (name === null) {
          toast.error(`A note cannot be named "${note.title.trim()}".`);
          return;
        }
        if (name === noteName(q.path)) return;
        await saveInQueue(note, q);
        await renameWithLinks(q, name, null);
      })
      .catch((e) => console.error("[notes] rename error:", e));
  }

  /** Inside the note's queue: writes the pending edits before the step that follows. */
  async function saveInQueue(note: OpenNote | null, q: NoteQueue): Promise<void> {
    if (!note || note.queue !== q) return;
    if (note.saveTimer) clearTimeout(note.saveTimer);
    note.saveTimer = null;
    if (note.revision !== note.savedRevision) await write(note, q, compose(note), note.revision);
  }

  function applyRename(q: NoteQueue, to: string): void {
    const from = q.path;
    moveQueue(q, to);
    if (open?.queue === q) {
      set({ activePath: to });
      setEditor({ path: to });
      void loadBacklinks(to);
    }
    if (from !== to) void refresh();
  }

  function stopTimers(): void {
    const note = open;
    if (!note) return;
    if (note.saveTimer) clearTimeout(note.saveTimer);
    if (note.renameTimer) clearTimeout(note.renameTimer);
    note.saveTimer = note.renameTimer = null;
  }

  /** The open note's pending save and rename run now (leaving the note or the view). */
  function flush(): void {
    const note = open;
    if (!note || note.queue.deleted) return;
    const rename = note.renameTimer !== null;
    void save(note);
    if (rename) void renameFromTitle(note);
    stopTimers();
  }

  /** The view mounts (again): loads the notes. */
  function mount(): Promise<void> {
    disposed = false;
    return refresh();
  }

  /** The view unmounts: nothing typed is lost, unless the note was deleted. */
  function dispose(): void {
    flush();
    // A rename left waiting for its question goes ahead the usual way.
    answerLinkQuestion(true);
    disposed = true;
  }

  /** Resolves when every queued write, rename and delete has finished (tests, leaving the view). */
  async function idle(): Promise<void> {
    for (let busy = [...queues.values()]; busy.length; busy = [...queues.values()].filter((q) => q.pending > 0)) {
      await Promise.all(busy.map((q) => q.idle()));
    }
  }

  function closeIfOpen(q: NoteQueue): void {
    if (open?.queue !== q) return;
    stopTimers();
    open = null;
    set({ activePath: null, editor: null, backlinks: [] });
  }

  // ---- structure: create, rename, move, delete -------------------------------------------------

  /** The name dialog's new note: `notes_create`, a refresh, and the note opens in the editor. */
  async function createNote(input: string, dir: string | null): Promise<void> {
    try {
      const created = await invoke<NoteContent>("notes_create", { input: { name: input.trim(), dir, content: null } });
      await refresh();
      ++openSeq;
      flush();
      load(created);
    } catch (e) {
      console.error("[notes] create error:", e);
      toast.error(`Failed to create note: ${errorText(e)}`);
    }
  }

  async function createFolder(input: string, context: string | null): Promise<void> {
    const dirPath = context ? `${context}/${input.trim()}` : input.trim();
    try {
      await invoke("notes_create_dir", { dirPath });
      await refresh();
    } catch (e) {
      console.error("[notes] create folder error:", e);
      toast.error(`Failed to create folder: ${errorText(e)}`);
    }
  }

  /** The rename dialog: a new name, and new folders when the input names some. */
  async function renameNote(path: string, input: string): Promise<void> {
    const parsed = parseNameInput("rename", input, folderOf(path));
    if (parsed.error || !parsed.name) return;
    const newDir = parsed.named > 0 ? parsed.folders.join("/") : null;
    try {
      await renameInQueue(path, parsed.name, newDir);
    } catch (e) {
      console.error("[notes] rename error:", e);
      toast.error(`Failed to rename note: ${errorText(e)}`);
    }
  }

  /** A note dropped on a folder (or on the tree's free area: the root). */
  async function moveNote(path: string, targetDir: string): Promise<void> {
    if (folderOf(path) === targetDir) return;
    try {
      await renameInQueue(path, noteName(path), targetDir);
    } catch (e) {
      const text = errorText(e);
      console.error("[notes] move error:", text);
      const where = targetDir === ROOT_DIR ? "the root" : targetDir;
      toast.error(text.includes("already exists") ? `A note with that name already exists in ${where}.` : `Failed to move note: ${text}`);
    }
  }

  function renameInQueue(path: string, newName: string, newDir: string | null): Promise<void> {
    const q = queue(path);
    return q.run(async () => {
      if (q.deleted) throw new Error(`note not found: ${q.path}`);
      await saveInQueue(open, q);
      await renameWithLinks(q, newName, newDir);
    });
  }

  /**
   * Inside the note's queue: the rename, with the links to the note in other notes rewritten (asked
   * first when many notes would change). The open note, when it is one of them, is saved before and
   * shown afresh after.
   */
  async function renameWithLinks(q: NoteQueue, newName: string, newDir: string | null): Promise<void> {
    const updateLinks = await askUpdateLinks(q.path);
    const other = open && open.queue !== q ? open : null;
    if (other && other.revision !== other.savedRevision) await save(other);
    const renamed = await invoke<NoteContent>("notes_rename", { oldPath: q.path, newName, newDir, updateLinks });
    applyRename(q, renamed.path);
    for (const problem of renamed.relinkErrors ?? []) toast.error(`A link was not updated: ${problem}`);
    if (other && open === other && renamed.relinked?.includes(other.queue.path) && other.revision === other.savedRevision) {
      const path = other.queue.path;
      const content = await queue(path).run(() => invoke<NoteContent>("notes_read", { path }));
      if (open === other && other.revision === other.savedRevision && !disposed) load(content);
    }
  }

  /** Whether a rename rewrites the links to the note: yes, unless more than a few notes change and the user says no. */
  async function askUpdateLinks(path: string): Promise<boolean> {
    let count = 0;
    try {
      count = (await invoke<NoteMeta[]>("notes_backlinks", { path })).filter((n) => n.path !== path).length;
    } catch {
      return true;
    }
    if (count <= LINK_UPDATE_ASK_ABOVE) return true;
    linkAnswer?.(true);
    return new Promise<boolean>((resolve) => {
      linkAnswer = resolve;
      set({ linkQuestion: { name: noteName(path), count } });
    });
  }

  /** The answer to "Update links?". */
  function answerLinkQuestion(update: boolean): void {
    const answer = linkAnswer;
    linkAnswer = null;
    set({ linkQuestion: null });
    answer?.(update);
  }

  async function deleteNote(path: string): Promise<void> {
    const q = queue(path);
    const wasOpen = open?.queue === q;
    if (wasOpen) stopTimers();
    try {
      await q.run(async () => {
        await invoke("notes_delete", { path: q.path });
        q.deleted = true;
      });
      queues.delete(q.path);
      closeIfOpen(q);
    } catch (e) {
      console.error("[notes] delete error:", e);
      toast.error(`Failed to delete note: ${errorText(e)}`);
    }
    await refresh();
  }

  /** Deletes a folder with everything in it, from disk and from the index. */
  async function deleteFolder(dir: string): Promise<void> {
    const inside = [...queues.values()].filter((q) => isUnder(q.path, dir) && q.path !== dir);
    for (const q of inside) if (open?.queue === q) stopTimers();
    try {
      // The notes inside finish their writes first; nothing is written into the folder after it goes.
      await Promise.all(inside.map((q) => q.idle()));
      await invoke("notes_delete_dir", { dirPath: dir });
      for (const q of inside) {
        q.deleted = true;
        queues.delete(q.path);
        closeIfOpen(q);
      }
    } catch (e) {
      console.error("[notes] delete folder error:", e);
      toast.error(`Failed to delete folder: ${errorText(e)}`);
    }
    await refresh();
  }

  async function reindex(): Promise<void> {
    try {
      await invoke<ReindexResult>("notes_reindex");
    } catch (e) {
      console.error("[notes] reindex error:", e);
      toast.error(`Failed to reindex notes: ${errorText(e)}`);
    }
    await refresh();
  }

  // ---- search and backlinks --------------------------------------------------------------------

  async function search(query: string): Promise<void> {
    const seq = ++searchSeq;
    set({ searchQuery: query });
    if (query.trim() === "") {
      set({ searchResults: [] });
      return;
    }
    try {
      // Words typed a moment ago are found: the open note's pending edits reach the index first.
      if (open && open.revision !== open.savedRevision) await save(open);
      if (seq !== searchSeq) return;
      const results = await invoke<SearchResult[]>("notes_search", { query });
      if (seq === searchSeq) set({ searchResults: results });
    } catch (e) {
      console.error("[notes] search error:", e);
      if (seq === searchSeq) set({ searchResults: [] });
    }
  }

  function clearSearch(): void {
    ++searchSeq;
    set({ searchQuery: "", searchResults: [] });
  }

  async function loadBacklinks(path: string): Promise<void> {
    const seq = ++backlinkSeq;
    try {
      const links = await invoke<NoteMeta[]>("notes_backlinks", { path });
      if (seq === backlinkSeq && get().activePath === path) set({ backlinks: links });
    } catch (e) {
      console.error("[notes] backlinks error:", e);
      if (seq === backlinkSeq) set({ backlinks: [] });
    }
  }

  return {
    refresh,
    openNote,
    followLink,
    changeBody,
    changeTitle,
    commitTitle,
    mount,
    dispose,
    idle,
    createNote,
    createFolder,
    renameNote,
    moveNote,
    answerLinkQuestion,
    deleteNote,
    deleteFolder,
    reindex,
    search,
    clearSearch,
  };
}

export type NotesActions = ReturnType<typeof notesActions>;
export type Notes = NotesState & NotesActions;
export type NotesStore = StoreApi<Notes>;

/** One per mounted view. */
export function createNotesStore(): NotesStore {
  return createStore<Notes>()((set, get) => ({ ...initialNotesState(), ...notesActions(set, get) }));
}
