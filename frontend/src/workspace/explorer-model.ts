// The explorer's tree of one local folder, as plain state the view draws: folders listed when first
// expanded and then served from a cache, each expanded folder watched and re-listed on its change
// event, entries git ignores marked, and the create, rename and delete operations.
//
// Watch ids carry the tree's own id: two trees showing the same folder (two workspaces) each keep
// their own watch, so collapsing it in one never stops the other's.
import { createStore, type StoreApi } from "zustand/vanilla";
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

export interface ExplorerTreeState {
  rootPath: string;
  loading: boolean;
  rootEntries: DirEntry[];
  rootFailed: boolean;
  expanded: ReadonlySet<string>;
  failed: ReadonlySet<string>;
  ignored: ReadonlySet<string>;
  selected: string | null;
  creating: Creation | null;
  renaming: string | null;
  deleting: DirEntry | null;
}

export interface ExplorerTreeActions {
  /** The id the watch of `path` goes by: this tree's own id and the path. */
  watchId(path: string): string;
  /** Shows `rootPath` afresh: nothing expanded, selected or marked; folders listed before come from the cache. */
  start(rootPath: string): Promise<void>;
  /** "Refresh" and "Collapse All": everything from the back end again, all folders collapsed. */
  rebuild(): Promise<void>;
  /** Lists a folder again (a change event, or after an operation inside it). */
  refresh(path: string): Promise<void>;
  /** A click on a folder: collapse it (and stop its watch) or expand it (list, check, watch). */
  toggle(path: string): Promise<void>;
  setRepoRoot(): void;
  /** The path, or a folder above it, is ignored. */
  isIgnored(path: string): boolean;
  /** What the tree shows, top to bottom. */
  rows(): Row[];
  select(path: string | null): void;
  /**
   * "New File" / "New Folder": a closed folder opens as a click would open it, listed and watched,
   * so it never shows open with its entries missing or stale.
   */
  beginCreate(parent: string, kind: "file" | "folder"): void;
  cancelCreate(): void;
  /** Creates the typed entry; answers the problem with the name when it was refused, else null. */
  commitCreate(rawName: string): Promise<string | null>;
  beginRename(path: string): void;
  cancelRename(): void;
  commitRename(path: string, rawName: string): Promise<string | null>;
  askDelete(entry: DirEntry | null): void;
  confirmDelete(): Promise<void>;
  /** Watches end with the tree. */
  dispose(): void;
}

export type ExplorerTree = ExplorerTreeState & ExplorerTreeActions;
export type ExplorerTreeStore = StoreApi<ExplorerTree>;

const withItem = (set: ReadonlySet<string>, item: string, on: boolean): ReadonlySet<string> => {
  if (set.has(item) === on) return set;
  const next = new Set(set);
  if (on) next.add(item);
  else next.delete(item);
  return next;
};

/** `rootPath` with nothing listed, expanded, selected or marked yet, its listing on the way. */
const freshTree = (rootPath: string): ExplorerTreeState => ({
  rootPath,
  loading: true,
  rootEntries: [],
  rootFailed: false,
  expanded: new Set(),
  failed: new Set(),
  ignored: new Set(),
  selected: null,
  creating: null,
  renaming: null,
  deleting: null,
});

