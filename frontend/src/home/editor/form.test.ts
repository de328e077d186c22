import { describe, expect, test } from "vitest";
import type { ConfigConnection } from "../records";
import {
  editChanges,
  editForm,
  ftpTestArgs,
  isValid,
  newForm,
  newRecordInput,
  parseAdvanced,
  parsePort,
  s3TestArgs,
  sshInput,
  type ConnectionForm,
} from "./form";

const form = (edit: (f: ConnectionForm) => void = () => {}) => {
  const f = newForm({ keepAliveIntervalMs: 7000 });
  edit(f);
  return f;
};

describe("numbers", () => {
  test.each([
    ["0", "-5", "abc", 5000, 10, 20000],
    ["", " ", "", 5000, 10, 20000],
    ["1500ms", "3.9", "+40", 1500, 3, 40],
    ["  250", "99999999999", "1e5", 250, 4294967295, 1],
  ])("advanced %j %j %j", (ka, mk, rt, eka, emk, ert) => {
    expect(parseAdvanced({ keepAlive: ka, maxKeepAlive: mk, readyTimeout: rt, allowMcpHeadless: false })).toEqual({
      keepAliveIntervalMs: eka,
      maxKeepAliveCount: emk,
      readyTimeoutMs: ert,
      allowMcpHeadless: false,
    });
  });

  test.each([
    ["22", 22],
    ["2222abc", 2222],
    ["", null],
    ["0", null],
    ["-22", null],
    ["65535", 65535],
    ["65536", null],
  ])("port %j", (text, port) => {
    expect(parsePort(text)).toBe(port);
  });

  test("new dialog takes the keep-alive and time-out settings, the count is always 10", () => {
    expect(newForm({ keepAliveIntervalMs: 7000, connectionTimeoutMs: 9000 }).advanced).toEqual({
      keepAlive: "7000",
      maxKeepAlive: "10",
      readyTimeout: "9000",
      allowMcpHeadless: false,
    });
    expect(newForm(undefined).advanced.readyTimeout).toBe("20000");
  });
});

describe("validation", () => {
  test.each<[string, (f: ConnectionForm) => void, "new" | "edit", boolean]>([
    ["ssh complete", (f) => Object.assign(f.ssh, { host: "h", user: "u" }), "new", true],
    ["ssh blank host", (f) => Object.assign(f.ssh, { host: "  ", user: "u" }), "new", false],
    ["ssh port 0", (f) => Object.assign(f.ssh, { host: "h", user: "u", port: "0" }), "new", false],
    ["ssh port 70000", (f) => Object.assign(f.ssh, { host: "h", user: "u", port: "70000" }), "new", false],
    ["new key without text", (f) => Object.assign(f.ssh, { host: "h", user: "u", securityType: "key" }), "new", false],
    ["edit key without text", (f) => Object.assign(f.ssh, { host: "h", user: "u", securityType: "key" }), "edit", true],
    ["s3 aws", (f) => ((f.type = "s3"), (f.s3.accessKey = "AK")), "new", true],
    ["s3 custom without endpoint", (f) => ((f.type = "s3"), Object.assign(f.s3, { accessKey: "AK", subtype: "custom" })), "new", false],
    ["ftp without user", (f) => ((f.type = "ftp"), (f.ftp.host = "h")), "new", false],
  ])("%s", (_, edit, mode, ok) => {
    expect(isValid(form(edit), mode)).toBe(ok);
  });
});

describe("records and inputs", () => {
  test("new SSH key input carries the passphrase as keyPassphrase and no password", () => {
    const input = sshInput(
      form((f) => Object.assign(f.ssh, { host: " h ", user: " u ", securityType: "key", keyText: "KEY", keyPassphrase: "pp", password: "stale" })),
    );
    expect(input).toMatchObject({ name: "h", host: "h", user: "u", keyValue: "KEY", keyPassphrase: "pp", password: undefined });
    expect(input).toMatchObject({ keepAliveIntervalMs: 7000, maxKeepAliveCount: 10, readyTimeoutMs: 20000 });
  });

  test.each<[string, (f: ConnectionForm) => void, Record<string, unknown>]>([
    ["S3 without name or bucket", (f) => ((f.type = "s3"), (f.s3.accessKey = " AK ")), { name: "S3", s3Endpoint: "", s3AccessKey: "AK", s3Region: undefined, password: undefined }],
    ["AWS S3 ignores a hidden endpoint", (f) => ((f.type = "s3"), Object.assign(f.s3, { accessKey: "AK", endpoint: "http://x", secretKey: " sk " })), { s3Endpoint: "", password: "sk" }],
    ["FTP named by host", (f) => ((f.type = "ftp"), Object.assign(f.ftp, { host: " ftp.lan ", user: "zt", port: "x" })), { name: "ftp.lan", ftpPort: 21, user: "root", port: 22, connectionType: "ftp" }],
  ])("%s", (_, edit, expected) => {
    expect(newRecordInput(form(edit))).toMatchObject(expected);
  });

  const keyRecord: ConfigConnection = {
    id: "c1",
    name: "box",
    host: "h",
    port: 22,
    user: "u",
    securityType: "key",
    keyPath: "~/.ssh/id_ed25519",
    vaultId: "v1",
    groupId: "g",
  };

  test("edit keeps keyPath while the key text is empty and clears it once a key is typed", () => {
    const f = editForm(keyRecord, undefined);
    expect(editChanges(f, keyRecord)).toEqual({ changes: expect.objectContaining({ keyPath: "~/.ssh/id_ed25519" }) });
    f.ssh.keyText = "NEWKEY";
    const typed = editChanges(f, keyRecord);
    expect(typed.secret).toBe("NEWKEY");
    expect(typed.changes.keyPath).toBeUndefined();
    expect("keyPath" in typed.changes).toBe(true);
  });

  test("edit with blank secret fields leaves the secret alone; no group means the key is removed", () => {
    const f = editForm({ ...keyRecord, securityType: "password" }, undefined);
    f.ssh.password = "   ";
    f.groupId = "";
    const { changes, secret } = editChanges(f, keyRecord);
    expect(secret).toBeUndefined();
    expect("groupId" in changes && changes.groupId === undefined).toBe(true);
  });

  test("edit fills S3 subtype from the endpoint of an older record", () => {
    const f = editForm({ ...keyRecord, connectionType: "s3", s3Endpoint: "http://minio" }, { connectionTimeoutMs: 9000 });
    expect(f.s3.subtype).toBe("custom");
    expect(f.advanced.readyTimeout).toBe("9000");
  });

  test("S3 test sends us-east-1 for an empty region and the stored secret when none is typed", () => {
    const f = form((f) => ((f.type = "s3"), Object.assign(f.s3, { accessKey: "AK", endpoint: "http://hidden", bucket: "" })));
    expect(s3TestArgs(f, "stored")).toEqual({ endpoint: "", region: "us-east-1", accessKey: "AK", secretKey: "stored", bucket: null });
  });

  test("FTP test in the editor sends the record's vaultId when no password is typed", () => {
    const f = form((f) => ((f.type = "ftp"), Object.assign(f.ftp, { host: "h", user: "u" })));
    expect(ftpTestArgs(f, "v1")).toEqual({ host: "h", port: 21, username: "u", password: null, vaultId: "v1" });
    f.ftp.password = "pw";
    expect(ftpTestArgs(f, "v1")).toMatchObject({ password: "pw", vaultId: null });
  });
});
