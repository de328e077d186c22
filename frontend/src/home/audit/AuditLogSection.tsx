// The home view's Audit Log section: the newest records in a virtualised table with a category and
// a text filter, and their export as CSV.
import { useEffect, useMemo, useRef, useState } from "react";
import { Download } from "lucide-react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { useStore } from "zustand";
import { Button } from "../../shell/components/Modal";
import { Toolbar } from "../../shell/components/shared";
import { CountHeader } from "../ui";
import { createAuditLogStore } from "./audit-model";
import { CATEGORIES, eventTone, filterEvents, localDateTime, relativeTime, type IndexedEvent, type Tone } from "./audit-rules";

const ROW_PX = 34;
const COLUMNS = "9rem 12rem minmax(6rem,1fr) minmax(8rem,1.2fr) minmax(10rem,2fr)";

const TONE_CLASS: Record<Tone, string> = {
  teal: "bg-accent-dim text-accent",
  danger: "bg-danger-dim text-danger",
  warning: "bg-warn-dim text-warn",
  indigo: "bg-indigo-dim text-indigo",
};

function AuditTable({ rows, loaded }: { rows: IndexedEvent[]; loaded: boolean }) {
  const scroller = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_PX,
    overscan: 12,
  });
  // One clock per drawing: every row of a frame is timed against the same moment.
  const now = Date.now();
  return (
    <div className="flex min-h-0 flex-1 flex-col overflow-hidden rounded-lg border border-line bg-card" role="table" aria-label="Audit log">
      <div role="row" className="grid shrink-0 gap-3 border-b border-line px-4 py-2 text-[11px] font-semibold uppercase tracking-wide text-text-subtle" style={{ gridTemplateColumns: COLUMNS }}>
        {["Time", "Event", "User", "Host", "Detail"].map((c) => (
          <div key={c} role="columnheader">
            {c}
          </div>
        ))}
      </div>
      {rows.length === 0 ? (
        <div className="p-8 text-center text-sm text-text-muted">{loaded ? "No log entries matching your filter." : "Loading audit log…"}</div>
      ) : (
        <div ref={scroller} className="min-h-0 flex-1 overflow-y-auto" data-testid="audit-scroller">
          <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
            {virtualizer.getVirtualItems().map((v) => {
              const e = rows[v.index];
              return (
                <div
                  key={v.key}
                  role="row"
                  data-audit-row={v.index}
                  className="absolute inset-x-0 grid items-center gap-3 border-b border-line-soft px-4 text-xs"
                  style={{ height: ROW_PX, transform: `translateY(${v.start}px)`, gridTemplateColumns: COLUMNS }}
                >
                  <div role="cell" className="truncate text-text-muted" title={localDateTime(e.ts)}>
                    {relativeTime(e.ts, now)}
                  </div>
                  <div role="cell" className="min-w-0">
                    <span className={`inline-block max-w-full truncate rounded px-1.5 py-0.5 font-mono text-[11px] ${TONE_CLASS[eventTone(e.event)]}`}>{e.event}</span>
                  </div>
                  <div role="cell" className="truncate text-text" title={e.user}>
                    {e.user}
                  </div>
                  <div role="cell" className="truncate font-mono text-text" title={e.host}>
                    {e.host}
                  </div>
                  <div role="cell" className="truncate text-text-muted" title={e.detail}>
                    {e.detail}
                  </div>
                </div>
              );
            })}
          </div>
        </div>
      )}
    </div>
  );
}

export function AuditLogSection() {
  const [store] = useState(createAuditLogStore);
  const model = store.getState();
  const events = useStore(store, (s) => s.events);
  const loaded = useStore(store, (s) => s.loaded);
  const text = useStore(store, (s) => s.text);
  const category = useStore(store, (s) => s.category);
  // Filtered in the keystroke's own render: over the records the page holds this takes about a
  // millisecond and only the drawn rows are built, while deferring it cost the table several
  // frames behind the field on a busy machine.
  const rows = useMemo(() => filterEvents(events, category, text), [events, category, text]);

  useEffect(() => {
    void store.getState().load();
  }, [store]);

  return (
    <div className="flex h-full min-h-0 flex-col gap-4 p-6" data-view="auditlog">
      <Toolbar query={text} onQuery={(q) => model.setText(q)} placeholder="Filter by user, host or event…">
        <Button data-testid="audit-export" disabled={!loaded} onClick={() => model.exportCsv(rows)}>
          <Download size={14} /> Export CSV
        </Button>
      </Toolbar>
      <div className="flex flex-wrap gap-1.5" role="group" aria-label="Categories">
        {CATEGORIES.map((c) => (
          <button
            key={c}
            type="button"
            aria-pressed={c === category}
            onClick={() => model.setCategory(c)}
            className={`rounded-full border px-2.5 py-0.5 text-xs ${c === category ? "border-accent bg-accent-dim text-text-strong" : "border-line text-text-muted hover:text-text"}`}
          >
            {c}
          </button>
        ))}
      </div>
      <CountHeader title="Audit Log" count={loaded ? `${rows.length} entries` : "loading…"} />
      <AuditTable rows={rows} loaded={loaded} />
    </div>
  );
}
