// The records the git commands answer, as the page reads them.

export interface GitRepoInfo {
  repoRoot: string;
  branch: string;
  headSha: string | null;
  upstream: string | null;
  isDetached: boolean;
}

export type GitStatusLabel = "Added" | "Modified" | "Deleted" | "Renamed" | "Copied" | "Unmerged" | "Untracked" | "Changed";

export interface GitChangedFile {
  /** Relative to the repository, "/"-separated. */
  path: string;
  /** Renames and copies: where the file came from. */
  originalPath?: string | null;
  indexStatus?: string;
  worktreeStatus?: string;
  staged: boolean;
  unstaged: boolean;
  untracked: boolean;
  statusLabel: GitStatusLabel | string;
}

export interface GitStatusSnapshot {
  repoRoot: string;
  branch: string;
  headSha: string | null;
  upstream: string | null;
  /** `upstream` is origin's main or master standing in: the branch itself tracks nothing. */
  upstreamIsFallback?: boolean;
  ahead: number;
  behind: number;
  isDetached: boolean;
  truncated?: boolean;
  changedFiles: GitChangedFile[];
}

export interface GitRefLabel {
  name: string;
  kind: "branch" | "remote" | "tag";
}

export interface GitLogEntry {
  sha: string;
  shortSha: string;
  author: string;
  authorEmail: string;
  timestampSecs: number;
  parents: string[];
  subject: string;
  filesChanged: number;
  insertions: number;
  deletions: number;
  refs: GitRefLabel[];
}

export interface GitCommitFileChange {
  path: string;
  originalPath?: string | null;
  status: "added" | "deleted" | "renamed" | "modified";
  statusLabel?: string;
  added: number;
  removed: number;
  isBinary: boolean;
}

export interface GitCommitStat {
  filesChanged: number;
  insertions: number;
  deletions: number;
  fileChanges: GitCommitFileChange[];
}

export interface GitRemoteInfo {
  name: string;
  url: string;
}

export interface DiscardEntry {
  path: string;
  untracked: boolean;
}

export interface GitDiffResult {
  diffText: string;
  truncated: boolean;
}

export interface GitCommitResult {
  commitSha: string;
  summary: string;
}
