// The view of a "query" sub-tab: SQL with schema completion against one database of the connection,
// the question before destructive statements, and the result. The state machine is the query store.
import { useEffect, useMemo, useRef } from "react";
import { useStore } from "zustand";
import { Loader2, Play, TriangleAlert } from "lucide-react";
import { MySQL, PostgreSQL, SQLite, sql, type SQLDialect } from "@codemirror/lang-sql";
import { EditorView } from "@codemirror/view";
import { drawableStack } from "../core/fonts";
import { isMac } from "../core/platform";
import { createCodeEditor, type CodeEditor, type EditorLook } from "../shell/editor/code-editor";
import { Button } from "../shell/components/Modal";
import { useTabStore } from "../shell/tab-store";
import { registerViewFocus } from "../shell/view-focus";
import { currentThemeId, onThemeApplied } from "../theme/apply-theme";
import { getTheme } from "../theme/registry";
import { cellText, shortTime, typeLabel } from "./grid-rules";
import { affectedText, createQueryStore, type CompletionMap, type QueryEditorStore } from "./query";
import type { DbDriver, DbQueryResult } from "./types";
import { VirtualTable } from "./VirtualTable";

const FONT_STACK = "'JetBrains Mono', 'Fira Code', 'Cascadia Code', monospace";
const PLACEHOLDER_ROWS = 40;

const DIALECTS: Record<DbDriver, SQLDialect> = { postgres: PostgreSQL, mysql: MySQL, sqlite: SQLite };

function look(): EditorLook {
  // 0.857 rem at the page's 14 px base.
  return { fontSize: 12, fontFamily: drawableStack(FONT_STACK), mode: getTheme(currentThemeId())?.mode ?? "dark" };
}

const sqlLanguage = (driver: DbDriver, schema: CompletionMap) => sql({ dialect: DIALECTS[driver], schema, upperCaseKeywords: true });

function SqlEditor({ controller, subTabId }: { controller: QueryEditorStore; subTabId: string }) {
  const host = useRef<HTMLDivElement>(null);
  const editor = useRef<CodeEditor | null>(null);
  const { completion } = useStore(controller);

  useEffect(() => {
    if (!host.current) return;
    const ed = createCodeEditor({
      parent: host.current,
      doc: controller.getState().query(),
      look: look(),
      keys: [
        { key: "Mod-Enter", run: () => (void controller.getState().run(), true) },
        {
          key: "Tab",
          run: (v) => {
            v.dispatch(v.state.replaceSelection("  "));
            return true;
          },
        },
      ],
      language: sqlLanguage(controller.getState().driver, controller.getState().completion),
      extensions: EditorView.lineWrapping,
      onUpdate: (u) => {
        if (u.docChanged) controller.getState().setQuery(u.state.doc.toString());
      },
    });
    editor.current = ed;
    const off = onThemeApplied(() => ed.restyle(look()));
    const offFocus = registerViewFocus(`query:${subTabId}`, () => ed.view.focus());
    return () => {
      off();
      offFocus();
      ed.destroy();
      editor.current = null;
    };
    // Created once per connection: the text lives in the sub-tab state.
  }, [controller, subTabId]);

  useEffect(() => {
    editor.current?.setLanguage(sqlLanguage(controller.getState().driver, completion));
  }, [completion, controller]);

  return <div ref={host} className="h-48 overflow-hidden border-b border-line" data-testid="sql-editor" />;
}

