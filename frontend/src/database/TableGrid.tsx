// The view of a "table" sub-tab: a page of the table's rows with filter and order, cell edits, new
// rows, save, delete, copy, columns, export and import. The state machine is the grid store.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from "react";
import {
  ArrowDown,
  ArrowUp,
  ChevronLeft,
  ChevronRight,
  Columns3,
  Copy,
  FileDown,
  Loader2,
  Play,
  Plus,
  RefreshCw,
  Save,
  Trash2,
  Undo2,
  Upload,
} from "lucide-react";
import { isMac } from "../core/platform";
import { useOutsidePress } from "../shell/components/strip";
import { ConfirmDialog } from "../shell/components/shared";
import { compactFieldClass, Modal } from "../shell/components/Modal";
import { useTabStore } from "../shell/tab-store";
import { createGridStore, editsKey, type GridProps, type DisplayRow, type GridStore } from "./grid";
import { cellText, committedValue, newCellPlaceholder, shortTime, typeLabel } from "./grid-rules";
import { useStore } from "zustand";
import { VirtualTable, type VirtualRow } from "./VirtualTable";

const isTextTarget = (t: EventTarget | null) =>
  t instanceof HTMLElement && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.isContentEditable);

function NullText() {
  return <span className="italic text-text-subtle">NULL</span>;
}

function CellEditorInput(props: { initial: string; onCommit(text: string): void; onCancel(): void }) {
  const ref = useRef<HTMLInputElement>(null);
  const done = useRef(false);
  useEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);
  const finish = (commit: boolean) => {
    if (done.current) return;
    done.current = true;
    if (commit) props.onCommit(ref.current?.value ?? "");
    else props.onCancel();
  };
  return (
    <input
      ref={ref}
      data-testid="cell-editor"
      defaultValue={props.initial}
      className="h-full w-full bg-bg-deep px-1 text-xs text-text outline outline-1 outline-focus-primary"
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === "Tab") {
          e.preventDefault();
          finish(true);
        } else if (e.key === "Escape") {
          e.preventDefault();
          e.stopPropagation();
          finish(false);
        }
      }}
      onBlur={() => finish(true)}
      onClick={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
    />
  );
}

function ToolButton(props: { title?: string; onClick(): void; disabled?: boolean; highlight?: boolean; children: ReactNode; testId?: string }) {
  return (
    <button
      type="button"
      title={props.title}
      data-testid={props.testId}
      disabled={props.disabled}
      onClick={props.onClick}
      className={`inline-flex items-center gap-1 rounded px-2 py-1 text-xs transition-colors disabled:cursor-not-allowed disabled:opacity-40 ${
        props.highlight ? "bg-primary text-white hover:bg-primary-strong" : "text-text-muted hover:bg-card-hi hover:text-text"
      }`}
    >
      {props.children}
    </button>
  );
}

function ColumnsMenu(props: { columns: string[]; hidden: ReadonlySet<string>; onToggle(name: string): void }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useOutsidePress(box, open, () => setOpen(false));
  return (
    <div ref={box} className="relative">
      <ToolButton title="Columns" onClick={() => setOpen(!open)}>
        <Columns3 size={13} /> Columns
      </ToolButton>
      {open && (
        <div className="absolute right-0 z-30 mt-1 max-h-72 min-w-44 overflow-auto rounded-md border border-line bg-elev py-1 shadow-xl">
          {props.columns.map((c) => (
            <label key={c} className="flex cursor-pointer items-center gap-2 px-3 py-1 text-xs text-text hover:bg-card-hi">
              <input type="checkbox" checked={!props.hidden.has(c)} onChange={() => props.onToggle(c)} />
              {c}
            </label>
          ))}
        </div>
      )}
    </div>
  );
}

