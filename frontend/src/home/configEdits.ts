// The configuration changes the home views make, as pure functions from one whole configuration to
// the next. The store saves the result with config_save and commits only when that succeeded.
import type { ConfigConnection, HomeConfig, VaultEntry, VaultStatus } from "./records";
import { groupSubtreeIds } from "./groupTree";

export function withGroupAdded<C extends HomeConfig>(config: C, id: string, name: string, parent?: string): C {
  const group = parent ? { id, name: name.trim(), parent } : { id, name: name.trim() };
  return { ...config, groups: [...config.groups, group] };
}

export function withGroupRenamed<C extends HomeConfig>(config: C, id: string, name: string): C {
  return { ...config, groups: config.groups.map((g) => (g.id === id ? { ...g, name: name.trim() } : g)) };
}

/** Removes the group, every group below it and their connections; vault entries stay. */
export function withGroupRemoved<C extends HomeConfig>(config: C, id: string): C {
  const gone = groupSubtreeIds(config.groups, id);
  return {
    ...config,
    groups: config.groups.filter((g) => !gone.has(g.id)),
    connections: config.connections.filter((c) => c.groupId === undefined || !gone.has(c.groupId)),
  };
}

export function withConnectionRemoved<C extends HomeConfig>(config: C, id: string): C {
  return { ...config, connections: config.connections.filter((c) => c.id !== id) };
}

export function withKnownHostRemoved<C extends HomeConfig>(config: C, host: string, port: number): C {
  return { ...config, knownHosts: (config.knownHosts ?? []).filter((k) => !(k.host === host && k.port === port)) };
}

/** Null when nothing changes (missing connection or the same code): no save is needed. */
export function withDetectedOsCode<C extends HomeConfig>(config: C, id: string, code: string): C | null {
  const c = config.connections.find((x) => x.id === id);
  if (!c || c.detectedOsCode === code) return null;
  return { ...config, connections: config.connections.map((x) => (x.id === id ? { ...x, detectedOsCode: code } : x)) };
}

/**
 * The vault entry a removed connection leaves behind, or null when it keeps it: without a vaultId,
 * while the vault is locked, or while another saved record still refers to the same entry (deleting
 * it then would take that record's secret with it).
 */
export function vaultEntryToDrop(config: HomeConfig, id: string, status: VaultStatus): string | null {
  const c = config.connections.find((x) => x.id === id);
  if (!c?.vaultId || status === "locked") return null;
  const shared =
    config.connections.some((x) => x.id !== id && x.vaultId === c.vaultId) ||
    (config.dbConnections ?? []).some((d) => d.vaultId === c.vaultId);
  return shared ? null : c.vaultId;
}

/** What the New Connection dialog hands to the store: the record's fields plus the secrets. */
export type ConnectionInput = Omit<ConfigConnection, "id"> & {
  password?: string;
  keyValue?: string;
  keyPassphrase?: string;
};

const SECRET_KEYS = ["password", "keyValue", "keyPassphrase", "passphrase"] as const;

/** The record part of an input: secrets and unset fields left out. */
export function recordFields(input: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(input)) {
    if (v === undefined || (SECRET_KEYS as readonly string[]).includes(k)) continue;
    out[k] = v;
  }
  return out;
}

export function inputSecret(input: ConnectionInput): string {
  return (input.securityType === "password" ? input.password : input.keyValue) ?? "";
}

export interface AddPlan {
  record: ConfigConnection;
  /** The whole new entry list to seal first, when the secret goes to the vault. */
  entries: VaultEntry[] | null;
  /** The secret was typed while the vault is locked and is not stored. */
  droppedSecret: boolean;
}

export function planAddConnection(
  input: ConnectionInput,
  status: VaultStatus,
  entries: VaultEntry[],
  newId: () => string,
): AddPlan {
  const secret = inputSecret(input);
  const record = { ...recordFields(input), id: newId() } as unknown as ConfigConnection;
  if (secret === "") return { record, entries: null, droppedSecret: false };
  if (status === "locked") return { record, entries: null, droppedSecret: true };
  const entry: VaultEntry = { id: newId(), name: input.name, secret };
  return { record: { ...record, vaultId: entry.id }, entries: [...entries, entry], droppedSecret: false };
}

/**
 * Changed fields of an edit: a key whose value is undefined is removed from the record (no group,
 * no key path, no region ...).
 */
export type ConnectionChanges = Partial<Record<keyof ConfigConnection, unknown>>;

export function mergeConnection(record: ConfigConnection, changes: ConnectionChanges): ConfigConnection {
  const out: Record<string, unknown> = { ...record };
  for (const [k, v] of Object.entries(changes)) {
    if (v === undefined) delete out[k];
    else out[k] = v;
  }
  return out as unknown as ConfigConnection;
}

export interface UpdatePlan {
  record: ConfigConnection;
  entries: VaultEntry[] | null;
  droppedSecret: boolean;
}

/** Null when no connection has the id. */
export function planUpdateConnection(
  config: HomeConfig,
  id: string,
  changes: ConnectionChanges,
  secret: string | undefined,
  status: VaultStatus,
  entries: VaultEntry[],
  newId: () => string,
): UpdatePlan | null {
  const old = config.connections.find((c) => c.id === id);
  if (!old) return null;
  const merged = mergeConnection(old, changes);
  if (!secret) return { record: merged, entries: null, droppedSecret: false };
  if (status === "locked") return { record: merged, entries: null, droppedSecret: true };
  const name = typeof changes.name === "string" ? changes.name : old.name;
  // A vaultId whose entry is gone gets a fresh entry: updating nothing would lose the new secret.
  if (old.vaultId && entries.some((e) => e.id === old.vaultId)) {
    return {
      record: { ...merged, vaultId: old.vaultId },
      entries: entries.map((e) => (e.id === old.vaultId ? { ...e, name, secret } : e)),
      droppedSecret: false,
    };
  }
  const entry: VaultEntry = { id: newId(), name, secret };
  return { record: { ...merged, vaultId: entry.id }, entries: [...entries, entry], droppedSecret: false };
}

export function withConnectionReplaced<C extends HomeConfig>(config: C, record: ConfigConnection): C {
  return { ...config, connections: config.connections.map((c) => (c.id === record.id ? record : c)) };
}

export function withConnectionAppended<C extends HomeConfig>(config: C, record: ConfigConnection): C {
  return { ...config, connections: [...config.connections, record] };
}
