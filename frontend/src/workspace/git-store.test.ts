// The page's git state on the mock bridge: which commands go out, and which answers count.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installMockBridge, type MockBridge } from "../core/bridge";
import { canPush, GRAPH_PAGE, resetGitStoreForTesting, useGitStore } from "./git-store";
import type { GitLogEntry, GitStatusSnapshot } from "./git-types";

const REPO = "/work/repo";
const git = () => useGitStore.getState();
let bridge: MockBridge;
let status: Partial<GitStatusSnapshot>;
let handlers: Record<string, (a: Record<string, unknown>) => unknown>;

/** A promise the test settles by hand. */
function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}
const flush = () => new Promise((r) => setTimeout(r, 0));
const calls = (cmd: string) => bridge.calls.filter((c) => c.cmd === cmd);
const entry = (sha: string, parents: string[] = []): GitLogEntry => ({
  sha,
  shortSha: sha.slice(0, 7),
  author: "A",
  authorEmail: "a@x",
  timestampSecs: 1,
  parents,
  subject: `subject ${sha}`,
  filesChanged: 0,
  insertions: 0,
  deletions: 0,
  refs: [],
});
const history = (n: number, from = 0) => Array.from({ length: n }, (_, i) => entry(`c${from + i}`, [`c${from + i + 1}`]));

beforeEach(() => {
  resetGitStoreForTesting();
  status = { branch: "main", headSha: "h1", upstream: "origin/main", ahead: 1, behind: 2, isDetached: false, changedFiles: [] };
  handlers = {
    git_resolve_repo: (a) => (a.cwd === "/elsewhere" ? null : { repoRoot: REPO, branch: "main", headSha: "h0", upstream: null, isDetached: false }),
    git_status: () => ({ repoRoot: REPO, truncated: false, ...status }),
    git_stage: () => null,
    git_unstage: () => null,
    git_discard: () => null,
    git_pull: () => null,
    git_fetch: () => null,
    git_commit: () => ({ commitSha: "new", summary: "s" }),
    git_push: () => null,
    git_list_remotes: () => [{ name: "origin", url: "/srv/origin.git" }],
    git_push_set_upstream: (a) => ({ remote: a.remote, branch: a.branch, pushed: true }),
    git_diff: (a) => ({ diffText: `diff of ${a.path} ${a.staged}`, truncated: false }),
    git_log: (a) => history(GRAPH_PAGE, a.skip as number),
    git_list_refs: () => [{ name: "main", kind: "branch" }],
    git_commit_stat: (a) => ({ filesChanged: 1, insertions: 2, deletions: 0, fileChanges: [{ path: `${a.sha}.txt`, status: "added", added: 2, removed: 0, isBinary: false }] }),
  };
  bridge = installMockBridge(Object.fromEntries(Object.keys(handlers).map((k) => [k, (a: Record<string, unknown>) => handlers[k](a)])));
});
afterEach(() => vi.useRealTimers());

describe("repository and status", () => {
  it("resolving takes the repository, then a forced status; every command says local", async () => {
    await git().resolveRepo("/work/repo/sub");
    expect(git()).toMatchObject({ repoRoot: REPO, branch: "main", headSha: "h1", ahead: 1, behind: 2, isLoading: false, error: null });
    expect(bridge.calls.map((c) => [c.cmd, c.args.workspaceEnv])).toEqual([
      ["git_resolve_repo", "local"],
      ["git_status", "local"],
    ]);
    await git().resolveRepo("/elsewhere");
    expect(git()).toMatchObject({ repoRoot: null, branch: "", headSha: null, ahead: 0, behind: 0, changedFiles: [] });
    await git().refreshStatus(true);
    await git().stageFiles(["a"]);
    expect(calls("git_status")).toHaveLength(1);
    expect(calls("git_stage")).toHaveLength(0);
  });

  it("an unforced refresh within 750 ms of the last status is skipped; Refresh twice sends one", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    await git().resolveRepo(REPO);
    await git().refreshStatus();
    expect(calls("git_status")).toHaveLength(1);
    vi.setSystemTime(Date.now() + 800);
    await git().refreshStatus();
    await git().refreshStatus();
    expect(calls("git_status")).toHaveLength(2);
  });

  it("an overtaken status answer is dropped, and so is one for a repository left meanwhile", async () => {
    await git().resolveRepo(REPO);
    const slow = deferred<unknown>();
    handlers.git_status = () => slow.promise;
    const first = git().refreshStatus(true);
    handlers.git_status = () => ({ repoRoot: REPO, ...status, branch: "newest" });
    await git().refreshStatus(true);
    slow.resolve({ repoRoot: REPO, ...status, branch: "stale" });
    await first;
    expect(git().branch).toBe("newest");

    const late = deferred<unknown>();
    handlers.git_status = () => late.promise;
    const pending = git().refreshStatus(true);
    await git().resolveRepo("/elsewhere");
    late.resolve({ repoRoot: REPO, ...status, branch: "late" });
    await pending;
    expect(git()).toMatchObject({ repoRoot: null, branch: "" });
  });

  it("the poll refreshes quietly: no spinner, the shown error stays, never two at once", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    await git().resolveRepo(REPO);
    useGitStore.setState({ error: "push rejected" });
    vi.setSystemTime(Date.now() + 800);
    const slow = deferred<unknown>();
    handlers.git_status = () => slow.promise;
    const poll = git().pollStatus();
    expect(git().isLoading).toBe(false);
    vi.setSystemTime(Date.now() + 800);
    await git().pollStatus();
    expect(calls("git_status")).toHaveLength(2);
    slow.resolve({ repoRoot: REPO, ...status, ahead: 7 });
    await poll;
    expect(git()).toMatchObject({ ahead: 7, error: "push rejected", isLoading: false });
    // Within 750 ms of that answer the poll asks nothing.
    await git().pollStatus();
    expect(calls("git_status")).toHaveLength(2);
  });
});

