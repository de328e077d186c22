// The raw configuration editor's text rules: Format, and the import of groups and SSH profiles from
// a Tabby Terminal configuration.
import YAML from "yaml";
import type { ConfigConnection, ConfigGroup } from "../../core/config-types";
import type { TabbyImportResult } from "../../core/config-store";
import { errorText } from "../../core/error-text";
import { newId } from "../../core/ids";

export type Outcome<T> = { ok: true; value: T } | { ok: false; error: string };

/**
 * The text re-serialised with an indent of 2 and no line folding; comments are dropped. Each scalar
 * keeps its text and quoting (read with the failsafe schema): re-reading plain scalars as numbers
 * would turn "0123" into 123 and round long integers, silently changing the file.
 */
export function formatYaml(text: string): Outcome<string> {
  const doc = YAML.parseDocument(text, { schema: "failsafe" });
  if (doc.errors.length > 0) return { ok: false, error: doc.errors[0].message };
  YAML.visit(doc, {
    Node(_key, node) {
      node.comment = null;
      node.commentBefore = null;
    },
    Pair(_key, pair) {
      const k = pair.key as { comment?: string | null; commentBefore?: string | null } | null;
      if (k && typeof k === "object") {
        k.comment = null;
        k.commentBefore = null;
      }
    },
  });
  doc.comment = null;
  doc.commentBefore = null;
  return { ok: true, value: doc.toString({ indent: 2, lineWidth: 0 }) };
}

const isMap = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);
const text = (v: unknown): string | null => (typeof v === "string" ? v : typeof v === "number" ? String(v) : null);

function portOf(v: unknown): number {
  const n = typeof v === "number" ? v : typeof v === "string" && /^\s*\d+\s*$/.test(v) ? Number(v) : NaN;
  return Number.isInteger(n) && n >= 1 && n <= 65535 ? n : 22;
}

export interface TabbyContents {
  groups: ConfigGroup[];
  connections: ConfigConnection[];
}

export const importFailure = (e: unknown) => `Failed to parse file: ${errorText(e)}`;

/** Groups and SSH profiles of a Tabby config.yaml (no secret is taken); an error is the text to show. */
export function readTabbyConfig(source: string): Outcome<TabbyContents> {
  let data: unknown;
  try {
    data = YAML.parse(source);
  } catch (e) {
    return { ok: false, error: importFailure(e) };
  }
  const root = isMap(data) ? data : {};
  const groups: ConfigGroup[] = [];
  for (const g of Array.isArray(root.groups) ? root.groups : []) {
    if (!isMap(g)) continue;
    const id = text(g.id);
    const name = text(g.name);
    if (id !== null && name !== null) groups.push({ id, name });
  }
  const connections: ConfigConnection[] = [];
  for (const p of Array.isArray(root.profiles) ? root.profiles : []) {
    if (!isMap(p) || p.type !== "ssh" || !isMap(p.options)) continue;
    const o = p.options;
    const host = text(o.host)?.trim();
    if (!host) continue;
    const keyAuth = o.auth === "keyfile";
    const conn: ConfigConnection = {
      id: newId(),
      name: text(p.name)?.trim() || host || "Imported",
      host,
      port: portOf(o.port),
      user: text(o.user)?.trim() || "root",
      securityType: keyAuth ? "key" : "password",
    };
    const group = text(p.group);
    if (group) conn.groupId = group;
    const keyPath = text(o.privateKeyPath);
    if (keyAuth && keyPath) conn.keyPath = keyPath;
    connections.push(conn);
  }
  if (groups.length === 0 && connections.length === 0) return { ok: false, error: "No SSH connections or groups found in the file." };
  return { ok: true, value: { groups, connections } };
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export function importMessage(r: TabbyImportResult): string {
  const parts: string[] = [];
  if (r.importedConnections > 0) parts.push(plural(r.importedConnections, "connection"));
  if (r.importedGroups > 0) parts.push(plural(r.importedGroups, "group"));
  const skipped = r.skippedGroups + r.skippedConnections;
  const suffix = skipped > 0 ? ` · ${skipped} skipped (already exist)` : "";
  return parts.length > 0 ? `Imported ${parts.join(" and ")}${suffix}.` : `Nothing new to import${suffix}.`;
}
