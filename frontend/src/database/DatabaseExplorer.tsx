// The explorer column of a database tab: connection state, the tree of databases, schemas and
// objects, and the toolbar. The state machine is the explorer store.
import { useState, type ReactNode } from "react";
import {
  ChevronDown,
  ChevronRight,
  Database,
  Eye,
  FileCode,
  Hash,
  Layers,
  Loader2,
  RefreshCw,
  Search,
  SquareFunction,
  Table2,
  TerminalSquare,
  X,
} from "lucide-react";
import { openContextMenu, openContextMenuAt, type MenuItem } from "../shell/components/ContextMenu";
import { Button } from "../shell/components/Modal";
import { useRovingList } from "../shell/roving";
import { useStore } from "zustand";
import { OBJECT_GROUPS, schemaKey, type Explorer, type ExplorerStore } from "./explorer";

function objectIcon(type: string): ReactNode {
  switch (type) {
    case "table":
      return <Table2 size={13} className="text-indigo" />;
    case "view":
      return <Eye size={13} className="text-status-online" />;
    case "matview":
      return <Layers size={13} className="text-warn" />;
    case "function":
      return <SquareFunction size={13} className="text-syntax-function" />;
    case "sequence":
      return <Hash size={13} className="text-text-muted" />;
    default:
      return <FileCode size={13} className="text-text-subtle" />;
  }
}

/** One line of the tree: a row the keyboard and pointer act on, or a note (loading, empty). */
type Line =
  | {
      type: "row";
      key: string;
      parent: string | null;
      depth: number;
      open?: boolean;
      icon?: ReactNode;
      label: string;
      testId: string;
      /** Folds or unfolds (click, Enter, Left/Right). */
      toggle?: () => void;
      /** Opens the object (double-click, Enter). */
      open_?: () => void;
      menu?: () => MenuItem[];
      /** The pointer's right-click where it does something else than the menu. */
      onContextMenu?: (e: React.MouseEvent) => void;
    }
  | { type: "note"; key: string; depth: number; text: string };

/** The tree as drawn, top to bottom. */
function treeLines(s: Explorer): Line[] {
  const out: Line[] = [];
  for (const db of s.databases) {
    const open = s.expandedDatabases.has(db.name);
    const dbKey = `db:${db.name}`;
    out.push({
      type: "row",
      key: dbKey,
      parent: null,
      depth: 0,
      open,
      icon: <Database size={13} className="text-indigo" />,
      label: db.name,
      testId: `db-${db.name}`,
      toggle: () => void s.toggleDatabase(db.name),
      menu: () => [{ label: "New Query", onSelect: () => s.newQuery(db.name) }],
      onContextMenu: (e) => {
        e.preventDefault();
        s.newQuery(db.name);
      },
    });
    if (!open) continue;
    if (s.loadingDatabase.has(db.name)) out.push({ type: "note", key: `${dbKey}:loading`, depth: 1, text: "Loading..." });
    for (const schema of s.schemas[db.name] ?? []) {
      const key = schemaKey(db.name, schema.name);
      const sKey = `schema:${key}`;
      const sOpen = s.expandedSchemas.has(key);
      const objects = s.objects[key];
      out.push({
        type: "row",
        key: sKey,
        parent: dbKey,
        depth: 1,
        open: sOpen,
        icon: <Layers size={13} className="text-text-muted" />,
        label: schema.name,
        testId: `schema-${db.name}-${schema.name}`,
        toggle: () => void s.toggleSchema(db.name, schema.name),
      });
      if (!sOpen) continue;
      if (s.loadingSchema.has(key)) out.push({ type: "note", key: `${sKey}:loading`, depth: 2, text: "Loading..." });
      if (objects && objects.length === 0 && !s.loadingSchema.has(key)) out.push({ type: "note", key: `${sKey}:empty`, depth: 2, text: "Empty" });
      // An empty schema still lists its Tables group: its menu is where the first table is made.
      if (!objects) continue;
      for (const g of OBJECT_GROUPS) {
        const members = objects.filter((o) => o.objectType === g.type);
        if (members.length === 0 && g.type !== "table") continue;
        const gKey = `${key}::${g.type}`;
        const gOpen = s.expandedGroups.has(gKey);
        const menu = (): MenuItem[] => [
          ...(g.type === "table"
            ? [{ label: "Create Table...", onSelect: () => s.newTable(db.name, schema.name) }, { type: "separator" as const }]
            : []),
          { label: "Refresh Objects", onSelect: () => void s.refreshObjects(db.name, schema.name) },
        ];
        out.push({
          type: "row",
          key: `group:${gKey}`,
          parent: sKey,
          depth: 2,
          open: gOpen,
          label: `${g.label} (${members.length})`,
          testId: `group-${db.name}-${schema.name}-${g.type}`,
          toggle: () => s.toggleGroup(db.name, schema.name, g.type),
          menu,
        });
        if (!gOpen) continue;
        for (const o of members)
          out.push({
            type: "row",
            key: `object:${gKey}:${o.name}`,
            parent: `group:${gKey}`,
            depth: 3,
            icon: objectIcon(o.objectType),
            label: o.name,
            testId: `object-${db.name}-${schema.name}-${o.name}`,
            open_: () => s.openTable(db.name, o.schema || schema.name, o.name),
          });
      }
    }
  }
  return out;
}

const Note = (props: { depth: number; children: ReactNode }) => (
  <div className="py-0.5 text-xs text-text-subtle" style={{ paddingLeft: 20 + props.depth * 12 }}>
    {props.children}
  </div>
);

