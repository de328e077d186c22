// The folder tree of the notes: virtualised rows (10,000 notes scroll as smoothly as ten), folders
// open at first, right-click menus, drag sources and drop targets for moving notes, and one tab
// stop whose arrows walk the rows as in the page's other trees.
import { useMemo, useRef, useState } from "react";
import { useDraggable, useDroppable } from "@dnd-kit/core";
import { useVirtualizer } from "@tanstack/react-virtual";
import { ChevronDown, ChevronRight, FileText, Folder, FolderOpen } from "lucide-react";
import { openContextMenu, openContextMenuAt, type MenuItem } from "../shell/components/ContextMenu";
import { treeRovingItems, useRovingList, type RovingItem } from "../shell/roving";
import { folderOf } from "./note-paths";
import { visibleRows, type TreeRow } from "./view-rules";
import type { TreeNode } from "./types";

const ROW_PX = 28;
const INDENT_REM = 0.857;

export interface TreeActions {
  openNote(path: string): void;
  newNoteIn(folder: string): void;
  newFolderIn(folder: string): void;
  deleteFolder(folder: string): void;
  renameNote(path: string): void;
  deleteNote(path: string): void;
}

/** The rows as the keyboard walks them: notes and folders (not the "empty" lines), with their folder. */
const noteKeyItems = (rows: readonly TreeRow[]): RovingItem[] =>
  treeRovingItems(rows, (row) =>
    row.kind === "empty"
      ? null
      : { key: row.node.path, label: row.node.name, expanded: row.kind === "folder" ? row.open : undefined, depth: row.depth },
  );

const folderMenu = (path: string, actions: TreeActions): MenuItem[] => [
  { label: "New note here", onSelect: () => actions.newNoteIn(path) },
  { label: "New folder here", onSelect: () => actions.newFolderIn(path) },
  { type: "separator" },
  { label: "Delete folder", danger: true, onSelect: () => actions.deleteFolder(path) },
];

const noteMenu = (path: string, actions: TreeActions): MenuItem[] => [
  { label: "Rename", onSelect: () => actions.renameNote(path) },
  { type: "separator" },
  { label: "Delete note", danger: true, onSelect: () => actions.deleteNote(path) },
];

type ItemProps = ReturnType<typeof useRovingList>["itemProps"];

export const ROOT_DROP = "root";
export const folderDrop = (path: string) => `folder:${path}`;

export function NoteTree(props: {
  tree: TreeNode[];
  activePath: string | null;
  dragging: boolean;
  actions: TreeActions;
}) {
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(() => new Set());
  const rows = useMemo(() => visibleRows(props.tree, collapsed), [props.tree, collapsed]);
  const scroller = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_PX,
    overscan: 12,
  });
  // The free area of the tree stands for the notes root.
  const root = useDroppable({ id: ROOT_DROP, data: { folder: "" } });
  const setOpen = (path: string, open: boolean) =>
    setCollapsed((c) => {
      if (c.has(path) !== open) return c;
      const next = new Set(c);
      if (open) next.delete(path);
      else next.add(path);
      return next;
    });
  const toggle = (path: string) => setOpen(path, collapsed.has(path));

  const keyItems = useMemo(() => noteKeyItems(rows), [rows]);
  const isFolder = (path: string) => keyItems.find((i) => i.key === path)?.expanded !== undefined;
  // The keyboard's row; until one is chosen (or once it is gone) the open note holds the tab stop.
  const [focused, setFocused] = useState<string | null>(null);
  const roving = useRovingList<HTMLDivElement>({
    items: keyItems,
    current: focused !== null && keyItems.some((i) => i.key === focused) ? focused : props.activePath,
    typeAhead: true,
    onFocusItem: setFocused,
    onExpand: setOpen,
    onOpen: (path) => (isFolder(path) ? toggle(path) : props.actions.openNote(path)),
    onMenu: (path, el) => openContextMenuAt(el, isFolder(path) ? folderMenu(path, props.actions) : noteMenu(path, props.actions)),
    reveal: (path) => {
      const i = rows.findIndex((r) => r.kind !== "empty" && r.node.path === path);
      if (i >= 0) virtualizer.scrollToIndex(i);
    },
  });

  if (props.tree.length === 0) {
    return (
      <div ref={root.setNodeRef} className="flex-1 px-3 py-4 text-xs text-text-muted">
        <div>No notes yet.</div>
        <div>Create your first note.</div>
      </div>
    );
  }
  return (
    <div
      ref={(el) => {
        scroller.current = el;
        roving.containerRef.current = el;
        root.setNodeRef(el);
      }}
      onKeyDown={roving.onKeyDown}
      className={`min-h-0 flex-1 overflow-y-auto py-1 ${props.dragging && root.isOver ? "bg-card" : ""}`}
      data-testid="notes-tree"
    >
      <div role="tree" aria-label="Notes" style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
        {virtualizer.getVirtualItems().map((item) => {
          const row = rows[item.index];
          return (
            <div
              key={row.kind === "empty" ? `empty:${row.folder}` : row.node.path}
              style={{ position: "absolute", top: 0, left: 0, right: 0, height: ROW_PX, transform: `translateY(${item.start}px)` }}
            >
              <Row
                row={row}
                active={row.kind === "note" && row.node.path === props.activePath}
                dragging={props.dragging}
                actions={props.actions}
                toggle={toggle}
                itemProps={roving.itemProps}
                onPick={setFocused}
              />
            </div>
          );
        })}
      </div>
    </div>
  );
}

