// The explorer column of a database tab: connection state, the tree of databases, schemas and
// objects, and the toolbar. The state machine is ExplorerController.
import type { ReactNode } from "react";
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
import { openContextMenu } from "../shell/components/ContextMenu";
import { Button } from "../shell/components/Modal";
import { OBJECT_GROUPS, schemaKey, type ExplorerController } from "./explorer";
import { useObservable } from "./observable";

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

function Row(props: {
  depth: number;
  open?: boolean;
  icon?: ReactNode;
  label: ReactNode;
  testId?: string;
  onClick?(): void;
  onDoubleClick?(): void;
  onContextMenu?(e: React.MouseEvent): void;
}) {
  return (
    <div
      role="treeitem"
      aria-expanded={props.open}
      data-testid={props.testId}
      className="flex cursor-pointer select-none items-center gap-1 rounded px-1 py-0.5 text-xs text-text hover:bg-card-hi"
      style={{ paddingLeft: 4 + props.depth * 12 }}
      onClick={props.onClick}
      onDoubleClick={props.onDoubleClick}
      onContextMenu={props.onContextMenu}
    >
      <span className="w-3 shrink-0 text-text-subtle">
        {props.open === undefined ? null : props.open ? <ChevronDown size={12} /> : <ChevronRight size={12} />}
      </span>
      {props.icon}
      <span className="truncate">{props.label}</span>
    </div>
  );
}

const Note = (props: { depth: number; children: ReactNode }) => (
  <div className="py-0.5 text-xs text-text-subtle" style={{ paddingLeft: 20 + props.depth * 12 }}>
    {props.children}
  </div>
);

export function DatabaseExplorer({ explorer }: { explorer: ExplorerController }) {
  const s = useObservable(explorer);
  const connected = s.status === "connected";

  const tree = () => {
    if (s.loadingDatabases) return <Note depth={0}>Loading databases...</Note>;
    if (s.databases.length === 0)
      return (
        <div className="px-2 py-2 text-xs text-text-muted">
          No databases.{" "}
          <button type="button" className="text-indigo hover:underline" onClick={() => void explorer.reconnect()}>
            Reload
          </button>
        </div>
      );
    return s.databases.map((db) => {
      const open = s.expandedDatabases.has(db.name);
      return (
        <div key={db.name}>
          <Row
            depth={0}
            open={open}
            icon={<Database size={13} className="text-indigo" />}
            label={db.name}
            testId={`db-${db.name}`}
            onClick={() => void explorer.toggleDatabase(db.name)}
            onContextMenu={(e) => {
              e.preventDefault();
              explorer.newQuery(db.name);
            }}
          />
          {open && s.loadingDatabase.has(db.name) && <Note depth={1}>Loading...</Note>}
          {open &&
            (s.schemas[db.name] ?? []).map((schema) => {
              const key = schemaKey(db.name, schema.name);
              const sOpen = s.expandedSchemas.has(key);
              const objects = s.objects[key];
              return (
                <div key={key}>
                  <Row
                    depth={1}
                    open={sOpen}
                    icon={<Layers size={13} className="text-text-muted" />}
                    label={schema.name}
                    testId={`schema-${db.name}-${schema.name}`}
                    onClick={() => void explorer.toggleSchema(db.name, schema.name)}
                  />
                  {sOpen && s.loadingSchema.has(key) && <Note depth={2}>Loading...</Note>}
                  {sOpen && objects && objects.length === 0 && !s.loadingSchema.has(key) && <Note depth={2}>Empty</Note>}
                  {sOpen &&
                    objects &&
                    objects.length > 0 &&
                    OBJECT_GROUPS.map((g) => {
                      const members = objects.filter((o) => o.objectType === g.type);
                      if (members.length === 0 && g.type !== "table") return null;
                      const gKey = `${key}::${g.type}`;
                      const gOpen = s.expandedGroups.has(gKey);
                      return (
                        <div key={gKey}>
                          <Row
                            depth={2}
                            open={gOpen}
                            label={`${g.label} (${members.length})`}
                            testId={`group-${db.name}-${schema.name}-${g.type}`}
                            onClick={() => explorer.toggleGroup(db.name, schema.name, g.type)}
                            onContextMenu={(e) =>
                              openContextMenu(e, [
                                ...(g.type === "table"
                                  ? [
                                      { label: "Create Table...", onSelect: () => explorer.newTable(db.name, schema.name) },
                                      { type: "separator" as const },
                                    ]
                                  : []),
                                { label: "Refresh Objects", onSelect: () => void explorer.refreshObjects(db.name, schema.name) },
                              ])
                            }
                          />
                          {gOpen &&
                            members.map((o) => (
                              <Row
                                key={o.name}
                                depth={3}
                                icon={objectIcon(o.objectType)}
                                label={o.name}
                                testId={`object-${db.name}-${schema.name}-${o.name}`}
                                onDoubleClick={() => explorer.openTable(db.name, o.schema || schema.name, o.name)}
                              />
                            ))}
                        </div>
                      );
                    })}
                </div>
              );
            })}
        </div>
      );
    });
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
                onClick={() => void explorer.disconnect()}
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
            onClick={() => void explorer.reconnect()}
            className="rounded p-1 text-text-muted hover:bg-card-hi hover:text-text disabled:opacity-40"
          >
            <RefreshCw size={13} />
          </button>
          <button
            type="button"
            title="Search databases, tables, views (Ctrl+P)"
            aria-label="Search databases, tables, views"
            onClick={() => explorer.setPaletteOpen(!s.paletteOpen)}
            className="rounded p-1 text-text-muted hover:bg-card-hi hover:text-text"
          >
            <Search size={13} />
          </button>
          {connected && s.databases.length > 0 && (
            <button
              type="button"
              title="New query editor"
              onClick={() => explorer.newQuery(s.databases[0].name)}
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
      <div role="tree" className="min-h-0 flex-1 overflow-auto p-1">
        {connected ? (
          tree()
        ) : s.status === "disconnected" ? (
          <div className="flex flex-col items-center gap-2 py-6 text-xs text-text-muted">
            <span>Disconnected</span>
            <Button onClick={() => void explorer.connect()}>Connect</Button>
          </div>
        ) : null}
      </div>
    </div>
  );
}
