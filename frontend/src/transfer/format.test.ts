// The pane's texts and the checks of typed names and modes, as tables of the cases that go wrong.
import { describe, expect, it } from "vitest";
import {
  breadcrumbs,
  formatModified,
  formatPermissions,
  formatSize,
  initialPermissionBits,
  joinPath,
  nameProblem,
  parseOctalMode,
  uniqueCopyName,
} from "./format";

describe("formatSize", () => {
  it.each([
    [undefined, ""],
    [null, ""],
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [102_399, "100.0 KB"],
    [102_400, "100 KB"],
    [1024 ** 2, "1.0 MB"],
    [1024 ** 3 * 1.5, "1.5 GB"],
    [1024 ** 4, "1.0 TB"],
    // TB is the last unit: larger sizes keep counting in it.
    [5 * 1024 ** 5, "5120 TB"],
  ])("%s bytes → %s", (size, text) => {
    expect(formatSize(size as number | null | undefined)).toBe(text);
  });
});

describe("formatPermissions and the permissions dialog's start value", () => {
  it.each([
    [undefined, "-", 0o644],
    ["", "-", 0o644],
    ["rwxr-xr-x", "0755", 0o755],
    ["rw-r--r--", "0644", 0o644],
    ["---------", "0000", 0o000],
    ["644", "644", 0o644],
    ["0750", "0750", 0o750],
    // Special bits are not shown by the dialog, and not sent back either.
    ["4755", "4755", 0o755],
    // Not a plain rwx text: shown as the server wrote it, and the dialog starts from 0644.
    ["rwsr-xr-x", "rwsr-xr-x", 0o644],
    ["drwxr-xr-x", "drwxr-xr-x", 0o644],
    ["0789", "0789", 0o644],
  ])("%j shows %s and starts at %o", (perm, shown, bits) => {
    expect(formatPermissions(perm)).toBe(shown);
    expect(initialPermissionBits(perm)).toBe(bits);
  });
});

describe("parseOctalMode refuses anything but three or four octal digits", () => {
  it.each([
    ["0755", 0o755],
    ["644", 0o644],
    [" 0700 ", 0o700],
    ["4755", 0o4755],
    // parseInt would read "07" out of these and chmod the wrong bits.
    ["0759", null],
    ["75", null],
    ["07555", null],
    ["rwx", null],
    ["", null],
    ["0x1ff", null],
  ])("%j → %s", (text, mode) => {
    expect(parseOctalMode(text)).toBe(mode);
  });
});

describe("uniqueCopyName", () => {
  it.each([
    ["a.txt", ["a.txt", "a-1.txt"], "a-2.txt"],
    ["a.txt", ["a.txt"], "a-1.txt"],
    [".bashrc", [".bashrc"], ".bashrc-1"],
    ["archive.tar.gz", ["archive.tar.gz"], "archive.tar-1.gz"],
    ["Makefile", ["Makefile", "Makefile-1", "Makefile-2"], "Makefile-3"],
    ["name.", ["name."], "name-1."],
    // A gap is filled: the first free number wins.
    ["x.md", ["x.md", "x-2.md"], "x-1.md"],
  ])("%s with %j taken → %s", (name, taken, suggested) => {
    expect(uniqueCopyName(name, taken)).toBe(suggested);
  });
});

describe("breadcrumbs", () => {
  it.each([
    ["/", [["/", "/"]]],
    ["/home/zt", [["home", "/home"], ["zt", "/home/zt"]]],
    ["/a/b/c", [["a", "/a"], ["b", "/a/b"], ["c", "/a/b/c"]]],
    ["/a/b/c/d/e", [["…", "/a/b"], ["c", "/a/b/c"], ["d", "/a/b/c/d"], ["e", "/a/b/c/d/e"]]],
    ["/a//b/", [["a", "/a"], ["b", "/a/b"]]],
    // Bucket paths keep their scheme so a crumb names a path the S3 pane can list.
    ["bucket://", [["bucket://", "bucket://"]]],
    ["bucket://photos/2024/may", [["photos", "bucket://photos"], ["2024", "bucket://photos/2024"], ["may", "bucket://photos/2024/may"]]],
  ])("%s", (path, crumbs) => {
    expect(breadcrumbs(path).map((c) => [c.label, c.path])).toEqual(crumbs);
  });
});

describe("nameProblem: names refused before anything is sent", () => {
  const taken = ["notes.txt", "src"];
  it.each([
    ["", "Name cannot be empty."],
    ["a/b", 'Name cannot contain "/".'],
    ["a\0b", "Name cannot contain a NUL character."],
    [".", '"." is not a valid name.'],
    ["..", '".." is not a valid name.'],
    ["notes.txt", '"notes.txt" already exists in this folder.'],
    ["src", '"src" already exists in this folder.'],
    ["Notes.txt", null],
    ["new.txt", null],
  ])("%j → %s", (name, problem) => {
    expect(nameProblem(name, taken)).toBe(problem);
  });

  it("renaming to the item's own name is no conflict", () => {
    expect(nameProblem("notes.txt", taken, "notes.txt")).toBeNull();
  });
});

it("joinPath puts exactly one slash between folder and name", () => {
  expect([joinPath("/", "a"), joinPath("/tmp", "a"), joinPath("/tmp/", "a"), joinPath("bucket://b", "k")]).toEqual([
    "/a",
    "/tmp/a",
    "/tmp/a",
    "bucket://b/k",
  ]);
});

describe("formatModified", () => {
  const now = new Date(2024, 5, 15, 12, 0).getTime();
  it.each([
    [undefined, "—"],
    [now - 60_000, new Date(now - 60_000).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" })],
    [now - 3 * 86_400_000, new Date(now - 3 * 86_400_000).toLocaleDateString(undefined, { month: "short", day: "numeric" })],
    [
      now - 400 * 86_400_000,
      new Date(now - 400 * 86_400_000).toLocaleDateString(undefined, { month: "short", day: "numeric", year: "numeric" }),
    ],
  ])("%s", (ms, text) => {
    expect(formatModified(ms, now)).toBe(text);
  });
});
