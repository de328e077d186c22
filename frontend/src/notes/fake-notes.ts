// An in-memory stand-in for the notes commands, for the view's tests on the mock bridge: the same
// path rules as the back end (rename keeps the folder for a null newDir and reads "" as the root,
// refuses a taken name, writes refuse a note that no longer exists), with a delay per command so
// that overlapping steps really overlap. Links are the page's own ("](#note:<encoded path>)"): the
// backlinks are the notes holding one, and a rename rewrites them unless told not to.
import { installMockBridge, type MockBridge, type MockHandlers } from "../core/bridge";
import type { NoteContent, NoteMeta, TreeNode } from "./types";

export interface FakeNotes {
  files: Map<string, string>;
  bridge: MockBridge;
  /** The notes commands sent, in order, with their main argument. */
  log: string[];
}

export function installFakeNotes(initial: Record<string, string> = {}, delayMs = 20, overrides: MockHandlers = {}): FakeNotes {
  const files = new Map(Object.entries(initial));
  const dirs = new Set<string>();
  const log: string[] = [];
  const later = <T>(fn: () => T): Promise<T> =>
    new Promise((resolve, reject) =>
      setTimeout(() => {
        try {
          resolve(fn());
        } catch (e) {
          reject(e instanceof Error ? e.message : String(e));
        }
      }, delayMs),
    );
  const meta = (path: string): NoteMeta => {
    const m = /^---\n[\s\S]*?title: "((?:[^"\\]|\\.)*)"/.exec(files.get(path) ?? "");
    const name = path.slice(path.lastIndexOf("/") + 1, -3);
    return { path, slug: name.toLowerCase(), title: m ? m[1] : name, size: (files.get(path) ?? "").length, createdAt: 0, updatedAt: 0, tags: [], excerpt: null };
  };
  const content = (path: string): NoteContent => ({ path, content: files.get(path)!, meta: meta(path) });
  const linkTo = (path: string) => `](#note:${encodeURIComponent(path)})`;
  const linking = (path: string) => [...files.keys()].filter((p) => p !== path && files.get(p)!.includes(linkTo(path)));
  const tree = (): TreeNode[] => {
    const root: TreeNode[] = [];
    const folder = (parts: string[]): TreeNode[] => {
      let level = root;
      let at = "";
      for (const p of parts) {
        at = at ? `${at}/${p}` : p;
        let node = level.find((n) => n.isDir && n.name === p);
        if (!node) level.push((node = { name: p, path: at, isDir: true, children: [] }));
        level = node.children;
      }
      return level;
    };
    for (const d of dirs) folder(d.split("/"));
    for (const path of files.keys()) {
      const parts = path.split("/");
      const file = parts.pop()!;
      folder(parts).push({ name: file.slice(0, -3), path, isDir: false, children: [] });
    }
    return root;
  };
  const bridge = installMockBridge({
    notes_init: () => later(() => null),
    notes_tree: () => later(tree),
    notes_list: () => later(() => [...files.keys()].map(meta)),
    notes_tags: () => later(() => []),
    notes_count: () => later(() => [...files.keys()].filter((p) => !p.includes("/")).length),
    notes_read: ({ path }) => {
      log.push(`read ${path}`);
      return later(() => {
        if (!files.has(path as string)) throw new Error(`note not found: ${path}`);
        return content(path as string);
      });
    },
    notes_write: ({ path, content: text }) => {
      log.push(`write ${path}`);
      return later(() => {
        if (!files.has(path as string)) throw new Error(`note no longer exists at '${path}' (write ignored)`);
        files.set(path as string, text as string);
        return meta(path as string);
      });
    },
    notes_create: ({ input }) => {
      const { name, dir } = input as { name: string; dir: string | null };
      log.push(`create ${name}`);
      return later(() => {
        const path = `${dir ? `${dir}/` : ""}${name}.md`;
        files.set(path, `---\ntitle: "${name}"\ntags: []\n---\n\n`);
        return content(path);
      });
    },
    notes_create_dir: ({ dirPath }) => later(() => (dirs.add(dirPath as string), null)),
    notes_rename: ({ oldPath, newName, newDir, updateLinks }) => {
      log.push(`rename ${oldPath} -> ${newName}${newDir === null ? "" : ` in ${JSON.stringify(newDir)}`}`);
      return later(() => {
        const old = oldPath as string;
        if (!files.has(old)) throw new Error(`note not found: ${old}`);
        const folder = newDir === null ? old.slice(0, Math.max(0, old.lastIndexOf("/"))) : (newDir as string);
        const to = `${folder ? `${folder}/` : ""}${newName}.md`;
        if (files.has(to)) throw new Error(`a note already exists at: ${to}`);
        const sources = updateLinks === false ? [] : linking(old);
        files.set(to, files.get(old)!);
        files.delete(old);
        for (const p of sources) files.set(p, files.get(p)!.split(linkTo(old)).join(linkTo(to)));
        return { ...content(to), ...(sources.length ? { relinked: sources } : {}) };
      });
    },
    notes_delete: ({ path }) => {
      log.push(`delete ${path}`);
      return later(() => {
        if (!files.delete(path as string)) throw new Error(`note not found: ${path}`);
        return null;
      });
    },
    notes_delete_dir: ({ dirPath }) => {
      log.push(`delete dir ${dirPath}`);
      return later(() => {
        for (const p of [...files.keys()]) if (p.startsWith(`${dirPath}/`)) files.delete(p);
        for (const d of [...dirs]) if (d === dirPath || d.startsWith(`${dirPath}/`)) dirs.delete(d);
        return null;
      });
    },
    notes_search: ({ query }) => later(() => [...files.keys()].filter((p) => files.get(p)!.includes(query as string)).map((path) => ({ path, title: meta(path).title, excerpt: "", rank: 0 }))),
    notes_backlinks: ({ path }) => later(() => linking(path as string).map(meta)),
    notes_reindex: () => later(() => ({ indexed: files.size, skipped: 0, errors: [] })),
    ...overrides,
  });
  return { files, bridge, log };
}
