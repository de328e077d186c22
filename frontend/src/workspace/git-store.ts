// The page's one git state, shared by every workspace: the repository that holds the sidebar's root
// folder with its status, the git panel's actions and diff selection, and the git graph's pages,
// filter and selected commit. Answers that may arrive out of order (resolve, status, diff, graph
// pages, commit statistics) are numbered, and only the newest one for the current repository is
// applied.
import { create } from "zustand";
import { invoke, type Command } from "../core/bridge";
import { errorText } from "../core/window";
import type {
  DiscardEntry,
  GitChangedFile,
  GitCommitResult,
  GitCommitStat,
  GitDiffResult,
  GitLogEntry,
  GitRefLabel,
  GitRemoteInfo,
  GitRepoInfo,
  GitStatusSnapshot,
} from "./git-types";

/** Every git command of the page runs the local git. */
const ENV = { workspaceEnv: "local" } as const;
/** Unforced status refreshes closer than this to the last one for the same repository are skipped. */
export const STATUS_MIN_INTERVAL_MS = 750;
export const GRAPH_PAGE = 50;

export type PushOutcome = "pushed" | "needs-upstream" | "failed";

/**
 * Push has something to send: commits ahead of the upstream, or a branch with commits and no upstream
 * yet (its first push asks for one; counted against origin's main it may well be 0 ahead).
 */
export function canPush(
  s: Pick<GitState, "branch" | "headSha" | "upstream" | "upstreamIsFallback" | "ahead" | "isDetached">,
): boolean {
  if (!s.branch) return false;
  const tracksNothing = !s.upstream || s.upstreamIsFallback;
  return s.ahead > 0 || (tracksNothing && !s.isDetached && !!s.headSha);
}

export interface GitState {
  /** null while the root folder is in no repository (or none was resolved). */
  repoRoot: string | null;
  branch: string;
  headSha: string | null;
  upstream: string | null;
  /** `upstream` only stands in for the counts (origin's main or master): the branch tracks nothing. */
  upstreamIsFallback: boolean;
  ahead: number;
  behind: number;
  isDetached: boolean;
  changedFiles: GitChangedFile[];
  isLoading: boolean;
  error: string | null;

  selectedFilePath: string | null;
  selectedFileStaged: boolean;
  diffText: string;
  diffTruncated: boolean;
  diffLoading: boolean;

  graphCommits: GitLogEntry[];
  graphLoading: boolean;
  graphHasMore: boolean;
  graphOffset: number;
  graphRepoRoot: string | null;
  graphScope: string;
  graphRefs: GitRefLabel[];
  selectedGraphCommit: GitLogEntry | null;
  commitStat: GitCommitStat | null;
  commitStatLoading: boolean;

  resolveRepo(cwd: string): Promise<void>;
  refreshStatus(force?: boolean): Promise<void>;
  /** The timer's refresh: unforced, one at a time, and it neither spins "Refresh" nor clears an error. */
  pollStatus(): Promise<void>;
  stageFiles(paths: string[]): Promise<boolean>;
  unstageFiles(paths: string[]): Promise<boolean>;
  discardChanges(entries: DiscardEntry[]): Promise<boolean>;
  /** The new commit's sha; rejects with the error text (also shown in the error strip). */
  commit(message: string): Promise<string>;
  push(): Promise<PushOutcome>;
  listRemotes(): Promise<GitRemoteInfo[]>;
  pushSetUpstream(remote: string, branch: string): Promise<boolean>;
  pull(): Promise<boolean>;
  fetch(): Promise<boolean>;
  selectFile(path: string, staged: boolean): Promise<void>;
  clearError(): void;

  loadGraph(reset?: boolean, repoRoot?: string, scope?: string): Promise<void>;
  selectGraphCommit(commit: GitLogEntry | null): void;
  loadCommitStat(sha: string): Promise<void>;
  loadGraphRefs(): Promise<void>;
}

const noRepository = {
  repoRoot: null,
  branch: "",
  headSha: null,
  upstream: null,
  upstreamIsFallback: false,
  ahead: 0,
  behind: 0,
  isDetached: false,
  changedFiles: [],
} satisfies Partial<GitState>;

const emptyGraph = {
  graphCommits: [],
  graphLoading: false,
  graphHasMore: false,
  graphOffset: 0,
  graphRepoRoot: null,
  graphScope: "all",
  graphRefs: [],
  selectedGraphCommit: null,
  commitStat: null,
  commitStatLoading: false,
} satisfies Partial<GitState>;

let resolveSeq = 0;
let statusSeq = 0;
let statusInFlight = 0;
let diffSeq = 0;
let graphSeq = 0;
let lastStatus: { repo: string; at: number } | null = null;

