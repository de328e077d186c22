// Form state of the New and Edit Connection dialogs and the rules that turn it into records,
// terminal inputs and test arguments.
import type { ConfigConnection, ConnectionInput, ConnectionSettings, SecurityType } from "../../core/config-types";
import { invoke } from "../../core/bridge";
import type { ConnectionType } from "../records";

/** Changed fields of an edit; a field set to undefined is dropped from the record. */
export type ConnectionChanges = Partial<ConfigConnection>;

export type TestStatus = "idle" | "testing" | "ok" | "err";

export interface ConnectionForm {
  name: string;
  groupId: string;
  type: ConnectionType;
  tab: "general" | "advanced";
  ssh: {
    host: string;
    port: string;
    user: string;
    securityType: SecurityType;
    password: string;
    keyText: string;
    keyPassphrase: string;
  };
  s3: { subtype: "aws" | "custom"; endpoint: string; region: string; accessKey: string; secretKey: string; bucket: string };
  ftp: { host: string; port: string; user: string; password: string };
  advanced: { keepAlive: string; maxKeepAlive: string; readyTimeout: string; allowMcpHeadless: boolean };
}

export const DEFAULT_KEEP_ALIVE_MS = 5000;
export const DEFAULT_MAX_KEEP_ALIVE = 10;
export const DEFAULT_READY_TIMEOUT_MS = 20000;
// The record's fields are unsigned 32/64-bit numbers on the back end; a value past them would make
// the whole configuration unreadable there, and JSON numbers are exact only up to 2^53 - 1.
const MAX_U32 = 4294967295;
const MAX_PORT = 65535;

/** The decimal integer at the start of the text (after leading white space), or NaN. */
export function integerPrefix(text: string): number {
  const m = /^\s*([+-]?\d+)/.exec(text);
  return m ? Number(m[1]) : NaN;
}

/** An advanced number: no number, or 0 or less, gives the fixed default; too large is capped. */
export function parsePositive(text: string, fallback: number, max = Number.MAX_SAFE_INTEGER): number {
  const n = integerPrefix(text);
  if (!Number.isFinite(n) || n <= 0) return fallback;
  return Math.min(n, max);
}

/** A port as typed, or null when it is no port (0, negative, above 65535, not a number). */
export function parsePort(text: string): number | null {
  const n = integerPrefix(text);
  return Number.isFinite(n) && n > 0 && n <= MAX_PORT ? n : null;
}

export interface AdvancedValues {
  keepAliveIntervalMs: number;
  maxKeepAliveCount: number;
  readyTimeoutMs: number;
  allowMcpHeadless: boolean;
}

export function parseAdvanced(a: ConnectionForm["advanced"]): AdvancedValues {
  return {
    keepAliveIntervalMs: parsePositive(a.keepAlive, DEFAULT_KEEP_ALIVE_MS),
    maxKeepAliveCount: parsePositive(a.maxKeepAlive, DEFAULT_MAX_KEEP_ALIVE, MAX_U32),
    readyTimeoutMs: parsePositive(a.readyTimeout, DEFAULT_READY_TIMEOUT_MS),
    allowMcpHeadless: a.allowMcpHeadless,
  };
}

export function newForm(settings: ConnectionSettings | undefined, groupId = ""): ConnectionForm {
  return {
    name: "",
    groupId,
    type: "ssh",
    tab: "general",
    ssh: { host: "", port: "22", user: "", securityType: "password", password: "", keyText: "", keyPassphrase: "" },
    s3: { subtype: "aws", endpoint: "", region: "", accessKey: "", secretKey: "", bucket: "" },
    ftp: { host: "", port: "21", user: "", password: "" },
    advanced: {
      keepAlive: String(settings?.keepAliveIntervalMs ?? DEFAULT_KEEP_ALIVE_MS),
      maxKeepAlive: String(DEFAULT_MAX_KEEP_ALIVE),
      readyTimeout: String(settings?.connectionTimeoutMs ?? DEFAULT_READY_TIMEOUT_MS),
      allowMcpHeadless: false,
    },
  };
}

