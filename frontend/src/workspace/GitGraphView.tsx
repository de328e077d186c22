// The git graph inner tab: the history newest first in pages of 50, lanes drawn beside the subjects,
// ref badges, the uncommitted row, the branch and text filters, and the details of a chosen commit.
// Only the rows in sight (and 10 around them) are built.
import { memo, useEffect, useMemo, useRef, useState } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { Check, ChevronDown, GitBranch, GitGraph, LoaderCircle, RefreshCw, Search, Tag, X } from "lucide-react";
import { useOutsidePress } from "../shell/components/strip";
import { registerViewFocus } from "../shell/view-focus";
import { useStatusPolling } from "./GitPanel";
import { computeLanes, dashedUntil, UNCOMMITTED, type LaneRow } from "./git-lanes";
import { branchFilterEntries, changeCount, matchesFilter, scopeLabel, scopeValues, sortRefs, toggleScope, uncommittedEntry } from "./git-scope";
import { useGitStore } from "./git-store";
import type { GitLogEntry, GitRefLabel } from "./git-types";
import type { InnerSlotProps } from "./slots";

const LANE_COLORS = ["accent", "indigo", "status-online", "warn", "danger", "accent", "indigo", "status-online"].map((c) => `var(--color-${c})`);
const laneColor = (lane: number) => LANE_COLORS[lane % LANE_COLORS.length];
const MAX_DRAWN_LANES = 6;
const laneX = (lane: number) => 10 + 16 * Math.min(lane, MAX_DRAWN_LANES - 1);
/** Rows closer than this many row heights to the end load the next page. */
const LOAD_AHEAD_ROWS = 8;

type Row = LaneRow<GitLogEntry>;

function rootFontPx(): number {
  return parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;
}

/** One row's part of the graph: an SVG 48 units high, stretched to the row. */
const GraphCell = memo(function GraphCell({
  row,
  width,
  selected,
  dashTop,
  dashBottom,
  dashLane,
}: {
  row: Row;
  width: number;
  selected: boolean;
  dashTop: boolean;
  dashBottom: boolean;
  dashLane: number;
}) {
  const x = laneX(row.lane);
  const uncommitted = row.commit.sha === UNCOMMITTED;
  const line = (key: string, d: string, color: string, dashed: boolean) => (
    <path
      key={key}
      d={d}
      fill="none"
      stroke={color}
      strokeWidth={2.2}
      strokeLinecap="round"
      vectorEffect="non-scaling-stroke"
      strokeDasharray={dashed ? "3 3" : undefined}
      opacity={dashed ? 0.7 : undefined}
    />
  );
  const edges = [
    ...row.top.map((e, i) => {
      const [a, b] = [laneX(e.from), laneX(e.to)];
      const d = e.kind === "straight" ? `M${a} 0 L${a} 24` : `M${a} 0 C${a} 13.2 ${b} 13.2 ${b} 24`;
      return line(`t${i}`, d, laneColor(e.color), dashTop && e.kind === "straight" && e.from === dashLane);
    }),
    ...row.bottom.map((e, i) => {
      const [a, b] = [laneX(e.from), laneX(e.to)];
      const d = e.kind === "straight" ? `M${a} 24 L${a} 48` : `M${a} 24 C${a} 34.8 ${b} 34.8 ${b} 48`;
      return line(`b${i}`, d, laneColor(e.color), dashBottom && e.kind === "straight" && e.from === dashLane);
    }),
  ];
  const color = laneColor(row.lane);
  return (
    <svg width={width} height="100%" viewBox={`0 0 ${width} 48`} preserveAspectRatio="none" className="block shrink-0" aria-hidden>
      {edges}
      {uncommitted ? (
        <circle cx={x} cy={24} r={5} fill="var(--color-bg)" stroke={color} strokeWidth={2} strokeDasharray="2 2" vectorEffect="non-scaling-stroke" />
      ) : (
        <>
          {selected && <circle cx={x} cy={24} r={8} fill="none" stroke={color} strokeWidth={1.6} opacity={0.35} vectorEffect="non-scaling-stroke" />}
          <circle cx={x} cy={24} r={selected ? 5 : 4} fill={color} stroke="var(--color-bg)" strokeWidth={2} vectorEffect="non-scaling-stroke" />
        </>
      )}
    </svg>
  );
});

