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

export class NotesController {
  readonly store: StoreApi<NotesState>;
  private readonly queues = new Map<string, NoteQueue>();
  private open: OpenNote | null = null;
  private loadSeq = 0;
  private openSeq = 0;
  private refreshSeq = 0;
  private searchSeq = 0;
  private backlinkSeq = 0;
  private disposed = false;
  private linkAnswer: ((update: boolean) => void) | null = null;

  constructor() {
    this.store = createStore<NotesState>()(() => ({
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
    }));
  }

  get state(): NotesState {
    return this.store.getState();
  }

  private set(partial: Partial<NotesState>): void {
    this.store.setState(partial);
  }

  /** Changes the drawn editor state; a keystroke that changes nothing drawn redraws nothing. */
  private setEditor(partial: Partial<OpenNoteState>): void {
    const editor = this.state.editor;
    if (!editor) return;
    const keys = Object.keys(partial) as (keyof OpenNoteState)[];
    if (keys.every((k) => editor[k] === partial[k])) return;
    this.set({ editor: { ...editor, ...partial } });
  }

  private queue(path: string): NoteQueue {
    let q = this.queues.get(path);
    if (!q) this.queues.set(path, (q = new NoteQueue(path)));
    return q;
  }

  private moveQueue(q: NoteQueue, to: string): void {
    if (this.queues.get(q.path) === q) this.queues.delete(q.path);
    q.path = to;
    this.queues.set(to, q);
  }

  // ---- the notes store ---------------------------------------------------------------------

  /**
   * `notes_init`, then the tree, list, tags and count at once, each drawn as it lands (the tree of a
   * large folder need not wait for the list); the first failure is the store's error.
   */
  async refresh(): Promise<void> {
    const seq = ++this.refreshSeq;
    let error: string | null = null;
    const keep = (e: unknown) => {
      error ??= errorText(e);
    };
    const load = <K extends "tree" | "notes" | "tags" | "notesCount">(key: K, cmd: Command) =>
      invoke<NotesState[K]>(cmd).then((value) => {
        if (seq === this.refreshSeq) this.set({ [key]: value } as Partial<NotesState>);
      }, keep);
    try {
      await invoke("notes_init");
      await Promise.all([load("tree", "notes_tree"), load("notes", "notes_list"), load("tags", "notes_tags"), load("notesCount", "notes_count")]);
    } catch (e) {
      keep(e);
    }
    if (seq !== this.refreshSeq) return;
    if (error) console.error("[notes] refresh failed:", error);
    this.set({ isLoading: false, error });
  }

  // ---- the open note -------------------------------------------------------------------------

  /** Opens a note; the note that was open first has its pending edits saved. */
  async openNote(path: string, viaLink = false): Promise<void> {
    if (path === this.state.activePath) return;
    const seq = ++this.openSeq;
    this.flush();
    try {
      // Queued behind the note's own writes, so a note reopened at once reads what was just saved.
      const content = await this.queue(path).run(() => invoke<NoteContent>("notes_read", { path }));
      if (seq !== this.openSeq || this.disposed) return;
      this.load(content);
    } catch (e) {
      if (seq !== this.openSeq) return;
      console.error("[notes] failed to open note:", e);
      if (viaLink) {
        await this.refresh();
        if (seq !== this.openSeq) return;
        if (!this.state.notes.some((n) => n.path === path)) {
          toast.error(`The linked note "${path}" does not exist. It may have been renamed or deleted.`);
          return;
        }
      }
      toast.error(`Failed to open note: ${errorText(e)}`);
    }
  }

  /** A note link in the editor was clicked. */
  followLink(path: string): Promise<void> {
    return this.openNote(path, true);
  }

