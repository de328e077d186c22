// The group ordering page's rules: the rows in tree order, the parent column, where a dragged row
// lands, and which parents a group may take.
import type { ConfigGroup } from "../../core/config-types";
import { isWithinGroup } from "../../core/group-order";

export interface GroupRow {
  group: ConfigGroup;
  depth: number;
}

/**
 * Depth first, roots and siblings in list order. A group whose parent names no group is a root.
 * Groups caught in a parent cycle (only a hand-edited file makes one) reach no root; they are listed
 * as roots at the end so they can still be selected and moved.
 */
export function groupRows(groups: readonly ConfigGroup[]): GroupRow[] {
  const ids = new Set(groups.map((g) => g.id));
  const isRoot = (g: ConfigGroup) => g.parent == null || !ids.has(g.parent) || g.parent === g.id;
  const children = new Map<string, ConfigGroup[]>();
  for (const g of groups) {
    if (isRoot(g)) continue;
    const list = children.get(g.parent!) ?? [];
    list.push(g);
    children.set(g.parent!, list);
  }
  const rows: GroupRow[] = [];
  const seen = new Set<string>();
  const walk = (g: ConfigGroup, depth: number) => {
    if (seen.has(g.id)) return;
    seen.add(g.id);
    rows.push({ group: g, depth });
    for (const c of children.get(g.id) ?? []) walk(c, depth + 1);
  };
  for (const g of groups) if (isRoot(g)) walk(g, 0);
  for (const g of groups) if (!seen.has(g.id)) walk(g, 0);
  return rows;
}

export function parentName(groups: readonly ConfigGroup[], g: ConfigGroup): string {
  if (g.parent == null) return "Root";
  return groups.find((x) => x.id === g.parent)?.name ?? "Unknown";
}

/** Groups the selected one may move under: every group but itself and those below it. */
export function parentChoices(groups: readonly ConfigGroup[], selected: string): ConfigGroup[] {
  return groups.filter((g) => !isWithinGroup(groups, g.id, selected));
}

export type DropPosition = "before" | "after" | "into";

/** Above the target's first quarter "before", below its third quarter "after", else "into". */
export function dropPosition(targetTop: number, targetHeight: number, draggedCentreY: number): DropPosition {
  const offset = draggedCentreY - targetTop;
  if (offset < targetHeight / 4) return "before";
  if (offset > (targetHeight * 3) / 4) return "after";
  return "into";
}

export type MoveArgs = [id: string, parent: string | undefined, before: string | undefined];

/** The `moveGroup` call a drop makes, or null when the drop changes nothing or would nest a group under itself. */
export function dropMove(groups: readonly ConfigGroup[], dragged: string, target: string, position: DropPosition): MoveArgs | null {
  if (dragged === target) return null;
  const t = groups.find((g) => g.id === target);
  if (!t || !groups.some((g) => g.id === dragged)) return null;
  if (position === "into") return isWithinGroup(groups, target, dragged) ? null : [dragged, target, undefined];
  const ids = new Set(groups.map((g) => g.id));
  // A parent that names no group counts as none, as the table shows it.
  const parent = t.parent != null && ids.has(t.parent) && t.parent !== t.id ? t.parent : undefined;
  if (parent !== undefined && isWithinGroup(groups, parent, dragged)) return null;
  if (position === "before") return [dragged, parent, target];
  const sameParent = (g: ConfigGroup) => {
    const p = g.parent != null && ids.has(g.parent) && g.parent !== g.id ? g.parent : undefined;
    return p === parent;
  };
  const siblings = groups.filter((g) => g.id !== dragged && sameParent(g));
  const next = siblings[siblings.findIndex((g) => g.id === target) + 1];
  return [dragged, parent, next?.id];
}