function RefBadge({ r, branch, color }: { r: GitRefLabel; branch: string; color: string }) {
  if (r.kind === "tag")
    return (
      <span title={`tag: ${r.name}`} className="flex shrink-0 items-center gap-0.5 rounded border border-warn/40 px-1 text-[10px] text-warn" data-ref-badge="tag">
        <Tag size={9} />
        {r.name}
      </span>
    );
  if (r.kind === "remote") {
    const slash = r.name.indexOf("/");
    const remote = slash > 0 ? r.name.slice(0, slash) : r.name;
    return (
      <span title={`remote: ${r.name}`} className="flex shrink-0 items-center gap-1 rounded border px-1 text-[10px]" style={{ color, borderColor: color }} data-ref-badge="remote">
        <span className="rounded-sm bg-card-hi px-0.5 text-[9px] text-text-muted">{remote}</span>
        {slash > 0 ? r.name.slice(slash + 1) : r.name}
      </span>
    );
  }
  const current = r.name === branch;
  return (
    <span
      title={`${current ? "current" : "branch"}: ${r.name}`}
      className={`flex shrink-0 items-center gap-0.5 rounded border px-1 text-[10px] ${current ? "font-semibold" : ""}`}
      style={{ color, borderColor: color, background: current ? `color-mix(in srgb, ${color} 18%, transparent)` : undefined }}
      data-ref-badge={current ? "current" : "branch"}
    >
      {current && <span>●</span>}
      <GitBranch size={9} />
      {r.name}
    </span>
  );
}

const dateFormat = new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric", year: "numeric" });

function BranchFilter({ branch }: { branch: string }) {
  const scope = useGitStore((s) => s.graphScope);
  const refs = useGitStore((s) => s.graphRefs);
  const commits = useGitStore((s) => s.graphCommits);
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const entries = useMemo(() => branchFilterEntries(refs, refs.length ? [] : commits, branch), [refs, commits, branch]);
  useOutsidePress(box, open, () => setOpen(false));
  const chosen = new Set(scopeValues(scope));
  const choose = (value: string) => {
    setOpen(false);
    void useGitStore.getState().loadGraph(true, undefined, value === "all" ? "all" : toggleScope(scope, value));
  };
  const item = (value: string, label: string, on: boolean) => (
    <button
      key={value}
      type="button"
      role="menuitemcheckbox"
      aria-checked={on}
      onClick={() => choose(value)}
      className="flex w-full items-center gap-2 rounded px-2 py-1 text-left text-xs text-text hover:bg-card-hi"
    >
      <span className="w-3">{on && <Check size={11} />}</span>
      <span className="truncate">{label}</span>
    </button>
  );
  return (
    <div ref={box} className="relative hidden items-center gap-1 md:flex">
      <span className="text-[11px] text-text-muted">History</span>
      <button
        type="button"
        aria-label="Branch filter"
        aria-haspopup="menu"
        onClick={() => setOpen((o) => !o)}
        className="flex max-w-48 items-center gap-1 rounded border border-line px-1.5 py-0.5 text-[11px] text-text hover:bg-card-hi"
      >
        <span className="truncate">{scopeLabel(scope, branch, entries)}</span>
        <ChevronDown size={11} />
      </button>
      {open && (
        <div role="menu" className="absolute right-0 top-7 z-30 max-h-80 w-60 overflow-auto rounded-md border border-line bg-elev p-1 shadow-xl">
          {item("all", "All branches", scope === "all")}
          {item("current", `Current: ${branch || "HEAD"}`, chosen.has("current"))}
          <div className="my-1 border-t border-line" />
          {entries.map((e) => item(e.value, e.label, chosen.has(e.value)))}
        </div>
      )}
    </div>
  );
}

