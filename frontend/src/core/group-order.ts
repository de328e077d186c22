// Group order and nesting rules shared by the store and the group ordering page. The order of the
// configuration's `groups` list is the order groups are shown in.
import type { ConfigGroup } from "./config-types";

/**
 * Whether group `x` is group `g` or lies below it. The walk up the parent links stops after one step
 * more than there are groups, so a parent cycle from a hand-edited file cannot hang it.
 */
export function isWithinGroup(groups: readonly ConfigGroup[], x: string, g: string): boolean {
  const byId = new Map(groups.map((gr) => [gr.id, gr]));
  let at: string | null | undefined = x;
  for (let steps = 0; at != null && steps <= groups.length + 1; steps++) {
    if (at === g) return true;
    at = byId.get(at)?.parent;
  }
  return false;
}

/**
 * The list with group `id` under `parent` (none: a root) and placed just before group `before`, or at
 * the end when none is named or it is not found. Null when nothing may change: no such group, a parent
 * that names no group, or a parent that is the group itself or lies below it (a group must never
 * become its own ancestor). Every group stays in the list.
 */
export function moveGroupInList(
  groups: readonly ConfigGroup[],
  id: string,
  parent: string | null | undefined,
  before: string | null | undefined,
): ConfigGroup[] | null {
  const moving = groups.find((g) => g.id === id);
  if (!moving) return null;
  if (parent != null && (!groups.some((g) => g.id === parent) || isWithinGroup(groups, parent, id))) return null;
  const { parent: _old, ...rest } = moving;
  const moved: ConfigGroup = parent != null ? { ...rest, parent } : rest;
  const others = groups.filter((g) => g.id !== id);
  const at = before != null ? others.findIndex((g) => g.id === before) : -1;
  if (at < 0) return [...others, moved];
  return [...others.slice(0, at), moved, ...others.slice(at)];
}