describe("actions", () => {
  beforeEach(async () => {
    await git().resolveRepo(REPO);
    bridge.calls.length = 0;
  });

  it.each([
    ["stageFiles", "git_stage", { paths: ["a b", "c"] }],
    ["unstageFiles", "git_unstage", { paths: ["a b"] }],
    ["discardChanges", "git_discard", { entries: [{ path: "n.txt", untracked: true }] }],
    ["pull", "git_pull", {}],
    ["fetch", "git_fetch", {}],
  ] as const)("%s sends %s and refreshes the status; a failure shows git's text and refreshes nothing", async (action, cmd, args) => {
    const arg = "paths" in args ? args.paths : "entries" in args ? args.entries : undefined;
    const run = () => (git()[action] as (x?: unknown) => Promise<boolean>)(arg);
    expect(await run()).toBe(true);
    expect(bridge.calls.map((c) => c.cmd)).toEqual([cmd, "git_status"]);
    expect(bridge.calls[0].args).toEqual({ repoRoot: REPO, ...args, workspaceEnv: "local" });
    bridge.calls.length = 0;
    bridge.fail(cmd, "authentication required: denied. Configure a credential helper or SSH key.");
    expect(await run()).toBe(false);
    expect(bridge.calls.map((c) => c.cmd)).toEqual([cmd]);
    expect(git().error).toBe("authentication required: denied. Configure a credential helper or SSH key.");
  });

  it("push: pushed, needs an upstream (no error shown), or failed with the text", async () => {
    expect(await git().push()).toBe("pushed");
    expect(calls("git_status")).toHaveLength(1);
    bridge.fail("git_push", "no upstream configured. Run `git push -u origin <branch>` first.");
    expect(await git().push()).toBe("needs-upstream");
    expect(git().error).toBeNull();
    bridge.fail("git_push", "git push failed: ! [rejected] main -> main (fetch first)");
    expect(await git().push()).toBe("failed");
    expect(git().error).toBe("git push failed: ! [rejected] main -> main (fetch first)");
    bridge.fail("git_push", null);
    expect(await git().listRemotes()).toEqual([{ name: "origin", url: "/srv/origin.git" }]);
    expect(await git().pushSetUpstream("origin", "feature")).toBe(true);
    expect(calls("git_push_set_upstream")[0].args).toMatchObject({ repoRoot: REPO, remote: "origin", branch: "feature" });
    bridge.fail("git_push_set_upstream", "git push failed: denied");
    expect(await git().pushSetUpstream("origin", "feature")).toBe(false);
    expect(git().error).toBe("git push failed: denied");
    bridge.fail("git_list_remotes", "not a git repository");
    expect(await git().listRemotes()).toEqual([]);
    expect(git().error).toBe("not a git repository");
  });

  it("commit answers the sha, or rejects with git's text shown in the error strip", async () => {
    expect(await git().commit("msg")).toBe("new");
    bridge.fail("git_commit", "commit message cannot be empty");
    await expect(git().commit("")).rejects.toBe("commit message cannot be empty");
    expect(git().error).toBe("commit message cannot be empty");
    await git().resolveRepo("/elsewhere");
    await expect(git().commit("x")).rejects.toBe("No repository");
  });

  it("a diff answer for a selection that moved on is dropped", async () => {
    const slow = deferred<unknown>();
    handlers.git_diff = () => slow.promise;
    const first = git().selectFile("a.txt", false);
    handlers.git_diff = (a) => ({ diffText: `diff of ${a.path}`, truncated: false });
    await git().selectFile("b.txt", true);
    slow.resolve({ diffText: "diff of a.txt", truncated: false });
    await first;
    expect(git()).toMatchObject({ selectedFilePath: "b.txt", selectedFileStaged: true, diffText: "diff of b.txt", diffLoading: false });
  });
});

