// The view of a "create_table" sub-tab: the table's name and columns; "Save Table" writes and runs
// the CREATE TABLE statement for the connection's driver. The state machine is the table creator store.
import { useEffect, useLayoutEffect, useMemo, useRef } from "react";
import { Loader2, Plus, X } from "lucide-react";
import { Button, compactFieldClass } from "../shell/components/Modal";
import { useTabStore, type DbSubTab } from "../shell/tab-store";
import { registerViewFocus } from "../shell/view-focus";
import { useStore } from "zustand";
import { focusExplorerTree } from "./DatabaseExplorer";
import { createTableCreatorStore, TYPE_SUGGESTIONS } from "./query";

const inputClass = `w-full ${compactFieldClass}`;

export function CreateTableEditor(props: { tabId: string; subTab: DbSubTab }) {
  const { tabId, subTab } = props;
  const store = useMemo(() => createTableCreatorStore(tabId, subTab), [tabId, subTab]);
  const creator = useStore(store);
  // Only for the redraw: the form lives in the sub-tab state, which creator.form() reads. React
  // drops this subscription when the editor unmounts.
  useTabStore((t) => t.dbSubTabStates[subTab.id]);
  useEffect(() => store.getState().mount(), [store]);
  // Opened (not shown again from the sub-tab strip, which keeps the keyboard), the name field takes
  // the focus after the frame: opened from the explorer's menu, the creator mounts while the menu
  // still holds the page inert, and the menu then hands the focus back to its row.
  const nameField = useRef<HTMLInputElement>(null);
  useEffect(() => {
    let frame = 0;
    const off = registerViewFocus(`create:${subTab.id}`, () => {
      frame = requestAnimationFrame(() => nameField.current?.focus());
    });
    return () => {
      off();
      cancelAnimationFrame(frame);
    };
  }, [subTab.id]);
  // A column deleted from the keyboard hands the focus to the delete control now in its place (the
  // last one's, or Add Column when none is left); its own control is gone with its row.
  const columnRows = useRef<HTMLTableSectionElement>(null);
  const addColumnBox = useRef<HTMLDivElement>(null);
  const focusDeleteAt = useRef<number | null>(null);
  useLayoutEffect(() => {
    const at = focusDeleteAt.current;
    if (at === null) return;
    focusDeleteAt.current = null;
    const controls = columnRows.current?.querySelectorAll<HTMLButtonElement>("button[data-delete-column]") ?? [];
    (controls[Math.min(at, controls.length - 1)] ?? addColumnBox.current?.querySelector("button"))?.focus();
  });
  const box = useRef<HTMLDivElement>(null);
  const save = async () => {
    const view = box.current?.closest<HTMLElement>('[data-view="db-client"]');
    if (!(await creator.save())) return;
    // Closed with the focus in it: the explorer's tree takes it, where Refresh Objects lists the table.
    requestAnimationFrame(() => {
      const at = document.activeElement;
      if (!at || at === document.body) focusExplorerTree(view);
    });
  };
  const s = creator.form();
  const mysql = creator.driver === "mysql";
  const showAutoInc = creator.driver !== "postgres";
  const listId = `types-${subTab.id}`;

  return (
    <div ref={box} className="flex h-full min-h-0 flex-col overflow-auto p-4" data-testid="create-table">
      <div className="mb-4 flex items-center gap-3">
        <label className="text-sm font-medium text-text" htmlFor={`tn-${subTab.id}`}>
          Table Name:
        </label>
        <input
          id={`tn-${subTab.id}`}
          ref={nameField}
          className={`${inputClass} max-w-72 !text-sm`}
          placeholder="new_table"
          value={s.tableName}
          onChange={(e) => creator.setTableName(e.target.value)}
        />
        {/* Busy is aria-disabled, not disabled: a button pressed by Enter keeps the focus while it works. */}
        <Button kind="primary" onClick={() => !creator.saving && void save()} disabled={!s.tableName.trim()} aria-disabled={creator.saving}>
          {creator.saving && <Loader2 size={13} className="animate-spin" />}
          {creator.saving ? "Saving..." : "Save Table"}
        </Button>
        <span className="text-xs text-text-subtle">
          {subTab.database}
          {subTab.schema && !mysql && creator.driver !== "sqlite" ? ` / ${subTab.schema}` : ""}
        </span>
      </div>
      {creator.error && (
        <div role="alert" className="mb-3 select-text rounded border border-danger bg-danger-dim px-3 py-2 text-xs text-danger" data-testid="create-error">
          {creator.error}
        </div>
      )}
      <datalist id={listId}>
        {TYPE_SUGGESTIONS[creator.driver].map((t) => (
          <option key={t} value={t} />
        ))}
      </datalist>
      <table className="w-full max-w-5xl text-left text-xs">
        <thead className="text-text-muted">
          <tr>
            <th className="w-8 px-2 py-1.5">#</th>
            <th className="px-2 py-1.5">Name</th>
            <th className="px-2 py-1.5">Type</th>
            <th className="w-12 px-2 py-1.5 text-center">PK</th>
            <th className="w-16 px-2 py-1.5 text-center">Not Null</th>
            {showAutoInc && (
              <th className="w-16 px-2 py-1.5 text-center" title="Auto Increment">
                Auto Inc
              </th>
            )}
            <th className="px-2 py-1.5">Default</th>
            <th className="w-8" />
          </tr>
        </thead>
        <tbody ref={columnRows}>
          {s.columns.map((c, i) => (
            <tr key={c.id} className="border-t border-line-soft" data-column-row={i}>
              <td className="px-2 py-1 text-text-subtle">{i + 1}</td>
              <td className="px-2 py-1">
                <input
                  aria-label={`Column ${i + 1} name`}
                  className={inputClass}
                  placeholder="column_name"
                  value={c.name}
                  onChange={(e) => creator.updateColumn(c.id, { name: e.target.value })}
                />
              </td>
              <td className="px-2 py-1">
                <input
                  aria-label={`Column ${i + 1} type`}
                  className={inputClass}
                  placeholder="Type"
                  list={listId}
                  value={c.type}
                  onChange={(e) => creator.updateColumn(c.id, { type: e.target.value })}
                />
              </td>
              <td className="px-2 py-1 text-center">
                <input
                  type="checkbox"
                  aria-label={`Column ${i + 1} primary key`}
                  checked={c.isPk}
                  onChange={(e) => creator.updateColumn(c.id, { isPk: e.target.checked })}
                />
              </td>
              <td className="px-2 py-1 text-center">
                <input
                  type="checkbox"
                  aria-label={`Column ${i + 1} not null`}
                  checked={c.notNull}
                  onChange={(e) => creator.updateColumn(c.id, { notNull: e.target.checked })}
                />
              </td>
              {showAutoInc && (
                <td className="px-2 py-1 text-center">
                  <input
                    type="checkbox"
                    aria-label={`Column ${i + 1} auto increment`}
                    checked={c.isAutoIncrement}
                    onChange={(e) => creator.updateColumn(c.id, { isAutoIncrement: e.target.checked })}
                  />
                </td>
              )}
              <td className="px-2 py-1">
                <input
                  aria-label={`Column ${i + 1} default`}
                  className={inputClass}
                  placeholder="e.g. 0, CURRENT_TIMESTAMP"
                  value={c.defaultValue}
                  onChange={(e) => creator.updateColumn(c.id, { defaultValue: e.target.value })}
                />
              </td>
              <td className="px-1 py-1">
                <button
                  type="button"
                  aria-label={`Delete column ${i + 1}`}
                  data-delete-column
                  className="rounded p-1 text-text-subtle hover:bg-card-hi hover:text-danger"
                  onClick={(e) => {
                    if (e.currentTarget === document.activeElement) focusDeleteAt.current = i;
                    creator.removeColumn(c.id);
                  }}
                >
                  <X size={13} />
                </button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <div className="mt-3" ref={addColumnBox}>
        <Button onClick={() => creator.addColumn()}>
          <Plus size={13} /> Add Column
        </Button>
      </div>
    </div>
  );
}
