// The home view's Snippets section: tag chips, search, the snippet cards with copy, expand, edit
// and delete, and the snippet dialog.
import { useEffect, useRef, useState } from "react";
import { Maximize2, Pencil, Plus, ScrollText, Search, Trash2, X } from "lucide-react";
import { useConfigStore } from "../../core/config-store";
import type { Snippet } from "../../core/config-types";
import { Button } from "../../shell/components/Modal";
import { DeleteConfirm, EmptyState, Toolbar } from "../../shell/components/shared";
import { useFocusTrap } from "../../shell/focus-trap";
import { CountHeader } from "../ui";
import { useCopy } from "./copy";
import { SnippetDialog } from "./SnippetDialog";
import { ALL_TAGS, filterSnippets, tagCountText, tagList } from "./snippet-rules";

const TAG_TONES = ["bg-accent-dim text-accent", "bg-indigo-dim text-indigo", "bg-warn-dim text-warn"] as const;

export function TagBadges({ tags }: { tags: readonly string[] }) {
  return (
    <>
      {tags.map((t, i) => (
        <span key={t} className={`rounded px-1.5 py-0.5 text-[10px] font-medium ${TAG_TONES[i % TAG_TONES.length]}`}>
          {t}
        </span>
      ))}
    </>
  );
}

const EXPAND_GAP_PX = 8;
const EXPAND_MAX_PX = 500;

/** The whole command over its card: closed by a press outside it, its close button or Escape. */
function ExpandedSnippet(props: { snippet: Snippet; anchor: DOMRect; onClose: () => void }) {
  const panel = useRef<HTMLDivElement>(null);
  useFocusTrap(panel);
  const { onClose } = props;
  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (panel.current && !panel.current.contains(e.target as Node)) onClose();
    };
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    document.addEventListener("mousedown", onDown, true);
    window.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("mousedown", onDown, true);
      window.removeEventListener("keydown", onKey, true);
    };
  }, [onClose]);
  const maxHeight = Math.min(window.innerHeight * 0.6, EXPAND_MAX_PX);
  return (
    <div
      ref={panel}
      role="dialog"
      aria-label={props.snippet.label}
      data-testid="snippet-expanded"
      style={{ position: "fixed", top: props.anchor.top + EXPAND_GAP_PX, left: props.anchor.left, width: props.anchor.width, maxHeight }}
      className="z-40 flex flex-col gap-2 rounded-lg border border-border-strong bg-elev p-4 shadow-2xl"
    >
      <div className="flex items-start gap-2">
        <div className="min-w-0 flex-1">
          <div className="truncate text-sm font-semibold text-text-strong">{props.snippet.label}</div>
          <div className="mt-1 flex flex-wrap gap-1">
            <TagBadges tags={props.snippet.tags ?? []} />
          </div>
        </div>
        <button type="button" aria-label="Close" title="Close" onClick={onClose} className="rounded p-1 text-text-muted hover:bg-card-hi hover:text-text">
          <X size={14} />
        </button>
      </div>
      <pre className="min-h-0 flex-1 overflow-auto rounded bg-bg-deep p-3 font-mono text-xs whitespace-pre-wrap text-text">{props.snippet.command}</pre>
    </div>
  );
}

