// The transfer views of the four tab kinds: two file panes side by side, the activity panel, the
// dialogs and the drag label, all drawn from the stores of one TransferModel.
import { memo, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useStore } from "zustand";
import { useShallow } from "zustand/react/shallow";
import {
  ArrowDownToLine,
  ArrowUpFromLine,
  ClipboardCopy,
  Copy,
  Edit3,
  FilePlus,
  FolderOpen,
  FolderPlus,
  Loader2,
  Lock,
  RefreshCw,
  Search,
  ServerCrash,
  TextCursorInput,
  Trash2,
} from "lucide-react";
import { useConfigStore } from "../core/config-store";
import { useContextMenu, type MenuItem } from "../shell/components/ContextMenu";
import { focusMainControl } from "../shell/focus-trap";
import type { TabViewProps } from "../shell/tab-views";
import { DeleteDialog, DeleteManyDialog, AlertDialog, ConflictDialog, LargeFileDialog, NameInputDialog, PermissionsDialog, StopDialog } from "./dialogs";
import { FilePane } from "./FilePane";
import { TransferActivityPanel } from "./ActivityPanel";
import { TextEditorDialog } from "./TextEditorDialog";
import type { MenuEntry } from "./menus";
import { createTransferModel, type TransferModel } from "./model";
import type { PaneRow, Side, TransferDirEntry } from "./pane";
import { targetKey, viewTarget, type ViewKind } from "./targets";

interface PaneLook {
  paneId: string;
  title: string;
  subtitle?: string;
  badgeLabel?: string;
  badgeTone?: "muted" | "primary";
}

function paneLooks(model: TransferModel): Record<Side, PaneLook> {
  const t = model.target;
  switch (t.kind) {
    case "local":
      return { left: { paneId: "pane-left", title: "Local" }, right: { paneId: "pane-right", title: "Local" } };
    case "sftp":
    case "ftp": {
      const p = t.kind === "sftp" ? "pane-sftp" : "pane-ftp";
      return {
        left: { paneId: `${p}-left`, title: "Local", badgeLabel: "← Local", badgeTone: "muted" },
        right: { paneId: `${p}-right`, title: "Remote", subtitle: `${t.user}@${t.host}`, badgeLabel: "Remote", badgeTone: "primary" },
      };
    }
    case "s3":
      return {
        left: { paneId: "pane-s3-left", title: "Local", badgeLabel: "← Local", badgeTone: "muted" },
        right: {
          paneId: "pane-s3-right",
          title: "S3",
          subtitle: t.bucket ? `s3://${t.bucket}` : "All buckets",
          badgeLabel: "Remote",
          badgeTone: "primary",
        },
      };
  }
}

const MENU_ICONS: [RegExp, ReactNode][] = [
  [/^Open$/, <FolderOpen size={14} />],
  [/^Download/, <ArrowDownToLine size={14} />],
  [/^Upload/, <ArrowUpFromLine size={14} />],
  [/^Copy \d+ items/, <Copy size={14} />],
  [/^Edit$/, <Edit3 size={14} />],
  [/^Rename$/, <TextCursorInput size={14} />],
  [/^Copy (Full|Current) Path$/, <ClipboardCopy size={14} />],
  [/^Reveal/, <Search size={14} />],
  [/^Permissions$/, <Lock size={14} />],
  [/^New File$/, <FilePlus size={14} />],
  [/^New Folder$/, <FolderPlus size={14} />],
  [/^Refresh$/, <RefreshCw size={14} />],
  [/^Delete/, <Trash2 size={14} />],
];

function withIcons(items: MenuEntry[]): MenuItem[] {
  return items.map((i) =>
    i.type === "separator" ? i : { ...i, icon: MENU_ICONS.find(([re]) => re.test(i.label))?.[1] },
  );
}

export function TransferView({ tab, active }: TabViewProps) {
  // The connection values come from the saved connection and the vault too: follow both.
  const connections = useConfigStore((s) => s.config.connections);
  const vaultEntries = useConfigStore((s) => s.vaultEntries);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const target = useMemo(() => viewTarget(tab), [tab, connections, vaultEntries]);
  const key = targetKey(target);
  const [model, setModel] = useState<TransferModel | null>(null);
  useEffect(() => {
    const m = createTransferModel(target);
    m.active = active;
    m.mount();
    setModel(m);
    return () => m.unmount();
    // A new model only when what it connects to changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  useEffect(() => {
    if (model) model.active = active;
  }, [model, active]);
  if (!model) return null;
  return <TransferFrame key={model.id} model={model} active={active} />;
}

