// The band under the panes: the transfer queue with a bar and a rate per running job, and the log.
import { useEffect, useRef } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { Square } from "lucide-react";
import { focusMainControl } from "../shell/focus-trap";
import { formatRate } from "./format";
import type { LogEntry } from "./log";
import type { QueueRow } from "./queue";
import type { ViewKind } from "./targets";

export function rowStatusText(kind: ViewKind, row: QueueRow): string {
  const local = kind === "local";
  switch (row.status) {
    case "queued":
      return "⏳ Queued (0%)";
    case "copying":
      return local ? `⏳ Copying... ${row.progress}%` : `⏳ Transferring... ${row.progress}%`;
    case "completed":
      return local ? "✓ Done (100%)" : "✅ Done (100%)";
    case "cancelled":
      return "✗ Cancelled";
    default:
      return `${local ? "✗" : "❌"} ${row.error || "Error"}`;
  }
}

const QUEUE_ROW_HEIGHT = 44;
const STOP_BUTTON = 'button[aria-label="Cancel this transfer"]';
const SCROLL_FOCUS = "rounded-b-lg outline-none focus-visible:ring-1 focus-visible:ring-inset focus-visible:ring-focus-secondary";

export function TransferActivityPanel({
  kind,
  rows,
  log,
  leftSelected,
  rightSelected,
  onStop,
}: {
  kind: ViewKind;
  rows: QueueRow[];
  log: LogEntry[];
  leftSelected: boolean;
  rightSelected: boolean;
  onStop: (rowId: string) => void;
}) {
  const scroll = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroll.current,
    estimateSize: () => QUEUE_ROW_HEIGHT,
    overscan: 6,
    initialRect: { width: 400, height: 180 },
  });
  // A stop button that has the keyboard goes when its job ends (stopped, done, failed): the keyboard
  // moves to the next job's stop button, else into the panes, instead of to the page's body.
  const stopFocused = useRef(false);
  useEffect(() => {
    const note = (e: FocusEvent) => {
      stopFocused.current = e.target instanceof HTMLElement && !!scroll.current?.contains(e.target) && e.target.matches(STOP_BUTTON);
    };
    document.addEventListener("focusin", note, true);
    return () => document.removeEventListener("focusin", note, true);
  }, []);
  useEffect(() => {
    const active = document.activeElement;
    if (!stopFocused.current || (active && active !== document.body)) return;
    stopFocused.current = false;
    const next = scroll.current?.querySelector<HTMLElement>(STOP_BUTTON);
    if (next) next.focus();
    else focusMainControl(scroll.current?.closest("[data-transfer-view]"));
  });
  const emptyQueue =
    kind === "local"
      ? null
      : kind === "s3"
        ? "Drag files between Local (left) and S3 (right) to transfer."
        : "Drag files between Local (left) and Remote (right) to transfer.";
  return (
    <div data-testid="activity-panel" className="grid h-52 shrink-0 grid-cols-2 gap-2 px-2 pb-2">
      <div className="flex min-h-0 flex-col rounded-lg border border-line bg-card">
        <div className="border-b border-line px-3 py-1.5 text-xs font-semibold uppercase tracking-wide text-text-subtle">Transfer Queue</div>
        {/* Both lists scroll, and a tab stop each lets the keys scroll them: finished rows and
            older log lines hold nothing else that could take the keyboard. */}
        <div
          ref={scroll}
          tabIndex={0}
          role="region"
          aria-label="Transfer queue"
          className={`relative min-h-0 flex-1 overflow-auto ${SCROLL_FOCUS}`}
          data-testid="transfer-queue"
        >
          {rows.length === 0 ? (
            <div className="p-3 text-xs text-text-muted">
              {emptyQueue ?? (
                <>
                  <div>Drag files from one pane to another to queue transfers.</div>
                  <div className="mt-1">Left selected: {leftSelected ? "Yes" : "No"}</div>
                  <div>Right selected: {rightSelected ? "Yes" : "No"}</div>
                </>
              )}
            </div>
          ) : (
            <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
              {virtualizer.getVirtualItems().map((v) => {
                const row = rows[v.index];
                const running = row.status === "queued" || row.status === "copying";
                return (
                  <div
                    key={row.id}
                    data-queue-row={row.id}
                    data-status={row.status}
                    className="absolute left-0 right-0 border-b border-line-soft px-3 py-1.5"
                    style={{ top: 0, height: QUEUE_ROW_HEIGHT, transform: `translateY(${v.start}px)` }}
                  >
                    <div className="flex items-center gap-2 text-xs">
                      <span className="min-w-0 flex-1 truncate text-text" title={row.sourcePath}>
                        {row.sourceFile}
                      </span>
                      <span
                        data-testid="queue-status"
                        className={`shrink-0 ${row.status === "error" ? "text-danger" : row.status === "completed" ? "text-status-online" : "text-text-muted"}`}
                        title={row.error}
                      >
                        {rowStatusText(kind, row)}
                      </span>
                      {row.status === "copying" && row.rate !== undefined && (
                        <span data-testid="queue-rate" className="shrink-0 font-mono text-[10px] text-text-muted">
                          {formatRate(row.rate)}
                        </span>
                      )}
                      {running && row.queued && (
                        <button
                          type="button"
                          title="Cancel this transfer"
                          aria-label="Cancel this transfer"
                          onClick={() => onStop(row.id)}
                          className="shrink-0 rounded p-0.5 text-text-muted hover:bg-danger-dim hover:text-danger"
                        >
                          <Square size={11} />
                        </button>
                      )}
                    </div>
                    {row.status === "copying" && (
                      <div className="mt-1 h-1 overflow-hidden rounded bg-card-hi">
                        <div data-testid="queue-bar" className="h-full bg-primary" style={{ width: `${row.progress}%` }} />
                      </div>
                    )}
                  </div>
                );
              })}
            </div>
          )}
        </div>
      </div>
      <div className="flex min-h-0 flex-col rounded-lg border border-line bg-card">
        <div className="border-b border-line px-3 py-1.5 text-xs font-semibold uppercase tracking-wide text-text-subtle">Status Log</div>
        <div
          tabIndex={0}
          role="log"
          aria-label="Status log"
          className={`min-h-0 flex-1 overflow-auto px-3 py-1 font-mono text-[11px] ${SCROLL_FOCUS}`}
          data-testid="status-log"
        >
          {log.length === 0 ? (
            <div className="py-2 font-sans text-xs text-text-muted">
              {kind === "local" ? "Navigate directories to generate activity logs." : "No activity yet."}
            </div>
          ) : (
            log.map((l) => (
              <div key={l.id} title={l.text} className="select-text whitespace-pre-wrap break-all py-0.5 text-text-muted">
                {l.text}
              </div>
            ))
          )}
        </div>
      </div>
    </div>
  );
}
