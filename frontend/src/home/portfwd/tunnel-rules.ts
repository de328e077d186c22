// What the port forwarding view shows of a saved tunnel and how its dialog turns into a record.
import type { ConfigConnection, PortForwardConfig } from "../../core/config-types";

export type TunnelKind = PortForwardConfig["kind"];

export const DEFAULT_LISTEN_HOST = "127.0.0.1";
export const MAX_PORT = 65535;

export interface TunnelForm {
  label: string;
  description: string;
  kind: TunnelKind;
  connectionId: string;
  listenHost: string;
  listenPort: string;
  remoteHost: string;
  remotePort: string;
  enabled: boolean;
}

export const emptyTunnelForm = (): TunnelForm => ({
  label: "",
  description: "",
  kind: "local",
  connectionId: "",
  listenHost: DEFAULT_LISTEN_HOST,
  listenPort: "",
  remoteHost: "",
  remotePort: "",
  enabled: false,
});

export function tunnelForm(t: PortForwardConfig): TunnelForm {
  return {
    label: t.label,
    description: t.description ?? "",
    kind: t.kind,
    connectionId: t.connectionId,
    listenHost: t.listenHost ?? DEFAULT_LISTEN_HOST,
    listenPort: t.listenPort == null ? "" : String(t.listenPort),
    remoteHost: t.remoteHost ?? "",
    remotePort: t.remotePort == null ? "" : String(t.remotePort),
    enabled: t.enabled ?? false,
  };
}

/** The decimal integer the text starts with; absent for an empty field or one with no digits first. */
export function portNumber(text: string): number | undefined {
  const m = /^\s*([+-]?\d+)/.exec(text);
  return m ? Number(m[1]) : undefined;
}

/**
 * Why the form cannot be saved, or null. A port outside 0…65535 is refused here: the saved record
 * cannot hold it, and the save would otherwise fail after the dialog had gone.
 */
export function tunnelFormError(form: TunnelForm): string | null {
  if (!form.label.trim()) return "Enter a label.";
  if (!form.connectionId) return "Choose an SSH connection.";
  for (const [name, text] of [
    ["Listen port", form.listenPort],
    [form.kind === "remote" ? "Local port" : "Remote port", form.remotePort],
  ] as const) {
    if (!text.trim()) continue;
    const n = portNumber(text);
    if (n === undefined || n < 0 || n > MAX_PORT) return `${name} must be a number from 0 to ${MAX_PORT}.`;
  }
  return null;
}

/**
 * The record the dialog saves. The remote fields go with every kind, so a dynamic tunnel keeps what
 * was typed before its kind was switched.
 */
export function tunnelRecord(form: TunnelForm): Omit<PortForwardConfig, "id"> {
  const description = form.description.trim();
  const listenPort = portNumber(form.listenPort);
  const remotePort = portNumber(form.remotePort);
  return {
    label: form.label.trim(),
    ...(description ? { description } : {}),
    kind: form.kind,
    connectionId: form.connectionId,
    ...(form.listenHost ? { listenHost: form.listenHost } : {}),
    ...(listenPort !== undefined ? { listenPort } : {}),
    ...(form.remoteHost ? { remoteHost: form.remoteHost } : {}),
    ...(remotePort !== undefined ? { remotePort } : {}),
    enabled: form.enabled,
  };
}

/** An edit replaces the whole record: a field emptied in the dialog is emptied in the file too. */
export function tunnelChanges(form: TunnelForm): Partial<Omit<PortForwardConfig, "id">> {
  const r = tunnelRecord(form);
  return {
    description: undefined,
    listenHost: undefined,
    listenPort: undefined,
    remoteHost: undefined,
    remotePort: undefined,
    ...r,
  };
}

export interface Endpoints {
  leftHeader: string;
  left: string;
  /** An arrow from the listening side to the far one, or "S" for the SOCKS proxy. */
  middle: "arrow" | "S";
  rightHeader: string;
  right: string;
}

/** The two-sided box of a tunnel card. */
export function tunnelEndpoints(t: PortForwardConfig): Endpoints {
  const listen = `${t.listenHost || DEFAULT_LISTEN_HOST}:${t.listenPort ?? 0}`;
  const target = `${t.remoteHost || "\u2014"}:${t.remotePort ?? 0}`;
  switch (t.kind) {
    case "remote":
      return { leftHeader: "Remote", left: listen, middle: "arrow", rightHeader: "Local", right: target };
    case "dynamic":
      return { leftHeader: "Local", left: listen, middle: "S", rightHeader: "Proxy", right: "SOCKS5" };
    default:
      return { leftHeader: "Local", left: listen, middle: "arrow", rightHeader: "Remote", right: target };
  }
}

/** "via" and the connection's name, or its id when no saved connection has it. */
export const viaName = (t: PortForwardConfig, connections: readonly ConfigConnection[]) =>
  connections.find((c) => c.id === t.connectionId)?.name ?? t.connectionId;

/** The tunnels whose label contains the query (case-insensitive); the placeholder says more than it does. */
export function filterTunnels(tunnels: readonly PortForwardConfig[], query: string): PortForwardConfig[] {
  const q = query.toLowerCase();
  return tunnels.filter((t) => t.label.toLowerCase().includes(q));
}

/** The connections the chooser offers for a query: name or host contains it. */
export function filterConnections(connections: readonly ConfigConnection[], query: string): ConfigConnection[] {
  const q = query.toLowerCase();
  return connections.filter((c) => c.name.toLowerCase().includes(q) || (c.host ?? "").toLowerCase().includes(q));
}