/** Gives the keyboard to the tree of the database view `view`, on its current row. */
export function focusExplorerTree(view: Element | null | undefined): void {
  view?.querySelector<HTMLElement>('[role="tree"] [tabindex="0"]')?.focus();
}

export function DatabaseExplorer({ explorer }: { explorer: ExplorerStore }) {
  const s = useStore(explorer);
  const connected = s.status === "connected";
  const lines = connected ? treeLines(s) : [];
  const rows = lines.filter((l): l is Extract<Line, { type: "row" }> => l.type === "row");
  const rowOf = (key: string) => rows.find((r) => r.key === key);
  // One tab stop: the arrows walk the rows, Left/Right fold, Enter opens, the menu key asks.
  const [current, setCurrent] = useState<string | null>(null);
  const roving = useRovingList({
    items: rows.map((r) => ({ key: r.key, label: r.label, parent: r.parent, expanded: r.open })),
    current,
    typeAhead: true,
    onFocusItem: setCurrent,
    onOpen: (key) => {
      const r = rowOf(key);
      (r?.open_ ?? r?.toggle)?.();
    },
    onExpand: (key) => rowOf(key)?.toggle?.(),
    onMenu: (key, el) => {
      const menu = rowOf(key)?.menu?.();
      if (menu) openContextMenuAt(el, menu);
    },
  });

  const tree = () => {
    if (s.loadingDatabases) return <Note depth={0}>Loading databases...</Note>;
    if (s.databases.length === 0)
      return (
        <div className="px-2 py-2 text-xs text-text-muted">
          No databases.{" "}
          <button type="button" className="text-indigo hover:underline" onClick={() => void s.reconnect()}>
            Reload
          </button>
        </div>
      );
    return lines.map((l) =>
      l.type === "note" ? (
        <Note key={l.key} depth={l.depth}>
          {l.text}
        </Note>
      ) : (
        <div
          key={l.key}
          role="treeitem"
          aria-expanded={l.open}
          data-testid={l.testId}
          {...roving.itemProps(l.key)}
          className="flex cursor-pointer select-none items-center gap-1 rounded px-1 py-0.5 text-xs text-text hover:bg-card-hi"
          style={{ paddingLeft: 4 + l.depth * 12 }}
          onClick={() => {
            setCurrent(l.key);
            l.toggle?.();
          }}
          onDoubleClick={l.open_}
          onContextMenu={(e) => {
            if (l.onContextMenu) return l.onContextMenu(e);
            if (l.menu) openContextMenu(e, l.menu());
          }}
        >
          <span className="w-3 shrink-0 text-text-subtle">
            {l.open === undefined ? null : l.open ? <ChevronDown size={12} /> : <ChevronRight size={12} />}
          </span>
          {l.icon}
          <span className="truncate">{l.label}</span>
        </div>
      ),
    );
  };

  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="db-explorer" data-status={s.status}>
      <div className="border-b border-line px-2 pb-1.5 pt-2">
        <div className="flex items-center gap-1.5">
          <span className="flex-1 truncate text-xs font-semibold uppercase tracking-wide text-text-muted">Database Explorer</span>
          {s.status === "connecting" && <Loader2 size={13} className="animate-spin text-text-muted" aria-label="Connecting" />}
          {connected && (
            <span className="flex items-center gap-1">
              <span className="h-2 w-2 rounded-full bg-status-online" title="Connected" />
              <button
                type="button"
                title="Disconnect"
                aria-label="Disconnect"
                onClick={() => void s.disconnect()}
                className="rounded p-0.5 text-text-subtle hover:bg-card-hi hover:text-danger"
              >
                <X size={12} />
              </button>
            </span>
          )}
        </div>
        <div className="mt-1 flex items-center gap-1">
          <button
            type="button"
            title="Reconnect"
            aria-label="Reconnect"
            disabled={s.status === "connecting"}
            onClick={() => void s.reconnect()}
            className="rounded p-1 text-text-muted hover:bg-card-hi hover:text-text disabled:opacity-40"
          >
            <RefreshCw size={13} />
          </button>
          <button
            type="button"
            title="Search databases, tables, views (Ctrl+P)"
            aria-label="Search databases, tables, views"
            onClick={() => s.setPaletteOpen(!s.paletteOpen)}
            className="rounded p-1 text-text-muted hover:bg-card-hi hover:text-text"
          >
            <Search size={13} />
          </button>
          {connected && s.databases.length > 0 && (
            <button
              type="button"
              title="New query editor"
              onClick={() => s.newQuery(s.databases[0].name)}
              className="inline-flex items-center gap-1 rounded px-1.5 py-1 text-xs text-text-muted hover:bg-card-hi hover:text-text"
            >
              <TerminalSquare size={13} /> Query
            </button>
          )}
        </div>
      </div>
      {s.error && (
        <div role="alert" className="m-2 select-text rounded border border-danger bg-danger-dim px-2 py-1.5 text-xs text-danger" data-testid="explorer-error">
          {s.error}
        </div>
      )}
      <div
        ref={roving.containerRef}
        onKeyDown={roving.onKeyDown}
        data-main-control
        role="tree"
        aria-label="Databases"
        className="min-h-0 flex-1 overflow-auto p-1"
      >
        {connected ? (
          tree()
        ) : s.status === "disconnected" ? (
          <div className="flex flex-col items-center gap-2 py-6 text-xs text-text-muted">
            <span>Disconnected</span>
            <Button onClick={() => void s.connect()}>Connect</Button>
          </div>
        ) : null}
      </div>
    </div>
  );
}
