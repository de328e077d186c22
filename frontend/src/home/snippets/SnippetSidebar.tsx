// The snippet list beside a terminal tab: "Run" sends a snippet to that tab's terminal as one line.
import { useEffect, useRef, useState } from "react";
import { Check, Copy, Play } from "lucide-react";
import { useConfigStore } from "../../core/config-store";
import type { Snippet } from "../../core/config-types";
import { errorText } from "../../core/error-text";
import { focusable } from "../../shell/focus-trap";
import { useShellUi } from "../../shell/shell-ui";
import { toast } from "../../shell/toasts";
import { focusTerminal, sendTerminalInput } from "../../terminal/sessions";
import { useCopy } from "./copy";
import { TagBadges } from "./SnippetsSection";
import { ALL_TAGS, filterSnippets, snippetInput } from "./snippet-rules";

/**
 * Sends the snippet to the terminal session and gives that terminal the keyboard back, so its
 * answer is in view and the user types on where the snippet left off.
 */
export function runSnippet(sessionId: string, command: string): Promise<void> {
  focusTerminal(sessionId);
  return sendTerminalInput(sessionId, snippetInput(command)).then(
    () => undefined,
    (e) => void toast.error(`Failed to run snippet: ${errorText(e)}`),
  );
}

function SidebarRow(props: { snippet: Snippet; sessionId: string }) {
  const s = props.snippet;
  const { copied, copy } = useCopy();
  return (
    <li data-snippet-id={s.id} className="space-y-1 rounded-md border border-line bg-card px-2.5 py-2">
      <div className="flex items-center gap-1.5">
        <span className="min-w-0 flex-1 truncate text-xs font-semibold text-text-strong">{s.label}</span>
        <TagBadges tags={(s.tags ?? []).slice(0, 2)} />
      </div>
      <div className="truncate font-mono text-[11px] text-text-muted" title={s.command}>
        {s.command}
      </div>
      <div className="flex items-center gap-1">
        <button
          type="button"
          onClick={() => void runSnippet(props.sessionId, s.command)}
          className="inline-flex items-center gap-1 rounded bg-accent-dim px-2 py-0.5 text-xs font-medium text-text hover:bg-accent hover:text-accent-ink"
        >
          <Play size={11} /> Run
        </button>
        <button
          type="button"
          aria-label="Copy command"
          title="Copy command"
          onClick={() => copy(s.command)}
          className="inline-flex items-center gap-1 rounded px-1.5 py-0.5 text-xs text-text-muted hover:bg-card-hi hover:text-text"
        >
          {copied ? (
            <>
              <Check size={11} /> Copied
            </>
          ) : (
            <Copy size={11} />
          )}
        </button>
      </div>
    </li>
  );
}

export function SnippetSidebar(props: { sessionId: string }) {
  const snippets = useConfigStore((s) => s.config.snippets) ?? [];
  const [filter, setFilter] = useState("");
  const shown = filterSnippets(snippets, ALL_TAGS, filter);
  // The terminal beside it keeps Tab for the shell, so the sidebar could not be reached by Tab: opened
  // by its toggle, it takes the keyboard. Those of the hidden tabs (inert) and of tabs opened while it
  // is shown leave the focus alone.
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (!useShellUi.getState().snippetsWantFocus || !focusable(field.current)) return;
    useShellUi.setState({ snippetsWantFocus: false });
    field.current.focus();
  }, []);
  return (
    <aside className="flex w-[260px] shrink-0 flex-col border-l border-line bg-panel" data-testid="snippet-sidebar" aria-label="Snippets">
      <div className="flex items-center gap-2 px-3 pt-3 pb-2">
        <span className="text-xs font-semibold uppercase tracking-wider text-text-muted">Snippets</span>
        <span className="rounded bg-card-hi px-1.5 py-0.5 text-[10px] text-text-muted">{snippets.length}</span>
      </div>
      <div className="px-3 pb-2">
        <input
          ref={field}
          aria-label="Filter snippets"
          value={filter}
          onChange={(e) => setFilter(e.target.value)}
          placeholder="Filter snippets…"
          className="w-full rounded-md border border-line bg-bg-deep px-2.5 py-1.5 text-xs text-text outline-none placeholder:text-text-placeholder focus:border-focus-primary"
        />
      </div>
      {shown.length === 0 ? (
        <div className="px-3 py-6 text-center text-xs text-text-muted">{filter ? "No matching snippets" : "No snippets yet"}</div>
      ) : (
        <ul className="min-h-0 flex-1 space-y-1.5 overflow-y-auto px-3 pb-3">
          {shown.map((s) => (
            <SidebarRow key={s.id} snippet={s} sessionId={props.sessionId} />
          ))}
        </ul>
      )}
    </aside>
  );
}
