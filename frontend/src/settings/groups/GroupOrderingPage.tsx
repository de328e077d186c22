// Settings › Group Ordering: the groups as one table in tree order, forms to add, rename, re-parent
// and delete, and rows that can be dragged before, after or into another. A chunk of its own.
import { useEffect, useMemo, useRef, useState } from "react";
import {
  DndContext,
  DragOverlay,
  PointerSensor,
  useDraggable,
  useSensor,
  useSensors,
  type DragEndEvent,
  type DragMoveEvent,
} from "@dnd-kit/core";
import { Pencil } from "lucide-react";
import { useConfigStore } from "../../core/config-store";
import type { ConfigGroup } from "../../core/config-types";
import { isWithinGroup } from "../../core/group-order";
import { GroupPicker } from "../../home/group-picker";
import { Button, TextField } from "../../shell/components/Modal";
import { PageHeader } from "../pages/controls";
import { dropMove, dropPosition, groupRows, parentChoices, parentName, type DropPosition } from "./group-rows";

const HOLD_MS = 200;
const HOLD_TOLERANCE_PX = 5;
const INDENT_REM = 0.9;

const rowElement = (id: string) => document.querySelector<HTMLElement>(`[data-group-row="${CSS.escape(id)}"]`);

/** The row (other than the dragged one) under the height `y`, with its box. */
function rowAt(y: number, dragged: string): { id: string; rect: DOMRect } | null {
  for (const el of document.querySelectorAll<HTMLElement>("[data-group-row]")) {
    const id = el.dataset.groupRow!;
    const rect = el.getBoundingClientRect();
    if (y >= rect.top && y < rect.bottom) return id === dragged ? null : { id, rect };
  }
  return null;
}

const keep = (p: Promise<unknown>) => void p.catch((e) => console.error("[groups] save failed", e));

function Row({
  group,
  depth,
  parent,
  selected,
  dimmed,
  indicator,
  onSelect,
}: {
  group: ConfigGroup;
  depth: number;
  parent: string;
  selected: boolean;
  dimmed: boolean;
  indicator: DropPosition | null;
  onSelect: () => void;
}) {
  const drag = useDraggable({ id: group.id });
  return (
    <tr
      ref={drag.setNodeRef}
      {...drag.attributes}
      {...drag.listeners}
      data-group-row={group.id}
      aria-selected={selected}
      onClick={onSelect}
      className={`cursor-default border-b border-line text-sm select-none ${selected ? "bg-accent-dim" : "hover:bg-card-hi"} ${
        dimmed ? "opacity-40" : ""
      } ${indicator === "into" ? "outline outline-2 -outline-offset-2 outline-accent" : ""} ${
        indicator === "before" ? "shadow-[inset_0_2px_0_var(--color-accent)]" : ""
      } ${indicator === "after" ? "shadow-[inset_0_-2px_0_var(--color-accent)]" : ""}`}
    >
      <td className="px-3 py-2 text-text" style={{ paddingLeft: `${0.75 + depth * INDENT_REM}rem` }}>
        {depth > 0 && <span className="mr-1 text-text-subtle">└</span>}
        {group.name}
      </td>
      <td className="px-3 py-2 text-text-muted">{parent}</td>
      <td className="px-3 py-2 text-right">
        <button
          type="button"
          title="Edit"
          aria-label="Edit"
          onPointerDown={(e) => e.stopPropagation()}
          onClick={(e) => {
            e.stopPropagation();
            onSelect();
          }}
          className="rounded p-1 text-text-muted hover:bg-card-hi hover:text-text"
        >
          <Pencil size={13} />
        </button>
      </td>
    </tr>
  );
}

