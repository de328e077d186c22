// Reading git's unified diffs into numbered rows.
import { describe, expect, it } from "vitest";
import { parseUnifiedDiff, type DiffRow } from "./git-diff";

const row = (kind: DiffRow["kind"], oldNo: number | null, newNo: number | null, text: string): DiffRow => ({ kind, oldNo, newNo, text });

describe("parseUnifiedDiff", () => {
  it.each([
    {
      name: "two hunks number from their own starts; headers before the first are skipped",
      diff: [
        "diff --git a/f.txt b/f.txt",
        "index 1111111..2222222 100644",
        "--- a/f.txt",
        "+++ b/f.txt",
        "@@ -3,3 +3,4 @@ fn heading()",
        " three",
        "-four",
        "+FOUR",
        "+four and a half",
        " five",
        "@@ -20 +21,2 @@",
        " twenty",
        "+--- a line that looks like a header",
        "",
      ],
      rows: [
        row("hunk", null, null, "@@ -3,3 +3,4 @@ fn heading()"),
        row("context", 3, 3, "three"),
        row("del", 4, null, "four"),
        row("add", null, 4, "FOUR"),
        row("add", null, 5, "four and a half"),
        row("context", 5, 6, "five"),
        row("hunk", null, null, "@@ -20 +21,2 @@"),
        row("context", 20, 21, "twenty"),
        row("add", null, 22, "--- a line that looks like a header"),
      ],
      added: 3,
      removed: 1,
    },
    {
      name: "the no-newline note is a row without numbers and takes no number from the next line",
      diff: ["--- a/x", "+++ b/x", "@@ -1,2 +1,3 @@", " a", "-b", "\\ No newline at end of file", "+b", "+c", "\\ No newline at end of file"],
      rows: [
        row("hunk", null, null, "@@ -1,2 +1,3 @@"),
        row("context", 1, 1, "a"),
        row("del", 2, null, "b"),
        row("note", null, null, "\\ No newline at end of file"),
        row("add", null, 2, "b"),
        row("add", null, 3, "c"),
        row("note", null, null, "\\ No newline at end of file"),
      ],
      added: 2,
      removed: 1,
    },
    {
      name: "a new file counts from 0,0 to 1; an empty context line keeps both numbers",
      diff: ["new file mode 100644", "--- /dev/null", "+++ b/n", "@@ -0,0 +1,3 @@", "+x", "+", "+y"],
      rows: [row("hunk", null, null, "@@ -0,0 +1,3 @@"), row("add", null, 1, "x"), row("add", null, 2, ""), row("add", null, 3, "y")],
      added: 3,
      removed: 0,
    },
    {
      name: "a header without numbers keeps counting from where it was",
      diff: ["@@ -5,1 +5,1 @@", "-a", "+b", "@@ weird @@", " c"],
      rows: [row("hunk", null, null, "@@ -5,1 +5,1 @@"), row("del", 5, null, "a"), row("add", null, 5, "b"), row("hunk", null, null, "@@ weird @@"), row("context", 6, 6, "c")],
      added: 1,
      removed: 1,
    },
    {
      name: "a second file's header after a finished hunk is not read as removed and added lines",
      diff: ["@@ -1 +1 @@", "-a", "+b", "diff --git a/y b/y", "index 3..4", "--- a/y", "+++ b/y", "@@ -7 +7 @@", "-c", "+d"],
      rows: [
        row("hunk", null, null, "@@ -1 +1 @@"),
        row("del", 1, null, "a"),
        row("add", null, 1, "b"),
        row("hunk", null, null, "@@ -7 +7 @@"),
        row("del", 7, null, "c"),
        row("add", null, 7, "d"),
      ],
      added: 2,
      removed: 2,
    },
    {
      name: "CRLF files lose only the carriage return git's line break left",
      diff: ["@@ -1 +1 @@\r", "-old\r", "+new\r"],
      rows: [row("hunk", null, null, "@@ -1 +1 @@"), row("del", 1, null, "old"), row("add", null, 1, "new")],
      added: 1,
      removed: 1,
    },
  ])("$name", ({ diff, rows, added, removed }) => {
    const parsed = parseUnifiedDiff(diff.join("\n"));
    expect(parsed.rows).toEqual(rows);
    expect([parsed.added, parsed.removed]).toEqual([added, removed]);
    expect(parsed.binary).toBe(false);
  });

  it("a rename keeps both paths from the header; a pure rename has no rows", () => {
    const parsed = parseUnifiedDiff(
      ["diff --git a/old name.txt b/dir/new.txt", "similarity index 100%", "rename from old name.txt", "rename to dir/new.txt", ""].join("\n"),
    );
    expect(parsed).toMatchObject({ rows: [], added: 0, removed: 0, renamedFrom: "old name.txt", renamedTo: "dir/new.txt" });
    const edited = parseUnifiedDiff(["similarity index 80%", "rename from a", "rename to b", "--- a/a", "+++ b/b", "@@ -2 +2 @@", "-x", "+y"].join("\n"));
    expect(edited).toMatchObject({ added: 1, removed: 1, renamedFrom: "a", renamedTo: "b" });
    expect(edited.rows[1]).toEqual(row("del", 2, null, "x"));
  });

  it("a binary file is one note saying so, not an empty diff", () => {
    for (const line of ["Binary files a/img.png and b/img.png differ", "GIT binary patch"]) {
      const parsed = parseUnifiedDiff(["diff --git a/img.png b/img.png", "index 1..2 100644", line, "literal 12", ""].join("\n"));
      expect(parsed.binary).toBe(true);
      expect(parsed.rows).toEqual([row("note", null, null, line)]);
      expect([parsed.added, parsed.removed]).toEqual([0, 0]);
    }
  });

  it("an empty text gives no rows", () => {
    expect(parseUnifiedDiff("")).toMatchObject({ rows: [], added: 0, removed: 0, binary: false });
  });
});
