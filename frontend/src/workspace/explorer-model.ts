// The explorer's tree of one local folder, as plain state the view draws: folders listed when first
// expanded and then served from a cache, each expanded folder watched and re-listed on its change
// event, entries git ignores marked, and the create, rename and delete operations.
//
// Watch ids carry the tree's own id: two trees showing the same folder (two workspaces) each keep
// their own watch, so collapsing it in one never stops the other's.
import { invoke, listen, type Unlisten } from "../core/bridge";
import { newId } from "../core/ids";
import { baseName, isUnder, parentOf } from "../core/paths";
import { errorText } from "../core/window";
import { IgnoreCache } from "./ignore-cache";

export interface DirEntry {
  name: string;
  path: string;
  isDir: boolean;
  isSymlink: boolean;
  size: number | null;
  modifiedMs: number | null;
  permissions: string | null;
}

interface DirSnapshot {
  path: string;
  parentPath: string | null;
  entries: DirEntry[];
}

export type Row =
  | { kind: "entry"; entry: DirEntry; depth: number; expanded: boolean; failed: boolean; ignored: boolean }
  | { kind: "create"; parent: string; entryKind: "file" | "folder"; depth: number };

export interface Creation {
  parent: string;
  kind: "file" | "folder";
}

/** Why a typed name cannot be used, or null when it can. Checked before any command is sent. */
export function nameProblem(name: string): string | null {
  if (name.includes("/")) return 'A name cannot contain "/".';
  if (name.includes("\0")) return "A name cannot contain a NUL character.";
  if (name === "." || name === "..") return 'A name cannot be "." or "..".';
  return null;
}

export interface ExplorerHooks {
  /** The repository of the git state, for ignore checks (null: none). */
  repoRoot(): string | null;
  /** A file to open in a file tab. */
  openFile(path: string): void;
  /** A failed create, rename or delete, with the back end's text. */
  reportError(text: string): void;
  /** An entry was renamed (`to` its new path) or deleted (`to` null): open files inside follow. */
  moved?(from: string, to: string | null): void;
}

export class ExplorerModel {
  /** Part of every watch id, unique to this tree. */
  readonly treeId = newId();
  private readonly cache = new Map<string, DirEntry[]>();
  /** Folder key -> the path the back end resolved it to ("~", trailing "/" and links gone). */
  private readonly resolved = new Map<string, string>();
  private readonly ignoreCache = new IgnoreCache();
  private readonly watches = new Map<string, Promise<Unlisten | null>>();
  private readonly listeners = new Set<() => void>();
  private generation = 0;
  private disposed = false;

  rootPath = "";
  loading = false;
  rootEntries: DirEntry[] = [];
  rootFailed = false;
  expanded = new Set<string>();
  failed = new Set<string>();
  ignored = new Set<string>();
  selected: string | null = null;
  creating: Creation | null = null;
  renaming: string | null = null;
  deleting: DirEntry | null = null;
  /** Bumped on every change, for the view's subscription. */
  version = 0;

  constructor(private readonly hooks: ExplorerHooks) {}

  subscribe = (cb: () => void): (() => void) => {
    this.listeners.add(cb);
    return () => this.listeners.delete(cb);
  };

  private changed(): void {
    this.version++;
    for (const cb of [...this.listeners]) cb();
  }

  watchId(path: string): string {
    return `${this.treeId}:${path}`;
  }

  private rootKey(): string {
    return this.rootPath;
  }

  private isRoot(path: string): boolean {
    return path === this.rootKey() || path === this.resolved.get(this.rootKey());
  }

  /** Shows `rootPath` afresh: nothing expanded, selected or marked; folders listed before come from the cache. */
  async start(rootPath: string): Promise<void> {
    this.stopAllWatches();
    this.rootPath = rootPath;
    this.expanded = new Set();
    this.failed = new Set();
    this.ignored = new Set();
    this.ignoreCache.clear();
    this.selected = null;
    this.creating = null;
    this.renaming = null;
    this.deleting = null;
    this.rootEntries = [];
    this.rootFailed = false;
    this.loading = true;
    const gen = ++this.generation;
    this.changed();
    const entries = await this.fetch(this.rootKey());
    if (gen !== this.generation || this.disposed) return;
    this.loading = false;
    if (!entries) this.rootFailed = true;
    else this.rootEntries = entries;
    this.changed();
    if (entries) void this.checkIgnored(entries.map((e) => e.path));
  }

