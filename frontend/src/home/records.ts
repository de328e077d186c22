// The configuration records the home views read and write, as the page exchanges them with the
// back end (camelCase JSON). Optional fields are left out rather than set to null.

export type ConnectionType = "ssh" | "s3" | "ftp";
export type SecurityType = "password" | "key";
export type VaultStatus = "loading" | "locked" | "default_password" | "unlocked";

export interface ConfigGroup {
  id: string;
  name: string;
  parent?: string;
}

export interface ConfigConnection {
  id: string;
  name: string;
  host: string;
  port: number;
  user: string;
  securityType: SecurityType | string;
  groupId?: string;
  keyPath?: string;
  vaultId?: string;
  keepAliveIntervalMs?: number;
  maxKeepAliveCount?: number;
  readyTimeoutMs?: number;
  detectedOsCode?: string;
  connectionType?: ConnectionType | string;
  s3Endpoint?: string;
  s3Region?: string;
  s3Subtype?: "aws" | "custom" | string;
  s3AccessKey?: string;
  s3Bucket?: string;
  ftpHost?: string;
  ftpPort?: number;
  ftpUser?: string;
  allowMcpHeadless?: boolean;
}

export interface KnownHost {
  host: string;
  port: number;
  fingerprint: string;
}

export interface ConfigDbConnection {
  id: string;
  name: string;
  driver: string;
  host: string;
  port: number;
  user: string;
  database?: string;
  ssl?: string;
  vaultId?: string;
}

export interface ConnectionSettings {
  duplicateTabBehavior?: string;
  keepAliveIntervalMs?: number;
  connectionTimeoutMs?: number;
  autoReconnect?: boolean;
  compression?: boolean;
}

export interface VaultEntry {
  id: string;
  name: string;
  secret: string;
}

/** The parts of the root configuration these views touch; everything else is carried along as is. */
export interface HomeConfig {
  groups: ConfigGroup[];
  connections: ConfigConnection[];
  knownHosts?: KnownHost[];
  dbConnections?: ConfigDbConnection[];
  connectionSettings?: ConnectionSettings;
  [key: string]: unknown;
}

/** `connectionType` "s3" or "ftp"; anything else, absent included, is SSH. */
export function connectionKind(c: Pick<ConfigConnection, "connectionType">): ConnectionType {
  return c.connectionType === "s3" || c.connectionType === "ftp" ? c.connectionType : "ssh";
}

/** "1 host", "2 hosts". */
export function plural(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? "" : "s"}`;
}
