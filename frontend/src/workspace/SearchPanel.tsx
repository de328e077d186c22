// The search panel: the text of every file under the sidebar's folder, searched as the user types;
// a hit opens its file at its line.
import { useEffect, useRef, useState } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { useStore } from "zustand";
import { Regex } from "lucide-react";
import { openFileTab } from "./file-tabs";
import { createSearchStore, hitPath } from "./search-model";

const HIT_PX = 40;

export function SearchPanel({ tabId, rootPath, onClose }: { tabId: string; rootPath: string; onClose: () => void }) {
  const [query, setQuery] = useState("");
  const [regex, setRegex] = useState(false);
  const [patternsOpen, setPatternsOpen] = useState(false);
  const [include, setInclude] = useState("");
  const [exclude, setExclude] = useState("");
  const [search] = useState(createSearchStore);
  const results = useStore(search);
  const field = useRef<HTMLInputElement>(null);
  const scroller = useRef<HTMLDivElement>(null);

  useEffect(() => field.current?.focus(), []);
  useEffect(() => () => search.getState().dispose(), [search]);
  useEffect(() => search.getState().update({ query, regex, include, exclude, rootPath }), [search, query, regex, include, exclude, rootPath]);

  const virtual = useVirtualizer({
    count: results.matches.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => HIT_PX,
    overscan: 8,
  });

  const trimmed = query.trim();
  return (
    <div className="flex h-full min-h-0 flex-col gap-2 p-2" data-testid="search-panel">
      <div className="flex items-center gap-1 rounded-md border border-line bg-bg-deep pr-1 focus-within:border-focus-primary">
        <input
          ref={field}
          aria-label="Search"
          placeholder="Search"
          value={query}
          spellCheck={false}
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Escape") {
              e.stopPropagation();
              onClose();
            }
          }}
          className="min-w-0 flex-1 bg-transparent px-2 py-1.5 text-xs text-text outline-none placeholder:text-text-placeholder"
        />
        <button
          type="button"
          aria-label="Use Regular Expression"
          title="Use Regular Expression"
          aria-pressed={regex}
          onClick={() => setRegex((r) => !r)}
          className={`rounded p-1 ${regex ? "bg-accent-dim text-text-strong" : "text-text-muted hover:text-text"}`}
        >
          <Regex size={13} />
        </button>
      </div>
      <button type="button" onClick={() => setPatternsOpen((o) => !o)} className="self-start text-[11px] text-text-muted hover:text-text">
        {patternsOpen ? "▼" : "▶"} files to include/exclude
      </button>
      {patternsOpen && (
        <div className="flex flex-col gap-1">
          <input
            aria-label="files to include"
            placeholder="files to include (e.g. *.ts)"
            value={include}
            onChange={(e) => setInclude(e.target.value)}
            className="rounded border border-line bg-bg-deep px-2 py-1 font-mono text-[11px] text-text outline-none focus:border-focus-primary"
          />
          <input
            aria-label="files to exclude"
            placeholder="files to exclude"
            value={exclude}
            onChange={(e) => setExclude(e.target.value)}
            className="rounded border border-line bg-bg-deep px-2 py-1 font-mono text-[11px] text-text outline-none focus:border-focus-primary"
          />
        </div>
      )}
      <div ref={scroller} className="min-h-0 flex-1 overflow-auto">
        {results.error ? (
          <div role="alert" className="px-1 text-xs text-danger">
            {results.error}
          </div>
        ) : (
          <>
            {!results.searching && trimmed && !results.matches.length && <div className="px-1 text-xs text-text-muted">No results</div>}
            {results.searching && <div className="px-1 text-xs text-text-muted">Searching...</div>}
            <div style={{ height: virtual.getTotalSize(), position: "relative" }}>
              {virtual.getVirtualItems().map((item) => {
                const m = results.matches[item.index];
                return (
                  <button
                    type="button"
                    key={item.index}
                    data-search-hit={`${m.path}:${m.line}`}
                    onClick={() => void openFileTab(tabId, hitPath(rootPath, m.path), m.line)}
                    className="absolute left-0 right-0 flex flex-col rounded px-1.5 py-1 text-left hover:bg-card-hi"
                    style={{ top: 0, height: HIT_PX, transform: `translateY(${item.start}px)` }}
                  >
                    <span className="truncate font-mono text-[11px] font-bold text-text">{m.path}</span>
                    <span className="flex min-w-0 gap-2 text-[11px]">
                      <span className="shrink-0 text-accent">{m.line}</span>
                      <span className="truncate text-text-muted">{m.text}</span>
                    </span>
                  </button>
                );
              })}
            </div>
          </>
        )}
      </div>
    </div>
  );
}
