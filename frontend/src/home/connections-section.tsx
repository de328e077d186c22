// The Connections section: group drill-down, search, cards, keyboard moves, menus and confirmations.
import { createPortal } from "react-dom";
import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import { ArrowLeft, ArrowLeftRight, FolderPlus, LayoutGrid, List, Plus, Search, Server, TerminalSquare } from "lucide-react";
import { useConfigStore } from "../core/config-store";
import { useTabStore } from "../shell/tab-store";
import type { ConfigConnection } from "./records";
import { connectionKind, plural } from "./records";
import { buildGroupTree, filterLevel, levelContents, type GroupNode } from "./group-tree";
import { hasKnownHost } from "./cards";
import { moveFocus, type NavKey } from "./keyboard-nav";
import { openFileTransfer, openSavedConnection } from "./open-rules";
import { ConnectionCard, GroupCard } from "./cards-view";
import { CreateGroupDialog } from "./create-group-dialog";
import { onFirstUse } from "../shell/lazy-view";
import type { ConnectionForm } from "./editor/form";
import { CountHeader, NoConnections } from "./ui";
import { Button } from "../shell/components/Modal";
import { DeleteConfirm } from "../shell/components/shared";
import { openContextMenu, openContextMenuAt, type MenuItem } from "../shell/components/ContextMenu";

// Opened on demand: the first screen does not wait for the form.
const ConnectionDialog = onFirstUse(() => import("./editor/connection-dialog").then((m) => m.ConnectionDialog));

type Confirm =
  | { kind: "connection"; connection: ConfigConnection }
  | { kind: "group"; node: GroupNode }
  | { kind: "knownhost"; host: string; port: number };