  /** "Refresh" and "Collapse All": everything from the back end again, all folders collapsed. */
  rebuild(): Promise<void> {
    this.cache.clear();
    this.resolved.clear();
    return this.start(this.rootPath);
  }

  private async fetch(key: string): Promise<DirEntry[] | null> {
    const hit = this.cache.get(key);
    if (hit) return hit;
    try {
      const snap = await invoke<DirSnapshot>("transfer_list_local_dir", { path: key === "" ? null : key });
      this.cache.set(key, snap.entries);
      this.resolved.set(key, snap.path);
      return snap.entries;
    } catch {
      return null;
    }
  }

  /** Lists a folder again (a change event, or after an operation inside it). */
  async refresh(path: string): Promise<void> {
    const key = this.isRoot(path) ? this.rootKey() : path;
    this.cache.delete(key);
    const entries = await this.fetch(key);
    if (this.disposed || !entries) return;
    if (key === this.rootKey()) this.rootEntries = entries;
    this.failed.delete(key);
    this.changed();
    void this.checkIgnored(entries.map((e) => e.path));
  }

  /** A click on a folder: collapse it (and stop its watch) or expand it (list, check, watch). */
  async toggle(path: string): Promise<void> {
    if (this.expanded.has(path)) {
      this.expanded = new Set([...this.expanded].filter((p) => p !== path));
      this.changed();
      this.unwatch(path);
      return;
    }
    this.expanded = new Set(this.expanded).add(path);
    this.changed();
    const gen = this.generation;
    let entries = this.cache.get(path) ?? null;
    if (!entries) {
      entries = await this.fetch(path);
      if (gen !== this.generation || this.disposed) return;
      // A folder that could not be read before and lists now loses its mark.
      if (!entries) this.failed = new Set(this.failed).add(path);
      else if (this.failed.has(path)) this.failed = new Set([...this.failed].filter((p) => p !== path));
      this.changed();
    }
    if (entries && !this.isIgnored(path)) void this.checkIgnored(entries.map((e) => e.path));
    if (this.expanded.has(path)) this.watch(path);
  }

  private watch(path: string): void {
    if (this.watches.has(path)) return;
    const id = this.watchId(path);
    const token: { started?: Promise<Unlisten | null> } = {};
    token.started = (async () => {
      let off: Unlisten | null = null;
      try {
        off = await listen(`fs-change:${id}`, () => {
          if (this.expanded.has(path) && !this.disposed) void this.refresh(path);
        });
        await invoke("start_watch_dir", { path, watchId: id });
      } catch {
        // An unwatchable folder is still shown; it just does not refresh by itself.
      }
      // Collapsed (or gone) while the watch started: undo it.
      if (this.watches.get(path) !== token.started) {
        off?.();
        void invoke("stop_watch_dir", { watchId: id }).catch(() => undefined);
        return null;
      }
      return off;
    })();
    this.watches.set(path, token.started);
  }

  private unwatch(path: string): void {
    const w = this.watches.get(path);
    if (!w) return;
    this.watches.delete(path);
    void w.then((off) => {
      if (!off) return;
      off();
      void invoke("stop_watch_dir", { watchId: this.watchId(path) }).catch(() => undefined);
    });
  }

  private stopAllWatches(): void {
    for (const path of [...this.watches.keys()]) this.unwatch(path);
  }

  setRepoRoot(): void {
    // The repository may be known only after the first listing: check what is shown now.
    const shown = [...this.rootEntries, ...[...this.expanded].flatMap((p) => this.cache.get(p) ?? [])];
    void this.checkIgnored(shown.map((e) => e.path));
  }

  private async checkIgnored(paths: string[]): Promise<void> {
    const repoRoot = this.hooks.repoRoot();
    if (!repoRoot) return;
    const ask = this.ignoreCache.unknown(paths);
    if (!ask.length) return;
    const gen = this.generation;
    let answer: string[];
    try {
      answer = await invoke<string[]>("git_check_ignore", { repoRoot, paths: ask });
    } catch {
      return;
    }
    if (gen !== this.generation || this.disposed) return;
    this.ignoreCache.store(ask, answer);
    if (!answer.length) return;
    this.ignored = new Set([...this.ignored, ...answer]);
    this.changed();
  }