function SnippetCard(props: { snippet: Snippet; onEdit: () => void; onDelete: () => void }) {
  const s = props.snippet;
  const card = useRef<HTMLDivElement>(null);
  const [expanded, setExpanded] = useState<DOMRect | null>(null);
  const { copied, copy } = useCopy();
  const tags = s.tags ?? [];
  return (
    <div ref={card} data-snippet-id={s.id} aria-label={s.label} className="flex flex-col gap-2 rounded-lg border border-line bg-card p-4 hover:border-border-strong">
      <div className="flex flex-wrap items-center gap-1.5">
        <span className="mr-1 truncate text-sm font-semibold text-text-strong">{s.label}</span>
        <TagBadges tags={tags} />
      </div>
      {s.description && <div className="text-xs text-text-muted">{s.description}</div>}
      <div className="relative">
        <pre className="h-24 overflow-auto rounded bg-bg-deep p-2.5 pr-8 font-mono text-xs whitespace-pre text-text">{s.command}</pre>
        <button
          type="button"
          aria-label="Expand code"
          title="Expand code"
          onClick={() => card.current && setExpanded(card.current.getBoundingClientRect())}
          className="absolute top-1.5 right-1.5 rounded p-1 text-text-muted hover:bg-card-hi hover:text-text"
        >
          <Maximize2 size={13} />
        </button>
      </div>
      <div className="flex items-center gap-1.5 pt-1">
        <span className="flex-1 text-xs text-text-subtle">{tagCountText(tags.length)}</span>
        <Button kind="ghost" className="px-2 py-1 text-xs" onClick={() => copy(s.command)}>
          {copied ? "Copied!" : "Copy"}
        </Button>
        <Button kind="ghost" className="px-2 py-1 text-xs" onClick={props.onEdit}>
          <Pencil size={12} /> Edit
        </Button>
        <Button kind="ghost" className="px-2 py-1 text-xs text-danger hover:text-danger" onClick={props.onDelete}>
          <Trash2 size={12} /> Delete
        </Button>
      </div>
      {expanded && <ExpandedSnippet snippet={s} anchor={expanded} onClose={() => setExpanded(null)} />}
    </div>
  );
}

export function SnippetsSection() {
  const snippets = useConfigStore((s) => s.config.snippets) ?? [];
  const [query, setQuery] = useState("");
  const [tag, setTag] = useState(ALL_TAGS);
  const [dialog, setDialog] = useState<{ snippet: Snippet | null } | null>(null);
  const [deleting, setDeleting] = useState<Snippet | null>(null);
  const tags = tagList(snippets);
  // A tag that no snippet has any more (its last snippet was edited or deleted) filters nothing.
  const activeTag = tags.includes(tag) ? tag : ALL_TAGS;
  const shown = filterSnippets(snippets, activeTag, query);

  return (
    <div className="flex h-full min-h-0 flex-col gap-4 overflow-y-auto p-6" data-view="snippets">
      <Toolbar query={query} onQuery={setQuery} placeholder="Search snippets…">
        <Button kind="primary" onClick={() => setDialog({ snippet: null })}>
          <Plus size={14} /> New snippet
        </Button>
      </Toolbar>
      {tags.length > 1 && (
        <div className="flex flex-wrap gap-1.5" role="group" aria-label="Tags">
          {tags.map((t, i) => (
            <button
              key={`${i}:${t}`}
              type="button"
              aria-pressed={t === activeTag}
              onClick={() => setTag(t)}
              className={`rounded-full border px-2.5 py-0.5 text-xs ${
                t === activeTag ? "border-accent bg-accent-dim text-text-strong" : "border-line text-text-muted hover:text-text"
              }`}
            >
              {t}
            </button>
          ))}
        </div>
      )}
      <CountHeader title="Snippets" count={`${shown.length} saved`} />
      {shown.length === 0 ? (
        query ? (
          <EmptyState icon={<Search size={28} />} title={`No snippets matching "${query}"`} />
        ) : (
          <EmptyState
            icon={<ScrollText size={28} />}
            title="No snippets yet"
            action={
              <Button kind="primary" onClick={() => setDialog({ snippet: null })}>
                <Plus size={14} /> Create your first snippet
              </Button>
            }
          />
        )
      ) : (
        <div className="grid gap-3" style={{ gridTemplateColumns: "repeat(auto-fill, minmax(320px, 1fr))" }}>
          {shown.map((s) => (
            <SnippetCard key={s.id} snippet={s} onEdit={() => setDialog({ snippet: s })} onDelete={() => setDeleting(s)} />
          ))}
        </div>
      )}
      {dialog && <SnippetDialog key={dialog.snippet?.id ?? "new"} snippet={dialog.snippet} onClose={() => setDialog(null)} />}
      <DeleteConfirm
        open={deleting !== null}
        title="Delete snippet?"
        itemName={deleting?.label}
        onCancel={() => setDeleting(null)}
        onConfirm={() => {
          const s = deleting;
          setDeleting(null);
          if (s) useConfigStore.getState().removeSnippet(s.id).catch((e) => console.error("[config] failed to delete snippet", e));
        }}
      />
    </div>
  );
}
