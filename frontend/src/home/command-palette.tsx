// The command palette: jump to any saved connection or database connection.
import { useEffect, useMemo, useRef, useState } from "react";
import { Database, Search, Server } from "lucide-react";
import { useConfigStore } from "../core/config-store";
import { useFocusTrap } from "../shell/focus-trap";
import { useTabStore } from "../shell/tab-store";
import { filterPalette, paletteRows, type PaletteRow } from "./palette";
import { openSavedConnection } from "./open-rules";

export function CommandPalette({ onClose }: { onClose: () => void }) {
  const config = useConfigStore((s) => s.config);
  const [query, setQuery] = useState("");
  const [active, setActive] = useState(0);
  const list = useRef<HTMLDivElement>(null);
  const box = useRef<HTMLDivElement>(null);
  useFocusTrap(box);
  const all = useMemo(
    () => paletteRows(config.groups, config.connections, config.dbConnections ?? []),
    [config.groups, config.connections, config.dbConnections],
  );
  const rows = useMemo(() => filterPalette(all, query), [all, query]);
  useEffect(() => setActive(0), [query]);
  useEffect(() => {
    list.current?.querySelector(`[data-index="${active}"]`)?.scrollIntoView({ block: "nearest" });
  }, [active]);

  const open = (r: PaletteRow | undefined) => {
    if (!r) return;
    if (r.kind === "db") useTabStore.getState().openDbClientTab(r.db.id);
    else openSavedConnection(r.connection);
    onClose();
  };

  return (
    <div className="fixed inset-0 z-[70] flex items-start justify-center bg-overlay pt-[12vh]" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={box} role="dialog" aria-label="Command palette" className="w-[560px] overflow-hidden rounded-xl border border-line bg-card shadow-2xl">
        <div className="flex items-center gap-2 border-b border-line px-4 py-3">
          <Search size={16} className="text-text-muted" />
          <input
            autoFocus
            aria-label="Jump to a host"
            className="flex-1 bg-transparent text-sm text-text placeholder:text-text-placeholder outline-none"
            placeholder="Jump to a host or run a command…"
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "ArrowDown") {
                e.preventDefault();
                setActive((a) => Math.min(a + 1, rows.length - 1));
              } else if (e.key === "ArrowUp") {
                e.preventDefault();
                setActive((a) => Math.max(a - 1, 0));
              } else if (e.key === "Enter") {
                e.preventDefault();
                open(rows[active]);
              } else if (e.key === "Escape") {
                e.preventDefault();
                e.stopPropagation();
                onClose();
              }
            }}
          />
        </div>
        <div ref={list} className="max-h-[420px] overflow-auto py-2">
          {all.length === 0 ? (
            <div className="px-4 py-8 text-center">
              <div className="text-sm text-text-strong">No connections available</div>
              <div className="mt-1 text-xs text-text-muted">Go to the Connections tab to add a host or database.</div>
            </div>
          ) : rows.length === 0 ? (
            <div className="px-4 py-8 text-center text-sm text-text-muted">No connections matching "{query}"</div>
          ) : (
            <>
              <div className="px-4 pb-1 text-[11px] font-semibold uppercase tracking-wider text-text-subtle">Connections</div>
              {rows.map((r, i) => (
                <div
                  key={r.id}
                  data-index={i}
                  role="option"
                  aria-selected={i === active}
                  className={`mx-2 flex cursor-pointer items-center gap-3 rounded-md px-2 py-1.5 ${i === active ? "bg-card-hi" : ""}`}
                  onMouseEnter={() => setActive(i)}
                  onClick={() => open(r)}
                >
                  {r.kind === "db" ? <Database size={15} className="text-indigo" /> : <Server size={15} className="text-text-muted" />}
                  <div className="min-w-0 flex-1">
                    <div className="truncate text-sm text-text-strong">{r.title}</div>
                    <div className="truncate text-xs text-text-muted">{r.subtitle}</div>
                  </div>
                  {r.kind === "db" && <span className="rounded bg-indigo-dim px-1.5 text-[10px] text-indigo">DB</span>}
                </div>
              ))}
            </>
          )}
        </div>
        <div className="flex gap-4 border-t border-line px-4 py-2 text-[11px] text-text-subtle">
          <span>
            <kbd>↑↓</kbd> navigate
          </span>
          <span>
            <kbd>↵</kbd> connect
          </span>
          <span>
            <kbd>Ctrl+Shift+K</kbd> toggle
          </span>
          <span>
            <kbd>esc</kbd>
          </span>
        </div>
      </div>
    </div>
  );
}
