// A unified diff (as git diff prints it) read into numbered rows for the diff view.

export type DiffRowKind = "hunk" | "add" | "del" | "context" | "note";

export interface DiffRow {
  kind: DiffRowKind;
  /** Line number in the old file (context and removed rows). */
  oldNo: number | null;
  /** Line number in the new file (context and added rows). */
  newNo: number | null;
  /** The line without its sign; hunk headers and notes as they stand. */
  text: string;
}

export interface ParsedDiff {
  rows: DiffRow[];
  added: number;
  removed: number;
  /** git printed no lines for the file: "Binary files … differ" or a binary patch. */
  binary: boolean;
  /** A rename's two paths, from the file header. */
  renamedFrom: string | null;
  renamedTo: string | null;
}

const HUNK = /^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@/;

export function parseUnifiedDiff(text: string): ParsedDiff {
  const out: ParsedDiff = { rows: [], added: 0, removed: 0, binary: false, renamedFrom: null, renamedTo: null };
  const lines = text.split("\n");
  // A diff that ends with a line break has no line after it.
  if (lines.length && lines[lines.length - 1] === "") lines.pop();
  let oldNo = 0;
  let newNo = 0;
  let inHunk = false;
  // The lines a hunk header announces; once both are used up, what follows up to the next "@@" is
  // the header of a further file, not content. null: the header carried no counts.
  let oldLeft: number | null = null;
  let newLeft: number | null = null;
  for (const raw of lines) {
    const line = raw.endsWith("\r") ? raw.slice(0, -1) : raw;
    if (line.startsWith("@@")) {
      inHunk = true;
      const m = HUNK.exec(line);
      if (m) {
        oldNo = Number(m[1]);
        newNo = Number(m[3]);
        oldLeft = m[2] === undefined ? 1 : Number(m[2]);
        newLeft = m[4] === undefined ? 1 : Number(m[4]);
      } else {
        oldLeft = newLeft = null;
      }
      out.rows.push({ kind: "hunk", oldNo: null, newNo: null, text: line });
      continue;
    }
    const exhausted = oldLeft !== null && newLeft !== null && oldLeft <= 0 && newLeft <= 0;
    if (!inHunk || (exhausted && !line.startsWith("\\"))) {
      inHunk = false;
      if (line.startsWith("Binary files ") || line === "GIT binary patch") {
        out.binary = true;
        out.rows.push({ kind: "note", oldNo: null, newNo: null, text: line });
      } else if (line.startsWith("rename from ")) out.renamedFrom = line.slice("rename from ".length);
      else if (line.startsWith("rename to ")) out.renamedTo = line.slice("rename to ".length);
      continue;
    }
    if (line.startsWith("+")) {
      out.rows.push({ kind: "add", oldNo: null, newNo: newNo++, text: line.slice(1) });
      out.added++;
      if (newLeft !== null) newLeft--;
    } else if (line.startsWith("-")) {
      out.rows.push({ kind: "del", oldNo: oldNo++, newNo: null, text: line.slice(1) });
      out.removed++;
      if (oldLeft !== null) oldLeft--;
    } else if (line.startsWith("\\")) {
      out.rows.push({ kind: "note", oldNo: null, newNo: null, text: line });
    } else {
      out.rows.push({ kind: "context", oldNo: oldNo++, newNo: newNo++, text: line.startsWith(" ") ? line.slice(1) : line });
      if (oldLeft !== null) oldLeft--;
      if (newLeft !== null) newLeft--;
    }
  }
  return out;
}