function ResultView({ result }: { result: DbQueryResult | null }) {
  if (!result) return <div className="flex-1" />;
  if (result.columns.length === 0) {
    const affected = affectedText(result);
    return (
      <div className="flex flex-1 items-start justify-center p-8">
        <div className="rounded-lg border border-line bg-card px-6 py-4 text-center" data-testid="query-no-rows">
          <div className="text-sm font-semibold text-status-online">Query executed successfully</div>
          <div className="mt-1 text-sm text-text">{affected ?? "Statement completed without a result set."}</div>
          <div className="mt-1 text-xs text-text-muted">This statement does not return tabular data.</div>
        </div>
      </div>
    );
  }
  const count = result.rows.length === 0 ? PLACEHOLDER_ROWS : result.rows.length;
  return (
    <VirtualTable
      testId="query-result"
      count={count}
      columns={result.columns.length}
      header={[
        <span key="#">#</span>,
        ...result.columns.map((c) => (
          <span key={c.name} className="flex min-w-0 items-center gap-1" title={c.name}>
            <span className="truncate text-text">{c.name}</span>
            <span className="truncate font-normal text-text-subtle">{typeLabel(c.dataType)}</span>
          </span>
        )),
      ]}
      row={(i) => {
        const row = result.rows[i];
        if (!row) return { key: `p${i}`, cells: [<span key="#" />, ...result.columns.map(() => "")] };
        return {
          key: String(i),
          attrs: { className: "hover:bg-card" },
          cells: [
            <span key="#" className="text-text-subtle">
              {i + 1}
            </span>,
            ...result.columns.map((c) => {
              const t = cellText(row[c.name]);
              return t === null ? <span className="italic text-text-subtle">NULL</span> : shortTime(c.dataType, t);
            }),
          ],
        };
      }}
    />
  );
}

export function QueryEditor(props: { subTabId: string; configId: string; database: string }) {
  const controller = useMemo(
    () => createQueryStore(props.subTabId, props.configId, props.database),
    [props.subTabId, props.configId, props.database],
  );
  const s = useStore(controller);
  useEffect(() => {
    void controller.getState().mount();
  }, [controller]);
  // The database lives in the sub-tab state: the select follows it at once, not at the store's next change.
  const database = useTabStore(() => controller.getState().database());
  const names = s.databases.includes(database) ? s.databases : [database, ...s.databases];

  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="query-editor">
      <div className="flex items-center gap-2 border-b border-line px-3 py-2">
        <select
          title="Active database"
          aria-label="Active database"
          className="rounded border border-line bg-bg-deep px-2 py-1 text-xs text-text outline-none"
          value={database}
          onChange={(e) => void s.setDatabase(e.target.value)}
        >
          {names.map((n) => (
            <option key={n} value={n}>
              {n || "(default)"}
            </option>
          ))}
        </select>
        <div className="flex-1" />
        <span className="text-xs text-text-subtle">{isMac() ? "Cmd+Enter" : "Ctrl+Enter"}</span>
        <Button kind="primary" onClick={() => void s.run()} disabled={s.running} className="!px-3 !py-1 text-xs">
          {s.running ? <Loader2 size={13} className="animate-spin" /> : <Play size={13} />} Run
        </Button>
      </div>
      <SqlEditor controller={controller} subTabId={props.subTabId} />
      {s.destructive && (
        <div role="alert" className="flex items-center gap-3 border-b border-danger bg-danger-dim px-3 py-2 text-sm text-danger" data-testid="destructive-band">
          <TriangleAlert size={15} className="shrink-0" />
          <span className="flex-1">
            Destructive operation detected: <b>{s.destructive}</b>. This may be irreversible.
          </span>
          <Button onClick={() => s.cancelDestructive()}>Cancel</Button>
          <Button kind="danger" onClick={() => void s.execute(true)}>
            Execute anyway
          </Button>
        </div>
      )}
      {s.error && (
        <div role="alert" className="select-text border-b border-danger bg-danger-dim px-3 py-2 text-xs text-danger" data-testid="query-error">
          {s.error}
        </div>
      )}
      <ResultView result={s.result} />
      <div className="border-t border-line px-3 py-1.5 text-xs text-text-muted" data-testid="query-footer">
        {s.result ? `${s.result.rows.length} rows · ${s.result.executionTimeMs}ms` : "Run a query to see results"}
      </div>
    </div>
  );
}