function TransferFrame({ model, active }: { model: TransferModel; active: boolean }) {
  // Progress events change only the queue rows: the panes and the frame are not drawn again for them.
  const { connection, split, panelShown } = useStore(
    model.frame,
    useShallow((v) => ({ connection: v.connection, split: v.split, panelShown: v.panelShown })),
  );
  const dialogs = useStore(model.dialogs);
  const stopRowId = useStore(model.queue, (v) => v.stopRowId);
  const dragEntries = useStore(model.drag, (v) => v.drag.entries);
  const kind: ViewKind = model.kind;
  const label = useRef<HTMLDivElement>(null);
  const panes = useRef<HTMLDivElement>(null);
  const [dividerDrag, setDividerDrag] = useState(false);
  const [wide, setWide] = useState(true);
  const looks = useMemo(() => paneLooks(model), [model]);

  // Pointer moves and releases anywhere in the document belong to an in-page drag.
  useEffect(() => {
    const move = (e: PointerEvent) => {
      if (model.drag.getState().pointerMove(e.clientX, e.clientY) && label.current) {
        label.current.style.display = "block";
        label.current.style.transform = `translate(${e.clientX + 14}px, ${e.clientY + 8}px)`;
      }
    };
    const up = (e: PointerEvent) => {
      if (label.current) label.current.style.display = "none";
      model.drag.getState().pointerUp(e.clientX, e.clientY);
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape" && model.drag.getState().escape()) {
        if (label.current) label.current.style.display = "none";
        e.stopPropagation();
        return;
      }
      if (active && e.ctrlKey && (e.key === "`" || e.code === "Backquote")) {
        e.preventDefault();
        model.frame.getState().togglePanel();
      }
    };
    document.addEventListener("pointermove", move);
    document.addEventListener("pointerup", up);
    document.addEventListener("keydown", key, true);
    return () => {
      document.removeEventListener("pointermove", move);
      document.removeEventListener("pointerup", up);
      document.removeEventListener("keydown", key, true);
    };
  }, [model, active]);

  // The panes stack when the view is narrow.
  useEffect(() => {
    const el = panes.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => setWide(el.clientWidth >= 720 || el.clientWidth === 0));
    ro.observe(el);
    return () => ro.disconnect();
  }, [connection.status]);

  // Dragging the divider: the left pane's width follows the pointer as a share of the panes.
  useEffect(() => {
    if (!dividerDrag) return;
    const move = (e: PointerEvent) => {
      const r = panes.current?.getBoundingClientRect();
      if (r && r.width > 0) model.frame.getState().setSplit(((e.clientX - r.left) / r.width) * 100);
    };
    const up = () => setDividerDrag(false);
    document.addEventListener("pointermove", move);
    document.addEventListener("pointerup", up);
    return () => {
      document.removeEventListener("pointermove", move);
      document.removeEventListener("pointerup", up);
    };
  }, [dividerDrag, model]);

  // A remote view can take longer to connect than the tab host waits to give a new tab the
  // keyboard: once its panes are drawn they take it, unless something else holds it already.
  const view = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const focused = document.activeElement;
    if (connection.status === "connected" && active && (!focused || focused === document.body)) focusMainControl(view.current);
  }, [connection.status, active]);

  const openMenu = useCallback((x: number, y: number, items: MenuEntry[]) => {
    if (items.length) useContextMenu.getState().open(x, y, withIcons(items));
  }, []);

  const conn = connection;
  if (conn.status !== "connected") {
    const t = model.target;
    const who = t.kind === "sftp" || t.kind === "ftp" ? `${t.user}@${t.host}:${t.port}` : "";
    return (
      <div className="flex h-full items-center justify-center p-6" data-transfer-view={kind} data-connection={conn.status}>
        {conn.status === "connecting" ? (
          <div className="flex flex-col items-center gap-3 text-sm text-text-muted">
            <Loader2 size={24} className="animate-spin text-text-subtle" />
            Connecting to {who}...
          </div>
        ) : (
          <div role="alert" className="max-w-lg rounded-xl border border-danger bg-danger-dim p-5 text-center">
            <ServerCrash size={24} className="mx-auto mb-2 text-danger" />
            <div className="text-sm font-semibold text-text-strong">
              {conn.status === "unconfigured"
                ? "S3 connection not configured"
                : kind === "sftp"
                  ? "SFTP Connection Failed"
                  : "FTP Connection Failed"}
            </div>
            <div data-testid="connection-error" className="mt-2 whitespace-pre-wrap break-words text-xs text-text-muted">
              {conn.error}
            </div>
          </div>
        )}
      </div>
    );
  }


  const d = dialogs.dialog;
  const slot = (side: Side) => (
    <PaneSlot model={model} side={side} look={looks[side]} width={wide && side === "left" ? `calc(${split}% - 6px)` : undefined} openMenu={openMenu} />
  );

  return (
    <div ref={view} className="flex h-full flex-col gap-2 pt-2" data-transfer-view={kind} data-connection="connected">
      <div ref={panes} className={`flex min-h-0 flex-1 px-2 ${wide ? "flex-row" : "flex-col gap-2"}`}>
        {slot("left")}
        {wide && (
          <div
            role="separator"
            aria-orientation="vertical"
            title="Drag to resize"
            className={`mx-1 w-1 shrink-0 cursor-col-resize rounded ${dividerDrag ? "bg-focus-secondary" : "bg-line hover:bg-border-strong"}`}
            onPointerDown={(e) => {
              e.preventDefault();
              setDividerDrag(true);
            }}
          />
        )}
        {slot("right")}
      </div>
      {panelShown && <ActivitySlot model={model} />}
      {kind === "local" && <StatusBar model={model} panelShown={panelShown} />}

      <div
        ref={label}
        data-testid="drag-label"
        className="pointer-events-none fixed left-0 top-0 z-[70] rounded-md border border-line bg-elev px-2 py-1 text-xs text-text shadow-lg"
        style={{ display: "none" }}
      >
        {dragEntries.length === 1 ? `Copy: ${dragEntries[0].name}` : `Copy: ${dragEntries.length} items`}
      </div>

      {d?.kind === "rename" && (
        <NameInputDialog
          title="Rename"
          label="New name"
          initialValue={d.entry.name}
          confirmLabel="Rename"
          validate={(n) => dialogs.nameProblem(d.side, n, d.entry.name)}
          onConfirm={(n) => void dialogs.confirmName(n)}
          onCancel={() => dialogs.closeDialog()}
        />
      )}
      {(d?.kind === "newFile" || d?.kind === "newDir") && (
        <NameInputDialog
          title={d.kind === "newFile" ? "New File" : "New Folder"}
          label={`Create in: ${d.parentPath}`}
          placeholder={d.kind === "newFile" ? "filename.txt" : "folder-name"}
          confirmLabel="Create"
          validate={(n) => dialogs.nameProblem(d.side, n)}
          onConfirm={(n) => void dialogs.confirmName(n)}
          onCancel={() => dialogs.closeDialog()}
        />
      )}
      {d?.kind === "chmod" && (
        <PermissionsDialog
          fileName={d.entry.name}
          permissions={d.entry.permissions}
          onApply={(text) => void dialogs.confirmChmod(text)}
          onCancel={() => dialogs.closeDialog()}
        />
      )}
      {d?.kind === "delete" && (
        <DeleteDialog name={d.entry.name} isDir={d.entry.isDir} onCancel={() => dialogs.closeDialog()} onConfirm={() => void dialogs.confirmDelete()} />
      )}
      {d?.kind === "deleteMany" && (
        <DeleteManyDialog count={d.entries.length} onCancel={() => dialogs.closeDialog()} onConfirm={() => void dialogs.confirmDelete()} />
      )}
      {d?.kind === "edit" && (
        <TextEditorDialog
          key={d.entry.path}
          fileName={d.entry.name}
          content={d.content}
          onSave={(text) => dialogs.saveEdit(text)}
          onClose={() => dialogs.closeDialog()}
        />
      )}
      {d?.kind === "alert" && <AlertDialog title={d.title} text={d.text} onClose={() => dialogs.closeDialog()} />}
      {dialogs.conflict && (
        <ConflictDialog
          name={dialogs.conflict.entry.name}
          destPath={dialogs.conflict.destPath}
          suggested={dialogs.conflict.suggested}
          onAnswer={(a) => dialogs.answerConflict(a)}
        />
      )}
      {dialogs.largeFiles && <LargeFileDialog names={dialogs.largeFiles} onAnswer={(p) => dialogs.answerLargeFiles(p)} />}
      {stopRowId && (
        <StopDialog
          file={model.queue.getState().rows.find((r) => r.id === stopRowId)?.sourceFile ?? ""}
          onKeep={() => model.queue.getState().cancelStop()}
          onStop={() => void model.queue.getState().confirmStop()}
        />
      )}
    </div>
  );
}

