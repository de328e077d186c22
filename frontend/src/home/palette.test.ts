import { describe, expect, test } from "vitest";
import type { ConfigConnection, ConfigDbConnection, ConfigGroup } from "./records";
import { filterPalette, paletteRows } from "./palette";

const groups: ConfigGroup[] = [
  { id: "p", name: "Prod" },
  { id: "w", name: "Web", parent: "p" },
];
const c = (id: string, extra: Partial<ConfigConnection>): ConfigConnection => ({
  id,
  name: id,
  host: `${id}.lan`,
  port: 22,
  user: "zt",
  securityType: "password",
  ...extra,
});
const conns = [
  c("loose", {}),
  c("inweb", { groupId: "w" }),
  c("inprod", { groupId: "p" }),
  c("lost", { groupId: "gone" }),
  c("aws", { connectionType: "s3", s3Bucket: "logs", s3Region: "eu-west-1" }),
  c("minio", { connectionType: "s3", s3Subtype: "custom", s3Endpoint: "http://127.0.0.1:9000" }),
  c("legacy", { connectionType: "s3", s3Endpoint: "http://s3.lan" }),
  c("files", { connectionType: "ftp", ftpHost: "ftp.lan" }),
];
const dbs: ConfigDbConnection[] = [
  { id: "pg", name: "Main", driver: "postgres", host: "db", port: 5432, user: "app", database: "shop" },
  // What the connection dialog saves for a file: the form's port and an empty user.
  { id: "lite", name: "Local", driver: "sqlite", host: "/tmp/w/local.sqlite", port: 5432, user: "" },
];

describe("palette", () => {
  const rows = paletteRows(groups, conns, dbs);

  test("order: group connections depth first, then ungrouped, then databases; a lost group is left out", () => {
    expect(rows.map((r) => r.id)).toEqual(["inprod", "inweb", "loose", "aws", "minio", "legacy", "files", "db:pg", "db:lite"]);
  });

  test.each([
    ["inweb", "zt@inweb.lan", "inweb inweb.lan zt Prod / Web"],
    ["loose", "zt@loose.lan", "loose loose.lan zt ungrouped"],
    ["aws", "AWS S3: logs", "aws logs eu-west-1 ungrouped"],
    ["minio", "S3 (http://127.0.0.1:9000): Browse all buckets", "minio http://127.0.0.1:9000 ungrouped"],
    ["legacy", "S3 (http://s3.lan): Browse all buckets", "legacy http://s3.lan ungrouped"],
    ["files", "FTP: anonymous@ftp.lan", "files ftp.lan ungrouped"],
    ["db:pg", "app@db:5432 / shop", "Main db app shop database"],
    ["db:lite", "/tmp/w/local.sqlite", "Local /tmp/w/local.sqlite database"],
  ])("%s: subtitle %j, search %j", (id, subtitle, search) => {
    const r = rows.find((x) => x.id === id)!;
    expect(r.subtitle).toBe(subtitle);
    expect(r.search).toBe(search);
  });

  test.each([
    ["  WEB ", ["inweb"]],
    ["prod", ["inprod", "inweb"]],
    ["database", ["db:pg", "db:lite"]],
    ["browse all", ["minio", "legacy"]],
    ["nothing-like-this", []],
  ])("query %j", (q, ids) => {
    expect(filterPalette(rows, q).map((r) => r.id)).toEqual(ids);
  });

  test("at most 18 rows, with or without a query", () => {
    const many = Array.from({ length: 25 }, (_, i) => c(`h${i}`, {}));
    const all = paletteRows([], many, []);
    expect(filterPalette(all, "").length).toBe(18);
    expect(filterPalette(all, "h").length).toBe(18);
    expect(filterPalette(all, "h2").map((r) => r.id)).toEqual(["h2", "h20", "h21", "h22", "h23", "h24"]);
  });
});