  private load(content: NoteContent): void {
    this.stopTimers();
    const fm = readFrontMatter(content.content);
    const path = content.path;
    const title = fm.title ?? (content.meta?.title || undefined) ?? noteName(path);
    const tags = fm.tags ?? content.meta?.tags ?? [];
    const body = fm.body;
    this.open = {
      queue: this.queue(path),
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
    this.set({
      activePath: path,
      editor: {
        path,
        title,
        initialBody: body,
        loadSeq: ++this.loadSeq,
        isDirty: false,
        isSaving: false,
        lastSaved: null,
        saveError: null,
      },
    });
    void this.loadBacklinks(path);
  }

  /** The editor reports a change; `body` gives the Markdown when the note is written. */
  changeBody(body: string | (() => string)): void {
    const note = this.open;
    if (!note || note.queue.deleted) return;
    note.body = typeof body === "string" ? () => body : body;
    this.changed(note);
  }

  changeTitle(title: string): void {
    const note = this.open;
    if (!note || note.queue.deleted) return;
    note.title = title;
    this.setEditor({ title });
    this.changed(note);
    if (note.renameTimer) clearTimeout(note.renameTimer);
    note.renameTimer = null;
    if (titleToFileName(title) !== noteName(note.queue.path)) {
      note.renameTimer = setTimeout(() => this.renameFromTitle(note), RENAME_DELAY_MS);
    }
  }

  private changed(note: OpenNote): void {
    note.revision++;
    this.setEditor({ isDirty: true });
    if (note.saveTimer) clearTimeout(note.saveTimer);
    note.saveTimer = setTimeout(() => void this.save(note), SAVE_DELAY_MS);
  }

  /** Saves the open note now when it has unsaved edits. */
  saveNow(): Promise<void> {
    return this.open ? this.save(this.open) : Promise.resolve();
  }

  private save(note: OpenNote): Promise<void> {
    if (note.saveTimer) clearTimeout(note.saveTimer);
    note.saveTimer = null;
    if (note.revision === note.savedRevision) return Promise.resolve();
    // The text is taken now: the editor may be gone by the time the queue reaches this step.
    const revision = note.revision;
    const content = this.compose(note);
    return note.queue.run((q) => this.write(note, q, content, revision));
  }

  private compose(note: OpenNote): string {
    return writeFrontMatter(note.title, note.tags, note.body(), note.extra);
  }

  /** One write of the open note, inside its queue. */
  private async write(note: OpenNote, q: NoteQueue, content: string, revision: number): Promise<void> {
    if (q.deleted || revision <= note.savedRevision) return;
    const isOpen = () => this.open === note;
    note.writes++;
    if (isOpen()) this.setEditor({ isSaving: true });
    try {
      const meta = await invoke<NoteMeta>("notes_write", { path: q.path, content });
      note.savedRevision = Math.max(note.savedRevision, revision);
      if (meta && typeof meta === "object") {
        this.set({ notes: this.state.notes.map((n) => (n.path === meta.path ? meta : n)) });
      }
      if (isOpen()) this.setEditor({ lastSaved: Date.now(), saveError: null });
    } catch (e) {
      console.error("[notes] save error:", e);
      if (isOpen()) this.setEditor({ saveError: errorText(e) });
    } finally {
      note.writes--;
      if (isOpen()) this.setEditor({ isSaving: note.writes > 0, isDirty: note.revision !== note.savedRevision });
    }
  }

  /** The title field lost the focus: a pending rename runs now. */
  commitTitle(): void {
    const note = this.open;
    if (note?.renameTimer) void this.renameFromTitle(note);
  }

  private renameFromTitle(note: OpenNote): Promise<void> {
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
        await this.saveInQueue(note, q);
        await this.renameWithLinks(q, name, null);
      })
      .catch((e) => console.error("[notes] rename error:", e));
  }

  /** Inside the note's queue: writes the pending edits before the step that follows. */
  private async saveInQueue(note: OpenNote | null, q: NoteQueue): Promise<void> {
    if (!note || note.queue !== q) return;
    if (note.saveTimer) clearTimeout(note.saveTimer);
    note.saveTimer = null;
    if (note.revision !== note.savedRevision) await this.write(note, q, this.compose(note), note.revision);
  }

  private renamed(q: NoteQueue, to: string): void {
    const from = q.path;
    this.moveQueue(q, to);
    if (this.open?.queue === q) {
      this.set({ activePath: to });
      this.setEditor({ path: to });
      void this.loadBacklinks(to);
    }
    if (from !== to) void this.refresh();
  }

  private stopTimers(): void {
    const note = this.open;
    if (!note) return;
    if (note.saveTimer) clearTimeout(note.saveTimer);
    if (note.renameTimer) clearTimeout(note.renameTimer);
    note.saveTimer = note.renameTimer = null;
  }

  /** The open note's pending save and rename run now (leaving the note or the view). */
  private flush(): void {
    const note = this.open;
    if (!note || note.queue.deleted) return;
    const rename = note.renameTimer !== null;
    void this.save(note);
    if (rename) void this.renameFromTitle(note);
    this.stopTimers();
  }

  /** The view mounts (again): loads the notes. */
  mount(): Promise<void> {
    this.disposed = false;
    return this.refresh();
  }

  /** The view unmounts: nothing typed is lost, unless the note was deleted. */
  dispose(): void {
    this.flush();
    // A rename left waiting for its question goes ahead the usual way.
    this.answerLinkQuestion(true);
    this.disposed = true;
  }

  /** Resolves when every queued write, rename and delete has finished (tests, leaving the view). */
  async idle(): Promise<void> {
    for (let busy = [...this.queues.values()]; busy.length; busy = [...this.queues.values()].filter((q) => q.pending > 0)) {
      await Promise.all(busy.map((q) => q.idle()));
    }
  }

  private closeIfOpen(q: NoteQueue): void {
    if (this.open?.queue !== q) return;
    this.stopTimers();
    this.open = null;
    this.set({ activePath: null, editor: null, backlinks: [] });
  }

  // ---- structure: create, rename, move, delete -------------------------------------------------

  /** The name dialog's new note: `notes_create`, a refresh, and the note opens in the editor. */
  async createNote(input: string, dir: string | null): Promise<void> {
    try {
      const created = await invoke<NoteContent>("notes_create", { input: { name: input.trim(), dir, content: null } });
      await this.refresh();
      ++this.openSeq;
      this.flush();
      this.load(created);
    } catch (e) {
      console.error("[notes] create error:", e);
      toast.error(`Failed to create note: ${errorText(e)}`);
    }
  }

  async createFolder(input: string, context: string | null): Promise<void> {
    const dirPath = context ? `${context}/${input.trim()}` : input.trim();
    try {
      await invoke("notes_create_dir", { dirPath });
      await this.refresh();
    } catch (e) {
      console.error("[notes] create folder error:", e);
      toast.error(`Failed to create folder: ${errorText(e)}`);
    }
  }

  /** The rename dialog: a new name, and new folders when the input names some. */
  async renameNote(path: string, input: string): Promise<void> {
    const parsed = parseNameInput("rename", input, folderOf(path));
    if (parsed.error || !parsed.name) return;
    const newDir = parsed.named > 0 ? parsed.folders.join("/") : null;
    try {
      await this.renameInQueue(path, parsed.name, newDir);
    } catch (e) {
      console.error("[notes] rename error:", e);
      toast.error(`Failed to rename note: ${errorText(e)}`);
    }
  }

  /** A note dropped on a folder (or on the tree's free area: the root). */
  async moveNote(path: string, targetDir: string): Promise<void> {
    if (folderOf(path) === targetDir) return;
    try {
      await this.renameInQueue(path, noteName(path), targetDir);
    } catch (e) {
      const text = errorText(e);
      console.error("[notes] move error:", text);
      const where = targetDir === ROOT_DIR ? "the root" : targetDir;
      toast.error(text.includes("already exists") ? `A note with that name already exists in ${where}.` : `Failed to move note: ${text}`);
    }
  }

  private renameInQueue(path: string, newName: string, newDir: string | null): Promise<void> {
    const q = this.queue(path);
    return q.run(async () => {
      if (q.deleted) throw new Error(`note not found: ${q.path}`);
      await this.saveInQueue(this.open, q);
      await this.renameWithLinks(q, newName, newDir);
    });
  }

  /**
   * Inside the note's queue: the rename, with the links to the note in other notes rewritten (asked
   * first when many notes would change). The open note, when it is one of them, is saved before and
   * shown afresh after.
   */
  private async renameWithLinks(q: NoteQueue, newName: string, newDir: string | null): Promise<void> {
    const updateLinks = await this.askUpdateLinks(q.path);
    const other = this.open && this.open.queue !== q ? this.open : null;
    if (other && other.revision !== other.savedRevision) await this.save(other);
    const renamed = await invoke<NoteContent>("notes_rename", { oldPath: q.path, newName, newDir, updateLinks });
    this.renamed(q, renamed.path);
    for (const problem of renamed.relinkErrors ?? []) toast.error(`A link was not updated: ${problem}`);
    if (other && this.open === other && renamed.relinked?.includes(other.queue.path) && other.revision === other.savedRevision) {
      const path = other.queue.path;
      const content = await this.queue(path).run(() => invoke<NoteContent>("notes_read", { path }));
      if (this.open === other && other.revision === other.savedRevision && !this.disposed) this.load(content);
    }
  }

  /** Whether a rename rewrites the links to the note: yes, unless more than a few notes change and the user says no. */
  private async askUpdateLinks(path: string): Promise<boolean> {
    let count = 0;
    try {
      count = (await invoke<NoteMeta[]>("notes_backlinks", { path })).filter((n) => n.path !== path).length;
    } catch {
      return true;
    }
    if (count <= LINK_UPDATE_ASK_ABOVE) return true;
    this.linkAnswer?.(true);
    return new Promise<boolean>((resolve) => {
      this.linkAnswer = resolve;
      this.set({ linkQuestion: { name: noteName(path), count } });
    });
  }

  /** The answer to "Update links?". */
  answerLinkQuestion(update: boolean): void {
    const answer = this.linkAnswer;
    this.linkAnswer = null;
    this.set({ linkQuestion: null });
    answer?.(update);
  }

  async deleteNote(path: string): Promise<void> {
    const q = this.queue(path);
    const wasOpen = this.open?.queue === q;
    if (wasOpen) this.stopTimers();
    try {
      await q.run(async () => {
        await invoke("notes_delete", { path: q.path });
        q.deleted = true;
      });
      this.queues.delete(q.path);
      this.closeIfOpen(q);
    } catch (e) {
      console.error("[notes] delete error:", e);
      toast.error(`Failed to delete note: ${errorText(e)}`);
    }
    await this.refresh();
  }

  /** Deletes a folder with everything in it, from disk and from the index. */
  async deleteFolder(dir: string): Promise<void> {
    const inside = [...this.queues.values()].filter((q) => isUnder(q.path, dir) && q.path !== dir);
    for (const q of inside) if (this.open?.queue === q) this.stopTimers();
    try {
      // The notes inside finish their writes first; nothing is written into the folder after it goes.
      await Promise.all(inside.map((q) => q.idle()));
      await invoke("notes_delete_dir", { dirPath: dir });
      for (const q of inside) {
        q.deleted = true;
        this.queues.delete(q.path);
        this.closeIfOpen(q);
      }
    } catch (e) {
      console.error("[notes] delete folder error:", e);
      toast.error(`Failed to delete folder: ${errorText(e)}`);
    }
    await this.refresh();
  }

  async reindex(): Promise<void> {
    try {
      await invoke<ReindexResult>("notes_reindex");
    } catch (e) {
      console.error("[notes] reindex error:", e);
      toast.error(`Failed to reindex notes: ${errorText(e)}`);
    }
    await this.refresh();
  }

  // ---- search and backlinks --------------------------------------------------------------------

  async search(query: string): Promise<void> {
    const seq = ++this.searchSeq;
    this.set({ searchQuery: query });
    if (query.trim() === "") {
      this.set({ searchResults: [] });
      return;
    }
    try {
      // Words typed a moment ago are found: the open note's pending edits reach the index first.
      if (this.open && this.open.revision !== this.open.savedRevision) await this.save(this.open);
      if (seq !== this.searchSeq) return;
      const results = await invoke<SearchResult[]>("notes_search", { query });
      if (seq === this.searchSeq) this.set({ searchResults: results });
    } catch (e) {
      console.error("[notes] search error:", e);
      if (seq === this.searchSeq) this.set({ searchResults: [] });
    }
  }

  clearSearch(): void {
    ++this.searchSeq;
    this.set({ searchQuery: "", searchResults: [] });
  }

  private async loadBacklinks(path: string): Promise<void> {
    const seq = ++this.backlinkSeq;
    try {
      const links = await invoke<NoteMeta[]>("notes_backlinks", { path });
      if (seq === this.backlinkSeq && this.state.activePath === path) this.set({ backlinks: links });
    } catch (e) {
      console.error("[notes] backlinks error:", e);
      if (seq === this.backlinkSeq) this.set({ backlinks: [] });
    }
  }
}