  /** The path, or a folder above it, is ignored. */
  isIgnored(path: string): boolean {
    if (this.ignored.has(path)) return true;
    for (const p of this.ignored) if (isUnder(path, p)) return true;
    return false;
  }

  /** What the tree shows, top to bottom. */
  rows(): Row[] {
    const out: Row[] = [];
    const walk = (entries: DirEntry[], depth: number, parentIgnored: boolean) => {
      for (const entry of entries) {
        const ignored = parentIgnored || this.ignored.has(entry.path);
        const expanded = entry.isDir && this.expanded.has(entry.path);
        out.push({ kind: "entry", entry, depth, expanded, failed: this.failed.has(entry.path), ignored });
        if (!expanded) continue;
        if (this.creating?.parent === entry.path)
          out.push({ kind: "create", parent: entry.path, entryKind: this.creating.kind, depth: depth + 1 });
        walk(this.cache.get(entry.path) ?? [], depth + 1, ignored);
      }
    };
    if (this.creating && this.isRoot(this.creating.parent))
      out.push({ kind: "create", parent: this.creating.parent, entryKind: this.creating.kind, depth: 0 });
    walk(this.rootEntries, 0, false);
    return out;
  }

  select(path: string | null): void {
    this.selected = path;
    this.changed();
  }

  /**
   * "New File" / "New Folder": a closed folder opens as a click would open it, listed and watched,
   * so it never shows open with its entries missing or stale.
   */
  beginCreate(parent: string, kind: "file" | "folder"): void {
    this.creating = { parent, kind };
    if (!this.isRoot(parent) && !this.expanded.has(parent)) void this.toggle(parent);
    else this.changed();
  }

  cancelCreate(): void {
    this.creating = null;
    this.changed();
  }

  /** Creates the typed entry; answers the problem with the name when it was refused, else null. */
  async commitCreate(rawName: string): Promise<string | null> {
    const c = this.creating;
    if (!c) return null;
    const name = rawName.trim();
    if (!name) {
      this.cancelCreate();
      return null;
    }
    const problem = nameProblem(name);
    if (problem) return problem;
    this.creating = null;
    this.changed();
    const sep = c.parent.endsWith("/") ? "" : "/";
    try {
      if (c.kind === "file") {
        await invoke("transfer_create_file", { parentPath: c.parent, name });
        await this.refresh(c.parent);
        this.hooks.openFile(`${c.parent}${sep}${name}`);
      } else {
        await invoke("transfer_create_dir", { parentPath: c.parent, name });
        await this.refresh(c.parent);
      }
    } catch (e) {
      this.hooks.reportError(errorText(e));
    }
    return null;
  }

  beginRename(path: string): void {
    this.renaming = path;
    this.changed();
  }

  cancelRename(): void {
    this.renaming = null;
    this.changed();
  }

  async commitRename(path: string, rawName: string): Promise<string | null> {
    const name = rawName.trim();
    const old = baseName(path);
    if (!name || name === old) {
      this.cancelRename();
      return null;
    }
    const problem = nameProblem(name);
    if (problem) return problem;
    this.renaming = null;
    this.changed();
    try {
      const to = await invoke<string>("transfer_rename_item", { path, newName: name });
      // The keyboard stays on the renamed row.
      if (this.selected === path) this.selected = to;
      this.hooks.moved?.(path, to);
      await this.refresh(parentOf(path));
    } catch (e) {
      this.hooks.reportError(errorText(e));
    }
    return null;
  }

  askDelete(entry: DirEntry | null): void {
    this.deleting = entry;
    this.changed();
  }

  async confirmDelete(): Promise<void> {
    const entry = this.deleting;
    if (!entry) return;
    try {
      await invoke("transfer_delete_item", { path: entry.path });
      this.hooks.moved?.(entry.path, null);
      // Its watch (and those of folders inside it) have nothing left to watch.
      for (const p of [...this.expanded]) if (isUnder(p, entry.path)) this.unwatch(p);
      this.expanded = new Set([...this.expanded].filter((p) => !isUnder(p, entry.path)));
      await this.refresh(parentOf(entry.path));
    } catch (e) {
      this.hooks.reportError(errorText(e));
    }
    this.deleting = null;
    this.changed();
  }

  /** Watches and subscriptions end with the tree. */
  dispose(): void {
    this.disposed = true;
    this.stopAllWatches();
    this.listeners.clear();
  }
}
