// A diff inner tab: a tracked file's unified diff as numbered rows, or an untracked file's text in a
// read-only editor.
import { useEffect, useMemo, useRef, useState } from "react";
import { EditorView } from "@codemirror/view";
import { useVirtualizer } from "@tanstack/react-virtual";
import { X } from "lucide-react";
import { useTabStore } from "../shell/tab-store";
import { createCodeEditor, useEditorLook, type CodeEditor } from "../shell/editor/code-editor";
import { readFileData } from "./file-tabs";
import { parseUnifiedDiff, type DiffRow } from "./git-diff";
import { useGitStore } from "./git-store";
import { closeDiffTab, type GitDiffTab } from "./git-tabs";
import { detectLanguage } from "../shell/editor/language";
import { loadLanguage } from "../shell/editor/language-modes";
import type { InnerSlotProps } from "./slots";
import { workspaceOf } from "./workspace-actions";

const ROW_PX = 20;
const ADDED_BG = "rgba(34,211,183,0.08)";
const REMOVED_BG = "rgba(251,94,94,0.08)";

function Message({ children }: { children: React.ReactNode }) {
  return <div className="flex h-full items-center justify-center p-6 text-sm text-text-muted">{children}</div>;
}

function Header({ path, children, onClose }: { path: string; children: React.ReactNode; onClose: () => void }) {
  return (
    <div className="flex h-8 shrink-0 items-center gap-2 border-b border-line bg-panel px-3 text-xs">
      <span className="truncate font-mono text-text" title={path}>
        {path}
      </span>
      {children}
      <span className="flex-1" />
      <button type="button" aria-label={`Close ${path}`} title="Close" onClick={onClose} className="rounded p-0.5 text-text-muted hover:bg-card-hi hover:text-text">
        <X size={12} />
      </button>
    </div>
  );
}

function Row({ row }: { row: DiffRow }) {
  const sign = row.kind === "add" ? "+" : row.kind === "del" ? "-" : " ";
  if (row.kind === "hunk")
    return <div className="flex h-full items-center bg-card px-2 font-bold text-accent">{row.text}</div>;
  return (
    <div
      className={`flex h-full items-center whitespace-pre ${row.kind === "note" ? "italic text-text-muted" : "text-text"}`}
      style={{ background: row.kind === "add" ? ADDED_BG : row.kind === "del" ? REMOVED_BG : undefined }}
      data-diff-row={row.kind}
    >
      <span className="w-12 shrink-0 select-none pr-2 text-right text-text-subtle">{row.oldNo ?? ""}</span>
      <span className="w-12 shrink-0 select-none pr-2 text-right text-text-subtle">{row.newNo ?? ""}</span>
      <span className={`w-4 shrink-0 select-none ${row.kind === "add" ? "text-status-online" : row.kind === "del" ? "text-danger" : ""}`}>{sign}</span>
      <span>{row.text}</span>
    </div>
  );
}

