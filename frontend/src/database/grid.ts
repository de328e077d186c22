// The table grid's state machine: one page of a table's rows with filter and order, cell edits kept
// in the tab store by the rows' key values, new rows, the batch save, deletes, copy, export and
// import, and the foreign-key picker's rows.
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
import { Observable } from "./observable";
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

export class GridController extends Observable<GridState> {
  private loadSeq = 0;

  constructor(readonly props: GridProps) {
    super({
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
  }

  // ---- state kept in the tab store --------------------------------------------------------------

  query(): QueryState {
    const s = (useTabStore.getState().dbSubTabStates[this.props.subTabId] ?? {}) as Partial<QueryState>;
    return { filter: s.filter ?? "", orderBy: s.orderBy ?? "", orderDir: s.orderDir ?? "ASC", page: s.page ?? 0 };
  }

  private storeQuery(fields: Partial<QueryState>): void {
    useTabStore.getState().updateDbSubTabState(this.props.subTabId, fields);
  }

  edits(): PendingEdits {
    return useTabStore.getState().dbPendingEdits[editsKey(this.props)] ?? {};
  }

  private storeEdits(edits: PendingEdits): void {
    const tabs = useTabStore.getState();
    if (Object.keys(edits).length === 0) tabs.clearDbPendingEdits(editsKey(this.props));
    else tabs.setDbPendingEdits(editsKey(this.props), edits);
  }

  keyColumns(): string[] {
    return this.getState().columnInfo.filter((c) => c.isPrimaryKey).map((c) => c.name);
  }

  private identity(index: number, row: DbRow): string {
    return rowIdentity(this.keyColumns(), row, index);
  }

  /** The pending edit of a loaded row of this page, if any. */
  editOf(index: number): PendingRowEdit | undefined {
    const row = this.getState().result?.rows[index];
    return row ? this.edits()[this.identity(index, row)] : undefined;
  }

  hasChanges(): boolean {
    return Object.keys(this.edits()).length > 0 || this.getState().newRows.length > 0;
  }

  /** Rows with unsaved edits (every page of this table). */
  modifiedCount(): number {
    return Object.keys(this.edits()).length;
  }

  /** A table without a key keeps its edits on their page: nothing may move the rows under them. */
  private lockedByKeylessEdits(): boolean {
    if (this.keyColumns().length > 0 || Object.keys(this.edits()).length === 0) return false;
    this.set({ error: KEYLESS_LOCKED });
    return true;
  }

  // ---- loading ----------------------------------------------------------------------------------

  async mount(): Promise<void> {
    await Promise.all([this.load(), this.loadColumns()]);
  }

  private async loadColumns(): Promise<void> {
    try {
      const columnInfo = await invoke<DbColumnInfo[]>("db_get_table_columns", {
        configId: this.props.configId,
        database: this.props.database,
        schema: this.props.schema,
        table: this.props.table,
      });
      this.set({ columnInfo, columnsKnown: true });
    } catch {
      // No key columns, defaults or foreign keys: the grid still shows the rows.
      this.set({ columnsKnown: true });
    }
  }

  async load(): Promise<void> {
    const seq = ++this.loadSeq;
    const q = this.query();
    this.set({ loading: true, error: null, anchor: null, selected: new Set() });
    try {
      const result = await invoke<DbQueryResult>("db_query_table", {
        configId: this.props.configId,
        database: this.props.database,
        schema: this.props.schema,
        table: this.props.table,
        filter: q.filter.trim() ? q.filter : null,
        orderBy: q.orderBy.trim() ? `${q.orderBy.trim()} ${q.orderDir}` : null,
        limit: PAGE_SIZE,
        offset: q.page * PAGE_SIZE,
      });
      if (seq === this.loadSeq) this.set({ result });
    } catch (e) {
      // The last page stays as it was; the error says why the new one is not there.
      if (seq === this.loadSeq) this.set({ error: cleanError(e) });
    } finally {
      if (seq === this.loadSeq) this.set({ loading: false });
    }
  }

  /** Refresh: discards the table's pending cell edits, then loads again. */
  async refresh(): Promise<void> {
    useTabStore.getState().clearDbPendingEdits(editsKey(this.props));
    await this.load();
  }

  async runFilter(): Promise<void> {
    if (this.lockedByKeylessEdits()) return;
    await this.load();
  }

  setFilter(filter: string): void {
    this.typed({ filter });
  }

  setOrderBy(orderBy: string): void {
    this.typed({ orderBy });
  }

  private typed(fields: Partial<QueryState>): void {
    const wasFirst = this.query().page === 0;
    if (wasFirst || this.keyColumns().length > 0 || Object.keys(this.edits()).length === 0) {
      this.storeQuery({ ...fields, page: 0 });
      if (!wasFirst) void this.load();
    } else {
      // Keyless edits hold the page; the text is kept for the next run.
      this.storeQuery(fields);
    }
  }

  toggleDirection(): void {
    this.storeQuery({ orderDir: this.query().orderDir === "ASC" ? "DESC" : "ASC" });
  }

  sortBy(column: string): void {
    if (this.lockedByKeylessEdits()) return;
    const q = this.query();
    const orderDir = q.orderBy === column && q.orderDir === "ASC" ? "DESC" : "ASC";
    this.storeQuery({ orderBy: column, orderDir, page: 0 });
    void this.load();
  }

  setPage(page: number): void {
    if (page === this.query().page || this.lockedByKeylessEdits()) return;
    this.storeQuery({ page });
    void this.load();
  }

  /** The page field's text on leaving it: a whole number of at least 1, else nothing changes. */
  applyPageText(text: string): boolean {
    const t = text.trim();
    if (!/^\d+$/.test(t) || Number(t) < 1) return false;
    this.setPage(Number(t) - 1);
    return true;
  }

  hasNextPage(): boolean {
    return (this.getState().result?.rows.length ?? 0) >= PAGE_SIZE;
  }

  // ---- rows shown -------------------------------------------------------------------------------

  displayRows(): DisplayRow[] {
    const s = this.getState();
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
  shownText(index: number, column: string): string | null {
    const edit = this.editOf(index);
    if (edit && column in edit.cells) return edit.cells[column];
    return cellText(this.getState().result?.rows[index]?.[column]);
  }

  /** A loaded row with its pending edits applied. */
  editedRow(index: number): DbRow {
    const row = this.getState().result?.rows[index] ?? {};
    const edit = this.editOf(index);
    return edit ? { ...row, ...edit.cells } : { ...row };
  }

  // ---- editing ----------------------------------------------------------------------------------

  openEditor(editor: CellEditor | null): void {
    if (editor && "row" in editor && !this.getState().columnsKnown) return;
    this.set({ editor });
  }

  /** Records a committed cell value (null for NULL); the loaded value itself drops the edit. */
  commitCell(index: number, column: string, value: string | null): void {
    const row = this.getState().result?.rows[index];
    this.set({ editor: null });
    if (!row) return;
    const id = this.identity(index, row);
    const edits = { ...this.edits() };
    const keys = this.keyColumns();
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
    this.storeEdits(edits);
  }

  addRow(): void {
    const s = this.getState();
    const values: Record<string, string | null> = {};
    for (const c of s.columnInfo) {
      const v = defaultValueFor(c.defaultValue);
      if (v !== undefined) values[c.name] = v;
    }
    this.set({ newRows: [...s.newRows, { id: newId(), position: s.anchor ?? 0, values }], editor: null });
  }

  setNewValue(rowId: string, column: string, value: string | null): void {
    const newRows = this.getState().newRows.map((r) => {
      if (r.id !== rowId) return r;
      const values = { ...r.values };
      if (value === null) delete values[column];
      else values[column] = value;
      return { ...r, values };
    });
    this.set({ newRows, editor: null });
  }

  discard(): void {
    useTabStore.getState().clearDbPendingEdits(editsKey(this.props));
    this.set({ newRows: [], editor: null, confirm: null });
  }

  /** Ctrl+Z: asks before discarding, when there is something to discard. */
  requestDiscard(): void {
    if (this.hasChanges()) this.set({ confirm: "discard" });
  }

  closeConfirm(): void {
    this.set({ confirm: null });
  }

  // ---- saving -----------------------------------------------------------------------------------

  private typeOf(column: string, preferResult: boolean): string {
    const s = this.getState();
    const fromResult = s.result?.columns.find((c) => c.name === column)?.dataType;
    const declared = s.columnInfo.find((c) => c.name === column)?.dataType;
    return (preferResult ? (fromResult ?? declared) : (declared ?? fromResult)) ?? "text";
  }

  private rowName(edit: PendingRowEdit): string {
    const rows = this.getState().result?.rows ?? [];
    const keys = this.keyColumns();
    const here = rows.findIndex((r, i) => this.identity(i, r) === rowIdentity(keys, edit.key ?? {}, edit.index));
    if (here >= 0 || !edit.key) return `row ${(here >= 0 ? here : edit.index) + 1}`;
    return `the row where ${keys.map((k) => `${k} = ${cellText(edit.key![k]) ?? "NULL"}`).join(" and ")}`;
  }

  async save(): Promise<void> {
    const s = this.getState();
    if (s.saving || !this.hasChanges()) return;
    const edits = Object.values(this.edits());
    const keys = this.keyColumns();
    if (edits.length > 0 && keys.length === 0) {
      this.set({ error: NO_KEY_SAVE });
      return;
    }
    const base = { database: this.props.database, schema: this.props.schema, table: this.props.table };
    const updates = [];
    for (const edit of edits) {
      const values: DbRow = {};
      for (const [column, text] of Object.entries(edit.cells)) {
        const c = convertValue(this.typeOf(column, true), text);
        if (!c.ok) return this.set({ error: `Cannot save ${this.rowName(edit)}, column "${column}": ${c.reason}.` });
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
        const c = convertValue(this.typeOf(column, false), text);
        if (!c.ok) return this.set({ error: `Cannot save new row ${n + 1}, column "${column}": ${c.reason}.` });
        row[column] = c.value;
      }
      if (Object.keys(row).length > 0) inserts.push({ ...base, row });
    }
    this.set({ saving: true, error: null, editor: null });
    try {
      if (updates.length > 0 || inserts.length > 0) {
        await invoke("db_batch_save", {
          configId: this.props.configId,
          database: this.props.database,
          updates,
          inserts,
          deletes: [],
        });
      }
      useTabStore.getState().clearDbPendingEdits(editsKey(this.props));
      this.set({ newRows: [], saving: false });
      await this.load();
    } catch (e) {
      // The server rolled the whole batch back: every edit and new row stays for another try.
      this.set({ saving: false, error: cleanError(e) });
    }
  }

  // ---- selection and deleting -------------------------------------------------------------------

  click(index: number, mods: { shift: boolean; toggle: boolean }): void {
    const s = this.getState();
    if (mods.shift && s.anchor !== null) {
      const selected = new Set(s.selected);
      const [a, b] = s.anchor < index ? [s.anchor, index] : [index, s.anchor];
      for (let i = a; i <= b; i++) selected.add(i);
      this.set({ selected, anchor: index });
    } else if (mods.toggle) {
      this.set({ anchor: index, selected: withItem(s.selected, index, !s.selected.has(index)) });
    } else {
      this.set({ anchor: index, selected: new Set() });
    }
  }

  requestDelete(): void {
    const s = this.getState();
    if (s.loading || (s.selected.size === 0 && s.anchor === null)) return;
    this.set({ confirm: "delete" });
  }

  private keyValues(index: number): DbRow {
    const row = this.getState().result?.rows[index] ?? {};
    return Object.fromEntries(this.keyColumns().map((k) => [k, row[k] ?? null]));
  }

  async confirmDelete(): Promise<void> {
    const s = this.getState();
    const many = s.selected.size > 0;
    const indexes = many ? [...s.selected].sort((a, b) => a - b) : s.anchor !== null ? [s.anchor] : [];
    if (indexes.length === 0) return this.set({ confirm: null });
    if (this.keyColumns().length === 0) return this.set({ confirm: null, error: many ? NO_KEY_DELETE_MANY : NO_KEY_DELETE_ONE });
    const base = { database: this.props.database, schema: this.props.schema, table: this.props.table };
    const gone = indexes.map((i) => this.identity(i, this.getState().result!.rows[i]));
    this.set({ confirm: null, error: null });
    try {
      if (many) {
        await invoke("db_batch_save", {
          configId: this.props.configId,
          database: this.props.database,
          updates: [],
          inserts: [],
          deletes: indexes.map((i) => ({ ...base, ids: this.keyValues(i) })),
        });
      } else {
        await invoke("db_delete_rows", { configId: this.props.configId, payload: { ...base, ids: this.keyValues(indexes[0]) } });
      }
      // Edits of rows that no longer exist could only fail the next save.
      const edits = { ...this.edits() };
      for (const id of gone) delete edits[id];
      this.storeEdits(edits);
      this.set({ anchor: null, selected: new Set() });
      await this.load();
    } catch (e) {
      this.set({ error: cleanError(e) });
    }
  }

  // ---- copy, columns, export, import ----------------------------------------------------------

  async copyRow(): Promise<void> {
    const anchor = this.getState().anchor;
    if (anchor === null) return;
    const text = JSON.stringify(this.editedRow(anchor), null, 2);
    try {
      await copyText(text);
    } catch (e) {
      console.error("failed to copy row payload: ", e);
    }
  }

  toggleColumn(name: string): void {
    const hidden = this.getState().hidden;
    this.set({ hidden: withItem(hidden, name, !hidden.has(name)) });
  }

  private exportRows(): { columns: string[]; rows: DbRow[] } {
    const result = this.getState().result;
    const columns = result?.columns.map((c) => c.name) ?? [];
    const rows = (result?.rows ?? []).map((_, i) => {
      const edited = this.editedRow(i);
      return Object.fromEntries(columns.map((c) => [c, edited[c] ?? null]));
    });
    return { columns, rows };
  }

  exportCsv(): void {
    const { columns, rows } = this.exportRows();
    downloadFile(`${this.props.schema}_${this.props.table}.csv`, "text/csv", rowsToCsv(columns, rows));
  }

  exportJson(): void {
    downloadFile(`${this.props.schema}_${this.props.table}.json`, "application/json", rowsToJson(this.exportRows().rows));
  }

  /** Inserts every row of the file in one batch (values as the file gives them), then reloads. */
  async importFile(file: { name: string; text(): Promise<string> }): Promise<void> {
    try {
      const rows = parseImport(file.name, await file.text());
      if (rows.length === 0) return;
      const base = { database: this.props.database, schema: this.props.schema, table: this.props.table };
      this.set({ error: null });
      await invoke("db_batch_save", {
        configId: this.props.configId,
        database: this.props.database,
        updates: [],
        inserts: rows.map((row) => ({ ...base, row })),
        deletes: [],
      });
      await this.load();
    } catch (e) {
      this.set({ error: cleanError(e) });
    }
  }

  // ---- the foreign-key picker -------------------------------------------------------------------

  async openFkPicker(newRowId: string, column: string): Promise<void> {
    const info = this.getState().columnInfo.find((c) => c.name === column);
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
    this.set({ fk, editor: null });
    let rows: DbRow[] = [];
    let columns: string[] = [];
    try {
      const r = await invoke<DbQueryResult>("db_query_table", {
        configId: this.props.configId,
        database: this.props.database,
        schema: info.fkSchema || this.props.schema,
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
    if (this.getState().fk === fk) this.set({ fk: { ...fk, loading: false, rows, columns } });
  }

  chooseFk(row: DbRow): void {
    const fk = this.getState().fk;
    if (!fk) return;
    this.set({ fk: null });
    this.setNewValue(fk.newRowId, fk.column, cellText(row[fk.fkColumn]));
  }

  closeFk(): void {
    this.set({ fk: null });
  }
}
