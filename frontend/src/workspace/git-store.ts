// The page's git state, one for every workspace: for now the repository that holds the sidebar's
// root folder, which the explorer needs for its ignore checks. The git panel builds on this store.
import { create } from "zustand";
import { invoke } from "../core/bridge";

interface RepoInfo {
  repoRoot: string;
  branch: string;
  headSha?: string | null;
  upstream?: string | null;
  isDetached: boolean;
}

export interface GitState {
  /** null while the root folder is in no repository (or none was resolved). */
  repoRoot: string | null;
  resolveRepo(cwd: string): Promise<void>;
}

let resolveSeq = 0;

export const useGitStore = create<GitState>()((set) => ({
  repoRoot: null,
  resolveRepo: async (cwd) => {
    const n = ++resolveSeq;
    if (!cwd) return set({ repoRoot: null });
    try {
      const info = await invoke<RepoInfo | null>("git_resolve_repo", { cwd, workspaceEnv: "local" });
      // Only the newest answer counts: the root may have moved on meanwhile.
      if (n === resolveSeq) set({ repoRoot: info?.repoRoot ?? null });
    } catch {
      if (n === resolveSeq) set({ repoRoot: null });
    }
  },
}));
