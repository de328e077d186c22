// The "source-control" view of a workspace's sidebar: branch with ahead and behind, the error strip,
// the commit box, push, pull and fetch, and the staged and unstaged files with their actions.
import { useEffect, useRef, useState } from "react";
import { ArrowDown, ArrowUp, ChevronDown, ChevronRight, GitBranch, GitGraph, LoaderCircle, Minus, Plus, RefreshCw, Search, Undo2 } from "lucide-react";
import { isMac } from "../core/platform";
import { Button, Modal, TextField } from "../shell/components/Modal";
import { ConfirmDialog } from "../shell/components/shared";
import { modalLayerOpen } from "../shell/focus-trap";
import { useRovingList } from "../shell/roving";
import { useTabStore } from "../shell/tab-store";
import { FileIcon } from "./file-icons";
import { openDiffTab } from "./git-tabs";
import { canPush, useGitStore } from "./git-store";
import type { GitChangedFile, GitRemoteInfo } from "./git-types";
import { baseName } from "../core/paths";
import type { SidebarSlotProps } from "./slots";
import { openGitGraphTab, setSidebarView } from "./workspace-actions";

const POLL_MS = 750;

/** Status every 750 ms while `visible` (and the window shows the page); nothing otherwise. */
export function useStatusPolling(visible: boolean): void {
  useEffect(() => {
    if (!visible) return;
    const timer = setInterval(() => {
      if (document.visibilityState !== "hidden") void useGitStore.getState().pollStatus();
    }, POLL_MS);
    return () => clearInterval(timer);
  }, [visible]);
}

const LETTERS: Record<string, string> = { Added: "A", Modified: "M", Renamed: "R", Copied: "C", Deleted: "D", Untracked: "U", Unmerged: "!" };

function StatusLetter({ label, staged }: { label: string; staged: boolean }) {
  const letter = LETTERS[label] ?? "?";
  const color = label === "Deleted" || label === "Unmerged" ? "text-danger" : letter === "U" || letter === "?" ? "text-text-muted" : staged ? "text-status-online" : "text-warn";
  return <span className={`w-3 shrink-0 text-center font-mono text-[11px] font-bold ${color}`}>{letter}</span>;
}

function FileRow({
  file,
  staged,
  onOpen,
  onStage,
  onUnstage,
  onDiscard,
  stop,
}: {
  file: GitChangedFile;
  staged: boolean;
  onOpen: () => void;
  /** The row's buttons: each shows only with its action (a staged file unstages, a change stages or is discarded). */
  onStage?: () => void;
  onUnstage?: () => void;
  onDiscard?: () => void;
  stop: { tabIndex: number; "data-roving-key": string };
}) {
  const name = baseName(file.path);
  const renamed = file.originalPath && file.originalPath !== file.path;
  const button = "rounded p-0.5 text-text-muted hover:bg-card-hi hover:text-text";
  return (
    <div
      role="listitem"
      {...stop}
      data-git-file={file.path}
      data-git-section={staged ? "staged" : "changes"}
      title={file.path}
      onClick={onOpen}
      className="group flex h-6 cursor-default items-center gap-1.5 rounded px-1.5 text-xs text-text hover:bg-card-hi"
    >
      <StatusLetter label={file.statusLabel} staged={staged} />
      <FileIcon name={name} size={12} className="shrink-0 text-text-muted" />
      <span className="min-w-0 flex-1 truncate">
        {renamed ? (
          <>
            {file.originalPath} <span className="text-text-muted">→</span> {name}
          </>
        ) : (
          file.path
        )}
      </span>
      <span className="hidden shrink-0 items-center gap-0.5 group-hover:flex group-focus-within:flex" onClick={(e) => e.stopPropagation()}>
        {onUnstage && (
          <button type="button" aria-label="Unstage" title="Unstage" onClick={onUnstage} className={button}>
            <Minus size={12} />
          </button>
        )}
        {onDiscard && (
          <button type="button" aria-label="Discard Changes" title="Discard Changes" onClick={onDiscard} className={button}>
            <Undo2 size={12} />
          </button>
        )}
        {/* New files too: without it a new file could not be committed from here. */}
        {onStage && (
          <button type="button" aria-label="Stage" title="Stage" onClick={onStage} className={button}>
            <Plus size={12} />
          </button>
        )}
      </span>
    </div>
  );
}

