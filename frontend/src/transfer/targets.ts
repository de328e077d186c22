// What a transfer tab connects to: the tab's own data first, else the saved connection it names.
import { useConfigStore } from "../core/config-store";
import type { ConfigConnection } from "../core/config-types";
import type { Tab } from "../shell/tab-store";
import type { S3Credentials } from "./sides";

export type ViewKind = "local" | "sftp" | "s3" | "ftp";

export interface SftpTarget {
  kind: "sftp";
  sftpId: string;
  host: string;
  port: number;
  user: string;
  securityType: string;
  password: string | null;
  keyPath: string | null;
  keyValue: string | null;
  vaultId: string | null;
}
export interface S3Target {
  kind: "s3";
  creds: S3Credentials;
  bucket: string;
  subtype: string;
}
export interface FtpTarget {
  kind: "ftp";
  ftpId: string;
  host: string;
  port: number;
  user: string;
  password: string;
  vaultId: string | null;
}
export type ViewTarget = { kind: "local" } | SftpTarget | S3Target | FtpTarget;

const text = (v: unknown): string | undefined => (typeof v === "string" ? v : undefined);
const num = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) ? v : undefined);
const data = (v: unknown): Record<string, unknown> | undefined =>
  v && typeof v === "object" ? (v as Record<string, unknown>) : undefined;

function savedConnection(configId: string | undefined): ConfigConnection | undefined {
  if (!configId) return undefined;
  return useConfigStore.getState().config.connections.find((c) => c.id === configId);
}

/**
 * The FTP session of a tab. It follows the tab, not the saved connection: two tabs of one saved
 * connection, or two quick tabs of one name, must not share (and close) one session.
 */
export const ftpSessionId = (tab: Tab) => `ftp-${tab.id}`;

export function sftpTarget(tab: Tab): SftpTarget {
  const c = tab.connection;
  return {
    kind: "sftp",
    sftpId: tab.id,
    host: c?.host ?? "",
    port: c?.port ?? 22,
    user: c?.user ?? "",
    securityType: c?.securityType === "key" ? "key" : "password",
    password: c?.password ?? null,
    keyPath: c?.keyPath ?? null,
    keyValue: c?.keyValue ?? null,
    vaultId: c?.vaultId ?? null,
  };
}

export function s3Target(tab: Tab): S3Target {
  const ref = tab.s3Connection;
  const given = data(ref?.connectionData);
  const saved = savedConnection(ref?.configId);
  const secret = () => useConfigStore.getState().getSecret(saved?.vaultId) ?? "";
  const subtype =
    text(given?.s3Subtype) || saved?.s3Subtype || (saved?.s3Endpoint ? "custom" : "aws");
  return {
    kind: "s3",
    creds: {
      endpoint: text(given?.endpoint) ?? saved?.s3Endpoint ?? "",
      region: text(given?.region) ?? saved?.s3Region ?? "us-east-1",
      accessKey: text(given?.accessKey) ?? saved?.s3AccessKey ?? "",
      secretKey: text(given?.secretKey) ?? secret(),
    },
    bucket: text(given?.bucket) ?? saved?.s3Bucket ?? "",
    subtype,
  };
}

export function ftpTarget(tab: Tab): FtpTarget {
  const ref = tab.ftpConnection;
  const given = data(ref?.connectionData);
  const saved = savedConnection(ref?.configId);
  return {
    kind: "ftp",
    ftpId: ftpSessionId(tab),
    host: text(given?.host) ?? (saved?.ftpHost || saved?.host || ""),
    port: num(given?.port) ?? saved?.ftpPort ?? 21,
    user: text(given?.user) ?? saved?.ftpUser ?? "",
    password: text(given?.password) ?? "",
    // A quick connection brings its own password; a vault entry of a saved one is not its to use.
    vaultId: given ? null : (saved?.vaultId ?? null),
  };
}

export function viewTarget(tab: Tab): ViewTarget {
  switch (tab.mode) {
    case "transfer-sftp":
      return sftpTarget(tab);
    case "transfer-s3":
      return s3Target(tab);
    case "transfer-ftp":
      return ftpTarget(tab);
    default:
      return { kind: "local" };
  }
}

/** Values whose change means a new connection (and a fresh view state). */
export function targetKey(t: ViewTarget): string {
  switch (t.kind) {
    case "sftp":
      return `sftp|${t.sftpId}|${t.host}|${t.port}`;
    case "ftp":
      return `ftp|${t.ftpId}`;
    case "s3":
      // Every value counts: nothing is held open, each command carries them all.
      return `s3|${JSON.stringify(t)}`;
    default:
      return "local";
  }
}
