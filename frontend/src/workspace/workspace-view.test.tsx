// The workspace tab in the content area on the mock bridge: how its git views take the keyboard.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, expect, it, vi } from "vitest";
import { installMockBridge } from "../core/bridge";
import { TabHost } from "../shell/TabHost";
import { useTabStore } from "../shell/tab-store";
import { resetGitStoreForTesting } from "./git-store";
import "./register";
import { newWorkspace } from "./types";

// The views load with their first use; loaded up front here, each is drawn within its act().
await Promise.all([import("./WorkspaceView"), import("./GitPanel"), import("./GitGraphView")]);

let root: ReturnType<typeof createRoot> | null = null;

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
  resetGitStoreForTesting();
});

const REPO = "/work/repo";
const commit = (sha: string) => ({ sha, shortSha: sha, author: "A", authorEmail: "a@x", timestampSecs: 1, parents: [], subject: sha, filesChanged: 0, insertions: 0, deletions: 0, refs: [] });

/** A workspace tab on REPO with its git panel in the sidebar, drawn by the real tab host. */
async function mountRepoTab() {
  const workspace = { ...newWorkspace(null as never), tree: null, explorerState: { open: true, rootPath: REPO, sidebarView: "source-control" as const } };
  useTabStore.setState((s) => ({ tabs: [...s.tabs, { id: "w", title: "repo", mode: "workspace", createdAt: 1, workspace }], activeTabId: "w" }));
  document.body.innerHTML = '<div id="root"></div>';
  root = createRoot(document.getElementById("root")!);
  await act(async () => root!.render(<TabHost />));
}

it("Open Git Graph gives the keyboard to the graph, pressed again too", async () => {
  installMockBridge({
    git_resolve_repo: () => ({ repoRoot: REPO, branch: "main", headSha: "c1", upstream: null, isDetached: false }),
    git_status: () => ({ repoRoot: REPO, branch: "main", headSha: "c1", upstream: null, ahead: 0, behind: 0, isDetached: false, changedFiles: [], truncated: false }),
    git_log: () => [commit("c1")],
    git_list_refs: () => [],
  });
  await mountRepoTab();
  // The git panel's answers come after the render: waited for inside act, so their updates land there.
  const until = (check: () => void) => act(() => vi.waitFor(check));
  await until(() => expect(document.querySelector('button[aria-label="Open Git Graph"]')).not.toBeNull());
  const button = document.querySelector<HTMLButtonElement>('button[aria-label="Open Git Graph"]')!;
  const press = () =>
    act(async () => {
      button.focus();
      button.click();
    });
  const inGraph = () => !!document.activeElement?.closest('[data-testid="git-graph"]');

  await press();
  await until(() => expect(inGraph()).toBe(true));
  await press();
  await until(() => expect(inGraph()).toBe(true));
});

it("after Push and Track the message box has the keyboard, even when a frame comes before the dialog has gone", async () => {
  let upstream: string | null = null;
  installMockBridge({
    git_resolve_repo: () => ({ repoRoot: REPO, branch: "main", headSha: "c1", upstream, isDetached: false }),
    git_status: () => ({ repoRoot: REPO, branch: "main", headSha: "c1", upstream, ahead: upstream ? 0 : 1, behind: 0, isDetached: false, changedFiles: [], truncated: false }),
    git_log: () => [commit("c1")],
    git_list_refs: () => [],
    git_push: () => {
      throw new Error("no upstream branch");
    },
    git_list_remotes: () => [{ name: "origin", url: "/srv/origin.git" }],
    git_push_set_upstream: () => {
      upstream = "origin/main";
      return null;
    },
  });
  await mountRepoTab();
  const until = (check: () => void) => act(() => vi.waitFor(check));
  const button = (text: string) => [...document.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent?.trim() === text);
  const press = (b: HTMLButtonElement) =>
    act(async () => {
      b.focus();
      b.click();
    });
  await until(() => expect(button("Push")?.disabled).toBe(false));
  await press(button("Push")!);
  await until(() => expect(document.activeElement?.getAttribute("aria-label")).toBe("Remote"));
  // A frame that arrives before the page has drawn the closed dialog (a loaded machine).
  vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => {
    queueMicrotask(() => cb(performance.now()));
    return 0;
  });
  try {
    await press(button("Push and Track")!);
    await until(() => expect(document.querySelector('[data-testid="upstream-dialog"]')).toBeNull());
    await until(() => expect(document.activeElement?.getAttribute("aria-label")).toBe("Commit message"));
  } finally {
    vi.unstubAllGlobals();
  }
});