/** A list of changed files, one tab stop: the arrows move, Enter opens the diff. */
function FileList({
  files,
  staged,
  onOpen,
  onStage,
  onUnstage,
  onDiscard,
}: {
  files: GitChangedFile[];
  staged: boolean;
  onOpen: (f: GitChangedFile) => void;
  onStage?: (f: GitChangedFile) => void;
  onUnstage?: (f: GitChangedFile) => void;
  onDiscard?: (f: GitChangedFile) => void;
}) {
  const [current, setCurrent] = useState<string | null>(null);
  const roving = useRovingList({
    items: files.map((f) => ({ key: f.path, label: baseName(f.path) })),
    current,
    typeAhead: true,
    onFocusItem: setCurrent,
    onOpen: (path) => {
      const f = files.find((x) => x.path === path);
      if (f) onOpen(f);
    },
  });
  return (
    <div ref={roving.containerRef} onKeyDown={roving.onKeyDown} role="list" className="flex flex-col">
      {files.map((f) => (
        <FileRow
          key={`${staged ? "s" : "c"}:${f.path}`}
          file={f}
          staged={staged}
          onOpen={() => {
            setCurrent(f.path);
            onOpen(f);
          }}
          onStage={onStage && (() => onStage(f))}
          onUnstage={onUnstage && (() => onUnstage(f))}
          onDiscard={onDiscard && (() => onDiscard(f))}
          stop={roving.itemProps(f.path)}
        />
      ))}
    </div>
  );
}

function Section({ title, files, children }: { title: string; files: number; children: React.ReactNode }) {
  const [open, setOpen] = useState(true);
  if (!files) return null;
  return (
    <div data-git-list={title}>
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="flex w-full items-center gap-1 px-1 py-1 text-[11px] font-semibold uppercase tracking-wide text-text-subtle hover:text-text"
      >
        {open ? <ChevronDown size={12} /> : <ChevronRight size={12} />}
        {title} ({files})
      </button>
      {open && children}
    </div>
  );
}

function UpstreamDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const branch = useGitStore((s) => s.branch);
  const [remotes, setRemotes] = useState<GitRemoteInfo[] | null>(null);
  const [remote, setRemote] = useState("");
  const [target, setTarget] = useState("");
  const [running, setRunning] = useState(false);
  // Each opening starts from the first remote and the current branch.
  useEffect(() => {
    if (!open) return;
    let alive = true;
    setRemotes(null);
    setRemote("");
    setTarget(useGitStore.getState().branch);
    void useGitStore
      .getState()
      .listRemotes()
      .then((list) => {
        if (!alive) return;
        setRemotes(list);
        setRemote(list[0]?.name ?? "");
      });
    return () => {
      alive = false;
    };
  }, [open]);
  const trimmed = target.trim();
  const submit = async () => {
    if (running || !remote || !trimmed) return;
    setRunning(true);
    const ok = await useGitStore.getState().pushSetUpstream(remote, trimmed);
    setRunning(false);
    if (ok) onClose();
  };
  return (
    <Modal open={open} onClose={running ? undefined : onClose} title="Set Upstream Branch" testId="upstream-dialog">
      <p className="text-sm text-text-muted">This branch has no upstream. Choose a remote and branch for the first push.</p>
      <div className="mt-4 flex flex-col gap-3">
        {remotes === null ? (
          <div className="flex items-center gap-2 text-sm text-text-muted">
            <LoaderCircle size={14} className="animate-spin" /> Loading remotes...
          </div>
        ) : remotes.length === 0 ? (
          <div className="text-sm text-text-muted">No remotes are configured in this repository.</div>
        ) : (
          <>
            <label className="flex flex-col gap-1 text-xs text-text-muted">
              Remote
              {/* The dialog opens on its Close button while the remotes load; the first field has
                  the keyboard once they are there. */}
              <select
                autoFocus
                aria-label="Remote"
                value={remote}
                onChange={(e) => setRemote(e.target.value)}
                className="rounded-md border border-line bg-bg-deep px-2 py-1.5 text-sm text-text outline-none focus:border-focus-primary"
              >
                {remotes.map((r) => (
                  <option key={r.name} value={r.name}>
                    {r.name} · {r.url}
                  </option>
                ))}
              </select>
            </label>
            <label className="flex flex-col gap-1 text-xs text-text-muted">
              Remote branch
              <TextField
                aria-label="Remote branch"
                value={target}
                placeholder={branch}
                onChange={(e) => setTarget(e.target.value)}
                onKeyDown={(e) => e.key === "Enter" && void submit()}
              />
              <span>Local branch: {branch}</span>
            </label>
          </>
        )}
      </div>
      <div className="mt-5 flex justify-end gap-2">
        <Button onClick={onClose} disabled={running}>
          Cancel
        </Button>
        <Button kind="primary" disabled={remotes === null || running || !remote || !trimmed} onClick={() => void submit()}>
          {running && <LoaderCircle size={14} className="animate-spin" />}
          {running ? "Pushing..." : "Push and Track"}
        </Button>
      </div>
    </Modal>
  );
}

type Busy = null | "push" | "pull" | "fetch";

/** Back to `button`, or to the message box when it is disabled or gone. */
function focusBack(button: HTMLButtonElement | null, box: HTMLTextAreaElement | null): void {
  if (button?.isConnected && !button.disabled) button.focus();
  else box?.focus();
}