export function editForm(c: ConfigConnection, settings: ConnectionSettings | undefined): ConnectionForm {
  const type: ConnectionType = c.connectionType === "s3" || c.connectionType === "ftp" ? c.connectionType : "ssh";
  const subtype = c.s3Subtype === "aws" || c.s3Subtype === "custom" ? c.s3Subtype : c.s3Endpoint ? "custom" : "aws";
  return {
    name: c.name,
    groupId: c.groupId ?? "",
    type,
    tab: "general",
    ssh: {
      host: c.host,
      port: String(c.port),
      user: c.user,
      securityType: c.securityType === "key" ? "key" : "password",
      password: "",
      keyText: "",
      keyPassphrase: "",
    },
    s3: {
      subtype,
      endpoint: c.s3Endpoint ?? "",
      region: c.s3Region ?? "",
      accessKey: c.s3AccessKey ?? "",
      secretKey: "",
      bucket: c.s3Bucket ?? "",
    },
    ftp: { host: c.ftpHost ?? "", port: String(c.ftpPort ?? 21), user: c.ftpUser ?? "", password: "" },
    advanced: {
      keepAlive: String(c.keepAliveIntervalMs ?? settings?.keepAliveIntervalMs ?? DEFAULT_KEEP_ALIVE_MS),
      maxKeepAlive: String(c.maxKeepAliveCount ?? DEFAULT_MAX_KEEP_ALIVE),
      readyTimeout: String(c.readyTimeoutMs ?? settings?.connectionTimeoutMs ?? DEFAULT_READY_TIMEOUT_MS),
      allowMcpHeadless: c.allowMcpHeadless ?? false,
    },
  };
}

/** Whether the submit may go ahead; the New dialog also needs a key text for key authentication. */
export function isValid(f: ConnectionForm, mode: "new" | "edit"): boolean {
  switch (f.type) {
    case "s3":
      return f.s3.accessKey !== "" && (f.s3.subtype === "aws" || f.s3.endpoint !== "");
    case "ftp":
      return f.ftp.host !== "" && f.ftp.user !== "";
    default:
      return (
        f.ssh.host.trim() !== "" &&
        f.ssh.user.trim() !== "" &&
        parsePort(f.ssh.port) !== null &&
        (mode === "edit" || f.ssh.securityType !== "key" || f.ssh.keyText !== "")
      );
  }
}

export function canTest(f: ConnectionForm): boolean {
  if (f.type === "s3") return f.s3.accessKey !== "" && (f.s3.subtype === "aws" || f.s3.endpoint !== "");
  if (f.type === "ftp") return f.ftp.host !== "" && f.ftp.user !== "";
  return false;
}

export function defaultName(f: ConnectionForm): string {
  const name = f.name.trim();
  if (name) return name;
  if (f.type === "s3") return f.s3.bucket || "S3";
  if (f.type === "ftp") return f.ftp.host.trim() || "FTP";
  return f.ssh.host.trim();
}

const orNone = (s: string) => (s.trim() === "" ? undefined : s.trim());
const s3Endpoint = (f: ConnectionForm) => (f.s3.subtype === "aws" ? "" : f.s3.endpoint.trim());
const s3Region = (f: ConnectionForm) => f.s3.region.trim() || "us-east-1";

/**
 * The terminal input of "Connect & Save" for SSH. The key passphrase travels as `keyPassphrase`,
 * the name the terminal reads; it reaches only this first terminal and is never saved.
 */
export function sshInput(f: ConnectionForm): ConnectionInput {
  const adv = parseAdvanced(f.advanced);
  const key = f.ssh.securityType === "key";
  return {
    name: defaultName(f),
    host: f.ssh.host.trim(),
    port: parsePort(f.ssh.port) ?? 22,
    user: f.ssh.user.trim(),
    securityType: f.ssh.securityType,
    password: key ? undefined : f.ssh.password,
    keyValue: key ? f.ssh.keyText : undefined,
    keyPassphrase: key && f.ssh.keyPassphrase !== "" ? f.ssh.keyPassphrase : undefined,
    ...adv,
  };
}

export function ftpTabData(f: ConnectionForm) {
  const name = defaultName(f);
  return {
    name,
    connectionData: {
      host: f.ftp.host.trim(),
      port: parsePort(f.ftp.port) ?? 21,
      user: f.ftp.user.trim(),
      password: f.ftp.password,
      name,
    },
  };
}