describe("graph", () => {
  beforeEach(async () => {
    await git().resolveRepo(REPO);
  });

  it("loads pages of 50 by skip, ends on a short page, and resets for another scope", async () => {
    await git().loadGraph(true);
    await git().loadGraph();
    expect(calls("git_log").map((c) => [c.args.skip, c.args.limit, c.args.scope])).toEqual([
      [0, 50, "all"],
      [50, 50, "all"],
    ]);
    expect(git()).toMatchObject({ graphOffset: 100, graphHasMore: true, graphRepoRoot: REPO });
    handlers.git_log = () => [];
    await git().loadGraph();
    expect(git()).toMatchObject({ graphOffset: 100, graphHasMore: false });
    expect(git().graphCommits).toHaveLength(100);
    handlers.git_log = (a) => history(3, a.skip as number);
    git().selectGraphCommit(git().graphCommits[4]);
    await git().loadGraph(false, undefined, "current");
    expect(git()).toMatchObject({ graphScope: "current", graphOffset: 3, graphHasMore: false, selectedGraphCommit: null, commitStat: null });
    expect(calls("git_log").at(-1)!.args).toMatchObject({ skip: 0, scope: "current" });
  });

  it("a second load while one runs is ignored (the filter keeps its value); resolving abandons the running one", async () => {
    const slow = deferred<GitLogEntry[]>();
    handlers.git_log = () => slow.promise;
    const first = git().loadGraph(true);
    await git().loadGraph(false, undefined, "current");
    expect(git().graphScope).toBe("all");
    expect(calls("git_log")).toHaveLength(1);
    await git().resolveRepo(REPO);
    slow.resolve(history(50));
    await first;
    // The answer is dropped and the list is marked for a fresh load by the view.
    expect(git()).toMatchObject({ graphCommits: [], graphLoading: false, graphRepoRoot: null });
  });

  it("a commit listed again on the next page (history moved by one) is not listed twice", async () => {
    await git().loadGraph(true);
    handlers.git_log = () => history(50, 49);
    await git().loadGraph();
    const shas = git().graphCommits.map((c) => c.sha);
    expect(shas).toHaveLength(99);
    expect(new Set(shas).size).toBe(99);
    expect(git().graphOffset).toBe(100);
  });

  it("selecting A then B shows B's statistics even when A's answer comes last", async () => {
    await git().loadGraph(true);
    const slow = deferred<unknown>();
    handlers.git_commit_stat = () => slow.promise;
    const [a, b] = git().graphCommits;
    git().selectGraphCommit(a);
    handlers.git_commit_stat = (x) => ({ filesChanged: 1, insertions: 0, deletions: 0, fileChanges: [{ path: `${x.sha}.txt`, status: "modified", added: 0, removed: 0, isBinary: false }] });
    git().selectGraphCommit(b);
    await flush();
    slow.resolve({ filesChanged: 9, insertions: 0, deletions: 0, fileChanges: [] });
    await flush();
    expect(git().commitStat?.fileChanges[0].path).toBe(`${b.sha}.txt`);
    expect(git().commitStatLoading).toBe(false);
  });

  it("a new repository empties the graph; the same one keeps it", async () => {
    await git().loadGraph(true);
    await git().resolveRepo(REPO);
    expect(git().graphCommits).toHaveLength(50);
    handlers.git_resolve_repo = () => ({ repoRoot: "/other", branch: "dev", headSha: "x", upstream: null, isDetached: false });
    await git().resolveRepo("/other");
    expect(git()).toMatchObject({ graphCommits: [], graphOffset: 0, graphRepoRoot: null, graphScope: "all", graphRefs: [] });
  });
});

describe("canPush", () => {
  const base = {
    branch: "x",
    headSha: "h1",
    upstream: null as string | null,
    upstreamIsFallback: false,
    ahead: 0,
    isDetached: false,
  };
  it.each([
    ["a branch without an upstream but with commits (its first push sets one)", {}, true],
    ["ahead of its upstream", { upstream: "origin/x", ahead: 2 }, true],
    ["even with its upstream", { upstream: "origin/x" }, false],
    ["counted against origin's main, tracking nothing itself", { upstream: "origin/main", upstreamIsFallback: true }, true],
    ["no commits yet", { headSha: null }, false],
    ["a detached head", { branch: "HEAD", isDetached: true }, false],
    ["no branch known", { branch: "" }, false],
  ])("%s", (_, fields, want) => expect(canPush({ ...base, ...fields })).toBe(want));
});
