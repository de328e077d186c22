// Rows of the command palette: every saved connection in group order, then the database connections.
import { connectionKind, type ConfigConnection, type ConfigDbConnection, type ConfigGroup } from "./records";
import { buildGroupTree, type GroupNode } from "./group-tree";

export const PALETTE_MAX_ROWS = 18;

export type PaletteRow =
  | { id: string; kind: "connection"; title: string; subtitle: string; search: string; connection: ConfigConnection }
  | { id: string; kind: "db"; title: string; subtitle: string; search: string; db: ConfigDbConnection };

function connectionSubtitle(c: ConfigConnection): string {
  switch (connectionKind(c)) {
    case "s3": {
      const bucket = c.s3Bucket || "Browse all buckets";
      const aws = c.s3Subtype === "aws" || (c.s3Subtype == null && c.s3Endpoint == null);
      return aws ? `AWS S3: ${bucket}` : `S3 (${c.s3Endpoint ?? ""}): ${bucket}`;
    }
    case "ftp":
      return `FTP: ${c.ftpUser || "anonymous"}@${c.ftpHost || c.host || ""}`;
    default:
      return `${c.user}@${c.host}`;
  }
}

function connectionSearchFields(c: ConfigConnection): (string | null | undefined)[] {
  switch (connectionKind(c)) {
    case "s3":
      return [c.name, c.s3Endpoint, c.s3Bucket, c.s3Region];
    case "ftp":
      return [c.name, c.ftpHost || c.host, c.ftpUser];
    default:
      return [c.name, c.host, c.user];
  }
}

const joinFields = (fields: (string | null | undefined)[]) => fields.filter((f): f is string => !!f).join(" ");

function connectionRow(c: ConfigConnection, tail: string): PaletteRow {
  return {
    id: c.id,
    kind: "connection",
    title: c.name || c.host,
    subtitle: connectionSubtitle(c),
    search: joinFields([...connectionSearchFields(c), tail]),
    connection: c,
  };
}

export function dbSubtitle(d: ConfigDbConnection): string {
  // An SQLite connection is a file (or ":memory:"): no user, and no port to speak of.
  if (d.driver === "sqlite") return d.host;
  const base = `${d.user}@${d.host}:${d.port}`;
  return d.database ? `${base} / ${d.database}` : base;
}

/** All rows in palette order; connections whose group is missing are not listed. */
export function paletteRows(
  groups: ConfigGroup[],
  connections: ConfigConnection[],
  dbConnections: ConfigDbConnection[],
): PaletteRow[] {
  const rows: PaletteRow[] = [];
  const walk = (node: GroupNode, path: string[]) => {
    const here = [...path, node.group.name];
    for (const c of node.connections) rows.push(connectionRow(c, here.join(" / ")));
    for (const child of node.children) walk(child, here);
  };
  for (const root of buildGroupTree(groups, connections)) walk(root, []);
  for (const c of connections) if (c.groupId == null) rows.push(connectionRow(c, "ungrouped"));
  for (const d of dbConnections) {
    rows.push({
      id: `db:${d.id}`,
      kind: "db",
      title: d.name,
      subtitle: dbSubtitle(d),
      search: joinFields([d.name, d.host, d.user, d.database, "database"]),
      db: d,
    });
  }
  return rows;
}

/** The rows shown for a query: at most 18, matched on search text, title or subtitle. */
export function filterPalette(rows: PaletteRow[], query: string): PaletteRow[] {
  const q = query.trim().toLowerCase();
  const hit = (r: PaletteRow) =>
    q === "" ||
    r.search.toLowerCase().includes(q) ||
    r.title.toLowerCase().includes(q) ||
    r.subtitle.toLowerCase().includes(q);
  const out: PaletteRow[] = [];
  for (const r of rows) {
    if (out.length >= PALETTE_MAX_ROWS) break;
    if (hit(r)) out.push(r);
  }
  return out;
}
