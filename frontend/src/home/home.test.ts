import { describe, expect, test } from "vitest";
import type { ConfigConnection, ConfigGroup } from "./records";
import { buildGroupTree, filterLevel, groupPickerRows, levelContents, recursiveHostCount } from "./group-tree";
import { cardSubtitle, credentialLabel, groupCardCaption, groupColorVar, hasKnownHost, osGradient, rawDataRows } from "./cards";
import { moveFocus, type Box } from "./keyboard-nav";

const g = (id: string, name: string, parent?: string): ConfigGroup => (parent ? { id, name, parent } : { id, name });
const ssh = (id: string, extra: Partial<ConfigConnection> = {}): ConfigConnection => ({
  id,
  name: id,
  host: `${id}.lan`,
  port: 22,
  user: "root",
  securityType: "password",
  ...extra,
});

// prod > (web > edge), (db); staging; orphan's parent is missing; a and b point at each other.
const groups = [
  g("prod", "Production"),
  g("web", "Web", "prod"),
  g("db", "Databases", "prod"),
  g("edge", "Edge prod", "web"),
  g("staging", "Staging"),
  g("orphan", "Orphan", "deleted"),
  g("a", "A", "b"),
  g("b", "B", "a"),
];
const conns = [
  ssh("web1", { groupId: "web" }),
  ssh("edge1", { groupId: "edge" }),
  ssh("prodbox", { groupId: "prod", user: "deploy" }),
  ssh("loose"),
  ssh("lost", { groupId: "deleted" }),
  ssh("bucket", { connectionType: "s3", s3Bucket: "prod-logs", groupId: "staging" }),
];

describe("group tree", () => {
  const tree = buildGroupTree(groups, conns);

  test("roots are groups without an existing parent, in list order; cycles reach no root", () => {
    expect(tree.map((n) => n.group.id)).toEqual(["prod", "staging", "orphan"]);
    expect(tree[0].children.map((n) => n.group.id)).toEqual(["web", "db"]);
  });

  test.each([
    ["prod", 3, "3 hosts · 2 groups"],
    ["staging", 1, "1 host"],
    ["orphan", 0, "0 hosts"],
  ])("%s counts %i hosts recursively", (id, count, caption) => {
    const node = tree.find((n) => n.group.id === id)!;
    expect(recursiveHostCount(node)).toBe(count);
    expect(groupCardCaption(node)).toBe(caption);
  });

  test.each<[string[], string[], string[]]>([
    [[], ["prod", "staging", "orphan"], ["web1", "edge1", "prodbox", "loose", "lost", "bucket"]],
    [["prod"], ["web", "db"], ["prodbox"]],
    [["prod", "web"], ["edge"], ["web1"]],
    [["prod", "missing"], [], []],
    [["web"], [], []],
  ])("level %j", (path, groupIds, connIds) => {
    const level = levelContents(tree, path, conns);
    expect(level.groups.map((n) => n.group.id)).toEqual(groupIds);
    expect(level.connections.map((c) => c.id)).toEqual(connIds);
  });

  test.each<[string[], string, string[], string[]]>([
    [[], "PROD", ["prod"], ["prodbox", "bucket"]],
    [["prod"], "prod", [], ["prodbox"]],
    [["prod", "web"], "prod", ["edge"], []],
    [[], "deploy", [], ["prodbox"]],
    [[], "", ["prod", "staging", "orphan"], ["web1", "edge1", "prodbox", "loose", "lost", "bucket"]],
  ])("search at %j for %j is never recursive", (path, q, groupIds, connIds) => {
    const level = filterLevel(levelContents(tree, path, conns), q);
    expect(level.groups.map((n) => n.group.id)).toEqual(groupIds);
    expect(level.connections.map((c) => c.id)).toEqual(connIds);
  });

  test("picker rows are depth first with tree guides", () => {
    const rows = groupPickerRows(groups).map((r) => r.prefix + r.name);
    expect(rows).toEqual([
      "├─ Production",
      "│  ├─ Web",
      "│  │  └─ Edge prod",
      "│  └─ Databases",
      "├─ Staging",
      "└─ Orphan",
    ]);
  });

  test("group colours repeat after six cards", () => {
    expect([0, 5, 6, 13].map(groupColorVar)).toEqual([
      "--color-group-1",
      "--color-group-6",
      "--color-group-1",
      "--color-group-2",
    ]);
  });
});

