// The configuration records as the home views use them, and small helpers over them.
export type {
  ConfigConnection,
  ConfigDbConnection,
  ConfigGroup,
  ConnectionSettings,
  KnownHost,
  VaultEntry,
} from "../core/config-types";
import type { ConfigConnection } from "../core/config-types";

export type ConnectionType = "ssh" | "s3" | "ftp";

/** `connectionType` "s3" or "ftp"; anything else, absent included, is SSH. */
export function connectionKind(c: Pick<ConfigConnection, "connectionType">): ConnectionType {
  return c.connectionType === "s3" || c.connectionType === "ftp" ? c.connectionType : "ssh";
}

/** "1 host", "2 hosts". */
export function plural(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? "" : "s"}`;
}