export function s3TabData(f: ConnectionForm) {
  const name = defaultName(f);
  return {
    name,
    connectionData: {
      endpoint: s3Endpoint(f),
      region: s3Region(f),
      accessKey: f.s3.accessKey.trim(),
      secretKey: f.s3.secretKey.trim(),
      bucket: f.s3.bucket.trim(),
      name,
      s3Subtype: f.s3.subtype,
    },
  };
}

/** The record fields of a new S3 or FTP connection (the SSH ones are taken from sshInput). */
export function newRecordInput(f: ConnectionForm): ConnectionInput {
  const common = {
    name: defaultName(f),
    host: "",
    port: 22,
    user: "root",
    securityType: "password" as const,
    groupId: f.groupId || undefined,
  };
  if (f.type === "ftp") {
    return {
      ...common,
      connectionType: "ftp",
      ftpHost: f.ftp.host.trim(),
      ftpPort: parsePort(f.ftp.port) ?? 21,
      ftpUser: f.ftp.user.trim(),
      password: f.ftp.password || undefined,
    };
  }
  if (f.type === "s3") {
    return {
      ...common,
      connectionType: "s3",
      s3Subtype: f.s3.subtype,
      s3Endpoint: s3Endpoint(f),
      s3Region: orNone(f.s3.region),
      s3AccessKey: f.s3.accessKey.trim(),
      s3Bucket: orNone(f.s3.bucket),
      password: f.s3.secretKey.trim() || undefined,
    };
  }
  return { ...sshInput(f), groupId: f.groupId || undefined };
}

/** "Save Changes": the changed fields and the secret (none keeps the vault entry as it is). */
export function editChanges(f: ConnectionForm, record: ConfigConnection): { changes: ConnectionChanges; secret?: string } {
  const adv = parseAdvanced(f.advanced);
  const keyAuth = f.ssh.securityType === "key";
  const changes: ConnectionChanges = {
    name: defaultName(f),
    host: f.ssh.host.trim(),
    port: parsePort(f.ssh.port) ?? 22,
    user: f.ssh.user.trim() || "root",
    securityType: f.ssh.securityType,
    groupId: f.groupId || undefined,
    connectionType: f.type,
    keyPath: keyAuth && f.ssh.keyText === "" ? record.keyPath : undefined,
    ...adv,
  };
  if (f.type === "s3") {
    Object.assign(changes, {
      s3Subtype: f.s3.subtype,
      s3Endpoint: s3Endpoint(f),
      s3Region: orNone(f.s3.region),
      s3AccessKey: f.s3.accessKey.trim(),
      s3Bucket: orNone(f.s3.bucket),
    });
  } else if (f.type === "ftp") {
    Object.assign(changes, {
      ftpHost: f.ftp.host.trim(),
      ftpPort: parsePort(f.ftp.port) ?? 21,
      ftpUser: f.ftp.user.trim(),
    });
  }
  const typed =
    f.type === "s3" ? f.s3.secretKey : f.type === "ftp" ? f.ftp.password : keyAuth ? f.ssh.keyText : f.ssh.password;
  return typed.trim() !== "" ? { changes, secret: typed } : { changes };
}

export function s3TestArgs(f: ConnectionForm, storedSecret: string | undefined) {
  return {
    endpoint: s3Endpoint(f),
    region: s3Region(f),
    accessKey: f.s3.accessKey.trim(),
    secretKey: f.s3.secretKey.trim() || storedSecret || "",
    bucket: orNone(f.s3.bucket) ?? null,
  };
}

export function ftpTestArgs(f: ConnectionForm, recordVaultId: string | undefined) {
  const password = f.ftp.password.trim() !== "" ? f.ftp.password.trim() : null;
  return {
    host: f.ftp.host.trim(),
    port: parsePort(f.ftp.port) ?? 21,
    username: f.ftp.user.trim(),
    password,
    vaultId: password === null ? (recordVaultId ?? null) : null,
  };
}

export interface TestResult {
  ok: boolean;
  message: string;
}

/** Tries the S3 or FTP connection the form describes; the stored secret or vault entry fills what is left empty. */
export function testConnection(f: ConnectionForm, storedSecret: string | undefined, recordVaultId: string | undefined): Promise<TestResult> {
  return f.type === "s3"
    ? invoke<TestResult>("s3_test_connection", s3TestArgs(f, storedSecret))
    : invoke<TestResult>("ftp_test_connection", ftpTestArgs(f, recordVaultId));
}