describe("cards", () => {
  test.each<[Partial<ConfigConnection>, string, string]>([
    [{ connectionType: "s3", s3Bucket: "logs" }, "s3://logs", "S3 Access Key"],
    [{ connectionType: "s3" }, "S3 Storage", "S3 Access Key"],
    [{ connectionType: "ftp", ftpHost: "ftp.lan", ftpUser: "zt" }, "zt@ftp.lan", "FTP Password"],
    [{ connectionType: "ftp", host: "fallback" }, "anonymous@fallback", "FTP Password"],
    [{ securityType: "key", keyPath: "~/.ssh/id" }, "root", "SSH Key"],
    [{ securityType: "key" }, "root", "Key (inline)"],
    [{ connectionType: "weird" }, "root", "Password"],
  ])("%j shows %j / %j", (extra, subtitle, label) => {
    const c = ssh("x", extra);
    expect(cardSubtitle(c)).toBe(subtitle);
    expect(credentialLabel(c)).toBe(label);
  });

  test.each([
    ["UBT", "#E95420"],
    ["RAS", "#C51A4A"],
    ["WIN", "#00A4EF"],
    ["ZZZ", "#3B4257"],
  ])("OS %s draws from %s", (code, from) => {
    expect(osGradient(code)[0]).toBe(from);
  });

  test("Forget Host needs the same host and port", () => {
    const known = [{ host: "h.lan", port: 22, fingerprint: "x" }];
    expect(hasKnownHost(ssh("h", { host: "h.lan" }), known)).toBe(true);
    expect(hasKnownHost(ssh("h", { host: "h.lan", port: 2222 }), known)).toBe(false);
    expect(hasKnownHost(ssh("h", { host: "h.lan" }), undefined)).toBe(false);
  });

  test("raw data rows", () => {
    const rows = rawDataRows(
      [
        ssh("a", { groupId: "prod" }),
        ssh("b", { connectionType: "s3", securityType: "password", groupId: "gone" }),
        ssh("c", { connectionType: "ftp", ftpHost: "f", ftpPort: 2121, securityType: "key" }),
      ],
      groups,
    );
    expect(rows.map((r) => [r.type, r.endpoint, r.info, r.auth, r.group])).toEqual([
      ["SSH", "a.lan:22", "root", "Password (vault)", "Production"],
      ["S3", "—", "—", "Access Key (vault)", "Unknown"],
      ["FTP", "f:2121", "anonymous", "Key", "Ungrouped"],
    ]);
  });
});

describe("keyboard navigation", () => {
  // Two rows of three cards, 100 x 50, 10 px apart; a lone card below, slightly off the grid.
  const grid: Box[] = [0, 1, 2, 3, 4, 5].map((i) => ({ left: (i % 3) * 110, top: Math.floor(i / 3) * 60, width: 100, height: 50 }));
  const boxes = [...grid, { left: 150, top: 121, width: 100, height: 50 }];
  test.each<[number, "ArrowLeft" | "ArrowRight" | "ArrowUp" | "ArrowDown", number]>([
    [0, "ArrowRight", 1],
    [6, "ArrowRight", 6],
    [0, "ArrowLeft", 0],
    [1, "ArrowDown", 4],
    [4, "ArrowUp", 1],
    [0, "ArrowUp", 0],
    [5, "ArrowDown", 6],
    [6, "ArrowUp", 4],
  ])("from %i %s goes to %i", (from, key, to) => {
    expect(moveFocus(boxes, from, key)).toBe(to);
  });

  test("a candidate within 1 px of the best row wins when it is closer sideways", () => {
    const b: Box[] = [
      { left: 0, top: 0, width: 10, height: 10 },
      { left: 100, top: 20, width: 10, height: 10 },
      { left: 0, top: 21, width: 10, height: 10 },
    ];
    expect(moveFocus(b, 0, "ArrowDown")).toBe(2);
  });
});