export function GitPanel({ tabId, rootPath }: SidebarSlotProps) {
  const git = useGitStore();
  const active = useTabStore((s) => s.activeTabId === tabId);
  const [message, setMessage] = useState("");
  const [committing, setCommitting] = useState(false);
  const [busy, setBusy] = useState<Busy>(null);
  const [upstreamOpen, setUpstreamOpen] = useState(false);
  const [discarding, setDiscarding] = useState<GitChangedFile | null>(null);
  const box = useRef<HTMLTextAreaElement>(null);
  const pushButton = useRef<HTMLButtonElement | null>(null);

  // Shown with a repository: refresh once, then keep the status fresh while the panel is in sight.
  useEffect(() => {
    if (active && git.repoRoot) void useGitStore.getState().refreshStatus();
  }, [active, git.repoRoot]);
  useStatusPolling(active && !!git.repoRoot);

  // The box grows with its text up to 84 px.
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${Math.min(el.scrollHeight, 84)}px`;
  }, [message]);

  // The upstream dialog gives the keyboard back once it has let go of the page (its layer goes as
  // it unmounts, before this effect runs), not after a frame, which may come before that.
  const upstreamClosed = useRef(false);
  useEffect(() => {
    if (upstreamOpen || !upstreamClosed.current) return;
    upstreamClosed.current = false;
    if (!modalLayerOpen()) focusBack(pushButton.current, box.current);
  }, [upstreamOpen]);

  if (!rootPath)
    return (
      <div className="flex h-full flex-col items-center justify-center gap-2 p-6 text-center" data-testid="git-panel">
        <GitBranch size={28} className="text-text-subtle" />
        <div className="text-sm font-semibold text-text">No git repository</div>
        <div className="text-xs text-text-muted">Open a folder in the explorer to detect git repositories</div>
      </div>
    );

  const staged = git.changedFiles.filter((f) => f.staged);
  const changes = git.changedFiles.filter((f) => f.unstaged || f.untracked);
  const trimmed = message.trim();

  const commit = async () => {
    if (!trimmed || committing) return;
    const text = message;
    setMessage("");
    setCommitting(true);
    try {
      await git.commit(trimmed);
    } catch {
      // The message is the user's: a commit that failed gives it back (unless they typed anew).
      setMessage((now) => (now === "" ? text : now));
    } finally {
      setCommitting(false);
    }
  };
  // Push, Pull and Fetch are disabled while they run, and a row's Stage goes with its row: either
  // drops the keyboard on the page. It goes back to the button once the job (and the upstream dialog
  // it opened) is done, or to the message box when the button stays disabled or has gone (the last
  // change staged). A list with rows left has already put it on one. The upstream dialog, opened
  // while the button was disabled, has nothing to give it back to and gives it to the first control
  // of the view: the panel knows better (the effect above).
  const giveFocusBack = (button: HTMLButtonElement | null) =>
    requestAnimationFrame(() => {
      const now = document.activeElement;
      if (!button || modalLayerOpen() || (now && now !== document.body)) return;
      focusBack(button, box.current);
    });
  const pressedButton = () => (document.activeElement instanceof HTMLButtonElement ? document.activeElement : null);
  const fileAction = (job: Promise<unknown>) => {
    const button = pressedButton();
    void job.then(() => giveFocusBack(button));
  };
  const run = async (kind: Exclude<Busy, null>) => {
    if (busy) return;
    pushButton.current = pressedButton();
    let asks = false;
    setBusy(kind);
    try {
      if (kind === "push") {
        asks = (await git.push()) === "needs-upstream";
        if (asks) setUpstreamOpen(true);
      } else if (kind === "pull") await git.pull();
      else await git.fetch();
    } finally {
      setBusy(null);
      if (!asks) giveFocusBack(pushButton.current);
    }
  };
  const openFile = (f: GitChangedFile, inStaged: boolean) => {
    const untracked = !inStaged && f.untracked;
    if (!untracked) void git.selectFile(f.path, inStaged);
    openDiffTab(tabId, f.path, inStaged, untracked);
  };
  const spin = (on: boolean) => (on ? <LoaderCircle size={12} className="animate-spin" /> : null);
  const headerButton = "rounded p-1 text-text-muted hover:bg-card-hi hover:text-text disabled:opacity-50";

  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="git-panel">
      <div className="flex h-8 shrink-0 items-center gap-1 border-b border-line px-2">
        {git.branch && (
          <span
            data-testid="git-branch"
            title={git.isDetached ? "Detached HEAD" : `Branch: ${git.branch}`}
            className="flex min-w-0 items-center gap-1 rounded bg-card-hi px-1.5 py-0.5 text-[11px] text-text"
          >
            <GitBranch size={11} className="shrink-0" />
            <span className="truncate">{git.isDetached ? "detached" : git.branch}</span>
            {git.upstream && git.ahead > 0 && (
              <span data-testid="git-ahead" className="flex items-center text-status-online">
                <ArrowUp size={10} />
                {git.ahead}
              </span>
            )}
            {git.upstream && git.behind > 0 && (
              <span data-testid="git-behind" className="flex items-center text-indigo">
                <ArrowDown size={10} />
                {git.behind}
              </span>
            )}
          </span>
        )}
        <span className="flex-1" />
        <button type="button" aria-label="Refresh" title="Refresh" disabled={git.isLoading} onClick={() => void git.refreshStatus()} className={headerButton}>
          <RefreshCw size={12} className={git.isLoading ? "animate-spin" : undefined} />
        </button>
        <button type="button" aria-label="Open Git Graph" title="Open Git Graph" onClick={() => openGitGraphTab(tabId)} className={headerButton}>
          <GitGraph size={12} />
        </button>
        <button type="button" aria-label="Search in workspace" title="Search in workspace" onClick={() => setSidebarView(tabId, "search")} className={headerButton}>
          <Search size={12} />
        </button>
      </div>

      {git.error && (
        <div role="alert" className="flex shrink-0 items-center gap-2 border-b border-line bg-danger-dim px-2 py-1 text-[11px] text-danger">
          <span className="min-w-0 flex-1 truncate" title={git.error} data-testid="git-error">
            {git.error}
          </span>
          <button type="button" onClick={git.clearError} className="shrink-0 underline hover:text-text">
            dismiss
          </button>
        </div>
      )}

      <div className="flex shrink-0 flex-col gap-1.5 p-2">
        <textarea
          ref={box}
          aria-label="Commit message"
          rows={2}
          value={message}
          readOnly={committing}
          placeholder={`Message (${isMac() ? "Cmd" : "Ctrl"}+Enter to commit)`}
          onChange={(e) => setMessage(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
              e.preventDefault();
              if (trimmed && staged.length && !committing) void commit();
            }
          }}
          className="max-h-[84px] resize-none rounded-md border border-line bg-bg-deep px-2 py-1.5 text-xs text-text outline-none placeholder:text-text-placeholder focus:border-focus-primary read-only:opacity-60"
        />
        {staged.length > 0 ? (
          <Button kind="primary" className="w-full py-1 text-xs" disabled={!trimmed || committing} onClick={() => void commit()}>
            {spin(committing)}
            Commit
          </Button>
        ) : (
          <div className="flex gap-1.5">
            <Button className="flex-1 px-1 py-1 text-xs" disabled={!canPush(git) || !!busy} onClick={() => void run("push")}>
              {spin(busy === "push")}
              Push
            </Button>
            <Button className="flex-1 px-1 py-1 text-xs" disabled={!git.branch || git.behind === 0 || !!busy} onClick={() => void run("pull")}>
              {spin(busy === "pull")}
              Pull
            </Button>
            <Button className="flex-1 px-1 py-1 text-xs" disabled={!!busy || !git.repoRoot} onClick={() => void run("fetch")}>
              {spin(busy === "fetch")}
              Fetch
            </Button>
          </div>
        )}
      </div>

      <div className="min-h-0 flex-1 overflow-auto px-1 pb-2">
        <Section title="Staged Changes" files={staged.length}>
          <FileList
            files={staged}
            staged
            onOpen={(f) => openFile(f, true)}
            onUnstage={(f) => fileAction(git.unstageFiles([f.path]))}
          />
        </Section>
        <Section title="Changes" files={changes.length}>
          <FileList
            files={changes}
            staged={false}
            onOpen={(f) => openFile(f, false)}
            onStage={(f) => fileAction(git.stageFiles([f.path]))}
            onDiscard={(f) => setDiscarding(f)}
          />
        </Section>
      </div>

      <UpstreamDialog
        open={upstreamOpen}
        onClose={() => {
          upstreamClosed.current = true;
          setUpstreamOpen(false);
        }}
      />
      <ConfirmDialog
        open={!!discarding}
        title={discarding?.untracked ? "Delete untracked file?" : "Discard changes?"}
        confirmLabel={discarding?.untracked ? "Delete File" : "Discard Changes"}
        danger
        onCancel={() => setDiscarding(null)}
        onConfirm={() => {
          const f = discarding;
          setDiscarding(null);
          if (f) void git.discardChanges([{ path: f.path, untracked: f.untracked }]);
        }}
      >
        {discarding?.untracked ? (
          <>
            <b className="text-text">{discarding.path}</b> is not tracked by git, so discarding deletes the file. This cannot be undone.
          </>
        ) : (
          <>
            The changes to <b className="text-text">{discarding?.path}</b> that are not staged will be lost. This cannot be undone.
          </>
        )}
      </ConfirmDialog>
    </div>
  );
}