/** One pane, drawn again only when its own state, its tint or its drop overlay changes. */
const PaneSlot = memo(function PaneSlot({
  model,
  side,
  look,
  width,
  openMenu,
}: {
  model: TransferModel;
  side: Side;
  look: PaneLook;
  width?: string;
  openMenu: (x: number, y: number, items: MenuEntry[]) => void;
}) {
  const state = useStore(model.panes[side]);
  const isActive = useStore(model.frame, (v) => v.activeSide === side);
  const dragOver = useStore(model.drag, (v) => v.dragOver[side]);
  const fts = useConfigStore((c) => c.config.fileTransferSettings);
  const handlers = useMemo(() => {
    const pane = model.panes[side].getState();
    const drag = model.drag.getState();
    const openFolder = (row: PaneRow) => {
      if (model.kind === "s3") pane.setSelection([row.path]);
      void pane.open(row.path);
    };
    return {
      onActivate: () => model.frame.getState().setActiveSide(side),
      onOpenParent: (path: string) => void pane.open(path),
      onRefresh: () => void pane.refresh(),
      onOpenEntry: openFolder,
      onOpenEntryWithDoubleClick: openFolder,
      onEntryEnter: (row: PaneRow) => model.dialogs.getState().startRename(side, row, false),
      onJumpPath: (path: string) => void pane.open(path),
      onGoBack: () => void pane.goBack(),
      onGoForward: () => void pane.goForward(),
      onSelectionChange: (paths: string[]) => pane.setSelection(paths),
      onEntryContextMenu: (entries: TransferDirEntry[], x: number, y: number) => openMenu(x, y, model.entryMenu(side, entries)),
      onPaneContextMenu: (x: number, y: number) => openMenu(x, y, model.paneMenu(side)),
      onEntryPointerDown: (row: PaneRow, e: React.PointerEvent) => drag.pointerDown(side, row, e.clientX, e.clientY),
      onLoadMore: () => void pane.loadMore(),
      clicksBlocked: () => drag.clicksBlocked(),
      paneRef: (el: HTMLElement | null) => drag.setPaneElement(side, el),
    };
  }, [model, side, openMenu]);
  return (
    <FilePane
      {...look}
      {...handlers}
      state={state}
      side={side}
      isActive={isActive}
      dragOver={dragOver}
      hasMore={state.hasMore}
      doubleClickMode={fts?.doubleClickToOpenDirectory === true}
      enterRenames={fts?.enterToRenameFileOrDirectory !== false}
      style={width ? { flex: `0 0 ${width}` } : undefined}
    />
  );
});

