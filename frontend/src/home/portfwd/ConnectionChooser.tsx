// The tunnel dialog's choice of a saved connection: a button, and a panel with a search over every
// saved connection. The dialog owns the open state, so Escape closes the panel before the dialog.
import { useEffect, useRef, useState } from "react";
import { ChevronDown } from "lucide-react";
import type { ConfigConnection } from "../../core/config-types";
import { filterConnections } from "./tunnel-rules";

const FOCUS_DELAY_MS = 10;

export function ConnectionChooser(props: {
  connections: readonly ConfigConnection[];
  value: string;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onChange: (id: string) => void;
}) {
  const [query, setQuery] = useState("");
  const search = useRef<HTMLInputElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const chosen = props.connections.find((c) => c.id === props.value);
  const shown = filterConnections(props.connections, query);
  const { open, onOpenChange } = props;

  useEffect(() => {
    if (!open) return;
    setQuery("");
    const timer = setTimeout(() => search.current?.focus(), FOCUS_DELAY_MS);
    const onDown = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) onOpenChange(false);
    };
    document.addEventListener("mousedown", onDown, true);
    return () => {
      clearTimeout(timer);
      document.removeEventListener("mousedown", onDown, true);
    };
  }, [open, onOpenChange]);

  return (
    <div ref={box} className="relative">
      <button
        type="button"
        id="tunnel-connection"
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => onOpenChange(!open)}
        className="flex w-full items-center justify-between rounded-md border border-line bg-bg-deep px-3 py-2 text-left text-sm"
      >
        <span className={chosen ? "text-text" : "text-text-placeholder"}>{chosen?.name ?? "Select a saved connection..."}</span>
        <ChevronDown size={14} className="text-text-subtle" />
      </button>
      {open && (
        <div className="absolute inset-x-0 top-full z-10 mt-1 rounded-md border border-line bg-elev p-1.5 shadow-xl" data-testid="connection-chooser">
          <input
            ref={search}
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            placeholder="Search connections..."
            className="mb-1 w-full rounded border border-line bg-bg-deep px-2 py-1.5 text-sm text-text outline-none placeholder:text-text-placeholder focus:border-focus-primary"
          />
          <div role="listbox" className="max-h-56 overflow-y-auto">
            {shown.length === 0 ? (
              <div className="px-2 py-3 text-center text-xs text-text-muted">No connections found</div>
            ) : (
              shown.map((c) => (
                <button
                  key={c.id}
                  type="button"
                  role="option"
                  aria-selected={c.id === props.value}
                  onClick={() => {
                    props.onChange(c.id);
                    onOpenChange(false);
                  }}
                  className={`flex w-full flex-col rounded px-2 py-1.5 text-left ${c.id === props.value ? "bg-accent-dim" : "hover:bg-card-hi"}`}
                >
                  <span className="text-sm text-text">{c.name}</span>
                  <span className="text-xs text-text-muted">
                    {c.user}@{c.host}
                  </span>
                </button>
              ))
            )}
          </div>
        </div>
      )}
    </div>
  );
}
