// How a saved connection is opened in a tab (card, Enter, context menu, command palette).
import type { ConfigConnection } from "./records";
import { connectionKind } from "./records";
import { useTabStore } from "../shell/tab-store";

/** The SSH fields a terminal tab needs; the secret stays in the vault behind `vaultId`. */
export function sshOpenInput(c: ConfigConnection) {
  return {
    name: c.name,
    host: c.host,
    port: c.port,
    user: c.user,
    securityType: c.securityType,
    keyPath: c.keyPath ?? undefined,
    vaultId: c.vaultId ?? undefined,
    keepAliveIntervalMs: c.keepAliveIntervalMs ?? undefined,
    maxKeepAliveCount: c.maxKeepAliveCount ?? undefined,
    readyTimeoutMs: c.readyTimeoutMs ?? undefined,
  };
}

export function openSavedConnection(c: ConfigConnection): void {
  const tabs = useTabStore.getState();
  switch (connectionKind(c)) {
    case "s3":
      tabs.openS3TransferTab({ id: c.id, name: c.name, configId: c.id });
      return;
    case "ftp":
      tabs.openFtpTransferTab({ id: c.id, name: c.name, configId: c.id });
      return;
    default:
      tabs.connectWithForm(sshOpenInput(c), c.id);
  }
}

export function openFileTransfer(c: ConfigConnection): void {
  useTabStore.getState().openSftpTransferTab({ ...sshOpenInput(c), id: c.id, configId: c.id });
}
