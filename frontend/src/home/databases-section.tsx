// The Databases section: the saved database connections, opened in the database client.
import { useState } from "react";
import { Database, Plus } from "lucide-react";
import { useConfigStore } from "../core/config-store";
import { useTabStore } from "../shell/tab-store";
import { Button } from "../shell/components/Modal";
import { DbConnectionDialog } from "../database/DbConnectionDialog";
import { DeleteConfirm, Toolbar, filterList } from "../shell/components/shared";
import { openContextMenu, openContextMenuAt, type MenuItem } from "../shell/components/ContextMenu";
import type { ConfigDbConnection } from "./records";
import { plural } from "./records";
import { dbSubtitle } from "./palette";
import { CountHeader, NoConnections } from "./ui";

export function DatabasesSection() {
  const dbs = useConfigStore((s) => s.config.dbConnections) ?? [];
  const [search, setSearch] = useState("");
  const [selected, setSelected] = useState<string | null>(null);
  const [confirm, setConfirm] = useState<ConfigDbConnection | null>(null);
  // The dialog is open for a new connection (null record) or for the record being edited.
  const [dialog, setDialog] = useState<{ editing?: ConfigDbConnection } | null>(null);
  const shown = filterList(dbs, search, (d) => [d.name, d.host, d.database]);
  const open = (d: ConfigDbConnection) => useTabStore.getState().openDbClientTab(d.id);
  const menu = (d: ConfigDbConnection): MenuItem[] => [
    { label: "Connect", onSelect: () => open(d) },
    { label: "Edit", onSelect: () => setDialog({ editing: d }) },
    { type: "separator" },
    { label: "Delete", danger: true, onSelect: () => setConfirm(d) },
  ];
  const add = (label: string) => (
    <Button kind="primary" onClick={() => setDialog({})}>
      <Plus size={14} /> {label}
    </Button>
  );
  const remove = async (d: ConfigDbConnection) => {
    try {
      await useConfigStore.getState().removeDbConnection(d.id);
      setConfirm(null);
    } catch (e) {
      console.error("[config] failed to delete database connection", e);
    }
  };
  return (
    <div className="flex h-full flex-col">
      <div className="border-b border-line px-6 py-3">
        <Toolbar query={search} onQuery={setSearch} placeholder="Search connections...">
          {add("New connection")}
        </Toolbar>
      </div>
      <div className="flex-1 overflow-auto px-6 py-4">
        {shown.length === 0 ? (
          <NoConnections
            search={search}
            icon={<Database size={28} />}
            description="Add your first database connection to get started."
            action={add("Add First Connection")}
          />
        ) : (
          <>
            <CountHeader title="Database Connections" count={plural(shown.length, "connection")} />
            <div className="grid grid-cols-[repeat(auto-fill,minmax(260px,1fr))] gap-3">
              {shown.map((d) => (
                <div
                  key={d.id}
                  role="button"
                  tabIndex={0}
                  data-db-connection={d.name}
                  className={`flex cursor-pointer select-none items-center gap-3 rounded-xl border px-3 py-3 ${
                    selected === d.id ? "border-accent bg-card-hi" : "border-line bg-card hover:bg-card-hi"
                  }`}
                  onClick={() => setSelected(d.id)}
                  onDoubleClick={() => open(d)}
                  onContextMenu={(e) => openContextMenu(e, menu(d))}
                  // Enter connects as a double-click does; the context-menu key or Shift+F10 opens the menu.
                  onKeyDown={(e) => {
                    if (e.key === "Enter") open(d);
                    else if (e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey)) openContextMenuAt(e.currentTarget, menu(d));
                    else return;
                    e.preventDefault();
                  }}
                >
                  <div className="flex h-10 w-10 items-center justify-center rounded-lg bg-indigo-dim">
                    <Database size={18} className="text-indigo" />
                  </div>
                  <div className="min-w-0">
                    <div className="truncate text-sm font-medium text-text-strong">{d.name}</div>
                    <div className="truncate text-xs text-text-muted">{dbSubtitle(d)}</div>
                  </div>
                </div>
              ))}
            </div>
          </>
        )}
      </div>
      <DeleteConfirm
        open={confirm !== null}
        title="Delete Connection?"
        itemName={confirm?.name}
        onCancel={() => setConfirm(null)}
        onConfirm={() => confirm && void remove(confirm)}
      />
      <DbConnectionDialog
        open={dialog !== null}
        editing={dialog?.editing}
        onClose={() => setDialog(null)}
        onSaved={() => setDialog(null)}
      />
    </div>
  );
}
