// While the vault is locked, the configuration loads or failed, or the first-run setup is open, no
// way of asking opens a tab, a terminal or a connection: the rule sits in the stores, under every key,
// button and menu event.
import { afterEach, expect, it } from "vitest";
import { installMockBridge } from "../core/bridge";
import { useConfigStore, type ConfigState } from "../core/config-store";
import { runAction } from "./global-keys";
import { useShellUi } from "./shell-ui";
import { HOME_TAB, useTabStore } from "./tab-store";

afterEach(() => useShellUi.setState({ spotlightOpen: false }));

const ssh = { host: "127.0.0.1", port: 22, user: "me", securityType: "password" };
const openers: [string, () => unknown][] = [
  ["new-tab shortcut", () => runAction("new-tab")],
  ["addNewTab", () => useTabStore.getState().addNewTab()],
  ["connectWithForm", () => useTabStore.getState().connectWithForm(ssh)],
  ["openSftpTransferTab", () => useTabStore.getState().openSftpTransferTab(ssh)],
  ["openS3TransferTab", () => useTabStore.getState().openS3TransferTab({ id: "s", name: "s" })],
  ["openFtpTransferTab", () => useTabStore.getState().openFtpTransferTab({ id: "f", name: "f" })],
  ["openDbClientTab", () => useTabStore.getState().openDbClientTab("db")],
  ["openSettingsTab", () => useTabStore.getState().openSettingsTab()],
  ["open-settings shortcut", () => runAction("open-settings")],
];
const states: [string, Partial<ConfigState>][] = [
  ["locked", { vaultStatus: "locked" }],
  ["loading", { vaultStatus: "loading" }],
  ["in the first-run setup", { vaultStatus: "unlocked", isFirstRun: true }],
  ["with a configuration that did not load", { vaultStatus: "unlocked", loadError: { kind: "config", message: "bad" } }],
];

it.each(states.flatMap(([state, patch]) => openers.map(([name, open]) => [state, name, patch, open] as const)))(
  "%s: %s opens nothing",
  async (_state, _name, patch, open) => {
    installMockBridge({ get_terminal_cwd: () => null });
    useConfigStore.setState({ isLoaded: true, isFirstRun: false, loadError: null, ...patch });
    await open();
    expect(useTabStore.getState().tabs).toEqual([HOME_TAB]);
  },
);

it.each(states)("%s: neither the quick-connect dialog nor the palette opens", (_state, patch) => {
  useConfigStore.setState({ isLoaded: true, isFirstRun: false, loadError: null, ...patch });
  useTabStore.getState().setIsQuickConnectOpen(true);
  runAction("toggle-spotlight");
  expect(useTabStore.getState().isQuickConnectOpen).toBe(false);
  expect(useShellUi.getState().spotlightOpen).toBe(false);
});

it("with the vault open every opener works", async () => {
  installMockBridge({ get_terminal_cwd: () => null });
  useConfigStore.setState({ isLoaded: true, vaultStatus: "unlocked", isFirstRun: false, loadError: null });
  for (const [, open] of openers) await open();
  expect(useTabStore.getState().tabs.map((t) => t.mode)).toEqual([
    "home", "local", "local", "connection", "transfer-sftp", "transfer-s3", "transfer-ftp", "db-client", "settings",
  ]);
  useTabStore.getState().setIsQuickConnectOpen(true);
  runAction("toggle-spotlight");
  expect(useTabStore.getState().isQuickConnectOpen).toBe(true);
  expect(useShellUi.getState().spotlightOpen).toBe(true);
});
