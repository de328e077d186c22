// The search palette of a database tab: what the explorer has loaded, filtered as the user types.
import { useEffect, useMemo, useRef, useState } from "react";
import { Database, Search, X } from "lucide-react";
import { useStore } from "zustand";
import { choosePaletteItem, filterPalette, paletteItems, type ExplorerStore, type PaletteItem } from "./explorer";
import { useFocusTrap } from "../shell/focus-trap";

export function DatabaseSearchPalette({ explorer }: { explorer: ExplorerStore }) {
  const s = useStore(explorer);
  const [query, setQuery] = useState("");
  const [active, setActive] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const box = useRef<HTMLDivElement>(null);
  useFocusTrap(box, s.paletteOpen);
  // Built when what the explorer has loaded changes, not on every key.
  const { databases, schemas, objects } = s;
  const items = useMemo(() => paletteItems({ databases, schemas, objects }), [databases, schemas, objects]);
  // Grouped as drawn (groups in order of first appearance), so the arrows follow the list on screen.
  const { shown, groups } = useMemo(() => {
    const hits = filterPalette(items, query);
    const order: string[] = [];
    for (const i of hits) if (!order.includes(i.group)) order.push(i.group);
    return { shown: order.flatMap((g) => hits.filter((i) => i.group === g)), groups: order };
  }, [items, query]);

  useEffect(() => {
    if (s.paletteOpen) input.current?.focus();
    else setQuery("");
  }, [s.paletteOpen]);
  useEffect(() => setActive(0), [query]);
  useEffect(() => {
    list.current?.querySelector(`[data-index="${active}"]`)?.scrollIntoView({ block: "nearest" });
  }, [active]);

  if (!s.paletteOpen) return null;
  const close = () => s.setPaletteOpen(false);
  const choose = (item: PaletteItem | undefined) => {
    if (!item) return;
    close();
    choosePaletteItem(s, item);
  };

  return (
    <div className="fixed inset-0 z-50 flex justify-center bg-overlay pt-24" onMouseDown={close}>
      <div
        ref={box}
        role="dialog"
        aria-label="Search databases"
        data-testid="db-palette"
        className="flex h-fit max-h-[60vh] w-full max-w-xl flex-col overflow-hidden rounded-xl border border-line bg-elev shadow-2xl"
        onMouseDown={(e) => e.stopPropagation()}
      >
        <div className="flex items-center gap-2 border-b border-line px-3 py-2">
          <Search size={15} className="text-text-subtle" />
          <input
            ref={input}
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            placeholder="Search databases, tables, views..."
            className="flex-1 bg-transparent text-sm text-text outline-none placeholder:text-text-placeholder"
            onKeyDown={(e) => {
              if (e.key === "ArrowDown") {
                e.preventDefault();
                setActive((a) => Math.min(a + 1, shown.length - 1));
              } else if (e.key === "ArrowUp") {
                e.preventDefault();
                setActive((a) => Math.max(a - 1, 0));
              } else if (e.key === "Enter") {
                e.preventDefault();
                choose(shown[active]);
              } else if (e.key === "Escape") {
                e.preventDefault();
                e.stopPropagation();
                close();
              }
            }}
          />
          {query && (
            <button type="button" aria-label="Clear" className="text-text-subtle hover:text-text" onClick={() => setQuery("")}>
              <X size={14} />
            </button>
          )}
          <span className="rounded border border-line px-1.5 text-[10px] text-text-subtle">esc</span>
        </div>
        <div ref={list} className="min-h-0 flex-1 overflow-auto py-1">
          {shown.length === 0 ? (
            <div className="px-4 py-6 text-center text-sm text-text-muted">No matching objects found</div>
          ) : (
            groups.map((g) => (
              <div key={g}>
                <div className="px-3 pb-1 pt-2 text-[10px] font-semibold uppercase tracking-wide text-text-subtle">{g}</div>
                {shown.map((item, index) =>
                  item.group !== g ? null : (
                    <div
                      key={item.id}
                      data-index={index}
                      role="option"
                      aria-selected={index === active}
                      className={`flex cursor-pointer items-center gap-2 px-3 py-1.5 text-sm ${index === active ? "bg-card-hi" : ""}`}
                      onMouseMove={() => setActive(index)}
                      onClick={() => choose(item)}
                    >
                      <Database size={13} className="shrink-0 text-text-subtle" />
                      <span className="truncate text-text">{item.label}</span>
                      <span className="ml-auto truncate text-xs text-text-muted">{item.description}</span>
                    </div>
                  ),
                )}
              </div>
            ))
          )}
        </div>
        <div className="flex gap-4 border-t border-line px-3 py-1.5 text-[11px] text-text-subtle">
          <span>
            <b>↑↓</b> navigate
          </span>
          <span>
            <b>↵</b> select
          </span>
        </div>
      </div>
    </div>
  );
}
