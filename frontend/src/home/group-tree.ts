// Group tree, drill-down levels and level search of the Connections section.
import type { ConfigConnection, ConfigGroup } from "./records";

export interface GroupNode {
  group: ConfigGroup;
  children: GroupNode[];
  connections: ConfigConnection[];
}

/**
 * One node per group reachable from a root. A group whose parent is absent or names no group is a
 * root; list order is kept everywhere. Groups caught in a parent cycle reach no root and are left
 * out rather than walked for ever.
 */
export function buildGroupTree(groups: ConfigGroup[], connections: ConfigConnection[]): GroupNode[] {
  const ids = new Set(groups.map((g) => g.id));
  const childrenOf = new Map<string, ConfigGroup[]>();
  for (const g of groups) {
    if (g.parent == null || !ids.has(g.parent) || g.parent === g.id) continue;
    const list = childrenOf.get(g.parent) ?? [];
    list.push(g);
    childrenOf.set(g.parent, list);
  }
  const connsOf = new Map<string, ConfigConnection[]>();
  for (const c of connections) {
    if (c.groupId == null || !ids.has(c.groupId)) continue;
    const list = connsOf.get(c.groupId) ?? [];
    list.push(c);
    connsOf.set(c.groupId, list);
  }
  const seen = new Set<string>();
  const make = (g: ConfigGroup): GroupNode => {
    seen.add(g.id);
    const kids = (childrenOf.get(g.id) ?? []).filter((k) => !seen.has(k.id));
    return { group: g, children: kids.map(make), connections: connsOf.get(g.id) ?? [] };
  };
  return groups.filter((g) => g.parent == null || !ids.has(g.parent) || g.parent === g.id).map(make);
}

export function recursiveHostCount(node: GroupNode): number {
  return node.connections.length + node.children.reduce((n, c) => n + recursiveHostCount(c), 0);
}

export interface Level {
  groups: GroupNode[];
  connections: ConfigConnection[];
}

/** The groups and connections shown for a drill-down path; a path through a missing group is empty. */
export function levelContents(tree: GroupNode[], path: string[], all: ConfigConnection[]): Level {
  if (path.length === 0) return { groups: tree, connections: all };
  let nodes = tree;
  let node: GroupNode | undefined;
  for (const id of path) {
    node = nodes.find((n) => n.group.id === id);
    if (!node) return { groups: [], connections: [] };
    nodes = node.children;
  }
  return { groups: node!.children, connections: node!.connections };
}

const contains = (field: string | null | undefined, q: string) => field != null && field.toLowerCase().includes(q);

/** Case-insensitive substring search over the current level only. */
export function filterLevel(level: Level, query: string): Level {
  if (query === "") return level;
  const q = query.toLowerCase();
  return {
    groups: level.groups.filter((n) => contains(n.group.name, q)),
    connections: level.connections.filter(
      (c) =>
        contains(c.name, q) ||
        contains(c.host, q) ||
        contains(c.user, q) ||
        contains(c.s3Endpoint, q) ||
        contains(c.s3Bucket, q) ||
        contains(c.s3Region, q),
    ),
  };
}

export interface PickerRow {
  id: string;
  name: string;
  /** Tree guides drawn before the name, e.g. "│  └─ ". */
  prefix: string;
}

/** Every group in tree order, depth first, with its tree guides. */
export function groupPickerRows(groups: ConfigGroup[]): PickerRow[] {
  const rows: PickerRow[] = [];
  const walk = (nodes: GroupNode[], guides: string) => {
    nodes.forEach((n, i) => {
      const last = i === nodes.length - 1;
      rows.push({ id: n.group.id, name: n.group.name, prefix: guides + (last ? "└─ " : "├─ ") });
      walk(n.children, guides + (last ? "   " : "│  "));
    });
  };
  walk(buildGroupTree(groups, []), "");
  return rows;
}