function ActivitySlot({ model }: { model: TransferModel }) {
  const rows = useStore(model.queue, (s) => s.rows);
  const log = useStore(model.log, (s) => s.entries);
  const leftSelected = useStore(model.panes.left, (s) => s.selectedPaths.length > 0);
  const rightSelected = useStore(model.panes.right, (s) => s.selectedPaths.length > 0);
  return (
    <TransferActivityPanel
      kind={model.kind}
      rows={rows}
      log={log}
      leftSelected={leftSelected}
      rightSelected={rightSelected}
      onStop={(id) => model.queue.getState().requestStop(id)}
    />
  );
}

function StatusBar({ model, panelShown }: { model: TransferModel; panelShown: boolean }) {
  const rows = useStore(model.queue, (s) => s.rows);
  const logCount = useStore(model.log, (s) => s.entries.length);
  const completed = rows.filter((r) => r.status === "completed").length;
  return (
    <div data-testid="status-bar" className="flex h-7 shrink-0 items-center gap-3 border-t border-line px-3 text-[11px] text-text-muted">
      <span>
        {rows.length ? `${completed}/${rows.length} transfers` : "No transfers"}
        {logCount > 0 && ` · ${logCount} log${logCount === 1 ? "" : "s"}`}
      </span>
      <span className="flex-1" />
      <span className="text-text-subtle">Ctrl+` toggles the activity panel</span>
      <button type="button" className="rounded px-2 py-0.5 hover:bg-card-hi hover:text-text" onClick={() => model.frame.getState().togglePanel()}>
        {panelShown ? "Hide" : "Show"} Activity
      </button>
    </div>
  );
}
