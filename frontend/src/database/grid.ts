// The table grid's state machine: one page of a table's rows with filter and order, cell edits kept
// in the tab store by the rows' key values, new rows, the batch save, deletes, copy, export and
// import, and the foreign-key picker's rows.
import { createStore, type StoreApi } from "zustand/vanilla";
import { invoke } from "../core/bridge";
import { copyText } from "../core/clipboard";
import { downloadFile } from "../core/download";
import { newId } from "../core/ids";
import { useTabStore, type PendingEdits, type PendingRowEdit } from "../shell/tab-store";
import {
  cellText,
  convertValue,
  defaultValueFor,
  parseImport,
  rowIdentity,
  rowsToCsv,
  rowsToJson,
} from "./grid-rules";
import { cleanError } from "./sql-text";
import type { DbColumnInfo, DbQueryResult, DbRow } from "./types";

export const PAGE_SIZE = 100;
export const PLACEHOLDER_ROWS = 40;

export interface GridProps {
  subTabId: string;
  configId: string;
  database: string;
  schema: string;
  table: string;
}

export interface NewRow {
  id: string;
  /** Index of the loaded row it follows. */
  position: number;
  values: Record<string, string | null>;
}

export type CellEditor = { row: number; column: string } | { newRowId: string; column: string };

export interface FkChoice {
  column: string;
  fkTable: string;
  fkColumn: string;
  fkSchema: string | null;
  newRowId: string;
  loading: boolean;
  rows: DbRow[];
  columns: string[];
}

export interface GridState {
  result: DbQueryResult | null;
  loading: boolean;
  saving: boolean;
  error: string | null;
  columnInfo: DbColumnInfo[];
  /** The column information has answered (or failed): until then edits have no key to go by. */
  columnsKnown: boolean;
  newRows: NewRow[];
  anchor: number | null;
  selected: ReadonlySet<number>;
  hidden: ReadonlySet<string>;
  editor: CellEditor | null;
  fk: FkChoice | null;
  confirm: "delete" | "discard" | null;
}

export interface QueryState {
  filter: string;
  orderBy: string;
  orderDir: "ASC" | "DESC";
  page: number;
}

export type DisplayRow =
  | { kind: "loaded"; index: number; row: DbRow }
  | { kind: "new"; newRow: NewRow }
  | { kind: "placeholder"; index: number };

export const editsKey = (p: Pick<GridProps, "configId" | "database" | "schema" | "table">) =>
  `${p.configId}:${p.database}:${p.schema}:${p.table}`;

export const NO_KEY_SAVE = "Cannot save edits: table has no primary key columns defined.";
export const NO_KEY_DELETE_ONE = "Cannot delete row: Table has no primary key columns defined.";
export const NO_KEY_DELETE_MANY = "Cannot delete rows: Table has no primary key columns defined.";
export const KEYLESS_LOCKED =
  "This table has no primary key, so its edits belong to their place on this page: save or discard them before changing the page, filter or order.";

const withItem = <T,>(set: ReadonlySet<T>, item: T, on: boolean) => {
  const next = new Set(set);
  if (on) next.add(item);
  else next.delete(item);
  return next;
};

const initialGridState = (): GridState => ({
  result: null,
  loading: false,
  saving: false,
  error: null,
  columnInfo: [],
  columnsKnown: false,
  newRows: [],
  anchor: null,
  selected: new Set(),
  hidden: new Set(),
  editor: null,
  fk: null,
  confirm: null,
});

