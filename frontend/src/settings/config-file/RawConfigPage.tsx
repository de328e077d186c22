// Settings › Config File: the configuration as YAML in a code editor, Format, Save, and the import
// from a Tabby Terminal configuration. Loaded as a chunk of its own on first use.
import { useEffect, useRef } from "react";
import { Loader2, Upload } from "lucide-react";
import { yaml } from "@codemirror/lang-yaml";
import { useStore } from "zustand";
import { Annotation } from "@codemirror/state";
import type { EditorView } from "@codemirror/view";
import { useConfigStore } from "../../core/config-store";
import { isMac } from "../../core/platform";
import { Button } from "../../shell/components/Modal";
import { createCodeEditor } from "../../shell/editor/code-editor";
import { appliedTheme, currentThemeId, onThemeApplied } from "../../theme/apply-theme";
import { getTheme } from "../../theme/registry";
import { useRawConfig, type StatusMessage } from "./raw-config-store";

// The editor's own highlight colours on a dark theme, given to the shared highlighter through its
// variables; a light theme keeps its own (these are made for a dark background).
const YAML_COLORS = {
  "--color-syntax-property": "#78aef5",
  "--color-syntax-string": "#7ec8a4",
  "--color-syntax-number": "#e8a87c",
  "--color-syntax-comment": "#4e5e6d",
  "--color-syntax-operator": "#8a9bb0",
  "--color-syntax-keyword": "var(--color-primary)",
} as React.CSSProperties;

// Marks the editor's own replacements (load, format), which are not the user's edits.
const EXTERNAL = Annotation.define<boolean>();

const FONT_PX = 10.5; // 0.75 rem of the page's 14 px
const look = () => ({ fontSize: FONT_PX, mode: getTheme(currentThemeId())?.mode ?? ("dark" as const) });

function Message({ m, testId }: { m: StatusMessage; testId: string }) {
  return (
    <div
      data-testid={testId}
      role={m.ok ? "status" : "alert"}
      className={`rounded-md border px-3 py-2 text-xs whitespace-pre-wrap ${
        m.ok ? "border-status-online bg-accent-dim text-text" : "border-danger bg-danger-dim text-danger"
      }`}
    >
      {m.text}
    </div>
  );
}

export default function RawConfigPage() {
  const isLoaded = useConfigStore((s) => s.isLoaded);
  const hasVaultEntries = useConfigStore((s) => s.vaultEntries.length > 0);
  const { text, revision, dirty, loading, saving, status, importing, importResult } = useRawConfig();
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const file = useRef<HTMLInputElement>(null);
  const mac = isMac();
  const saveKey = mac ? "⌘S" : "Ctrl+S";
  const mode = useStore(appliedTheme, (s) => getTheme(s.id)?.mode ?? "dark");

  // One editor while the page is shown; each showing reads the file again.
  useEffect(() => {
    const store = useRawConfig.getState();
    store.reset();
    const ed = createCodeEditor({
      parent: host.current!,
      doc: "",
      look: look(),
      language: yaml(),
      onSave: () => void useRawConfig.getState().save(),
      keys: [{ key: "Shift-Alt-f", preventDefault: true, run: () => (useRawConfig.getState().format(), true) }],
      onUpdate: (u) => {
        if (u.docChanged && !u.transactions.some((t) => t.annotation(EXTERNAL))) useRawConfig.getState().edited(u.state.doc.toString());
      },
    });
    view.current = ed.view;
    const offTheme = onThemeApplied(() => ed.restyle(look()));
    return () => {
      offTheme();
      ed.destroy();
      view.current = null;
    };
  }, []);

  useEffect(() => {
    if (isLoaded) void useRawConfig.getState().load();
  }, [isLoaded]);

  // A load or a format replaced the text: show it in the editor.
  useEffect(() => {
    const v = view.current;
    if (!v || v.state.doc.toString() === text) return;
    v.dispatch({ changes: { from: 0, to: v.state.doc.length, insert: text }, annotations: EXTERNAL.of(true) });
  }, [revision, text]);

  const store = useRawConfig.getState();
  return (
    <div className="flex flex-col gap-3" data-testid="raw-config">
      <div className="flex flex-wrap items-center gap-2">
        <p className="mr-auto text-xs text-text-muted">
          Edit the raw <em className="font-semibold text-text not-italic">YAML</em> config file. Errors are reported on save.
        </p>
        {dirty && <span className="text-xs text-warn">Unsaved changes</span>}
        {hasVaultEntries && <span className="text-xs text-text-subtle">Vault blob is encrypted.</span>}
        <Button disabled={loading} onClick={() => void store.load()}>
          {loading ? "Loading…" : "Reload"}
        </Button>
        <Button title="Format YAML (Shift+Alt+F)" onClick={() => store.format()}>
          Format <kbd className="text-[10px] text-text-subtle">{mac ? "⇧⌥F" : "Shift+Alt+F"}</kbd>
        </Button>
        <Button kind="primary" title={`Save (${saveKey})`} disabled={saving || !dirty} onClick={() => void store.save()}>
          {saving ? "Saving…" : "Save"} <kbd className="text-[10px] opacity-70">{saveKey}</kbd>
        </Button>
      </div>

      <div className="rounded-lg border border-line bg-card p-4">
        <div className="text-sm font-semibold text-text">Import from Tabby</div>
        <p className="mt-0.5 text-xs text-text-muted">
          Reads groups and SSH connection profiles from a <code>config.yaml</code> exported by Tabby Terminal. Passwords are not imported —
          connections will prompt for credentials when connecting. Existing connections with the same host, port, and user are skipped.
        </p>
        <input
          ref={file}
          type="file"
          accept=".yml,.yaml"
          className="hidden"
          data-testid="tabby-file"
          onChange={async (e) => {
            const f = e.target.files?.[0];
            // Emptied so the same file can be chosen again.
            e.target.value = "";
            if (f) await store.importTabby(await f.text());
          }}
        />
        <Button className="mt-3" disabled={importing} onClick={() => file.current?.click()}>
          {importing ? (
            <>
              <Loader2 size={13} className="animate-spin" /> Importing…
            </>
          ) : (
            <>
              <Upload size={13} /> Choose Tabby config.yaml…
            </>
          )}
        </Button>
        {importResult && (
          <div className="mt-3">
            <Message m={importResult} testId="tabby-result" />
          </div>
        )}
      </div>

      <div
        ref={host}
        data-testid="raw-editor"
        style={mode === "dark" ? YAML_COLORS : undefined}
        className="h-[calc(100vh-420px)] min-h-[320px] overflow-hidden rounded-lg border border-line [&_.cm-editor]:h-full"
      />
      {status && <Message m={status} testId="raw-status" />}
    </div>
  );
}