function TrackedDiff({ tabId, tab, visible }: { tabId: string; tab: GitDiffTab; visible: boolean }) {
  const selected = useGitStore((s) => s.selectedFilePath === tab.filePath && s.selectedFileStaged === tab.staged);
  const diffText = useGitStore((s) => s.diffText);
  const truncated = useGitStore((s) => s.diffTruncated);
  const loading = useGitStore((s) => s.diffLoading);
  const repoRoot = useGitStore((s) => s.repoRoot);
  const scroller = useRef<HTMLDivElement>(null);
  // All diff tabs share one selection: the active one asks for its own diff again.
  useEffect(() => {
    if (visible && repoRoot && !selected) void useGitStore.getState().selectFile(tab.filePath, tab.staged);
  }, [visible, repoRoot, selected, tab.filePath, tab.staged]);
  const text = visible && selected && !loading ? diffText : "";
  const parsed = useMemo(() => parseUnifiedDiff(text), [text]);
  const rows = parsed.rows;
  const virtual = useVirtualizer({ count: rows.length, getScrollElement: () => scroller.current, estimateSize: () => ROW_PX, overscan: 20 });
  const renamed = parsed.renamedFrom && parsed.renamedTo ? `renamed from ${parsed.renamedFrom}` : null;
  return (
    <div className="flex h-full min-h-0 flex-col" data-diff-view={tab.filePath} data-diff-staged={tab.staged}>
      <Header path={tab.filePath} onClose={() => closeDiffTab(tabId, tab.id)}>
        <span className="text-text-muted">{tab.staged ? "(staged)" : "(unstaged)"}</span>
        {parsed.added > 0 && <span className="text-status-online">+{parsed.added}</span>}
        {parsed.removed > 0 && <span className="text-danger">-{parsed.removed}</span>}
        {renamed && <span className="truncate text-text-muted">{renamed}</span>}
      </Header>
      {visible && (loading || !selected) ? (
        <Message>Loading diff…</Message>
      ) : !rows.length ? (
        <Message>No diff available</Message>
      ) : (
        <div ref={scroller} className="min-h-0 flex-1 overflow-auto font-mono text-xs" data-testid="diff-rows">
          <div style={{ height: virtual.getTotalSize() + (truncated ? ROW_PX : 0), position: "relative", minWidth: "100%", width: "max-content" }}>
            {virtual.getVirtualItems().map((item) => (
              <div key={item.index} className="absolute left-0 right-0" style={{ top: 0, height: ROW_PX, transform: `translateY(${item.start}px)` }}>
                <Row row={rows[item.index]} />
              </div>
            ))}
            {truncated && (
              <div className="absolute left-0 px-2 italic text-warn" style={{ top: virtual.getTotalSize(), height: ROW_PX }}>
                The diff is too long to show whole; the rest is cut off.
              </div>
            )}
          </div>
        </div>
      )}
    </div>
  );
}

function UntrackedFile({ tabId, tab, visible }: { tabId: string; tab: GitDiffTab; visible: boolean }) {
  const repoRoot = useGitStore((s) => s.repoRoot);
  const [data, setData] = useState<{ text: string | null } | null>(null);
  const host = useRef<HTMLDivElement>(null);
  const look = useEditorLook(13);
  const path = repoRoot ? `${repoRoot.replace(/\/+$/, "")}/${tab.filePath}` : null;

  useEffect(() => {
    if (!visible || !path) return;
    let alive = true;
    setData(null);
    readFileData(path).then(
      (d) => alive && setData({ text: d.kind === "text" ? (d.content ?? "") : null }),
      () => alive && setData({ text: null }),
    );
    return () => {
      alive = false;
    };
  }, [visible, path]);

  const lookRef = useRef(look);
  lookRef.current = look;
  const editorRef = useRef<CodeEditor | null>(null);
  useEffect(() => {
    if (!host.current || data?.text == null) return;
    const editor = createCodeEditor({
      parent: host.current,
      doc: data.text,
      look: lookRef.current,
      readOnly: true,
      language: loadLanguage(detectLanguage(tab.filePath, data.text), tab.filePath),
      extensions: EditorView.editable.of(false),
    });
    editorRef.current = editor;
    return () => {
      editor.destroy();
      editorRef.current = null;
    };
  }, [data, tab.filePath]);
  useEffect(() => {
    editorRef.current?.restyle(look);
  }, [look]);

  return (
    <div className="flex h-full min-h-0 flex-col" data-diff-view={tab.filePath} data-diff-untracked="true">
      <Header path={tab.filePath} onClose={() => closeDiffTab(tabId, tab.id)}>
        <span className="text-warn">Untracked</span>
      </Header>
      {data === null ? (
        <Message>Loading file…</Message>
      ) : data.text === null ? (
        <Message>Cannot read file</Message>
      ) : (
        <div ref={host} className="relative min-h-0 flex-1" data-testid="untracked-editor" />
      )}
    </div>
  );
}

/** The view of one diff inner tab. */
export function GitDiffView({ tabId, id, visible }: InnerSlotProps) {
  const tab = useTabStore((s) => workspaceOf(s.tabs.find((t) => t.id === tabId))?.diffTabs.find((d) => d.id === id)) as GitDiffTab | undefined;
  if (!tab) return null;
  return tab.untracked ? <UntrackedFile tabId={tabId} tab={tab} visible={visible} /> : <TrackedDiff tabId={tabId} tab={tab} visible={visible} />;
}