function gridActions(props: GridProps, set: (changes: Partial<GridState>) => void, get: () => GridState) {
  let loadSeq = 0;

  // ---- state kept in the tab store --------------------------------------------------------------

  function query(): QueryState {
    const s = (useTabStore.getState().dbSubTabStates[props.subTabId] ?? {}) as Partial<QueryState>;
    return { filter: s.filter ?? "", orderBy: s.orderBy ?? "", orderDir: s.orderDir ?? "ASC", page: s.page ?? 0 };
  }

  function storeQuery(fields: Partial<QueryState>): void {
    useTabStore.getState().updateDbSubTabState(props.subTabId, fields);
  }

  function pendingEdits(): PendingEdits {
    return useTabStore.getState().dbPendingEdits[editsKey(props)] ?? {};
  }

  function storeEdits(edits: PendingEdits): void {
    const tabs = useTabStore.getState();
    if (Object.keys(edits).length === 0) tabs.clearDbPendingEdits(editsKey(props));
    else tabs.setDbPendingEdits(editsKey(props), edits);
  }

  function keyColumns(): string[] {
    return get().columnInfo.filter((c) => c.isPrimaryKey).map((c) => c.name);
  }

  function identity(index: number, row: DbRow): string {
    return rowIdentity(keyColumns(), row, index);
  }

  /** The pending edit of a loaded row of this page, if any. */
  function editOf(index: number): PendingRowEdit | undefined {
    const row = get().result?.rows[index];
    return row ? pendingEdits()[identity(index, row)] : undefined;
  }

  function hasChanges(): boolean {
    return Object.keys(pendingEdits()).length > 0 || get().newRows.length > 0;
  }

  /** Rows with unsaved edits (every page of this table). */
  function modifiedCount(): number {
    return Object.keys(pendingEdits()).length;
  }

  /** A table without a key keeps its edits on their page: nothing may move the rows under them. */
  function lockedByKeylessEdits(): boolean {
    if (keyColumns().length > 0 || Object.keys(pendingEdits()).length === 0) return false;
    set({ error: KEYLESS_LOCKED });
    return true;
  }

  // ---- loading ----------------------------------------------------------------------------------

  async function mount(): Promise<void> {
    await Promise.all([load(), loadColumns()]);
  }

  async function loadColumns(): Promise<void> {
    try {
      const columnInfo = await invoke<DbColumnInfo[]>("db_get_table_columns", {
        configId: props.configId,
        database: props.database,
        schema: props.schema,
        table: props.table,
      });
      set({ columnInfo, columnsKnown: true });
    } catch {
      // No key columns, defaults or foreign keys: the grid still shows the rows.
      set({ columnsKnown: true });
    }
  }

  async function load(): Promise<void> {
    const seq = ++loadSeq;
    const q = query();
    set({ loading: true, error: null, anchor: null, selected: new Set() });
    try {
      const result = await invoke<DbQueryResult>("db_query_table", {
        configId: props.configId,
        database: props.database,
        schema: props.schema,
        table: props.table,
        filter: q.filter.trim() ? q.filter : null,
        orderBy: q.orderBy.trim() ? `${q.orderBy.trim()} ${q.orderDir}` : null,
        limit: PAGE_SIZE,
        offset: q.page * PAGE_SIZE,
      });
      if (seq === loadSeq) set({ result });
    } catch (e) {
      // The last page stays as it was; the error says why the new one is not there.
      if (seq === loadSeq) set({ error: cleanError(e) });
    } finally {
      if (seq === loadSeq) set({ loading: false });
    }
  }

  /** Refresh: discards the table's pending cell edits, then loads again. */
  async function refresh(): Promise<void> {
    useTabStore.getState().clearDbPendingEdits(editsKey(props));
    await load();
  }

  async function runFilter(): Promise<void> {
    if (lockedByKeylessEdits()) return;
    await load();
  }

  function setFilter(filter: string): void {
    typed({ filter });
  }

  function setOrderBy(orderBy: string): void {
    typed({ orderBy });
  }

  function typed(fields: Partial<QueryState>): void {
    const wasFirst = query().page === 0;
    if (wasFirst || keyColumns().length > 0 || Object.keys(pendingEdits()).length === 0) {
      storeQuery({ ...fields, page: 0 });
      if (!wasFirst) void load();
    } else {
      // Keyless edits hold the page; the text is kept for the next run.
      storeQuery(fields);
    }
  }

  function toggleDirection(): void {
    storeQuery({ orderDir: query().orderDir === "ASC" ? "DESC" : "ASC" });
  }

  function sortBy(column: string): void {
    if (lockedByKeylessEdits()) return;
    const q = query();
    const orderDir = q.orderBy === column && q.orderDir === "ASC" ? "DESC" : "ASC";
    storeQuery({ orderBy: column, orderDir, page: 0 });
    void load();
  }

  function setPage(page: number): void {
    if (page === query().page || lockedByKeylessEdits()) return;
    storeQuery({ page });
    void load();
  }

  /** The page field's text on leaving it: a whole number of at least 1, else nothing changes. */
  function applyPageText(text: string): boolean {
    const t = text.trim();
    if (!/^\d+$/.test(t) || Number(t) < 1) return false;
    setPage(Number(t) - 1);
    return true;
  }

  function hasNextPage(): boolean {
    return (get().result?.rows.length ?? 0) >= PAGE_SIZE;
  }

  // ---- rows shown -------------------------------------------------------------------------------

  function displayRows(): DisplayRow[] {
    const s = get();
    const rows = s.result?.rows ?? [];
    const byId = (a: NewRow, b: NewRow) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
    const out: DisplayRow[] = [];
    rows.forEach((row, index) => {
      out.push({ kind: "loaded", index, row });
      for (const r of s.newRows.filter((n) => n.position === index).sort(byId)) out.push({ kind: "new", newRow: r });
    });
    for (const r of s.newRows.filter((n) => n.position >= rows.length || n.position === -1).sort(byId))
      out.push({ kind: "new", newRow: r });
    if (out.length === 0) for (let i = 0; i < PLACEHOLDER_ROWS; i++) out.push({ kind: "placeholder", index: i });
    return out;
  }

  /** A loaded cell's text with its pending edit applied; null for NULL. */
  function shownText(index: number, column: string): string | null {
    const edit = editOf(index);
    if (edit && column in edit.cells) return edit.cells[column];
    return cellText(get().result?.rows[index]?.[column]);
  }

  /** A loaded row with its pending edits applied. */
  function editedRow(index: number): DbRow {
    const row = get().result?.rows[index] ?? {};
    const edit = editOf(index);
    return edit ? { ...row, ...edit.cells } : { ...row };
  }

  // ---- editing ----------------------------------------------------------------------------------

  function openEditor(editor: CellEditor | null): void {
    if (editor && "row" in editor && !get().columnsKnown) return;
    set({ editor });
  }

  /** Records a committed cell value (null for NULL); the loaded value itself drops the edit. */
  function commitCell(index: number, column: string, value: string | null): void {
    const row = get().result?.rows[index];
    set({ editor: null });
    if (!row) return;
    const id = identity(index, row);
    const edits = { ...pendingEdits() };
    const keys = keyColumns();
    const prev = edits[id] ?? {
      key: keys.length ? Object.fromEntries(keys.map((k) => [k, row[k] ?? null])) : null,
      index,
      cells: {},
    };
    const cells = { ...prev.cells };
    if (value === cellText(row[column])) delete cells[column];
    else cells[column] = value;
    if (Object.keys(cells).length === 0) delete edits[id];
    else edits[id] = { ...prev, cells };
    storeEdits(edits);
  }

  function addRow(): void {
    const s = get();
    const values: Record<string, string | null> = {};
    for (const c of s.columnInfo) {
      const v = defaultValueFor(c.defaultValue);
      if (v !== undefined) values[c.name] = v;
    }
    set({ newRows: [...s.newRows, { id: newId(), position: s.anchor ?? 0, values }], editor: null });
  }

  function setNewValue(rowId: string, column: string, value: string | null): void {
    const newRows = get().newRows.map((r) => {
      if (r.id !== rowId) return r;
      const values = { ...r.values };
      if (value === null) delete values[column];
      else values[column] = value;
      return { ...r, values };
    });
    set({ newRows, editor: null });
  }

  function discard(): void {
    useTabStore.getState().clearDbPendingEdits(editsKey(props));
    set({ newRows: [], editor: null, confirm: null });
  }

  /** Ctrl+Z: asks before discarding, when there is something to discard. */
  function requestDiscard(): void {
    if (hasChanges()) set({ confirm: "discard" });
  }

  function closeConfirm(): void {
    set({ confirm: null });
  }

  // ---- saving -----------------------------------------------------------------------------------

  function typeOf(column: string, preferResult: boolean): string {
    const s = get();
    const fromResult = s.result?.columns.find((c) => c.name === column)?.dataType;
    const declared = s.columnInfo.find((c) => c.name === column)?.dataType;
    return (preferResult ? (fromResult ?? declared) : (declared ?? fromResult)) ?? "text";
  }

  function rowName(edit: PendingRowEdit): string {
    const rows = get().result?.rows ?? [];
    const keys = keyColumns();
    const here = rows.findIndex((r, i) => identity(i, r) === rowIdentity(keys, edit.key ?? {}, edit.index));
    if (here >= 0 || !edit.key) return `row ${(here >= 0 ? here : edit.index) + 1}`;
    return `the row where ${keys.map((k) => `${k} = ${cellText(edit.key![k]) ?? "NULL"}`).join(" and ")}`;
  }

  async function save(): Promise<void> {
    const s = get();
    if (s.saving || !hasChanges()) return;
    const edits = Object.values(pendingEdits());
    const keys = keyColumns();
    if (edits.length > 0 && keys.length === 0) {
      set({ error: NO_KEY_SAVE });
      return;
    }
    const base = { database: props.database, schema: props.schema, table: props.table };
    const updates = [];
    for (const edit of edits) {
      const values: DbRow = {};
      for (const [column, text] of Object.entries(edit.cells)) {
        const c = convertValue(typeOf(column, true), text);
        if (!c.ok) return set({ error: `Cannot save ${rowName(edit)}, column "${column}": ${c.reason}.` });
        values[column] = c.value;
      }
      // The key finds the row as it was loaded; an edit of a key cell is not sent.
      for (const k of keys) values[k] = edit.key?.[k] ?? null;
      updates.push({ ...base, primaryKey: keys, values });
    }
    const inserts = [];
    const ordered = s.newRows
      .map((r, i) => ({ r, i }))
      .sort((a, b) => a.r.position - b.r.position || a.i - b.i)
      .map((x) => x.r);
    for (const [n, r] of ordered.entries()) {
      const row: DbRow = {};
      for (const [column, text] of Object.entries(r.values)) {
        if (text === null) continue;
        const c = convertValue(typeOf(column, false), text);
        if (!c.ok) return set({ error: `Cannot save new row ${n + 1}, column "${column}": ${c.reason}.` });
        row[column] = c.value;
      }
      if (Object.keys(row).length > 0) inserts.push({ ...base, row });
    }
    set({ saving: true, error: null, editor: null });
    try {
      if (updates.length > 0 || inserts.length > 0) {
        await invoke("db_batch_save", {
          configId: props.configId,
          database: props.database,
          updates,
          inserts,
          deletes: [],
        });
      }
      useTabStore.getState().clearDbPendingEdits(editsKey(props));
      set({ newRows: [], saving: false });
      await load();
    } catch (e) {
      // The server rolled the whole batch back: every edit and new row stays for another try.
      set({ saving: false, error: cleanError(e) });
    }
  }

  // ---- selection and deleting -------------------------------------------------------------------

  function click(index: number, mods: { shift: boolean; toggle: boolean }): void {
    const s = get();
    if (mods.shift && s.anchor !== null) {
      const selected = new Set(s.selected);
      const [a, b] = s.anchor < index ? [s.anchor, index] : [index, s.anchor];
      for (let i = a; i <= b; i++) selected.add(i);
      set({ selected, anchor: index });
    } else if (mods.toggle) {
      set({ anchor: index, selected: withItem(s.selected, index, !s.selected.has(index)) });
    } else {
      set({ anchor: index, selected: new Set() });
    }
  }

  function requestDelete(): void {
    const s = get();
    if (s.loading || (s.selected.size === 0 && s.anchor === null)) return;
    set({ confirm: "delete" });
  }

  function keyValues(index: number): DbRow {
    const row = get().result?.rows[index] ?? {};
    return Object.fromEntries(keyColumns().map((k) => [k, row[k] ?? null]));
  }

  async function confirmDelete(): Promise<void> {
    const s = get();
    const many = s.selected.size > 0;
    const indexes = many ? [...s.selected].sort((a, b) => a - b) : s.anchor !== null ? [s.anchor] : [];
    if (indexes.length === 0) return set({ confirm: null });
    if (keyColumns().length === 0) return set({ confirm: null, error: many ? NO_KEY_DELETE_MANY : NO_KEY_DELETE_ONE });
    const base = { database: props.database, schema: props.schema, table: props.table };
    const gone = indexes.map((i) => identity(i, get().result!.rows[i]));
    set({ confirm: null, error: null });
    try {
      if (many) {
        await invoke("db_batch_save", {
          configId: props.configId,
          database: props.database,
          updates: [],
          inserts: [],
          deletes: indexes.map((i) => ({ ...base, ids: keyValues(i) })),
        });
      } else {
        await invoke("db_delete_rows", { configId: props.configId, payload: { ...base, ids: keyValues(indexes[0]) } });
      }
      // Edits of rows that no longer exist could only fail the next save.
      const edits = { ...pendingEdits() };
      for (const id of gone) delete edits[id];
      storeEdits(edits);
      set({ anchor: null, selected: new Set() });
      await load();
    } catch (e) {
      set({ error: cleanError(e) });
    }
  }

  // ---- copy, columns, export, import ----------------------------------------------------------

  async function copyRow(): Promise<void> {
    const anchor = get().anchor;
    if (anchor === null) return;
    const text = JSON.stringify(editedRow(anchor), null, 2);
    try {
      await copyText(text);
    } catch (e) {
      console.error("failed to copy row payload: ", e);
    }
  }

  function toggleColumn(name: string): void {
    const hidden = get().hidden;
    set({ hidden: withItem(hidden, name, !hidden.has(name)) });
  }

  function exportRows(): { columns: string[]; rows: DbRow[] } {
    const result = get().result;
    const columns = result?.columns.map((c) => c.name) ?? [];
    const rows = (result?.rows ?? []).map((_, i) => {
      const edited = editedRow(i);
      return Object.fromEntries(columns.map((c) => [c, edited[c] ?? null]));
    });
    return { columns, rows };
  }

  function exportCsv(): void {
    const { columns, rows } = exportRows();
    downloadFile(`${props.schema}_${props.table}.csv`, "text/csv", rowsToCsv(columns, rows));
  }

  function exportJson(): void {
    downloadFile(`${props.schema}_${props.table}.json`, "application/json", rowsToJson(exportRows().rows));
  }

  /** Inserts every row of the file in one batch (values as the file gives them), then reloads. */
  async function importFile(file: { name: string; text(): Promise<string> }): Promise<void> {
    try {
      const rows = parseImport(file.name, await file.text());
      if (rows.length === 0) return;
      const base = { database: props.database, schema: props.schema, table: props.table };
      set({ error: null });
      await invoke("db_batch_save", {
        configId: props.configId,
        database: props.database,
        updates: [],
        inserts: rows.map((row) => ({ ...base, row })),
        deletes: [],
      });
      await load();
    } catch (e) {
      set({ error: cleanError(e) });
    }
  }

  // ---- the foreign-key picker -------------------------------------------------------------------

  async function openFkPicker(newRowId: string, column: string): Promise<void> {
    const info = get().columnInfo.find((c) => c.name === column);
    if (!info?.fkTable || !info.fkColumn) return;
    const fk: FkChoice = {
      column,
      fkTable: info.fkTable,
      fkColumn: info.fkColumn,
      fkSchema: info.fkSchema,
      newRowId,
      loading: true,
      rows: [],
      columns: [],
    };
    set({ fk, editor: null });
    let rows: DbRow[] = [];
    let columns: string[] = [];
    try {
      const r = await invoke<DbQueryResult>("db_query_table", {
        configId: props.configId,
        database: props.database,
        schema: info.fkSchema || props.schema,
        table: info.fkTable,
        filter: null,
        orderBy: null,
        limit: PAGE_SIZE,
        offset: 0,
      });
      rows = r.rows;
      columns = r.columns.map((c) => c.name);
    } catch {
      // An empty table: the user closes the picker.
    }
    if (get().fk === fk) set({ fk: { ...fk, loading: false, rows, columns } });
  }

  function chooseFk(row: DbRow): void {
    const fk = get().fk;
    if (!fk) return;
    set({ fk: null });
    setNewValue(fk.newRowId, fk.column, cellText(row[fk.fkColumn]));
  }

  function closeFk(): void {
    set({ fk: null });
  }

  return {
    query,
    editOf,
    hasChanges,
    modifiedCount,
    mount,
    refresh,
    runFilter,
    setFilter,
    setOrderBy,
    toggleDirection,
    sortBy,
    setPage,
    applyPageText,
    hasNextPage,
    displayRows,
    shownText,
    openEditor,
    commitCell,
    addRow,
    setNewValue,
    discard,
    requestDiscard,
    closeConfirm,
    save,
    click,
    requestDelete,
    confirmDelete,
    copyRow,
    toggleColumn,
    exportCsv,
    exportJson,
    importFile,
    openFkPicker,
    chooseFk,
    closeFk,
  };
}

export type Grid = GridState & ReturnType<typeof gridActions>;
export type GridStore = StoreApi<Grid>;

export function createGridStore(props: GridProps): GridStore {
  return createStore<Grid>()((set, get) => ({ ...initialGridState(), ...gridActions(props, set, get) }));
}
