// Connection and group cards of the Connections section.
import { forwardRef, useEffect, useRef, type KeyboardEvent, type MouseEvent } from "react";
import { Cloud, Folder, HardDrive, MoreVertical, Server } from "lucide-react";
import type { ConfigConnection, ConfigGroup } from "./records";
import { avatarFor, cardSubtitle, credentialLabel, groupCardCaption, groupColorVar, withAlpha } from "./cards";
import type { GroupNode } from "./group-tree";
import { osLogo } from "./os-logos";
import { isMenuKey } from "../shell/roving";

const GROUP_COLORS = ["#6C8CFF", "#22D3B7", "#F5A623", "#FB5E5E", "#B57CFF", "#4FC3F7"];

export function ConnectionAvatar({ connection }: { connection: ConfigConnection }) {
  const a = avatarFor(connection);
  let background: string;
  let glyph;
  if (a.kind === "server" || a.kind === "os") {
    background = `linear-gradient(135deg, ${withAlpha(a.from, 0.2)}, ${withAlpha(a.to, 0.1)})`;
    const logo = a.kind === "os" ? osLogo(a.code, a.from) : null;
    glyph = logo ?? <Server size={18} className="text-text-muted" />;
  } else {
    const [from, to] = a.kind === "s3" ? ["#F59E0B", "#B45309"] : ["#10B981", "#047857"];
    background = `linear-gradient(135deg, var(--color-${a.kind}-from, ${withAlpha(from, 0.2)}), var(--color-${a.kind}-to, ${withAlpha(to, 0.1)}))`;
    glyph = a.kind === "s3" ? <Cloud size={18} color={from} /> : <HardDrive size={18} color={from} />;
  }
  return (
    <div
      className="flex h-10 w-10 shrink-0 items-center justify-center rounded-lg"
      style={{ background }}
      data-os={a.kind === "os" ? a.code : undefined}
    >
      {glyph}
    </div>
  );
}

interface CardEvents {
  tabIndex: number;
  onFocus: () => void;
  onContextMenu: (e: MouseEvent) => void;
  /** The context-menu key or Shift+F10: the card's menu, opened under it. */
  onMenuKey: (card: HTMLElement) => void;
}

export const ConnectionCard = forwardRef<
  HTMLDivElement,
  CardEvents & {
    connection: ConfigConnection;
    group: ConfigGroup | undefined;
    selected: boolean;
    list: boolean;
    onSelect: () => void;
    onOpen: () => void;
    onMenu: (e: MouseEvent) => void;
  }
>(function ConnectionCard(p, ref) {
  const c = p.connection;
  return (
    <div
      ref={ref}
      role="button"
      tabIndex={p.tabIndex}
      aria-label={c.name || c.host}
      data-connection-id={c.id}
      onFocus={p.onFocus}
      onClick={p.onSelect}
      onDoubleClick={p.onOpen}
      onKeyDown={(e: KeyboardEvent<HTMLDivElement>) => {
        if (e.key === "Enter") p.onOpen();
        else if (isMenuKey(e)) {
          e.preventDefault();
          p.onMenuKey(e.currentTarget);
        }
      }}
      onContextMenu={p.onContextMenu}
      className={`group flex cursor-pointer select-none items-center gap-3 rounded-xl border px-3 py-3 outline-none transition-colors focus-visible:ring-2 focus-visible:ring-focus-secondary ${
        p.selected ? "border-accent bg-card-hi" : "border-line bg-card hover:border-border-strong hover:bg-card-hi"
      }`}
    >
      <ConnectionAvatar connection={c} />
      <div className={`min-w-0 flex-1 ${p.list ? "flex items-center gap-4" : ""}`}>
        <div className="truncate text-sm font-medium text-text-strong">{c.name || c.host}</div>
        <div className="truncate text-xs text-text-muted">{cardSubtitle(c)}</div>
        <div className="mt-1 flex items-center gap-1.5">
          <span className="rounded bg-card-hi px-1.5 py-0.5 text-[10px] text-text-subtle">{credentialLabel(c)}</span>
          {p.group && (
            <span className="truncate rounded bg-indigo-dim px-1.5 py-0.5 text-[10px] text-indigo">{p.group.name}</span>
          )}
        </div>
      </div>
      <button
        type="button"
        tabIndex={-1}
        aria-label="Connection menu"
        className="rounded p-1 text-text-muted opacity-0 hover:bg-elev hover:text-text group-hover:opacity-100"
        onClick={(e) => {
          e.stopPropagation();
          p.onMenu(e);
        }}
        onDoubleClick={(e) => e.stopPropagation()}
      >
        <MoreVertical size={16} />
      </button>
    </div>
  );
});

export const GroupCard = forwardRef<
  HTMLDivElement,
  CardEvents & {
    node: GroupNode;
    position: number;
    editing: string | null;
    onOpen: () => void;
    onEditText: (text: string) => void;
    onCommit: () => void;
    onCancelEdit: () => void;
  }
>(function GroupCard(p, ref) {
  const input = useRef<HTMLInputElement>(null);
  const editing = p.editing !== null;
  useEffect(() => {
    if (editing) input.current?.focus();
  }, [editing]);
  const color = `var(${groupColorVar(p.position)}, ${GROUP_COLORS[p.position % 6]})`;
  return (
    <div
      ref={ref}
      role="button"
      tabIndex={p.tabIndex}
      aria-label={p.node.group.name}
      data-group-id={p.node.group.id}
      onFocus={p.onFocus}
      onClick={() => !editing && p.onOpen()}
      onKeyDown={(e) => {
        if (editing) return;
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          p.onOpen();
        } else if (isMenuKey(e)) {
          e.preventDefault();
          p.onMenuKey(e.currentTarget);
        }
      }}
      onContextMenu={p.onContextMenu}
      className="flex cursor-pointer select-none items-center gap-3 rounded-xl border border-line bg-card px-3 py-3 outline-none hover:border-border-strong hover:bg-card-hi focus-visible:ring-2 focus-visible:ring-focus-secondary"
    >
      <div
        className="flex h-10 w-10 shrink-0 items-center justify-center rounded-lg"
        style={{ background: `color-mix(in srgb, ${color} 18%, transparent)` }}
      >
        <Folder size={18} style={{ color }} />
      </div>
      <div className="min-w-0 flex-1">
        {editing ? (
          <input
            ref={input}
            aria-label="Group name"
            className="w-full rounded border border-focus-secondary bg-bg px-1.5 py-0.5 text-sm text-text outline-none"
            value={p.editing!}
            onChange={(e) => p.onEditText(e.target.value)}
            onClick={(e) => e.stopPropagation()}
            onKeyDown={(e) => {
              e.stopPropagation();
              if (e.key === "Enter") p.onCommit();
              if (e.key === "Escape") p.onCancelEdit();
            }}
            onBlur={p.onCommit}
          />
        ) : (
          <div className="truncate text-sm font-medium text-text-strong">{p.node.group.name}</div>
        )}
        <div className="truncate text-xs text-text-muted">{groupCardCaption(p.node)}</div>
      </div>
    </div>
  );
});
