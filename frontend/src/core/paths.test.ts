import { describe, expect, it } from "vitest";
import { baseName, isUnder, movedPath, parentOf } from "./paths";

describe("isUnder", () => {
  it.each<[string, string, boolean]>([
    ["/a/b", "/a/b", true],
    ["/a/b/c.txt", "/a/b", true],
    ["/a/b/c.txt", "/a/b/", true],
    ["/a/bc", "/a/b", false],
    ["/a", "/a/b", false],
    ["C:\\p\\x.txt", "C:\\p", true],
    ["C:\\px", "C:\\p", false],
  ])("%s under %s: %s", (path, folder, want) => expect(isUnder(path, folder)).toBe(want));
});

it.each<[string, string, string]>([
  ["/a/b.txt", "/a", "b.txt"],
  ["/b.txt", "/", "b.txt"],
  ["C:\\p\\b.txt", "C:\\p", "b.txt"],
  ["b.txt", "", "b.txt"],
])("%s lies in %s as %s", (path, parent, base) => {
  expect(parentOf(path)).toBe(parent);
  expect(baseName(path)).toBe(base);
});

it("a rename moves the folder itself and what is inside it", () => {
  expect(movedPath("/a/b", "/a/b", "/a/c")).toBe("/a/c");
  expect(movedPath("/a/b/d/e.txt", "/a/b", "/a/c")).toBe("/a/c/d/e.txt");
});