function Details({ commit, branch, color }: { commit: GitLogEntry; branch: string; color: string }) {
  const stat = useGitStore((s) => s.commitStat);
  const loading = useGitStore((s) => s.commitStatLoading);
  const field = (label: string, value: React.ReactNode) => (
    <div className="flex flex-col gap-0.5">
      <span className="text-[10px] font-semibold uppercase tracking-wide text-text-subtle">{label}</span>
      <span className="break-all text-xs text-text">{value}</span>
    </div>
  );
  return (
    <aside className="hidden w-80 shrink-0 flex-col border-l border-line bg-panel lg:flex" data-testid="commit-details">
      <div className="flex h-8 shrink-0 items-center justify-between border-b border-line px-3 text-xs font-semibold text-text">
        Commit Details
        <button type="button" aria-label="Close" title="Close" onClick={() => useGitStore.getState().selectGraphCommit(null)} className="rounded p-0.5 text-text-muted hover:bg-card-hi hover:text-text">
          <X size={12} />
        </button>
      </div>
      <div className="flex min-h-0 flex-1 flex-col gap-3 overflow-auto p-3">
        <div className="text-sm font-semibold text-text-strong">{commit.subject}</div>
        {field(
          "Author",
          <>
            {commit.author} <span className="text-text-muted">&lt;{commit.authorEmail}&gt;</span>
          </>,
        )}
        {field("Date", new Date(commit.timestampSecs * 1000).toLocaleString())}
        {field("SHA", <span className="font-mono">{commit.sha}</span>)}
        {field("Parents", <span className="font-mono">{commit.parents.length ? commit.parents.map((p) => p.slice(0, 7)).join(" · ") : "Root commit"}</span>)}
        {loading && !stat && <div className="text-xs text-text-muted">Loading file changes...</div>}
        {stat && (
          <div className="flex flex-col gap-1" data-testid="commit-files">
            <div className="text-xs text-text-muted">
              {stat.filesChanged} {stat.filesChanged === 1 ? "file" : "files"} changed
              {stat.insertions > 0 && <span className="ml-2 text-status-online">+{stat.insertions}</span>}
              {stat.deletions > 0 && <span className="ml-2 text-danger">-{stat.deletions}</span>}
            </div>
            {stat.fileChanges.map((f) => {
              const letter = f.status === "added" ? "A" : f.status === "deleted" ? "D" : f.status === "renamed" ? "R" : "M";
              const tint = letter === "A" ? "text-status-online" : letter === "D" ? "text-danger" : "text-text-muted";
              return (
                <div key={f.path} className="flex items-center gap-2 font-mono text-[11px]" data-commit-file={f.path}>
                  <span className={`w-3 shrink-0 font-bold ${tint}`}>{letter}</span>
                  <span className="min-w-0 flex-1 truncate text-text" title={f.path}>
                    {f.path}
                  </span>
                  <span className="shrink-0 text-text-muted">{f.isBinary ? "bin" : `+${f.added}/-${f.removed}`}</span>
                </div>
              );
            })}
          </div>
        )}
        {commit.refs.length > 0 && (
          <div className="flex flex-wrap gap-1">
            {sortRefs(commit.refs, branch).map((r) => (
              <RefBadge key={`${r.kind}:${r.name}`} r={r} branch={branch} color={color} />
            ))}
          </div>
        )}
      </div>
    </aside>
  );
}