export function ConnectionsSection() {
  const config = useConfigStore((s) => s.config);
  const groups = config.groups;
  const connections = config.connections;
  const isQuickConnectOpen = useTabStore((s) => s.isQuickConnectOpen);
  const setIsQuickConnectOpen = useTabStore((s) => s.setIsQuickConnectOpen);

  const [path, setPath] = useState<string[]>([]);
  const [search, setSearch] = useState("");
  const [layout, setLayout] = useState<"grid" | "list">("grid");
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [focusIndex, setFocusIndex] = useState(0);
  const [editing, setEditing] = useState<{ id: string; text: string } | null>(null);
  const editingRef = useRef(editing);
  editingRef.current = editing;
  const [confirm, setConfirm] = useState<Confirm | null>(null);
  const [createGroupOpen, setCreateGroupOpen] = useState(false);
  const [editId, setEditId] = useState<string | null>(null);
  const [keptNewForm, setKeptNewForm] = useState<ConnectionForm | null>(null);

  const tree = useMemo(() => buildGroupTree(groups, connections), [groups, connections]);
  const level = useMemo(() => filterLevel(levelContents(tree, path, connections), search), [tree, path, connections, search]);
  const groupsById = useMemo(() => new Map(groups.map((g) => [g.id, g])), [groups]);
  const lastGroupId = path.length > 0 ? path[path.length - 1] : "";

  useEffect(() => setFocusIndex(0), [path, search]);

  const items = useRef<(HTMLDivElement | null)[]>([]);
  const itemCount = level.groups.length + level.connections.length;
  const onKeyDown = (e: React.KeyboardEvent) => {
    if (!["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown"].includes(e.key) || editing) return;
    if ((e.target as HTMLElement).tagName === "INPUT") return;
    e.preventDefault();
    const boxes = items.current.slice(0, itemCount).map((el) => {
      const r = el?.getBoundingClientRect();
      return r ? { left: r.left, top: r.top, width: r.width, height: r.height } : { left: 0, top: 0, width: 0, height: 0 };
    });
    const next = moveFocus(boxes, Math.min(focusIndex, itemCount - 1), e.key as NavKey);
    setFocusIndex(next);
    items.current[next]?.focus();
  };

  const openMenu = (e: MouseEvent, its: MenuItem[]) => openContextMenu(e, its);

  const connectionMenu = (c: ConfigConnection): MenuItem[] => {
    const kind = connectionKind(c);
    const known = hasKnownHost(c, config.knownHosts ?? undefined);
    return [
      { label: kind === "s3" ? "Browse S3" : kind === "ftp" ? "Browse FTP" : "Connect", onSelect: () => openSavedConnection(c) },
      ...(kind === "ssh" ? [{ label: "File Transfer", onSelect: () => openFileTransfer(c) }] : []),
      { type: "separator" },
      { label: "Edit", onSelect: () => setEditId(c.id) },
      { label: "Forget Host", danger: true, disabled: !known, onSelect: () => setConfirm({ kind: "knownhost", host: c.host, port: c.port }) },
      { label: "Delete", danger: true, onSelect: () => setConfirm({ kind: "connection", connection: c }) },
    ];
  };

  const groupMenu = (node: GroupNode): MenuItem[] => [
    {
      label: "Add Sub-group",
      onSelect: () => {
        setPath((p) => [...p, node.group.id]);
        setCreateGroupOpen(true);
      },
    },
    { label: "Rename", onSelect: () => setEditing({ id: node.group.id, text: node.group.name }) },
    { type: "separator" },
    { label: "Delete", danger: true, onSelect: () => setConfirm({ kind: "group", node }) },
  ];

  const commitRename = useCallback(() => {
    const e = editingRef.current;
    if (!e) return;
    const name = e.text.trim();
    if (!name) {
      setEditing(null);
      return;
    }
    editingRef.current = null;
    useConfigStore
      .getState()
      .renameGroup(e.id, name)
      .then(
        () => setEditing((cur) => (cur?.id === e.id ? null : cur)),
        (err) => {
          // The input stays in edit mode when the save failed.
          console.error("[config] failed to rename group", err);
          editingRef.current = e;
        },
      );
  }, []);

  // A confirmation stays open when its action fails; the failure goes to the console only.
  const runConfirm = async () => {
    if (!confirm) return;
    const store = useConfigStore.getState();
    try {
      if (confirm.kind === "connection") {
        await store.removeConnection(confirm.connection.id);
        setSelectedId(null);
      } else if (confirm.kind === "group") {
        await store.removeGroup(confirm.node.group.id);
      } else {
        await store.removeKnownHost(confirm.host, confirm.port);
      }
      setConfirm(null);
    } catch (e) {
      console.error("[config] action failed", e);
    }
  };

  const editing_connection = editId ? connections.find((c) => c.id === editId) : undefined;
  const currentGroup = lastGroupId ? groupsById.get(lastGroupId) : undefined;
  let idx = 0;

  return (
    <div className="flex h-full flex-col" onKeyDown={onKeyDown}>
      <div className="flex flex-wrap items-center gap-2 border-b border-line px-6 py-3">
        <div className="relative min-w-64 flex-1">
          <Search size={14} className="pointer-events-none absolute left-2.5 top-1/2 -translate-y-1/2 text-text-muted" />
          <input
            aria-label="Search"
            className="w-full rounded-md border border-line bg-bg py-1.5 pl-8 pr-2.5 text-sm text-text placeholder:text-text-placeholder focus:border-focus-secondary focus:outline-none"
            placeholder="Search hosts, IP addresses, users…"
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
        </div>
        <Button kind="primary" onClick={() => setIsQuickConnectOpen(true)}>
          <Plus size={14} /> New connection
        </Button>
        <Button onClick={() => setCreateGroupOpen(true)}>
          <FolderPlus size={14} /> New group
        </Button>
        <Button onClick={() => void useTabStore.getState().addNewTab()}>
          <TerminalSquare size={14} /> Terminal
        </Button>
        <Button onClick={() => useTabStore.getState().openLocalTransferTab()}>
          <ArrowLeftRight size={14} /> Local Files
        </Button>
        <Button onClick={() => setLayout((l) => (l === "grid" ? "list" : "grid"))}>
          {layout === "grid" ? <List size={14} /> : <LayoutGrid size={14} />}
          {layout === "grid" ? "List" : "Grid"}
        </Button>
      </div>

      <div className="flex-1 overflow-auto px-6 py-4">
        {path.length > 0 && (
          <nav aria-label="Breadcrumb" className="mb-4 flex flex-wrap items-center gap-1.5 text-sm">
            <Button kind="ghost" onClick={() => setPath((p) => p.slice(0, -1))}>
              <ArrowLeft size={14} /> Back
            </Button>
            <span className="text-text-subtle">/</span>
            {path.map((id, k) => (
              <span key={`${id}-${k}`} className="flex items-center gap-1.5">
                {k > 0 && <span className="text-text-subtle">/</span>}
                <button type="button" className="text-text-muted hover:text-text" onClick={() => setPath((p) => p.slice(0, k + 1))}>
                  {groupsById.get(id)?.name ?? id}
                </button>
              </span>
            ))}
          </nav>
        )}

        {itemCount === 0 ? (
          <NoConnections
            search={search}
            icon={<Server size={28} />}
            description="Add your first SSH or S3 connection to get started."
            action={
              <Button kind="primary" onClick={() => setIsQuickConnectOpen(true)}>
                <Plus size={14} /> Add First Connection
              </Button>
            }
          />
        ) : (
          <>
            {level.groups.length > 0 && (
              <section className="mb-6">
                <CountHeader title="Groups" count={plural(level.groups.length, "group")} />
                <div className="grid grid-cols-[repeat(auto-fill,minmax(220px,1fr))] gap-3">
                  {level.groups.map((node, position) => {
                    const i = idx++;
                    return (
                      <GroupCard
                        key={node.group.id}
                        ref={(el) => {
                          items.current[i] = el;
                        }}
                        node={node}
                        position={position}
                        tabIndex={i === focusIndex ? 0 : -1}
                        onFocus={() => setFocusIndex(i)}
                        editing={editing?.id === node.group.id ? editing.text : null}
                        onOpen={() => setPath((p) => [...p, node.group.id])}
                        onEditText={(text) => setEditing({ id: node.group.id, text })}
                        onCommit={commitRename}
                        onCancelEdit={() => {
                          editingRef.current = null;
                          setEditing(null);
                        }}
                        onContextMenu={(e) => openMenu(e, groupMenu(node))}
                        onMenuKey={(el) => openContextMenuAt(el, groupMenu(node))}
                      />
                    );
                  })}
                </div>
              </section>
            )}
            {level.connections.length > 0 && (
              <section>
                <CountHeader
                  title={path.length > 0 ? `Connections in ${currentGroup?.name ?? lastGroupId}` : "All Connections"}
                  count={plural(level.connections.length, "connection") + (path.length === 0 ? " · ungrouped" : "")}
                />
                <div className={layout === "grid" ? "grid grid-cols-[repeat(auto-fill,minmax(260px,1fr))] gap-3" : "flex flex-col gap-2"}>
                  {level.connections.map((c) => {
                    const i = idx++;
                    return (
                      <ConnectionCard
                        key={c.id}
                        ref={(el) => {
                          items.current[i] = el;
                        }}
                        connection={c}
                        group={c.groupId ? groupsById.get(c.groupId) : undefined}
                        selected={selectedId === c.id}
                        list={layout === "list"}
                        tabIndex={i === focusIndex ? 0 : -1}
                        onFocus={() => setFocusIndex(i)}
                        onSelect={() => setSelectedId(c.id)}
                        onOpen={() => openSavedConnection(c)}
                        onMenu={(e) => openMenu(e, connectionMenu(c))}
                        onContextMenu={(e) => openMenu(e, connectionMenu(c))}
                        onMenuKey={(el) => openContextMenuAt(el, connectionMenu(c))}
                      />
                    );
                  })}
                </div>
              </section>
            )}
          </>
        )}
      </div>

      <DeleteConfirm
        open={confirm !== null}
        title={confirm?.kind === "connection" ? "Delete connection?" : confirm?.kind === "group" ? "Delete group?" : "Forget host?"}
        text={confirmText(confirm)}
        onCancel={() => setConfirm(null)}
        onConfirm={() => void runConfirm()}
      />
      {createGroupOpen && (
        <CreateGroupDialog
          groups={groups}
          initialParent={lastGroupId}
          onCreate={(name, parent) => useConfigStore.getState().addGroup(name, parent)}
          onClose={() => setCreateGroupOpen(false)}
        />
      )}
      {isQuickConnectOpen &&
        createPortal(
        <ConnectionDialog
          mode={{ kind: "new", presetGroupId: groupsById.has(lastGroupId) ? lastGroupId : "" }}
          groups={groups}
          connectionSettings={config.connectionSettings ?? undefined}
          keptForm={keptNewForm}
          onKeepForm={setKeptNewForm}
          onClose={() => setIsQuickConnectOpen(false)}
        />,
          document.body,
        )}
      {editing_connection && (
        <ConnectionDialog
          mode={{ kind: "edit", connection: editing_connection }}
          groups={groups}
          connectionSettings={config.connectionSettings ?? undefined}
          onClose={() => setEditId(null)}
        />
      )}
    </div>
  );
}

function confirmText(c: Confirm | null): string {
  if (!c) return "";
  if (c.kind === "connection")
    return `This will permanently remove ${c.connection.name} and its stored credentials from your vault.`;
  if (c.kind === "group") return `This will permanently remove ${c.node.group.name} and all its sub-groups and connections.`;
  return `This will remove the trusted host key for ${c.host}:${c.port}. You will need to verify it again the next time you connect.`;
}