export default function GroupOrderingPage() {
  const groups = useConfigStore((s) => s.config.groups);
  const { addGroup, renameGroup, removeGroup, moveGroup } = useConfigStore();
  const [newName, setNewName] = useState("");
  const [newParent, setNewParent] = useState("");
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [editName, setEditName] = useState("");
  const [editParent, setEditParent] = useState("");
  const [message, setMessage] = useState("");
  const [dragId, setDragId] = useState<string | null>(null);
  const [indicator, setIndicator] = useState<{ id: string; position: DropPosition } | null>(null);
  const rows = useMemo(() => groupRows(groups), [groups]);
  const selected = groups.find((g) => g.id === selectedId) ?? null;
  const ids = useMemo(() => new Set(groups.map((g) => g.id)), [groups]);
  // The parent as the picker can show it: one naming no group counts as the root.
  const currentParent = (g: ConfigGroup) => (g.parent != null && ids.has(g.parent) ? g.parent : "");

  const fill = (g: ConfigGroup) => {
    setEditName(g.name);
    setEditParent(currentParent(g));
  };
  const select = (g: ConfigGroup) => {
    setSelectedId(g.id);
    fill(g);
    setMessage("");
  };
  // A selected group that left the configuration is no longer selected.
  useEffect(() => {
    if (selectedId && !selected) setSelectedId(null);
  }, [selectedId, selected]);

  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { delay: HOLD_MS, tolerance: HOLD_TOLERANCE_PX } }));

  const add = () => {
    const name = newName.trim();
    if (!name) return;
    setMessage("");
    keep(addGroup(name, newParent || undefined));
    setNewName("");
  };
  const parentProblem = (g: ConfigGroup) => {
    if (editParent && isWithinGroup(groups, editParent, g.id)) {
      setMessage("Invalid parent. A group cannot be moved into its own child.");
      return true;
    }
    return false;
  };
  const save = async () => {
    if (!selected) return;
    const name = editName.trim();
    if (!name) return setMessage("Group name is required.");
    if (parentProblem(selected)) return;
    setMessage("");
    try {
      if (name !== selected.name) await renameGroup(selected.id, name);
      if (editParent !== currentParent(selected)) await moveGroup(selected.id, editParent || undefined, undefined);
    } catch (e) {
      console.error("[groups] save failed", e);
    }
  };
  const setParent = () => {
    if (!selected || parentProblem(selected)) return;
    setMessage("");
    keep(moveGroup(selected.id, editParent || undefined, undefined));
  };
  const remove = () => {
    if (!selected) return;
    if (!window.confirm(`Delete group "${selected.name}" and all child groups? This also removes related group assignments.`)) return;
    setMessage("");
    keep(removeGroup(selected.id));
    setSelectedId(null);
  };

  // Where the dragged row would land now: the row under its vertical centre, and the part of it.
  // Measured from the rows themselves (the floating label is smaller than a row).
  const dragStart = useRef<DOMRect | null>(null);
  const landing = (e: DragMoveEvent | DragEndEvent) => {
    const start = dragStart.current;
    if (!start) return null;
    const centre = start.top + start.height / 2 + e.delta.y;
    const over = rowAt(centre, String(e.active.id));
    return over ? { id: over.id, position: dropPosition(over.rect.top, over.rect.height, centre) } : null;
  };
  const onDragMove = (e: DragMoveEvent) => setIndicator(landing(e));
  const onDragEnd = (e: DragEndEvent) => {
    // Read from the drop itself: the indicator may not have been drawn for the last move yet.
    const target = landing(e);
    setDragId(null);
    setIndicator(null);
    if (!target) return;
    const args = dropMove(groups, String(e.active.id), target.id, target.position);
    if (args) keep(moveGroup(...args));
  };

  const choices = selected ? parentChoices(groups, selected.id) : groups;
  const parentUnchanged = selected ? editParent === currentParent(selected) && !(selected.parent != null && !ids.has(selected.parent)) : true;
  const dragged = groups.find((g) => g.id === dragId);
  return (
    <div data-testid="group-ordering">
      <PageHeader title="Group Ordering" subtitle="Order, nest and rename the groups of your saved connections." />
      <div className="grid grid-cols-2 gap-4">
        <form
          className="space-y-2 rounded-lg border border-line bg-card p-4"
          onSubmit={(e) => {
            e.preventDefault();
            add();
          }}
        >
          <div className="text-sm font-semibold text-text">Add Group</div>
          <TextField aria-label="New group name" placeholder="Group name" value={newName} onChange={(e) => setNewName(e.target.value)} />
          <GroupPicker groups={groups} value={newParent} emptyLabel="Root group" onChange={setNewParent} />
          <Button kind="primary" type="submit">
            Add Group
          </Button>
        </form>
        <form
          className="space-y-2 rounded-lg border border-line bg-card p-4"
          onSubmit={(e) => {
            e.preventDefault();
            void save();
          }}
        >
          <div className="text-sm font-semibold text-text">Update Group</div>
          <TextField
            aria-label="Selected group name"
            placeholder="Select a group to update"
            disabled={!selected}
            value={editName}
            onChange={(e) => setEditName(e.target.value)}
          />
          <GroupPicker groups={choices} value={editParent} emptyLabel="Move to root" onChange={setEditParent} />
          <div className="flex flex-wrap gap-2">
            <Button kind="primary" type="submit" disabled={!selected}>
              Save
            </Button>
            <Button disabled={!selected || parentUnchanged} onClick={setParent}>
              Set Parent
            </Button>
            <Button
              disabled={!selected}
              onClick={() => {
                if (selected) fill(selected);
                setMessage("");
              }}
            >
              Reset
            </Button>
            <Button kind="danger" disabled={!selected} onClick={remove}>
              Delete
            </Button>
          </div>
        </form>
      </div>
      {message && (
        <div role="alert" className="mt-3 rounded-md border border-danger bg-danger-dim px-3 py-2 text-xs text-danger">
          {message}
        </div>
      )}
      <div className="mt-4 overflow-hidden rounded-lg border border-line bg-card">
        <DndContext
          sensors={sensors}
          onDragStart={(e) => {
            const row = rowElement(String(e.active.id));
            dragStart.current = row ? row.getBoundingClientRect() : null;
            setDragId(String(e.active.id));
          }}
          onDragMove={onDragMove}
          onDragEnd={onDragEnd}
          onDragCancel={() => {
            setDragId(null);
            setIndicator(null);
          }}
        >
          <table className="w-full text-left">
            <thead className="border-b border-line bg-panel text-xs text-text-subtle">
              <tr>
                <th className="px-3 py-2 font-medium">Group</th>
                <th className="px-3 py-2 font-medium">Parent</th>
                <th className="px-3 py-2 text-right font-medium">Edit</th>
              </tr>
            </thead>
            <tbody>
              {rows.map(({ group, depth }) => (
                <Row
                  key={group.id}
                  group={group}
                  depth={depth}
                  parent={parentName(groups, group)}
                  selected={group.id === selectedId}
                  dimmed={group.id === dragId}
                  indicator={indicator?.id === group.id ? indicator.position : null}
                  onSelect={() => select(group)}
                />
              ))}
            </tbody>
          </table>
          {rows.length === 0 && <p className="p-6 text-center text-sm text-text-muted">No groups created yet.</p>}
          <DragOverlay dropAnimation={null}>
            {dragged ? (
              <div className="rounded-md border border-line bg-elev px-3 py-1.5 text-sm text-text shadow-lg">{dragged.name}</div>
            ) : null}
          </DragOverlay>
        </DndContext>
      </div>
      <p className="mt-3 text-xs text-text-subtle">
        Drag rows to reorder groups. You can also pick a parent in Update Group and click Set Parent.
      </p>
    </div>
  );
}