export function createExplorerTree(hooks: ExplorerHooks): ExplorerTreeStore {
  return createStore<ExplorerTree>()((set, get) => {
    /** Part of every watch id, unique to this tree. */
    const treeId = newId();
    // The listings are read by rows(); each change to them comes with a change of the state.
    const cache = new Map<string, DirEntry[]>();
    /** Folder key -> the path the back end resolved it to ("~", trailing "/" and links gone). */
    const resolved = new Map<string, string>();
    const ignoreCache = new IgnoreCache();
    const watches = new Map<string, Promise<Unlisten | null>>();
    let generation = 0;
    let disposed = false;

    const watchId = (path: string) => `${treeId}:${path}`;
    const isRoot = (path: string) => path === get().rootPath || path === resolved.get(get().rootPath);

    const fetch = async (key: string): Promise<DirEntry[] | null> => {
      const hit = cache.get(key);
      if (hit) return hit;
      try {
        const snap = await invoke<DirSnapshot>("transfer_list_local_dir", { path: key === "" ? null : key });
        cache.set(key, snap.entries);
        resolved.set(key, snap.path);
        return snap.entries;
      } catch {
        return null;
      }
    };

    const watch = (path: string): void => {
      if (watches.has(path)) return;
      const id = watchId(path);
      const token: { started?: Promise<Unlisten | null> } = {};
      token.started = (async () => {
        let off: Unlisten | null = null;
        try {
          off = await listen(`fs-change:${id}`, () => {
            if (get().expanded.has(path) && !disposed) void get().refresh(path);
          });
          await invoke("start_watch_dir", { path, watchId: id });
        } catch {
          // An unwatchable folder is still shown; it just does not refresh by itself.
        }
        // Collapsed (or gone) while the watch started: undo it.
        if (watches.get(path) !== token.started) {
          off?.();
          void invoke("stop_watch_dir", { watchId: id }).catch(() => undefined);
          return null;
        }
        return off;
      })();
      watches.set(path, token.started);
    };

    const unwatch = (path: string): void => {
      const w = watches.get(path);
      if (!w) return;
      watches.delete(path);
      void w.then((off) => {
        if (!off) return;
        off();
        void invoke("stop_watch_dir", { watchId: watchId(path) }).catch(() => undefined);
      });
    };

    const stopAllWatches = (): void => {
      for (const path of [...watches.keys()]) unwatch(path);
    };

    const checkIgnored = async (paths: string[]): Promise<void> => {
      const repoRoot = hooks.repoRoot();
      if (!repoRoot) return;
      const ask = ignoreCache.unknown(paths);
      if (!ask.length) return;
      const gen = generation;
      let answer: string[];
      try {
        answer = await invoke<string[]>("git_check_ignore", { repoRoot, paths: ask });
      } catch {
        return;
      }
      if (gen !== generation || disposed) return;
      ignoreCache.store(ask, answer);
      if (!answer.length) return;
      set({ ignored: new Set([...get().ignored, ...answer]) });
    };

    return {
      ...freshTree(""),
      loading: false,

      watchId,

      async start(rootPath) {
        stopAllWatches();
        ignoreCache.clear();
        const gen = ++generation;
        set(freshTree(rootPath));
        const entries = await fetch(rootPath);
        if (gen !== generation || disposed) return;
        set(entries ? { loading: false, rootEntries: entries } : { loading: false, rootFailed: true });
        if (entries) void checkIgnored(entries.map((e) => e.path));
      },

      rebuild() {
        cache.clear();
        resolved.clear();
        return get().start(get().rootPath);
      },

      async refresh(path) {
        const key = isRoot(path) ? get().rootPath : path;
        cache.delete(key);
        const entries = await fetch(key);
        if (disposed || !entries) return;
        const s = get();
        set({ ...(key === s.rootPath ? { rootEntries: entries } : {}), failed: withItem(s.failed, key, false) });
        void checkIgnored(entries.map((e) => e.path));
      },

      async toggle(path) {
        const { expanded } = get();
        if (expanded.has(path)) {
          set({ expanded: withItem(expanded, path, false) });
          unwatch(path);
          return;
        }
        set({ expanded: withItem(expanded, path, true) });
        const gen = generation;
        let entries = cache.get(path) ?? null;
        if (!entries) {
          entries = await fetch(path);
          if (gen !== generation || disposed) return;
          // A folder that could not be read before and lists now loses its mark. The state is new
          // also when nothing else changed: the rows are drawn from the listing just made.
          set({ failed: withItem(get().failed, path, !entries) });
        }
        if (entries && !get().isIgnored(path)) void checkIgnored(entries.map((e) => e.path));
        if (get().expanded.has(path)) watch(path);
      },

      setRepoRoot() {
        // The repository may be known only after the first listing: check what is shown now.
        const s = get();
        const shown = [...s.rootEntries, ...[...s.expanded].flatMap((p) => cache.get(p) ?? [])];
        void checkIgnored(shown.map((e) => e.path));
      },

      isIgnored(path) {
        const { ignored } = get();
        if (ignored.has(path)) return true;
        for (const p of ignored) if (isUnder(path, p)) return true;
        return false;
      },

      rows() {
        const s = get();
        const out: Row[] = [];
        const walk = (entries: DirEntry[], depth: number, parentIgnored: boolean) => {
          for (const entry of entries) {
            const ignored = parentIgnored || s.ignored.has(entry.path);
            const expanded = entry.isDir && s.expanded.has(entry.path);
            out.push({ kind: "entry", entry, depth, expanded, failed: s.failed.has(entry.path), ignored });
            if (!expanded) continue;
            if (s.creating?.parent === entry.path)
              out.push({ kind: "create", parent: entry.path, entryKind: s.creating.kind, depth: depth + 1 });
            walk(cache.get(entry.path) ?? [], depth + 1, ignored);
          }
        };
        if (s.creating && isRoot(s.creating.parent))
          out.push({ kind: "create", parent: s.creating.parent, entryKind: s.creating.kind, depth: 0 });
        walk(s.rootEntries, 0, false);
        return out;
      },

      select(path) {
        set({ selected: path });
      },

      beginCreate(parent, kind) {
        set({ creating: { parent, kind } });
        if (!isRoot(parent) && !get().expanded.has(parent)) void get().toggle(parent);
      },

      cancelCreate() {
        set({ creating: null });
      },

      async commitCreate(rawName) {
        const c = get().creating;
        if (!c) return null;
        const name = rawName.trim();
        if (!name) {
          get().cancelCreate();
          return null;
        }
        const problem = nameProblem(name);
        if (problem) return problem;
        set({ creating: null });
        const sep = c.parent.endsWith("/") ? "" : "/";
        try {
          if (c.kind === "file") {
            await invoke("transfer_create_file", { parentPath: c.parent, name });
            await get().refresh(c.parent);
            hooks.openFile(`${c.parent}${sep}${name}`);
          } else {
            await invoke("transfer_create_dir", { parentPath: c.parent, name });
            await get().refresh(c.parent);
          }
        } catch (e) {
          hooks.reportError(errorText(e));
        }
        return null;
      },

      beginRename(path) {
        set({ renaming: path });
      },

      cancelRename() {
        set({ renaming: null });
      },

      async commitRename(path, rawName) {
        const name = rawName.trim();
        const old = baseName(path);
        if (!name || name === old) {
          get().cancelRename();
          return null;
        }
        const problem = nameProblem(name);
        if (problem) return problem;
        set({ renaming: null });
        try {
          const to = await invoke<string>("transfer_rename_item", { path, newName: name });
          // The keyboard stays on the renamed row.
          if (get().selected === path) set({ selected: to });
          hooks.moved?.(path, to);
          await get().refresh(parentOf(path));
        } catch (e) {
          hooks.reportError(errorText(e));
        }
        return null;
      },

      askDelete(entry) {
        set({ deleting: entry });
      },

      async confirmDelete() {
        const entry = get().deleting;
        if (!entry) return;
        try {
          await invoke("transfer_delete_item", { path: entry.path });
          hooks.moved?.(entry.path, null);
          // Its watch (and those of folders inside it) have nothing left to watch.
          const { expanded } = get();
          for (const p of expanded) if (isUnder(p, entry.path)) unwatch(p);
          set({ expanded: new Set([...expanded].filter((p) => !isUnder(p, entry.path))) });
          await get().refresh(parentOf(entry.path));
        } catch (e) {
          hooks.reportError(errorText(e));
        }
        set({ deleting: null });
      },

      dispose() {
        disposed = true;
        stopAllWatches();
      },
    };
  });
}
