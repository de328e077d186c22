// Note paths ("Folder/Sub/Note.md", relative to the notes folder, "/"-separated) and the names the
// page derives from titles and from the name dialog.
import { isUnder as isUnderPath } from "../core/paths";

/** The folder that stands for the notes root in a move: the back end reads "" as the root. */
export const ROOT_DIR = "";

export function noteName(path: string): string {
  const file = path.slice(path.lastIndexOf("/") + 1);
  return file.endsWith(".md") ? file.slice(0, -3) : file;
}

/** The folder a path lies in ("" for the root). */
export function folderOf(path: string): string {
  const at = path.lastIndexOf("/");
  return at < 0 ? ROOT_DIR : path.slice(0, at);
}

/** Every note lies under the root; otherwise as for any path. */
export const isUnder = (path: string, folder: string): boolean => folder === ROOT_DIR || isUnderPath(path, folder);

// What a note's file name cannot hold (the back end refuses these in names on every platform).
const NAME_FORBIDDEN = /[\\/"*:<>?|\u0000-\u001f]/g;

/**
 * The file name (without ".md") a title asks for: trimmed, without the characters a name cannot
 * hold, "Untitled" when nothing is left. "." and ".." give null: no note may be named so.
 */
export function titleToFileName(title: string): string | null {
  const name = title.trim().replace(NAME_FORBIDDEN, "").trim();
  if (name === "") return "Untitled";
  if (name === "." || name === "..") return null;
  return name;
}

export type NameDialogMode = "create-note" | "create-dir" | "rename";

export interface ParsedName {
  /** Folders from the root, the context's first. */
  folders: string[];
  /** How many of them the input itself names. */
  named: number;
  /** The note's name (without ".md"); absent for a new folder or when the last part is empty. */
  name?: string;
  /** Why the input cannot be used; the dialog shows it and keeps the confirm button off. */
  error?: string;
}

/**
 * The name dialog's reading of its input: split at "/", each part trimmed, the context's segments
 * first. For a note the last part is its name and the other non-empty parts are folders; for a
 * folder every non-empty part is a folder. Parts that would leave the notes folder or cannot be
 * names are refused here with a message instead of reaching the disk.
 */
export function parseNameInput(mode: NameDialogMode, input: string, context: string | null): ParsedName {
  const contextParts = (context ?? "").split("/").filter((p) => p !== "");
  const parts = input.split("/").map((p) => p.trim());
  const last = mode === "create-dir" ? undefined : parts.pop();
  const named = parts.filter((p) => p !== "");
  const out: ParsedName = { folders: [...contextParts, ...named], named: named.length };
  if (last !== undefined && last !== "") out.name = last;
  for (const part of [...parts, ...(last !== undefined ? [last] : [])]) {
    if (part === "." || part === "..") out.error = `"${part}" cannot be used as a name.`;
    else if (part.includes("\0")) out.error = "A name cannot contain a NUL character.";
    else if (/[\u0001-\u001f]/.test(part)) out.error = "A name cannot contain control characters.";
    else if (part.includes("\\")) out.error = 'A name cannot contain "\\". Use / to nest inside folders.';
    if (out.error) break;
  }
  return out;
}

/** The preview line "Will be created at": "notes/", each folder and "/", the file or "(folder)". */
export function namePreview(mode: NameDialogMode, parsed: ParsedName): string {
  const dirs = parsed.folders.map((f) => `${f}/`).join("");
  return `notes/${dirs}${mode === "create-dir" ? "(folder)" : `${parsed.name ?? ""}.md`}`;
}

export function canSubmitName(mode: NameDialogMode, input: string, parsed: ParsedName): boolean {
  if (input.trim() === "" || parsed.error) return false;
  return mode === "create-dir" ? parsed.named > 0 : parsed.name !== undefined;
}

/** The text of a link to a note, as dropped into the editor. */
export function noteLink(path: string): string {
  // A bracket or backslash in the name would end or bend the link text.
  const text = noteName(path).replace(/[\\[\]]/g, (c) => `\\${c}`);
  // Parentheses too: the link's target ends at the first ")" ("Plan (2).md").
  const target = encodeURIComponent(path).replace(/[()]/g, (c) => (c === "(" ? "%28" : "%29"));
  return ` [${text}](#note:${target}) `;
}

/**
 * The rich editor writes a lone space at the end of a line as "&#x20;" (a link inserted at the end of
 * a paragraph ends with one); a plain space reads the same. Code blocks keep their text as it is,
 * and two spaces (a line break) are left encoded.
 */
export function plainLineEndSpace(markdown: string): string {
  const ENCODED = "&#x20;";
  let fence: { char: string; length: number } | null = null;
  return markdown
    .split("\n")
    .map((line) => {
      const open = /^ {0,3}(`{3,}|~{3,})/.exec(line);
      if (open) {
        const run = open[1];
        if (!fence) fence = { char: run[0], length: run.length };
        else if (run[0] === fence.char && run.length >= fence.length && line.trim() === run) fence = null;
        return line;
      }
      if (fence || !line.endsWith(ENCODED)) return line;
      const rest = line.slice(0, -ENCODED.length);
      if (rest.endsWith(" ") || rest.endsWith("\\") || rest.endsWith(ENCODED)) return line;
      return `${rest} `;
    })
    .join("\n");
}

/** The note a link target points to, or null when it is not a note link. */
export function noteLinkTarget(href: string): string | null {
  const at = href.indexOf("#note:");
  if (at < 0) return null;
  try {
    return decodeURIComponent(href.slice(at + "#note:".length));
  } catch {
    return null;
  }
}
