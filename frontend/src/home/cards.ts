// What a connection card, a group card and the Raw Data table show.
import { connectionKind, plural, type ConfigConnection, type ConfigGroup, type KnownHost } from "./records";
import { recursiveHostCount, type GroupNode } from "./group-tree";

export function cardSubtitle(c: ConfigConnection): string {
  switch (connectionKind(c)) {
    case "s3":
      return c.s3Bucket ? `s3://${c.s3Bucket}` : "S3 Storage";
    case "ftp":
      return `${c.ftpUser || "anonymous"}@${c.ftpHost || c.host}`;
    default:
      return c.user;
  }
}

export function credentialLabel(c: ConfigConnection): string {
  switch (connectionKind(c)) {
    case "s3":
      return "S3 Access Key";
    case "ftp":
      return "FTP Password";
    default:
      if (c.securityType === "key") return c.keyPath ? "SSH Key" : "Key (inline)";
      return "Password";
  }
}

/** "3 hosts · 1 group" with the recursive host count and the direct sub-groups. */
export function groupCardCaption(node: GroupNode): string {
  const hosts = plural(recursiveHostCount(node), "host");
  const m = node.children.length;
  return m > 0 ? `${hosts} · ${plural(m, "group")}` : hosts;
}

/** Colour variable of the k-th group card of a level (position in the filtered list). */
export function groupColorVar(position: number): string {
  return `--color-group-${(position % 6) + 1}`;
}

// Gradients of the OS logos, by the three-letter code the terminal detects.
const OS_GRADIENTS: Record<string, [string, string]> = {
  UBT: ["#E95420", "#c13d10"],
  KBT: ["#0076C0", "#0059b0"],
  LBT: ["#42ade2", "#2d8bc5"],
  XBT: ["#49a6db", "#338bc2"],
  MIN: ["#87C356", "#6ba342"],
  DEE: ["#2CA7F8", "#1a8dde"],
  DEB: ["#A80030", "#7a0022"],
  RHT: ["#EE0000", "#c00000"],
  FED: ["#3C6EB4", "#294172"],
  CES: ["#8F2D87", "#6b1e65"],
  SLW: ["#336699", "#224a73"],
  ARL: ["#1793D1", "#1273a5"],
  SSE: ["#7AB800", "#5e8e00"],
  GNT: ["#574A7A", "#3d3460"],
  MAC: ["#7B8691", "#525a63"],
  WIN: ["#00A4EF", "#0078d4"],
  BSD: ["#AB2B28", "#811f1d"],
  NBS: ["#D17400", "#a55c00"],
  OBS: ["#EECE00", "#c4ac00"],
  LIN: ["#3B4257", "#262c3d"],
  RAS: ["#C51A4A", "#9c1340"],
};

const OS_ALIASES: Record<string, string> = {
  KBT: "UBT",
  LBT: "UBT",
  XBT: "UBT",
  DEE: "UBT",
  CES: "RHT",
  GNT: "DEB",
  RAS: "DEB",
  SLW: "ARL",
  NBS: "BSD",
  OBS: "BSD",
  SSE: "LIN",
  WIN: "LIN",
};

export const DEFAULT_GRADIENT: [string, string] = ["#3B4257", "#262c3d"];

export type Avatar =
  | { kind: "s3" | "ftp" }
  | { kind: "server"; from: string; to: string }
  | { kind: "os"; code: string; from: string; to: string };

export function osGradient(code: string): [string, string] {
  return OS_GRADIENTS[code] ?? OS_GRADIENTS[OS_ALIASES[code] ?? ""] ?? DEFAULT_GRADIENT;
}

export function avatarFor(c: ConfigConnection): Avatar {
  const kind = connectionKind(c);
  if (kind !== "ssh") return { kind };
  if (!c.detectedOsCode) return { kind: "server", from: DEFAULT_GRADIENT[0], to: DEFAULT_GRADIENT[1] };
  const [from, to] = osGradient(c.detectedOsCode);
  return { kind: "os", code: c.detectedOsCode, from, to };
}

/** "#E95420" at 20 % opacity; CSS colour text other than #rrggbb is passed through. */
export function withAlpha(hex: string, alpha: number): string {
  const m = /^#([0-9a-f]{6})$/i.exec(hex);
  if (!m) return hex;
  const n = parseInt(m[1], 16);
  return `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, ${alpha})`;
}

/** "Forget Host" is offered only when a known host matches the connection's host and port. */
export function hasKnownHost(c: ConfigConnection, known: KnownHost[] | undefined): boolean {
  return (known ?? []).some((k) => k.host === c.host && k.port === c.port);
}

export interface RawDataRow {
  id: string;
  name: string;
  type: "S3" | "FTP" | "SSH";
  endpoint: string;
  info: string;
  auth: string;
  group: string;
}

export function rawDataRows(connections: ConfigConnection[], groups: ConfigGroup[]): RawDataRow[] {
  const groupName = (id: string | null | undefined) =>
    id == null ? "Ungrouped" : (groups.find((g) => g.id === id)?.name ?? "Unknown");
  return connections.map((c) => {
    const kind = connectionKind(c);
    const base = { id: c.id, name: c.name, group: groupName(c.groupId) };
    if (kind === "s3") {
      return {
        ...base,
        type: "S3",
        endpoint: c.s3Endpoint || "—",
        info: c.s3Bucket ? `s3://${c.s3Bucket}` : "—",
        auth: "Access Key (vault)",
      };
    }
    const auth = c.securityType === "password" ? "Password (vault)" : "Key";
    if (kind === "ftp") {
      return {
        ...base,
        type: "FTP",
        endpoint: `${c.ftpHost || c.host}:${c.ftpPort ?? c.port}`,
        info: c.ftpUser || "anonymous",
        auth,
      };
    }
    return { ...base, type: "SSH", endpoint: `${c.host}:${c.port}`, info: c.user, auth };
  });
}
