import { describe, expect, it } from "vitest";
import { canSubmitName, namePreview, noteLink, noteLinkTarget, parseNameInput, plainLineEndSpace, titleToFileName, type NameDialogMode } from "./note-paths";
import { excerptPieces, saveStatus, visibleRows } from "./view-rules";
import type { TreeNode } from "./types";

describe("the name dialog", () => {
  it.each<[NameDialogMode, string, string | null, string, boolean]>([
    ["create-note", "My Note", null, "notes/My Note.md", true],
    ["create-note", " Folder A / Sub Folder / My Note ", null, "notes/Folder A/Sub Folder/My Note.md", true],
    ["create-note", "Idea", "Projects/Zorvyn", "notes/Projects/Zorvyn/Idea.md", true],
    ["create-note", "Folder/", null, "notes/Folder/.md", false],
    ["create-note", "a//b", null, "notes/a/b.md", true],
    ["create-note", "   ", null, "notes/.md", false],
    ["create-dir", "Folder A / Sub", null, "notes/Folder A/Sub/(folder)", true],
    ["create-dir", "/", "Inbox", "notes/Inbox/(folder)", false],
    ["create-dir", "Sub", "Inbox", "notes/Inbox/Sub/(folder)", true],
    ["rename", "New name", "Projects", "notes/Projects/New name.md", true],
  ])("%s %j in %j: %s, can submit %s", (mode, input, context, preview, ok) => {
    const parsed = parseNameInput(mode, input, context);
    expect(namePreview(mode, parsed)).toBe(preview);
    expect(canSubmitName(mode, input, parsed)).toBe(ok);
  });

  it.each([
    ["..", '".." cannot be used as a name.'],
    ["a/../b", '".." cannot be used as a name.'],
    ["./x", '"." cannot be used as a name.'],
    ["a\0b", "A name cannot contain a NUL character."],
    ["tab\there", "A name cannot contain control characters."],
    ["a\\b", 'A name cannot contain "\\". Use / to nest inside folders.'],
  ])("refuses %j with a message", (input, message) => {
    for (const mode of ["create-note", "create-dir", "rename"] as const) {
      const parsed = parseNameInput(mode, input, null);
      expect(parsed.error).toBe(message);
      expect(canSubmitName(mode, input, parsed)).toBe(false);
    }
  });
});

describe("file names from titles", () => {
  it.each([
    ["Plan", "Plan"],
    ["a/b", "ab"],
    ["  spaced  ", "spaced"],
    ["", "Untitled"],
    [" / \\ ", "Untitled"],
    ['a "b" \\ c: d', "a b  c d"],
    ["what? <now> | *", "what now"],
    ["..", null],
    ["./.", null],
    ["..a", "..a"],
  ])("%j gives %j", (title, name) => {
    expect(titleToFileName(title)).toBe(name);
  });
});

describe("note links", () => {
  it.each([
    ["Plan.md", " [Plan](#note:Plan.md) "],
    ["a b/c [1].md", " [c \\[1\\]](#note:a%20b%2Fc%20%5B1%5D.md) "],
    ["Plan (2).md", " [Plan (2)](#note:Plan%20%282%29.md) "],
  ])("%j links as %j and the link leads back", (path, link) => {
    expect(noteLink(path)).toBe(link);
    expect(noteLinkTarget(/\((#note:[^)]*)\)/.exec(link)![1])).toBe(path);
  });

  it.each([
    ["a link at a paragraph's end", "Text [A](#note:A.md)&#x20;\n\nNext", "Text [A](#note:A.md) \n\nNext"],
    ["at the end of the text", "[A](#note:A.md)&#x20;", "[A](#note:A.md) "],
    ["two spaces stay a line break", "a&#x20;&#x20;\nb", "a&#x20;&#x20;\nb"],
    ["after a plain space", "a &#x20;", "a &#x20;"],
    ["an escaped reference is text", "a\\&#x20;", "a\\&#x20;"],
    ["inside a code block", "```\ncode&#x20;\n```\nx&#x20;", "```\ncode&#x20;\n```\nx "],
    ["in the middle of a line", "a&#x20;b", "a&#x20;b"],
  ])("a lone encoded space at a line's end is written plain: %s", (_, md, want) => {
    expect(plainLineEndSpace(md)).toBe(want);
  });

  it("ignores other links and broken encodings", () => {
    expect(noteLinkTarget("https://example.org")).toBeNull();
    expect(noteLinkTarget("#note:%E0%A4%A")).toBeNull();
  });
});

describe("the tree's rows", () => {
  const tree: TreeNode[] = [
    { name: "A", path: "A", isDir: true, children: [{ name: "x", path: "A/x.md", isDir: false, children: [] }] },
    { name: "Empty", path: "Empty", isDir: true, children: [] },
    { name: "top", path: "top.md", isDir: false, children: [] },
  ];
  it("opens folders at first, shows open empty folders as such, hides collapsed ones' children", () => {
    const rows = (collapsed: string[]) =>
      visibleRows(tree, new Set(collapsed)).map((r) => `${r.depth}:${r.kind}:${r.kind === "empty" ? r.folder : r.node.path}`);
    expect(rows([])).toEqual(["0:folder:A", "1:note:A/x.md", "0:folder:Empty", "1:empty:Empty", "0:note:top.md"]);
    expect(rows(["A", "Empty"])).toEqual(["0:folder:A", "0:folder:Empty", "0:note:top.md"]);
  });
});

describe("the save status", () => {
  const at = (over: Partial<Parameters<typeof saveStatus>[0]>) => ({ isSaving: false, isDirty: false, lastSaved: null, saveError: null, ...over });
  it.each([
    [at({ isSaving: true, isDirty: true }), "Saving…"],
    [at({ isDirty: true }), "Unsaved"],
    [at({ isDirty: true, saveError: "disk full" }), "Save failed"],
    [at({}), null],
    [at({ lastSaved: 100_000 - 4_999 }), "Saved just now"],
    [at({ lastSaved: 100_000 - 5_000 }), "Saved 5s ago"],
    [at({ lastSaved: 100_000 - 59_999 }), "Saved 59s ago"],
    [at({ lastSaved: 100_000 - 89_000 }), "Saved 1m ago"],
    [at({ lastSaved: 100_000 - 91_000 }), "Saved 2m ago"],
  ])("%j at 100 s: %j", (editor, text) => {
    expect(saveStatus(editor, 100_000)).toBe(text);
  });
});

describe("search excerpts", () => {
  it("only the index's markers become highlighting", () => {
    expect(excerptPieces("a <mark>b</mark> <em>c</em>…")).toEqual([
      { text: "a ", mark: false },
      { text: "b", mark: true },
      { text: " <em>c</em>…", mark: false },
    ]);
  });
});
