// Small rules of the notes view that do not need React: the tree's visible rows, the save status
// text, and the search excerpt's highlighting.
import type { OpenNoteState } from "./notes-controller";
import type { TreeNode } from "./types";

export type TreeRow =
  | { kind: "folder"; node: TreeNode; depth: number; open: boolean }
  | { kind: "note"; node: TreeNode; depth: number }
  /** The line an open empty folder shows ("empty", or "drop here" while a note is dragged over it). */
  | { kind: "empty"; folder: string; depth: number };

/** The rows of the tree as drawn: folders open unless collapsed, their children below them. */
export function visibleRows(tree: readonly TreeNode[], collapsed: ReadonlySet<string>): TreeRow[] {
  const rows: TreeRow[] = [];
  const walk = (nodes: readonly TreeNode[], depth: number) => {
    for (const node of nodes) {
      if (!node.isDir) {
        rows.push({ kind: "note", node, depth });
        continue;
      }
      const open = !collapsed.has(node.path);
      rows.push({ kind: "folder", node, depth, open });
      if (!open) continue;
      if (node.children.length === 0) rows.push({ kind: "empty", folder: node.path, depth: depth + 1 });
      else walk(node.children, depth + 1);
    }
  };
  walk(tree, 0);
  return rows;
}

/** The toolbar's save status, computed when it is drawn; null while nothing has been saved yet. */
export function saveStatus(editor: Pick<OpenNoteState, "isSaving" | "isDirty" | "lastSaved" | "saveError">, now: number): string | null {
  if (editor.isSaving) return "Saving…";
  if (editor.isDirty) return editor.saveError ? "Save failed" : "Unsaved";
  if (editor.lastSaved === null) return null;
  const seconds = Math.max(0, (now - editor.lastSaved) / 1000);
  if (seconds < 5) return "Saved just now";
  if (seconds < 60) return `Saved ${Math.floor(seconds)}s ago`;
  return `Saved ${Math.round(seconds / 60)}m ago`;
}

/** The excerpt as text pieces; only the index's "<mark>" and "</mark>" become highlighting. */
export function excerptPieces(excerpt: string): { text: string; mark: boolean }[] {
  const pieces: { text: string; mark: boolean }[] = [];
  let mark = false;
  for (const part of excerpt.split(/(<mark>|<\/mark>)/)) {
    if (part === "<mark>") mark = true;
    else if (part === "</mark>") mark = false;
    else if (part !== "") pieces.push({ text: part, mark });
  }
  return pieces;
}