function Row({
  row,
  active,
  dragging,
  actions,
  toggle,
  itemProps,
  onPick,
}: {
  row: TreeRow;
  active: boolean;
  dragging: boolean;
  actions: TreeActions;
  toggle(path: string): void;
  itemProps: ItemProps;
  onPick(path: string): void;
}) {
  const pad = { paddingLeft: `${0.5 + row.depth * INDENT_REM}rem` };
  if (row.kind === "empty") return <EmptyFolderRow folder={row.folder} pad={pad} dragging={dragging} />;
  const look = { pad, actions, itemProps, onPick };
  if (row.kind === "folder") return <FolderRow row={row} dragging={dragging} toggle={toggle} {...look} />;
  return <NoteRow node={row.node} active={active} {...look} />;
}

interface RowLook {
  pad: React.CSSProperties;
  actions: TreeActions;
  itemProps: ItemProps;
  /** A click puts the keyboard's row there too. */
  onPick(path: string): void;
}

const rowLook = "flex h-full w-full items-center gap-1.5 rounded-md pr-2 text-left text-[13px]";

function FolderRow({
  row,
  pad,
  dragging,
  actions,
  toggle,
  itemProps,
  onPick,
}: RowLook & {
  row: Extract<TreeRow, { kind: "folder" }>;
  dragging: boolean;
  toggle(path: string): void;
}) {
  const path = row.node.path;
  const drop = useDroppable({ id: folderDrop(path), data: { folder: path } });
  return (
    <button
      ref={drop.setNodeRef}
      type="button"
      role="treeitem"
      {...itemProps(path)}
      style={pad}
      data-folder-path={path}
      aria-expanded={row.open}
      className={`${rowLook} text-text-muted hover:bg-card hover:text-text ${dragging && drop.isOver ? "bg-card-hi ring-1 ring-focus-primary" : ""}`}
      onClick={() => {
        onPick(path);
        toggle(path);
      }}
      onContextMenu={(e) => openContextMenu(e, folderMenu(path, actions))}
    >
      {row.open ? <ChevronDown size={13} /> : <ChevronRight size={13} />}
      {row.open ? <FolderOpen size={14} /> : <Folder size={14} />}
      <span className="truncate">{row.node.name}</span>
    </button>
  );
}

function EmptyFolderRow({ folder, pad, dragging }: { folder: string; pad: React.CSSProperties; dragging: boolean }) {
  const drop = useDroppable({ id: `empty:${folder}`, data: { folder } });
  return (
    <div ref={drop.setNodeRef} style={pad} className="flex h-full items-center pl-6 text-[11px] italic text-text-subtle">
      <span className="pl-5">{dragging && drop.isOver ? "drop here" : "empty"}</span>
    </div>
  );
}

function NoteRow({ node, pad, active, actions, itemProps, onPick }: RowLook & { node: TreeNode; active: boolean }) {
  const drag = useDraggable({ id: `note:${node.path}`, data: { path: node.path, name: node.name } });
  // A note dropped on another note's row goes to that note's folder.
  const drop = useDroppable({ id: `beside:${node.path}`, data: { folder: folderOf(node.path) } });
  return (
    <button
      ref={(el) => {
        drag.setNodeRef(el);
        drop.setNodeRef(el);
      }}
      {...drag.listeners}
      {...drag.attributes}
      // The drag kit makes every row a tab stop and calls it "draggable"; the tree's keyboard and
      // role come after it.
      aria-roledescription={undefined}
      type="button"
      role="treeitem"
      {...itemProps(node.path)}
      style={pad}
      data-note-path={node.path}
      aria-current={active ? "true" : undefined}
      className={`${rowLook} ${active ? "bg-card-hi text-text-strong" : "text-text hover:bg-card"} ${drag.isDragging ? "opacity-40" : ""}`}
      onClick={() => {
        onPick(node.path);
        actions.openNote(node.path);
      }}
      onContextMenu={(e) => openContextMenu(e, noteMenu(node.path, actions))}
    >
      <span className="w-[13px] shrink-0" />
      <FileText size={14} className="shrink-0 text-text-subtle" />
      <span className="truncate">{node.name}</span>
    </button>
  );
}
