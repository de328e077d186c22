// What a transfer tab connects to: the tab's own data, else its saved connection and the vault.
import { expect, it } from "vitest";
import { installMockBridge } from "../core/bridge";
import { useConfigStore } from "../core/config-store";
import { emptyConfig } from "../core/config-types";
import { closeTabNow } from "../shell/close-flow";
import { HOME_TAB, useTabStore, type Tab } from "../shell/tab-store";
import "./register";
import { ftpSessionId, ftpTarget, s3Target } from "./targets";

function withSaved() {
  useConfigStore.setState({
    config: {
      ...emptyConfig(),
      connections: [
        { id: "f1", name: "files", host: "old.example", port: 22, user: "root", securityType: "password", connectionType: "ftp", ftpHost: "ftp.example", ftpUser: "bob", vaultId: "v-ftp" },
        { id: "s1", name: "bucket", host: "", port: 22, user: "root", securityType: "password", connectionType: "s3", s3Endpoint: "http://minio:9000", s3AccessKey: "AK", s3Bucket: "b", vaultId: "v-s3" },
        { id: "s2", name: "aws", host: "", port: 22, user: "root", securityType: "password", connectionType: "s3", s3AccessKey: "AK2" },
      ],
    },
    vaultEntries: [{ id: "v-s3", name: "bucket", secret: "SECRET" }],
  });
}

const tab = (mode: Tab["mode"], ref: Record<string, unknown>, id = "tab-1"): Tab => ({
  id,
  title: "t",
  mode,
  createdAt: 1,
  ...(mode === "transfer-ftp" ? { ftpConnection: { id: "x", name: "n", ...ref } } : { s3Connection: { id: "x", name: "n", ...ref } }),
});

it("FTP: a saved connection gives its host, user and vault entry; a quick one sends vaultId null", () => {
  withSaved();
  expect(ftpTarget(tab("transfer-ftp", { configId: "f1" }))).toEqual({
    kind: "ftp", ftpId: "ftp-tab-1", host: "ftp.example", port: 21, user: "bob", password: "", vaultId: "v-ftp",
  });
  const quick = ftpTarget(tab("transfer-ftp", { configId: "f1", connectionData: { host: "h", port: 2121, user: "u", password: "p", name: "n" } }));
  expect(quick).toMatchObject({ host: "h", port: 2121, user: "u", password: "p", vaultId: null });
});

it("FTP: each tab has its own session, even for one saved connection", () => {
  const a = tab("transfer-ftp", { configId: "f1" }, "tab-a");
  const b = tab("transfer-ftp", { configId: "f1" }, "tab-b");
  expect(ftpSessionId(a)).not.toBe(ftpSessionId(b));
});

it.each([
  ["s1", { endpoint: "http://minio:9000", region: "us-east-1", accessKey: "AK", secretKey: "SECRET" }, "b", "custom"],
  ["s2", { endpoint: "", region: "us-east-1", accessKey: "AK2", secretKey: "" }, "", "aws"],
])("S3 saved connection %s", (configId, creds, bucket, subtype) => {
  withSaved();
  expect(s3Target(tab("transfer-s3", { configId }))).toEqual({ kind: "s3", creds, bucket, subtype });
});

it("S3: the quick connection's own values come first", () => {
  withSaved();
  const t = s3Target(
    tab("transfer-s3", {
      configId: "s1",
      connectionData: { endpoint: "http://e", region: "eu-west-1", accessKey: "Q", secretKey: "S", bucket: "", name: "n", s3Subtype: "custom" },
    }),
  );
  expect(t).toEqual({ kind: "s3", creds: { endpoint: "http://e", region: "eu-west-1", accessKey: "Q", secretKey: "S" }, bucket: "", subtype: "custom" });
});

it("closing a tab ends its SFTP or FTP session, and the tab goes even when that fails", async () => {
  const bridge = installMockBridge({ sftp_disconnect: () => Promise.reject("no such session"), ftp_disconnect: () => null });
  const tabs = [
    { id: "tab-s", title: "s", mode: "transfer-sftp", createdAt: 1, connection: { host: "h", port: 22, user: "u" } },
    tab("transfer-ftp", { configId: "f1" }, "tab-f"),
    tab("transfer-s3", { configId: "s1" }, "tab-3"),
  ] as Tab[];
  useTabStore.setState({ tabs: [HOME_TAB, ...tabs], activeTabId: "home" });
  for (const t of tabs) await closeTabNow(t);
  expect(bridge.calls).toEqual([
    { cmd: "sftp_disconnect", args: { sftpId: "tab-s" } },
    { cmd: "ftp_disconnect", args: { ftpId: "ftp-tab-f" } },
  ]);
  expect(useTabStore.getState().tabs.map((t) => t.id)).toEqual(["home"]);
});
