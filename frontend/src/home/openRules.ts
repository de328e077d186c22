// How a saved connection is opened in a tab.
import type { ConfigConnection } from "./records";

/** The SSH fields a terminal tab needs; the secret stays in the vault behind `vaultId`. */
export function sshOpenInput(c: ConfigConnection) {
  return {
    name: c.name,
    host: c.host,
    port: c.port,
    user: c.user,
    securityType: c.securityType,
    keyPath: c.keyPath,
    vaultId: c.vaultId,
    keepAliveIntervalMs: c.keepAliveIntervalMs,
    maxKeepAliveCount: c.maxKeepAliveCount,
    readyTimeoutMs: c.readyTimeoutMs,
  };
}

export type DuplicateChoice = "reuse" | "ask" | "new-tab";

/** What opening an already open saved connection does; absent behaves as "reuse". */
export function duplicateChoice(behavior: string | undefined): DuplicateChoice {
  if (behavior === undefined || behavior === "reuse") return "reuse";
  return behavior === "ask" ? "ask" : "new-tab";
}

/** The tab title of a new connection tab: the trimmed name, else the host. */
export function connectionTabTitle(name: string, host: string): string {
  return name.trim() || host.trim();
}
