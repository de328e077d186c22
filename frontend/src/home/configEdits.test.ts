import { describe, expect, test } from "vitest";
import type { ConfigConnection, HomeConfig, VaultEntry } from "./records";
import {
  planAddConnection,
  planUpdateConnection,
  vaultEntryToDrop,
  withDetectedOsCode,
  withGroupAdded,
  withGroupRemoved,
  withKnownHostRemoved,
} from "./configEdits";

const conn = (id: string, extra: Partial<ConfigConnection> = {}): ConfigConnection => ({
  id,
  name: id,
  host: "h",
  port: 22,
  user: "u",
  securityType: "password",
  ...extra,
});
const base: HomeConfig = {
  version: 2,
  groups: [
    { id: "a", name: "A" },
    { id: "b", name: "B", parent: "a" },
    { id: "c", name: "C", parent: "b" },
    { id: "d", name: "D" },
  ],
  connections: [conn("ca", { groupId: "a", vaultId: "va" }), conn("cc", { groupId: "c" }), conn("cd", { groupId: "d" }), conn("free")],
  knownHosts: [
    { host: "h", port: 22, fingerprint: "f" },
    { host: "h", port: 2222, fingerprint: "g" },
  ],
};
let n = 0;
const ids = () => `id${++n}`;

describe("config edits", () => {
  test("removing a group takes two levels of sub-groups and all their connections", () => {
    const next = withGroupRemoved(base, "a");
    expect(next.groups.map((g) => g.id)).toEqual(["d"]);
    expect(next.connections.map((c) => c.id)).toEqual(["cd", "free"]);
  });

  test("a new group has a trimmed name and a parent only when given", () => {
    expect(withGroupAdded(base, "n", "  New ", undefined).groups.at(-1)).toEqual({ id: "n", name: "New" });
    expect(withGroupAdded(base, "n", "x", "a").groups.at(-1)).toEqual({ id: "n", name: "x", parent: "a" });
  });

  test("forgetting a host removes only that port", () => {
    expect(withKnownHostRemoved(base, "h", 22).knownHosts).toEqual([{ host: "h", port: 2222, fingerprint: "g" }]);
  });

  test("an unchanged OS code needs no save", () => {
    const once = withDetectedOsCode(base, "free", "UBT")!;
    expect(withDetectedOsCode(once, "free", "UBT")).toBeNull();
    expect(withDetectedOsCode(base, "missing", "UBT")).toBeNull();
  });

  test.each<[string, HomeConfig, "unlocked" | "locked", string | null]>([
    ["own entry", base, "unlocked", "va"],
    ["locked vault keeps it", base, "locked", null],
    ["shared entry is kept", { ...base, connections: [...base.connections, conn("twin", { vaultId: "va" })] }, "unlocked", null],
  ])("removing a connection: %s", (_, config, status, dropped) => {
    expect(vaultEntryToDrop(config, "ca", status)).toBe(dropped);
  });
});

describe("secrets go to the vault", () => {
  const entries: VaultEntry[] = [{ id: "va", name: "ca", secret: "old" }];

  test.each<[string, Record<string, unknown>, "unlocked" | "default_password" | "locked", boolean, boolean]>([
    ["password, unlocked", { securityType: "password", password: "pw" }, "unlocked", true, false],
    ["password, default vault", { securityType: "password", password: "pw" }, "default_password", true, false],
    ["password, locked", { securityType: "password", password: "pw" }, "locked", false, true],
    ["empty password", { securityType: "password", password: "" }, "unlocked", false, false],
    ["key text", { securityType: "key", keyValue: "KEY", keyPassphrase: "pp", password: "ignored" }, "unlocked", true, false],
  ])("add: %s", (_, extra, status, vaulted, dropped) => {
    const plan = planAddConnection({ ...conn("x"), ...extra } as never, status, entries, ids);
    expect(Object.keys(plan.record)).not.toContain("password");
    expect(Object.keys(plan.record)).not.toContain("keyValue");
    expect(Object.keys(plan.record)).not.toContain("keyPassphrase");
    expect(plan.droppedSecret).toBe(dropped);
    if (vaulted) {
      expect(plan.entries!.at(-1)).toEqual({ id: plan.record.vaultId, name: "x", secret: (extra.password as string) === "ignored" ? "KEY" : "pw" });
    } else {
      expect(plan.entries).toBeNull();
      expect(plan.record.vaultId).toBeUndefined();
    }
  });

  test("update renames the entry only together with a new secret", () => {
    const noSecret = planUpdateConnection(base, "ca", { name: "renamed" }, undefined, "unlocked", entries, ids)!;
    expect(noSecret.entries).toBeNull();
    const secret = planUpdateConnection(base, "ca", { name: "renamed" }, "new", "unlocked", entries, ids)!;
    expect(secret.entries).toEqual([{ id: "va", name: "renamed", secret: "new" }]);
    expect(secret.record.vaultId).toBe("va");
  });

  test("update of a record whose entry is gone stores the secret in a fresh entry", () => {
    const plan = planUpdateConnection(base, "ca", {}, "new", "unlocked", [], ids)!;
    expect(plan.entries).toEqual([{ id: plan.record.vaultId, name: "ca", secret: "new" }]);
    expect(plan.record.vaultId).not.toBe("va");
  });

  test("update while locked drops the secret and keeps the vaultId; unknown id does nothing", () => {
    const plan = planUpdateConnection(base, "ca", { groupId: undefined }, "new", "locked", entries, ids)!;
    expect(plan).toMatchObject({ entries: null, droppedSecret: true });
    expect(plan.record.vaultId).toBe("va");
    expect("groupId" in plan.record).toBe(false);
    expect(planUpdateConnection(base, "nope", {}, "x", "unlocked", entries, ids)).toBeNull();
  });
});