export function GitGraphView({ tabId }: InnerSlotProps) {
  const repoRoot = useGitStore((s) => s.repoRoot);
  const graphRepoRoot = useGitStore((s) => s.graphRepoRoot);
  const commits = useGitStore((s) => s.graphCommits);
  const loading = useGitStore((s) => s.graphLoading);
  const hasMore = useGitStore((s) => s.graphHasMore);
  const scope = useGitStore((s) => s.graphScope);
  const selected = useGitStore((s) => s.selectedGraphCommit);
  const stat = useGitStore((s) => s.commitStat);
  const branch = useGitStore((s) => (s.isDetached ? "" : s.branch));
  const headSha = useGitStore((s) => s.headSha);
  const changed = useGitStore((s) => changeCount(s.changedFiles));
  const [finding, setFinding] = useState(false);
  const [query, setQuery] = useState("");
  const scroller = useRef<HTMLDivElement>(null);

  useStatusPolling(!!repoRoot);
  // Opened by its button, the history takes the keyboard, so the arrows and Page Down scroll it.
  const hasRepo = !!repoRoot;
  useEffect(() => (hasRepo ? registerViewFocus(`graph:${tabId}`, () => scroller.current?.focus()) : undefined), [tabId, hasRepo]);
  useEffect(() => {
    if (!repoRoot) return;
    const git = useGitStore.getState();
    if (!commits.length || graphRepoRoot !== repoRoot) void git.loadGraph(true, repoRoot);
    void git.refreshStatus();
    void git.loadGraphRefs();
  }, [repoRoot, graphRepoRoot, commits.length]);

  // The uncommitted row depends on the count of changes, not on every status answer, so the lanes
  // of a long list are not drawn anew each time the status is polled.
  const uncommitted = useMemo(
    () => uncommittedEntry(changed, headSha, scope, branch, Date.now() / 1000),
    [changed, headSha, scope, branch],
  );
  const list = useMemo(() => (uncommitted ? [uncommitted, ...commits] : commits), [uncommitted, commits]);
  const rows = useMemo(() => computeLanes(list), [list]);
  const widest = useMemo(() => rows.reduce((m, r) => Math.max(m, r.laneCount), 1), [rows]);
  const graphWidth = 2 * 10 + 16 * (Math.min(widest, MAX_DRAWN_LANES) - 1) + 8;
  const dashEnd = useMemo(() => dashedUntil(rows, headSha, branch), [rows, headSha, branch]);

  const rowPx = 3 * rootFontPx();
  const virtual = useVirtualizer({ count: rows.length, getScrollElement: () => scroller.current, estimateSize: () => rowPx, overscan: 10 });
  useEffect(() => {
    const onResize = () => virtual.measure();
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, [virtual]);

  const loadMore = () => void useGitStore.getState().loadGraph();
  const onScroll = () => {
    const el = scroller.current;
    if (!el || loading || !hasMore) return;
    if (el.scrollHeight - el.scrollTop - el.clientHeight < LOAD_AHEAD_ROWS * rowPx) loadMore();
  };
  // A first page shorter than the window gives nothing to scroll: the next one loads by itself.
  useEffect(onScroll, [rows.length, loading, hasMore, rowPx]);

  if (!repoRoot) return <div className="flex h-full items-center justify-center text-sm text-text-muted">No Git repository selected.</div>;

  const q = query.trim().toLowerCase();
  // The graph column is never narrower than its header's label (one lane alone is 28 px).
  const columns = `max(${graphWidth}px, 4rem) minmax(16rem,1fr) 7rem var(--author-col) 5rem 6rem`;
  const selectedRow = selected ? rows.find((r) => r.commit.sha === selected.sha) : undefined;
  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="git-graph" data-loaded={commits.length}>
      <div className="flex h-9 shrink-0 items-center gap-2 border-b border-line bg-panel px-3">
        <GitGraph size={14} className="shrink-0 text-text-muted" />
        <span className="text-xs font-semibold text-text">Git Graph</span>
        <span className="min-w-0 truncate text-[11px] text-text-muted" title={repoRoot}>
          {repoRoot}
        </span>
        <span className="flex-1" />
        <BranchFilter branch={branch} />
        <button
          type="button"
          aria-pressed={finding}
          title="Find commits"
          onClick={() => {
            if (finding) setQuery("");
            setFinding((f) => !f);
          }}
          className={`flex items-center gap-1 rounded px-1.5 py-0.5 text-[11px] ${finding ? "bg-card-hi text-text" : "text-text-muted hover:text-text"}`}
        >
          <Search size={11} /> Find commits
        </button>
        <button
          type="button"
          aria-label="Refresh graph"
          title="Refresh graph"
          onClick={() => void useGitStore.getState().loadGraph(true)}
          className="rounded p-1 text-text-muted hover:bg-card-hi hover:text-text"
        >
          <RefreshCw size={12} className={loading ? "animate-spin" : undefined} />
        </button>
      </div>
      {finding && (
        <div className="flex shrink-0 items-center gap-2 border-b border-line px-3 py-1.5">
          <input
            autoFocus
            aria-label="Find commits"
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            placeholder="Search commits by message, SHA, or author..."
            className="min-w-0 flex-1 rounded border border-line bg-bg-deep px-2 py-1 text-xs text-text outline-none placeholder:text-text-placeholder focus:border-focus-primary"
          />
          {query && (
            <button type="button" onClick={() => setQuery("")} className="text-[11px] text-text-muted underline hover:text-text">
              clear
            </button>
          )}
        </div>
      )}
      <div className="flex min-h-0 flex-1">
        <div
          ref={scroller}
          onScroll={onScroll}
          tabIndex={0}
          role="region"
          aria-label="Commit history"
          className="min-h-0 min-w-0 flex-1 overflow-auto [--author-col:0px] md:[--author-col:9rem]"
          data-testid="graph-scroller"
        >
          <div className="min-w-[44rem]">
            <div
              className="sticky top-0 z-10 grid h-7 items-center border-b border-line bg-panel text-[10px] font-semibold uppercase tracking-wide text-text-subtle"
              style={{ gridTemplateColumns: columns }}
              data-testid="graph-header"
            >
              <span className="px-2">Graph</span>
              <span className="px-2">Commit</span>
              <span className="px-2">Date</span>
              <span className="hidden px-2 md:block">Author</span>
              <span className="px-2">SHA</span>
              <span className="px-2">Changes</span>
            </div>
            <div style={{ height: virtual.getTotalSize(), position: "relative" }}>
              {virtual.getVirtualItems().map((item) => {
                const row = rows[item.index];
                const c = row.commit;
                const isUncommitted = c.sha === UNCOMMITTED;
                const isSelected = selected?.sha === c.sha;
                const color = laneColor(row.lane);
                const dashLane = rows[0]?.commit.sha === UNCOMMITTED ? rows[0].lane : -1;
                const dashTop = dashLane >= 0 && item.index > 0 && item.index <= dashEnd;
                const dashBottom = dashLane >= 0 && item.index < dashEnd;
                const changes = isSelected && stat ? stat : c;
                return (
                  <div
                    key={c.sha}
                    data-index={item.index}
                    ref={virtual.measureElement}
                    data-commit={c.sha}
                    aria-selected={isSelected}
                    onClick={() => !isUncommitted && useGitStore.getState().selectGraphCommit(c)}
                    className={`absolute left-0 right-0 grid h-[3rem] cursor-default items-center text-xs ${isSelected ? "bg-accent-dim" : "hover:bg-card-hi"}`}
                    style={{ gridTemplateColumns: columns, transform: `translateY(${item.start}px)`, opacity: q && !matchesFilter(c, q) ? 0.35 : undefined }}
                  >
                    <div className="h-full">
                      <GraphCell row={row} width={graphWidth} selected={isSelected} dashTop={dashTop} dashBottom={dashBottom} dashLane={dashLane} />
                    </div>
                    <div className="flex min-w-0 items-center gap-1.5 px-2">
                      <span className={`truncate ${isUncommitted ? "text-warn" : "text-text"}`}>{c.subject}</span>
                      {sortRefs(c.refs, branch).map((r) => (
                        <RefBadge key={`${r.kind}:${r.name}`} r={r} branch={branch} color={color} />
                      ))}
                    </div>
                    <span className="truncate px-2 text-text-muted">{isUncommitted ? "now" : dateFormat.format(new Date(c.timestampSecs * 1000))}</span>
                    <span className="hidden truncate px-2 text-text-muted md:block">{isUncommitted ? "—" : c.author}</span>
                    <span className="truncate px-2 font-mono text-text-muted">{isUncommitted ? "—" : c.shortSha}</span>
                    <span className="truncate px-2">
                      {isUncommitted ? (
                        <span className="text-warn">{c.filesChanged} files</span>
                      ) : (
                        <>
                          {changes.insertions > 0 && <span className="text-status-online">+{changes.insertions}</span>}{" "}
                          {changes.deletions > 0 && <span className="text-danger">-{changes.deletions}</span>}
                        </>
                      )}
                    </span>
                  </div>
                );
              })}
            </div>
            <div className="flex h-10 items-center justify-center text-xs text-text-muted">
              {loading ? (
                <span className="flex items-center gap-2">
                  <LoaderCircle size={12} className="animate-spin" /> Loading history...
                </span>
              ) : !commits.length ? (
                "No commits found."
              ) : hasMore ? (
                <button type="button" onClick={loadMore} className="rounded border border-line px-2 py-0.5 text-text hover:bg-card-hi">
                  Load more commits
                </button>
              ) : null}
            </div>
          </div>
        </div>
        {selected && <Details commit={selected} branch={branch} color={laneColor(selectedRow?.lane ?? 0)} />}
      </div>
    </div>
  );
}
