// What the Keychain shows of a vault entry: whether its secret is key material, its kind, the
// saved connection that uses it, and the search over names and secrets.
import type { ConfigConnection, VaultEntry, VaultStatus } from "../../core/config-types";
import { connectionKind } from "../../home/records";

export interface KeyMaterial {
  privateKey: string;
  publicKey: string;
  certificate: string;
}

/** Key material is JSON with string `privateKey` and `publicKey`; any other secret is not. */
export function parseKeyMaterial(secret: string): KeyMaterial | null {
  let v: unknown;
  try {
    v = JSON.parse(secret);
  } catch {
    return null;
  }
  if (!v || typeof v !== "object" || Array.isArray(v)) return null;
  const o = v as Record<string, unknown>;
  if (typeof o.privateKey !== "string" || typeof o.publicKey !== "string") return null;
  return { privateKey: o.privateKey, publicKey: o.publicKey, certificate: typeof o.certificate === "string" ? o.certificate : "" };
}

/** Keys in the order privateKey, publicKey, certificate; the certificate only when not empty. */
export function keyMaterialText(m: KeyMaterial): string {
  return JSON.stringify({ privateKey: m.privateKey, publicKey: m.publicKey, ...(m.certificate ? { certificate: m.certificate } : {}) });
}

/** The saved connection whose vaultId is the entry's id; with several, the last in the list. */
export function linkedConnection(connections: readonly ConfigConnection[], entryId: string): ConfigConnection | undefined {
  let found: ConfigConnection | undefined;
  for (const c of connections) if (c.vaultId === entryId) found = c;
  return found;
}

export type EntryKind = "SSH Key" | "Password" | "S3 Secret Key" | "Secret";

export function entryKind(entry: VaultEntry, linked: ConfigConnection | undefined): EntryKind {
  if (parseKeyMaterial(entry.secret)) return "SSH Key";
  // An S3 connection keeps its secret access key in the vault, whatever its security type says.
  if (linked && connectionKind(linked) === "s3") return "S3 Secret Key";
  if (linked?.securityType === "password") return "Password";
  if (linked?.securityType === "key") return "SSH Key";
  return "Secret";
}

/** What the entry belongs to, as its connection's card names it: SSH and FTP by user, host and port, S3 by its access key and place. */
export function linkedTarget(c: ConfigConnection): string {
  switch (connectionKind(c)) {
    case "s3": {
      const where = [c.s3Endpoint, c.s3Bucket ? `s3://${c.s3Bucket}` : null].filter(Boolean).join(" · ") || "S3 Storage";
      return c.s3AccessKey ? `${c.s3AccessKey} · ${where}` : where;
    }
    case "ftp":
      return `ftp://${c.ftpUser || "anonymous"}@${c.ftpHost || c.host}:${c.ftpPort ?? c.port}`;
    default:
      return `${c.user}@${c.host}:${c.port}`;
  }
}

/** A private key file's name without its usual endings: the imported entry's first name. */
export function importedKeyName(fileName: string): string {
  return fileName.replace(/\.(pem|key|ppk)$/i, "") || "Imported key";
}

/** Entries whose name or secret contains the text, compared in lower case. */
export function filterEntries(entries: readonly VaultEntry[], query: string): VaultEntry[] {
  const q = query.toLowerCase();
  if (!q) return [...entries];
  return entries.filter((e) => e.name.toLowerCase().includes(q) || e.secret.toLowerCase().includes(q));
}

export function statusBanner(status: VaultStatus, count: number): { text: string; tone: "warn" | "danger" | "accent" } | null {
  if (status === "locked") return { text: "Vault is locked — unlock to view credentials", tone: "warn" };
  if (status === "default_password")
    return { text: "Default vault password in use — set a personal password in Settings", tone: "danger" };
  if (status === "unlocked")
    return { text: `Vault unlocked · ${count} ${count === 1 ? "encrypted entry" : "encrypted entries"}`, tone: "accent" };
  return null;
}

/** What the key editor starts with for an entry. */
export function editorInitial(entry: VaultEntry): KeyMaterial & { name: string } {
  const m = parseKeyMaterial(entry.secret);
  return m ? { name: entry.name, ...m } : { name: entry.name, privateKey: entry.secret, publicKey: "", certificate: "" };
}