export const useGitStore = create<GitState>()((set, get) => {
  /** Runs a status request; `quiet` leaves the loading flag and a shown error alone. */
  const runStatus = async (quiet: boolean) => {
    const repoRoot = get().repoRoot;
    if (!repoRoot) return;
    const n = ++statusSeq;
    if (!quiet) set({ isLoading: true, error: null });
    statusInFlight++;
    try {
      const snap = await invoke<GitStatusSnapshot>("git_status", { repoRoot, ...ENV });
      if (n !== statusSeq || get().repoRoot !== repoRoot) return;
      set({
        branch: snap.branch,
        headSha: snap.headSha,
        upstream: snap.upstream,
        upstreamIsFallback: !!snap.upstreamIsFallback,
        ahead: snap.ahead,
        behind: snap.behind,
        isDetached: snap.isDetached,
        changedFiles: snap.changedFiles,
        ...(quiet ? {} : { isLoading: false }),
      });
      lastStatus = { repo: repoRoot, at: Date.now() };
    } catch (e) {
      if (n === statusSeq && get().repoRoot === repoRoot) set({ error: errorText(e), ...(quiet ? {} : { isLoading: false }) });
    } finally {
      statusInFlight--;
    }
  };

  /** A git action on the repository, then a forced status refresh; a failure goes to the error strip. */
  const act = async (cmd: Command, args: Record<string, unknown> = {}): Promise<boolean> => {
    const repoRoot = get().repoRoot;
    if (!repoRoot) return false;
    try {
      await invoke(cmd, { repoRoot, ...args, ...ENV });
    } catch (e) {
      set({ error: errorText(e) });
      return false;
    }
    await get().refreshStatus(true);
    return true;
  };

  return {
    ...noRepository,
    isLoading: false,
    error: null,
    selectedFilePath: null,
    selectedFileStaged: false,
    diffText: "",
    diffTruncated: false,
    diffLoading: false,
    ...emptyGraph,

    resolveRepo: async (cwd) => {
      const n = ++resolveSeq;
      // A running graph load is abandoned: its answer no longer counts.
      graphSeq++;
      if (!cwd) {
        set({ ...noRepository, ...emptyGraph, isLoading: false, error: null });
        return;
      }
      // An abandoned load leaves no list for this repository: the graph view loads it again.
      set({ isLoading: true, error: null, ...(get().graphLoading ? { graphLoading: false, graphRepoRoot: null } : {}) });
      try {
        const info = await invoke<GitRepoInfo | null>("git_resolve_repo", { cwd, ...ENV });
        if (n !== resolveSeq) return;
        if (!info) {
          set({ ...noRepository, ...emptyGraph, isLoading: false });
          return;
        }
        set({
          ...(info.repoRoot !== get().repoRoot ? emptyGraph : {}),
          repoRoot: info.repoRoot,
          branch: info.branch,
          headSha: info.headSha,
          upstream: info.upstream,
          upstreamIsFallback: false,
          isDetached: info.isDetached,
          isLoading: false,
        });
        await get().refreshStatus(true);
      } catch (e) {
        if (n === resolveSeq) set({ error: errorText(e), isLoading: false });
      }
    },

    refreshStatus: async (force = false) => {
      const repoRoot = get().repoRoot;
      if (!repoRoot) return;
      if (!force && lastStatus?.repo === repoRoot && Date.now() - lastStatus.at < STATUS_MIN_INTERVAL_MS) return;
      await runStatus(false);
    },

    pollStatus: async () => {
      const repoRoot = get().repoRoot;
      if (!repoRoot || statusInFlight > 0) return;
      if (lastStatus?.repo === repoRoot && Date.now() - lastStatus.at < STATUS_MIN_INTERVAL_MS) return;
      await runStatus(true);
    },

    stageFiles: (paths) => act("git_stage", { paths }),
    unstageFiles: (paths) => act("git_unstage", { paths }),
    discardChanges: (entries) => act("git_discard", { entries }),
    pull: () => act("git_pull"),
    fetch: () => act("git_fetch"),

    commit: async (message) => {
      const repoRoot = get().repoRoot;
      if (!repoRoot) throw "No repository";
      try {
        const result = await invoke<GitCommitResult>("git_commit", { repoRoot, message, ...ENV });
        await get().refreshStatus(true);
        return result.commitSha;
      } catch (e) {
        set({ error: errorText(e) });
        throw errorText(e);
      }
    },

    push: async () => {
      const repoRoot = get().repoRoot;
      if (!repoRoot) return "failed";
      try {
        await invoke("git_push", { repoRoot, ...ENV });
      } catch (e) {
        const text = errorText(e);
        if (text.toLowerCase().includes("no upstream")) return "needs-upstream";
        set({ error: text });
        return "failed";
      }
      await get().refreshStatus(true);
      return "pushed";
    },

    listRemotes: async () => {
      const repoRoot = get().repoRoot;
      if (!repoRoot) return [];
      try {
        return await invoke<GitRemoteInfo[]>("git_list_remotes", { repoRoot, ...ENV });
      } catch (e) {
        set({ error: errorText(e) });
        return [];
      }
    },

    pushSetUpstream: async (remote, branch) => {
      const repoRoot = get().repoRoot;
      if (!repoRoot) return false;
      try {
        await invoke("git_push_set_upstream", { repoRoot, remote, branch, ...ENV });
      } catch (e) {
        set({ error: errorText(e) });
        return false;
      }
      await get().refreshStatus(true);
      return true;
    },

    selectFile: async (path, staged) => {
      const repoRoot = get().repoRoot;
      if (!repoRoot) return;
      const n = ++diffSeq;
      set({ selectedFilePath: path, selectedFileStaged: staged, diffLoading: true });
      try {
        const r = await invoke<GitDiffResult>("git_diff", { repoRoot, path, staged, ...ENV });
        if (n === diffSeq) set({ diffText: r.diffText, diffTruncated: r.truncated, diffLoading: false });
      } catch (e) {
        if (n === diffSeq) set({ error: errorText(e), diffText: "", diffTruncated: false, diffLoading: false });
      }
    },

    clearError: () => set({ error: null }),

    loadGraph: async (reset = false, root, scope) => {
      const s = get();
      const repo = root ?? s.repoRoot;
      const wanted = scope ?? s.graphScope;
      if (!repo || s.graphLoading) return;
      const fresh = reset || (root !== undefined && root !== s.graphRepoRoot) || wanted !== s.graphScope;
      const n = ++graphSeq;
      const skip = fresh ? 0 : s.graphOffset;
      set({
        graphLoading: true,
        error: null,
        graphRepoRoot: repo,
        graphScope: wanted,
        ...(fresh ? { graphCommits: [], graphOffset: 0, graphHasMore: false, commitStat: null, selectedGraphCommit: null } : {}),
      });
      try {
        const page = await invoke<GitLogEntry[]>("git_log", { repoRoot: repo, limit: GRAPH_PAGE, skip, scope: wanted, ...ENV });
        const now = get();
        if (n !== graphSeq || now.graphRepoRoot !== repo || now.graphScope !== wanted) return;
        // A commit made between two pages moves the later ones down by one: one that is already
        // listed is not listed again.
        const known = new Set(fresh ? [] : now.graphCommits.map((c) => c.sha));
        const added = page.filter((c) => !known.has(c.sha));
        set({
          graphCommits: fresh ? page : [...now.graphCommits, ...added],
          graphOffset: skip + page.length,
          graphHasMore: page.length === GRAPH_PAGE,
          graphLoading: false,
        });
      } catch (e) {
        if (n === graphSeq) set({ error: errorText(e), graphLoading: false });
      }
    },

    selectGraphCommit: (commit) => {
      set({ selectedGraphCommit: commit, commitStat: null, commitStatLoading: false });
      if (commit) void get().loadCommitStat(commit.sha);
    },

    loadCommitStat: async (sha) => {
      const repoRoot = get().graphRepoRoot ?? get().repoRoot;
      if (!repoRoot) return;
      set({ commitStatLoading: true });
      try {
        const stat = await invoke<GitCommitStat>("git_commit_stat", { repoRoot, sha, ...ENV });
        if (get().selectedGraphCommit?.sha === sha) set({ commitStat: stat, commitStatLoading: false });
      } catch (e) {
        if (get().selectedGraphCommit?.sha === sha) set({ error: errorText(e), commitStatLoading: false });
      }
    },

    loadGraphRefs: async () => {
      const repoRoot = get().repoRoot;
      if (!repoRoot) return;
      try {
        const refs = await invoke<GitRefLabel[]>("git_list_refs", { repoRoot, ...ENV });
        if (get().repoRoot === repoRoot) set({ graphRefs: refs });
      } catch {
        // The filter falls back to the loaded commits' refs.
      }
    },
  };
});

/** Forgets the refresh memory and counters (tests start from a fresh page). */
export function resetGitStoreForTesting(): void {
  resolveSeq = statusSeq = diffSeq = graphSeq = statusInFlight = 0;
  lastStatus = null;
  useGitStore.setState({
    ...noRepository,
    isLoading: false,
    error: null,
    selectedFilePath: null,
    selectedFileStaged: false,
    diffText: "",
    diffTruncated: false,
    diffLoading: false,
    ...emptyGraph,
  });
}