function ForeignKeyPicker({ store }: { store: GridStore }) {
  const grid = useStore(store);
  const fk = grid.fk;
  if (!fk) return null;
  return (
    <Modal open onClose={() => grid.closeFk()} title={`${fk.fkTable} (${fk.fkColumn})`} width="max-w-3xl" testId="fk-picker">
      {fk.loading ? (
        <div className="py-6 text-center text-sm text-text-muted">Loading...</div>
      ) : (
        <div className="max-h-96 overflow-auto rounded border border-line">
          <table className="w-full text-left text-xs">
            <thead className="sticky top-0 bg-panel text-text-muted">
              <tr>
                {fk.columns.map((c) => (
                  <th key={c} className="px-2 py-1.5 font-semibold">
                    {c}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {fk.rows.map((row, i) => (
                <tr
                  key={i}
                  tabIndex={0}
                  className="cursor-pointer border-t border-line-soft hover:bg-card-hi focus:bg-card-hi"
                  onClick={() => grid.chooseFk(row)}
                  onKeyDown={(e) => {
                    if (e.key !== "Enter" && e.key !== " ") return;
                    e.preventDefault();
                    grid.chooseFk(row);
                  }}
                >
                  {fk.columns.map((c) => {
                    const t = cellText(row[c]);
                    return (
                      <td key={c} className="max-w-64 truncate px-2 py-1">
                        {t === null ? <NullText /> : t}
                      </td>
                    );
                  })}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </Modal>
  );
}

function PageField({ page, onApply }: { page: number; onApply(text: string): boolean }) {
  const [text, setText] = useState(String(page + 1));
  useEffect(() => setText(String(page + 1)), [page]);
  return (
    <input
      aria-label="Page"
      className={`${compactFieldClass} w-14 text-center`}
      type="number"
      min={1}
      value={text}
      onChange={(e) => setText(e.target.value)}
      onKeyDown={(e) => e.key === "Enter" && e.currentTarget.blur()}
      onBlur={() => {
        if (!onApply(text)) setText(String(page + 1));
      }}
    />
  );
}

export function TableGrid(props: GridProps & { active: boolean }) {
  const { subTabId, configId, database, schema, table, active } = props;
  const store = useMemo(
    () => createGridStore({ subTabId, configId, database, schema, table }),
    [subTabId, configId, database, schema, table],
  );
  const s = useStore(store);
  // Query state and pending edits live in the tab store; reading them here re-draws on change.
  useTabStore((t) => t.dbSubTabStates[subTabId]);
  useTabStore((t) => t.dbPendingEdits[editsKey(props)]);
  const importInput = useRef<HTMLInputElement>(null);

  useEffect(() => {
    void store.getState().mount();
  }, [store]);

  // Save and discard keys answer only in the tab and sub-tab in front.
  useEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      const mod = isMac() ? e.metaKey && !e.ctrlKey : e.ctrlKey && !e.metaKey;
      if (!mod || e.altKey || e.shiftKey) return;
      const key = e.key.toLowerCase();
      const grid = store.getState();
      if (key === "s" && grid.hasChanges()) {
        e.preventDefault();
        // An open cell editor commits first.
        if (document.activeElement instanceof HTMLElement && document.activeElement.dataset.testid === "cell-editor")
          document.activeElement.blur();
        void grid.save();
      } else if (key === "z" && !isTextTarget(e.target) && grid.hasChanges()) {
        e.preventDefault();
        grid.requestDiscard();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [active, store]);

  const q = s.query();
  const columns = (s.result?.columns ?? []).filter((c) => !s.hidden.has(c.name));
  const allColumns = s.result?.columns.map((c) => c.name) ?? [];
  const info = (name: string) => s.columnInfo.find((c) => c.name === name);
  const rows = s.displayRows();
  const editable = rows.some((d) => d.kind !== "placeholder") && columns.length > 0;
  // The keyboard's cell, a shown row and column, kept inside the rows there are now.
  const [cursorAt, setCursor] = useState<{ row: number; col: number } | null>(null);
  const cursor = cursorAt && editable ? { row: Math.min(cursorAt.row, rows.length - 1), col: Math.min(cursorAt.col, columns.length - 1) } : null;
  const rowsBox = useRef<HTMLDivElement>(null);
  // A cell editor that closed by Enter, Tab or Escape took the focus with it: it comes back to the rows.
  const hadEditor = useRef(false);
  useEffect(() => {
    if (hadEditor.current && !s.editor && (!document.activeElement || document.activeElement === document.body)) rowsBox.current?.focus();
    hadEditor.current = s.editor !== null;
  }, [s.editor]);
  const modified = s.modifiedCount();
  const changes = s.hasChanges();
  const toggleKey = isMac() ? "metaKey" : "ctrlKey";

  const header: ReactNode[] = [
    <span key="#">#</span>,
    ...columns.map((c) => (
      <button
        key={c.name}
        type="button"
        className="flex min-w-0 flex-1 items-center gap-1 text-left hover:text-text"
        onClick={() => s.sortBy(c.name)}
        title={c.name}
      >
        <span className="truncate text-text">{c.name}</span>
        <span className="truncate font-normal text-text-subtle">{typeLabel(c.dataType)}</span>
        {q.orderBy === c.name && (q.orderDir === "ASC" ? <ArrowUp size={11} /> : <ArrowDown size={11} />)}
      </button>
    )),
  ];

  const cursorClass = (row: number, col: number) =>
    cursor && cursor.row === row && cursor.col === col ? " outline outline-1 -outline-offset-1 outline-focus-primary" : "";

  const rowView = (d: DisplayRow, at: number): VirtualRow => {
    if (d.kind === "placeholder") return { key: `p${d.index}`, cells: [<span key="#" />, ...columns.map(() => "")] };
    if (d.kind === "new") {
      const r = d.newRow;
      return {
        key: `n${r.id}`,
        attrs: { className: "bg-status-online/10", "data-new-row": r.id },
        cells: [
          <span key="#" className="text-status-online">
            new
          </span>,
          ...columns.map((c, col) => {
            const editing = s.editor && "newRowId" in s.editor && s.editor.newRowId === r.id && s.editor.column === c.name;
            const value = r.values[c.name];
            if (editing)
              return (
                <CellEditorInput
                  initial={value ?? ""}
                  onCommit={(t) => s.setNewValue(r.id, c.name, committedValue(t))}
                  onCancel={() => s.openEditor(null)}
                />
              );
            const ci = info(c.name);
            return (
              <div
                className={`h-full w-full truncate${cursorClass(at, col)}`}
                data-column={c.name}
                onClick={() => setCursor({ row: at, col })}
                onDoubleClick={() =>
                  ci?.fkTable && ci.fkColumn ? void s.openFkPicker(r.id, c.name) : s.openEditor({ newRowId: r.id, column: c.name })
                }
              >
                {value === undefined ? <span className="text-text-subtle">{newCellPlaceholder(ci)}</span> : value === null ? <NullText /> : value}
              </div>
            );
          }),
        ],
      };
    }
    const i = d.index;
    const edit = s.editOf(i);
    const tint = s.selected.has(i) || s.anchor === i ? "bg-pane-selection-inactive" : edit ? "bg-warn-dim" : "hover:bg-card";
    return {
      key: `r${i}`,
      attrs: {
        className: `cursor-default ${tint}`,
        "data-row": String(i),
        "data-modified": edit ? "true" : undefined,
        onClick: (e) => {
          s.click(i, { shift: e.shiftKey, toggle: e[toggleKey] });
          setCursor((c) => ({ row: at, col: c?.col ?? 0 }));
        },
      },
      cells: [
        <span key="#" className="text-text-subtle">
          {i + 1}
        </span>,
        ...columns.map((c, col) => {
          const editing = s.editor && "row" in s.editor && s.editor.row === i && s.editor.column === c.name;
          const text = s.shownText(i, c.name);
          if (editing)
            return (
              <CellEditorInput
                initial={text ?? ""}
                onCommit={(t) => s.commitCell(i, c.name, committedValue(t))}
                onCancel={() => s.openEditor(null)}
              />
            );
          const changed = edit && c.name in edit.cells;
          return (
            <div
              className={`h-full w-full truncate ${changed ? "text-warn" : ""}${cursorClass(at, col)}`}
              data-column={c.name}
              onClick={() => setCursor({ row: at, col })}
              title={text ?? "NULL"}
              onDoubleClick={() => s.openEditor({ row: i, column: c.name })}
            >
              {text === null ? <NullText /> : changed ? text : shortTime(c.dataType, text)}
            </div>
          );
        }),
      ],
    };
  };

  const editCell = (d: DisplayRow | undefined, column: string | undefined) => {
    if (!d || !column || d.kind === "placeholder") return;
    if (d.kind === "loaded") return s.openEditor({ row: d.index, column });
    const ci = info(column);
    if (ci?.fkTable && ci.fkColumn) void s.openFkPicker(d.newRow.id, column);
    else s.openEditor({ newRowId: d.newRow.id, column });
  };
  const moveCursor = (row: number, col: number, shift: boolean) => {
    const at = { row: Math.max(0, Math.min(row, rows.length - 1)), col: Math.max(0, Math.min(col, columns.length - 1)) };
    setCursor(at);
    const d = rows[at.row];
    if (d.kind === "loaded") s.click(d.index, { shift, toggle: false });
  };
  // The arrows move the cell (Shift extends the row selection), Enter or F2 edits it, Delete asks
  // to delete its row. Keys typed into the cell editor are the editor's.
  const rowKeys = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    if (e.target !== e.currentTarget || !editable || e.altKey || e.ctrlKey || e.metaKey) return;
    const at = cursor;
    const step: Record<string, [number, number]> = { ArrowDown: [1, 0], ArrowUp: [-1, 0], ArrowRight: [0, 1], ArrowLeft: [0, -1] };
    if (e.key in step) {
      const [dr, dc] = step[e.key];
      if (at) moveCursor(at.row + dr, at.col + dc, e.shiftKey && dr !== 0);
      else moveCursor(0, 0, false);
    } else if (e.key === "Home" || e.key === "End") {
      moveCursor(at?.row ?? 0, e.key === "Home" ? 0 : columns.length - 1, false);
    } else if ((e.key === "Enter" || e.key === "F2") && at) {
      editCell(rows[at.row], columns[at.col]?.name);
    } else if (e.key === "Delete" && at) {
      const d = rows[at.row];
      if (d.kind !== "loaded") return;
      if (s.anchor === null && s.selected.size === 0) s.click(d.index, { shift: false, toggle: false });
      s.requestDelete();
    } else return;
    e.preventDefault();
  };

  const filterKeys = (e: ReactKeyboardEvent) => {
    if (e.key === "Enter" && e.shiftKey) {
      e.preventDefault();
      void s.runFilter();
    }
  };

  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="table-grid" data-table={`${schema}.${table}`}>
      <div className="flex flex-wrap items-center gap-2 border-b border-line px-3 py-2">
        <span className="text-xs font-semibold text-text-muted" title="Raw SQL — injected directly into WHERE clause. Use with care.">
          where
        </span>
        <input
          aria-label="Filter"
          className={`${compactFieldClass} min-w-40 flex-1 font-mono`}
          placeholder="id > 100"
          title="Raw SQL — use with care"
          value={q.filter}
          onChange={(e) => s.setFilter(e.target.value)}
          onKeyDown={filterKeys}
        />
        <span className="text-xs font-semibold text-text-muted">order by</span>
        <input
          aria-label="Order by"
          className={`${compactFieldClass} w-36 font-mono`}
          placeholder="column"
          list={`order-${subTabId}`}
          value={q.orderBy}
          onChange={(e) => s.setOrderBy(e.target.value)}
          onKeyDown={filterKeys}
        />
        <datalist id={`order-${subTabId}`}>
          {s.columnInfo.map((c) => (
            <option key={c.name} value={c.name} />
          ))}
        </datalist>
        <ToolButton title={`Order ${q.orderDir === "ASC" ? "ascending" : "descending"}`} onClick={() => s.toggleDirection()}>
          {q.orderDir}
        </ToolButton>
        <ToolButton title="Run filter" onClick={() => void s.runFilter()}>
          {s.loading ? <Loader2 size={13} className="animate-spin" /> : <Play size={13} />} Run filter
        </ToolButton>
      </div>
      <div className="flex flex-wrap items-center gap-1 border-b border-line px-3 py-1.5">
        <ToolButton title="Refresh" onClick={() => void s.refresh()}>
          <RefreshCw size={13} /> Refresh
        </ToolButton>
        <ToolButton onClick={() => s.addRow()} disabled={s.loading}>
          <Plus size={13} /> Add Row
        </ToolButton>
        <ToolButton onClick={() => void s.save()} disabled={!changes || s.saving} highlight={changes}>
          <Save size={13} /> Save
        </ToolButton>
        {changes && (
          <ToolButton onClick={() => s.discard()}>
            <Undo2 size={13} /> Discard
          </ToolButton>
        )}
        <ToolButton onClick={() => s.requestDelete()} disabled={s.loading || (s.selected.size === 0 && s.anchor === null)}>
          <Trash2 size={13} /> {s.selected.size > 0 ? `Delete ${s.selected.size} Rows` : "Delete Row"}
        </ToolButton>
        <ToolButton title="Copy selected row as JSON to clipboard" onClick={() => void s.copyRow()} disabled={s.anchor === null}>
          <Copy size={13} /> Copy Row
        </ToolButton>
        <div className="flex-1" />
        <ColumnsMenu columns={allColumns} hidden={s.hidden} onToggle={(c) => s.toggleColumn(c)} />
        <ToolButton title="Export the page as CSV" onClick={() => s.exportCsv()} disabled={!s.result}>
          <FileDown size={13} /> CSV
        </ToolButton>
        <ToolButton title="Export the page as JSON" onClick={() => s.exportJson()} disabled={!s.result}>
          <FileDown size={13} /> JSON
        </ToolButton>
        <ToolButton title="Import rows from a CSV or JSON file" onClick={() => importInput.current?.click()}>
          <Upload size={13} /> Import
        </ToolButton>
        <input
          ref={importInput}
          type="file"
          accept=".csv,.json"
          data-testid="grid-import-input"
          className="absolute h-px w-px opacity-0"
          tabIndex={-1}
          onChange={(e) => {
            const file = e.currentTarget.files?.[0];
            e.currentTarget.value = "";
            if (file) void s.importFile(file);
          }}
        />
      </div>
      {modified > 0 && (
        <div className="border-b border-line bg-warn-dim px-3 py-1.5 text-xs text-warn" data-testid="grid-modified">
          {modified} row{modified === 1 ? "" : "s"} modified — <b>{isMac() ? "Cmd+S" : "Ctrl+S"}</b> to save, <b>Refresh</b> will discard changes
        </div>
      )}
      {s.error && (
        <div role="alert" className="select-text border-b border-danger bg-danger-dim px-3 py-1.5 text-xs text-danger" data-testid="grid-error">
          {s.error}
        </div>
      )}
      <VirtualTable
        count={rows.length}
        columns={columns.length}
        header={header}
        row={(i) => rowView(rows[i], i)}
        testId="grid-rows"
        keys={{ onKeyDown: rowKeys, label: `Rows of ${table}`, ref: rowsBox }}
        activeIndex={cursor?.row ?? null}
      />
      <div className="flex items-center gap-2 border-t border-line px-3 py-1.5 text-xs text-text-muted" data-testid="grid-footer">
        <span>
          {s.result ? `${s.result.rows.length} ${s.result.rows.length === 1 ? "row" : "rows"}` : "Loading..."}
          {s.result && ` · ${s.result.executionTimeMs}ms`}
          {modified > 0 && ` · ${modified} unsaved`}
        </span>
        {s.result && (
          <span className="min-w-0 flex-1 truncate select-text font-mono" title={s.result.executedSql}>
            SQL: {s.result.executedSql}
          </span>
        )}
        {!s.result && <span className="flex-1" />}
        {/* aria-disabled rather than disabled: the first or last page reached by Enter keeps the
            focus on its button instead of dropping it on the page's body. */}
        <button
          type="button"
          aria-label="Previous page"
          aria-disabled={q.page === 0}
          onClick={() => q.page > 0 && s.setPage(q.page - 1)}
          className="rounded p-1 hover:bg-card-hi aria-disabled:opacity-40"
        >
          <ChevronLeft size={14} />
        </button>
        <span>Page</span>
        <PageField page={q.page} onApply={(t) => s.applyPageText(t)} />
        <button
          type="button"
          aria-label="Next page"
          aria-disabled={!s.hasNextPage()}
          onClick={() => s.hasNextPage() && s.setPage(q.page + 1)}
          className="rounded p-1 hover:bg-card-hi aria-disabled:opacity-40"
        >
          <ChevronRight size={14} />
        </button>
      </div>
      <ConfirmDialog
        open={s.confirm === "delete"}
        title={s.selected.size > 0 ? `Delete ${s.selected.size} Rows?` : "Delete Row?"}
        confirmLabel="Delete"
        danger
        onCancel={() => s.closeConfirm()}
        onConfirm={() => void s.confirmDelete()}
      >
        {s.selected.size > 0
          ? `Are you sure you want to permanently delete the ${s.selected.size} selected rows? This operation cannot be undone.`
          : "Are you sure you want to permanently delete the selected row? This operation cannot be undone."}
      </ConfirmDialog>
      <ConfirmDialog
        open={s.confirm === "discard"}
        title="Discard changes?"
        cancelLabel="Keep editing"
        confirmLabel="Discard all"
        danger
        onCancel={() => s.closeConfirm()}
        onConfirm={() => s.discard()}
      >
        You have unsaved changes to{" "}
        <b className="text-text">
          {modified} row{modified === 1 ? "" : "s"}
        </b>
        . This cannot be undone.
      </ConfirmDialog>
      <ForeignKeyPicker store={store} />
    </div>
  );
}
