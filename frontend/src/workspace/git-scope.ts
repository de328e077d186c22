// The graph's branch filter (the `scope` of git_log), its entries and its label, the order of ref
// badges, and the row for uncommitted changes.
import { UNCOMMITTED } from "./git-lanes";
import type { GitChangedFile, GitLogEntry, GitRefLabel } from "./git-types";

/** The scope read as a list of chosen values ("all" is the empty list). */
export function scopeValues(scope: string): string[] {
  if (scope === "all" || scope === "") return [];
  if (scope === "current") return ["current"];
  if (scope.startsWith("branches:")) return scope.slice("branches:".length).split(",").filter(Boolean);
  return [scope];
}

/** The scope after choosing `value` in the filter: toggled in the selection, "all" dropped. */
export function toggleScope(scope: string, value: string): string {
  if (value === "all") return "all";
  const values = scopeValues(scope).filter((v) => v !== "all");
  const next = values.includes(value) ? values.filter((v) => v !== value) : [...values, value];
  if (!next.length) return "all";
  if (next.length === 1 && next[0] === "current") return "current";
  return `branches:${next.join(",")}`;
}

export interface FilterEntry {
  value: string;
  label: string;
}

/**
 * The branch and remote entries of the filter (after "All branches" and "Current: …"): from the
 * repository's refs, else from the loaded commits' refs; the current local branch left out;
 * duplicates keep the first.
 */
export function branchFilterEntries(refs: readonly GitRefLabel[], commits: readonly GitLogEntry[], branch: string): FilterEntry[] {
  const source = refs.length ? refs : commits.flatMap((c) => c.refs);
  const seen = new Set<string>();
  const out: FilterEntry[] = [];
  for (const r of source) {
    if (r.kind === "tag" || (r.kind === "branch" && r.name === branch)) continue;
    const value = `branch:${r.kind}:${r.name}`;
    if (seen.has(value)) continue;
    seen.add(value);
    out.push({ value, label: r.kind === "remote" ? `remote/${r.name}` : r.name });
  }
  return out;
}

/** What the filter's button says. */
export function scopeLabel(scope: string, branch: string, entries: readonly FilterEntry[]): string {
  const values = scopeValues(scope);
  const current = `Current: ${branch || "HEAD"}`;
  if (!values.length) return "All branches";
  if (values.length > 1) return `${values.length} branches`;
  if (values[0] === "current") return current;
  const entry = entries.find((e) => e.value === values[0]);
  if (entry) return entry.label;
  const cut = values[0].lastIndexOf(":");
  return cut >= 0 && cut < values[0].length - 1 ? values[0].slice(cut + 1) : "Branch";
}

/** Whether the history of this scope holds the current branch (and so its uncommitted changes). */
export function scopeShowsCurrentBranch(scope: string, branch: string): boolean {
  if (scope === "all" || scope === "current") return true;
  const values = scopeValues(scope);
  return values.includes("current") || (branch !== "" && values.includes(`branch:branch:${branch}`));
}

/** The files the uncommitted row counts: staged, unstaged or untracked. */
export const changeCount = (files: readonly GitChangedFile[]): number => files.filter((f) => f.staged || f.unstaged || f.untracked).length;

/** The row put before the commits for `n` changed files, or null. */
export function uncommittedEntry(n: number, headSha: string | null, scope: string, branch: string, nowSecs: number): GitLogEntry | null {
  if (n === 0 || !headSha || !scopeShowsCurrentBranch(scope, branch)) return null;
  return {
    sha: UNCOMMITTED,
    shortSha: "*",
    author: "*",
    authorEmail: "",
    timestampSecs: nowSecs,
    parents: [headSha],
    subject: `Uncommitted Changes (${n})`,
    filesChanged: n,
    insertions: 0,
    deletions: 0,
    refs: [],
  };
}

const KIND_ORDER = { branch: 1, remote: 2, tag: 3 } as const;

/** Badges in order: the current local branch, other branches, remotes, tags. */
export function sortRefs(refs: readonly GitRefLabel[], branch: string): GitRefLabel[] {
  const rank = (r: GitRefLabel) => (r.kind === "branch" && r.name === branch ? 0 : (KIND_ORDER[r.kind] ?? 4));
  return refs
    .map((r, i) => [r, i] as const)
    .sort((a, b) => rank(a[0]) - rank(b[0]) || a[1] - b[1])
    .map(([r]) => r);
}

/** Whether a row matches the text filter (the trimmed, lower-cased query; empty matches all). */
export function matchesFilter(commit: GitLogEntry, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q || commit.sha === UNCOMMITTED) return true;
  return [commit.subject, commit.sha, commit.author].some((f) => f.toLowerCase().includes(q));
}
