// Snippet rules shared by the Snippets section and the terminal's snippet sidebar: tags, the filter,
// the dialog's record, and how a command of several lines is sent to a shell as one line.
import type { Snippet } from "../../core/config-types";
import { filterList } from "../../shell/components/shared";

/** The tag filter that keeps every snippet. */
export const ALL_TAGS = "all";

/** A tag as it is stored: trimmed and lower-cased. */
export const normaliseTag = (input: string) => input.trim().toLowerCase();

/** The tags after adding what was typed; an empty or repeated tag changes nothing. */
export function addTag(tags: readonly string[], input: string): string[] {
  const tag = normaliseTag(input);
  return tag && !tags.includes(tag) ? [...tags, tag] : [...tags];
}

/** Every distinct tag of all snippets in code-unit order, after the entry that keeps all. */
export function tagList(snippets: readonly Snippet[]): string[] {
  const tags = new Set<string>();
  for (const s of snippets) for (const t of s.tags ?? []) if (t !== ALL_TAGS) tags.add(t);
  return [ALL_TAGS, ...[...tags].sort()];
}

/** The snippets with `tag` whose label, description or command holds the query (any case). */
export function filterSnippets(snippets: readonly Snippet[], tag: string, query: string): Snippet[] {
  const tagged = tag === ALL_TAGS ? snippets : snippets.filter((s) => (s.tags ?? []).includes(tag));
  return filterList(tagged, query, (s) => [s.label, s.description, s.command]);
}

export const tagCountText = (n: number) => (n === 0 ? "No tags" : `${n} ${n === 1 ? "tag" : "tags"}`);

export interface SnippetForm {
  label: string;
  description: string;
  tags: string[];
  command: string;
}

export const emptySnippetForm = (): SnippetForm => ({ label: "", description: "", tags: [], command: "" });

export const snippetForm = (s: Snippet): SnippetForm => ({
  label: s.label,
  description: s.description ?? "",
  tags: [...(s.tags ?? [])],
  command: s.command,
});

/** The record to save, or null while label or command is empty. */
export function snippetRecord(form: SnippetForm): Omit<Snippet, "id"> | null {
  const label = form.label.trim();
  const command = form.command.trim();
  if (!label || !command) return null;
  const description = form.description.trim();
  // `description: undefined` lets an edit clear a description the snippet had (it is not written).
  return { label, description: description || undefined, tags: [...form.tags], command };
}

// A line after which the next one continues the same command: an explicit continuation, or an
// operator that still wants its right-hand side.
const CONTINUES = /(\\|&&|\|\||\|)$/;
// A line after which "; " would be a syntax error: it already ends a command (";" or "&"), or it
// opens a block whose body follows ("{", "(", and "do", "then", "else" as shell words).
const ENDS_OR_OPENS = /(;|(^|[^&])&|\{|\()$|(^|[;&|(){}]\s*)(do|then|else)$/;

/**
 * The command as one line for the shell (without the final line feed): blank lines and whole-line
 * comments are dropped (a comment joined to the rest would silence it), each line is trimmed and
 * loses one trailing backslash, and the lines are joined by a space after a line that continues
 * or already ends its command, else by "; ".
 */
export function joinSnippetLines(command: string): string {
  const lines = command
    .split("\n")
    .map((l) => l.replace(/\s+$/, ""))
    .filter((l) => l.trim() !== "" && !l.trim().startsWith("#"));
  let out = "";
  lines.forEach((raw, i) => {
    let line = raw.trim();
    if (line.endsWith("\\")) line = line.slice(0, -1).replace(/\s+$/, "");
    if (i === 0) {
      out = line;
      return;
    }
    const prev = lines[i - 1].trim();
    out += (CONTINUES.test(prev) || ENDS_OR_OPENS.test(prev) ? " " : "; ") + line;
  });
  return out;
}

/** What "Run" sends to the terminal. */
export const snippetInput = (command: string) => `${joinSnippetLines(command)}\n`;
