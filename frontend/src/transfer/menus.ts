// The right-click menus of a transfer view's panes: what they offer depends on the view's kind,
// the side and what was clicked.
import { isWindows } from "../core/platform";
import { otherSide, type Side, type TransferDirEntry } from "./pane";
import type { TransferModel } from "./model";

export interface MenuAction {
  type?: "action";
  label: string;
  danger?: boolean;
  disabled?: boolean;
  onSelect: () => void;
}
export type MenuEntry = MenuAction | { type: "separator" };

/** The menu of a right-click on rows (`entries` holds the clicked row, or the whole selection). */
export function entryMenu(m: TransferModel, side: Side, entries: TransferDirEntry[]): MenuEntry[] {
  const sep = { type: "separator" } as const;
  const pane = m.panes[side].getState();
  const dialogs = m.dialogs.getState();
  const { copy } = m.queue.getState();
  const other = otherSide(side);
  const otherPath = m.panes[other].getState().currentPath();
  const common: MenuEntry[] = [
    { label: "New File", onSelect: () => dialogs.startCreate(side, "newFile") },
    { label: "New Folder", onSelect: () => dialogs.startCreate(side, "newDir") },
    { label: "Refresh", onSelect: () => void pane.refresh() },
  ];
  if (pane.isBucketList()) {
    const [entry] = entries;
    return entry ? [{ label: "Open", onSelect: () => void pane.open(entry.path) }] : [];
  }
  if (entries.length >= 2) {
    const n = entries.length;
    const items: MenuEntry[] = [];
    if (otherPath !== null) {
      const label =
        m.kind === "local"
          ? `Copy ${n} items to ${m.paneLabel(other)} pane`
          : side === "right"
            ? `Download ${n} items to Local`
            : `Upload ${n} items to ${m.kind === "s3" ? "S3" : "Remote"}`;
      items.push({ label, onSelect: () => void copy(entries, side, other, otherPath) }, sep);
    }
    items.push({ label: `Delete ${n} items`, danger: true, onSelect: () => dialogs.openDialog({ kind: "deleteMany", entries, side }) }, sep);
    return [...items, ...common];
  }
  const [entry] = entries;
  if (!entry) return [];
  const items: MenuEntry[] = [];
  if (entry.isDir) items.push({ label: "Open", onSelect: () => void pane.open(entry.path) });
  if (m.kind !== "local") {
    items.push(sep);
    const toLocal = side === "right";
    items.push({
      label: toLocal ? "Download to Local" : m.kind === "s3" ? "Upload to S3" : "Upload to Remote",
      disabled: m.kind === "s3" && entry.isDir,
      onSelect: () => {
        const dest = m.panes[other].getState().currentPath();
        if (dest === null) return m.log.getState().add(toLocal ? "Local pane not ready" : "Remote pane not ready");
        void copy([entry], side, other, dest);
      },
    });
    if (!entry.isDir) items.push(sep, { label: "Edit", onSelect: () => void dialogs.startEdit(side, entry) });
  } else if (!entry.isDir) {
    items.push({ label: "Edit", onSelect: () => void dialogs.startEdit(side, entry) });
  }
  items.push(sep);
  items.push({ label: "Rename", onSelect: () => dialogs.startRename(side, entry) });
  items.push({ label: "Copy Full Path", onSelect: () => void m.copyPath(entry.path) });
  if (m.kind === "local") items.push({ label: "Reveal in File Manager", onSelect: () => m.revealInFileManager(entry.path) });
  const permissions = m.kind === "local" || m.kind === "sftp" ? (side === "right" && m.kind === "sftp") || !isWindows() : false;
  if (permissions) items.push({ label: "Permissions", onSelect: () => dialogs.openDialog({ kind: "chmod", entry, side }) });
  items.push(sep, ...common, sep);
  items.push({ label: "Delete", danger: true, onSelect: () => dialogs.openDialog({ kind: "delete", entry, side }) });
  return tidyMenu(items);
}

/** The menu of a right-click on a pane's empty area. */
export function paneMenu(m: TransferModel, side: Side): MenuEntry[] {
  const pane = m.panes[side].getState();
  const dialogs = m.dialogs.getState();
  if (pane.isBucketList()) return [{ label: "Refresh", onSelect: () => void pane.refresh() }];
  return [
    { label: "New File", onSelect: () => dialogs.startCreate(side, "newFile") },
    { label: "New Folder", onSelect: () => dialogs.startCreate(side, "newDir") },
    { type: "separator" },
    { label: "Refresh", onSelect: () => void pane.refresh() },
    { type: "separator" },
    {
      label: "Copy Current Path",
      onSelect: () => {
        const path = m.panes[side].getState().currentPath();
        if (path !== null) void m.copyPath(path);
      },
    },
  ];
}

/** Drops separators at either end and doubled ones, so an item left out never leaves a gap. */
function tidyMenu(items: MenuEntry[]): MenuEntry[] {
  const out: MenuEntry[] = [];
  for (const item of items) {
    if (item.type === "separator" && (out.length === 0 || out[out.length - 1].type === "separator")) continue;
    out.push(item);
  }
  while (out.length && out[out.length - 1].type === "separator") out.pop();
  return out;
}
