// Edits one file's text in a dialog: highlighting by name or content, Ctrl+S (Cmd+S) to save, and a
// question before unsaved changes are dropped.
import { useEffect, useRef, useState } from "react";
import { EditorView } from "@codemirror/view";
import { Save, X } from "lucide-react";
import { isMac } from "../core/platform";
import { createCodeEditor, useEditorLook } from "../shell/editor/code-editor";
import { ConfirmDialog } from "../shell/components/shared";
import { useFocusTrap } from "../shell/focus-trap";
import { detectLanguage, languageLabel } from "../shell/editor/language";
import { loadLanguage } from "../shell/editor/language-modes";
import { useSaveState } from "../shell/editor/save-state";

const lineHeight = EditorView.theme({ ".cm-scroller": { lineHeight: "1.6" } });

export function TextEditorDialog({
  fileName,
  content,
  readOnly = false,
  onSave,
  onClose,
}: {
  fileName: string;
  content: string;
  readOnly?: boolean;
  /** Resolves when saved (the dialog closes); rejects with the message to show. */
  onSave: (text: string) => Promise<void>;
  onClose: () => void;
}) {
  const host = useRef<HTMLDivElement>(null);
  const box = useRef<HTMLDivElement>(null);
  useFocusTrap(box);
  const view = useRef<EditorView | null>(null);
  const [dirty, setDirty] = useState(false);
  const { saving, saveError, runSave } = useSaveState();
  const [askDiscard, setAskDiscard] = useState(false);
  const look = useEditorLook(10.5);
  const language = detectLanguage(fileName, content);
  const saveKey = isMac() ? "⌘S" : "Ctrl+S";

  const latest = useRef({ dirty, saving, readOnly, onSave, onClose });
  latest.current = { dirty, saving, readOnly, onSave, onClose };

  const save = async () => {
    const v = view.current;
    const l = latest.current;
    if (!v || l.readOnly || l.saving) return;
    await runSave(() => l.onSave(v.state.doc.toString()));
  };
  const saveRef = useRef(save);
  saveRef.current = save;

  const requestClose = () => {
    if (latest.current.dirty && !latest.current.readOnly) setAskDiscard(true);
    else latest.current.onClose();
  };
  const closeRef = useRef(requestClose);
  closeRef.current = requestClose;

  useEffect(() => {
    if (!host.current) return;
    const ed = createCodeEditor({
      parent: host.current,
      doc: content,
      look,
      onSave: () => void saveRef.current(),
      language: loadLanguage(language, fileName),
      readOnly,
      extensions: lineHeight,
      onUpdate: (u) => {
        if (u.docChanged) setDirty(u.state.doc.toString() !== content);
      },
    });
    view.current = ed.view;
    ed.view.focus();
    return () => {
      ed.destroy();
      view.current = null;
    };
    // The editor is made once per opened file.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !askDiscard) {
        e.stopPropagation();
        closeRef.current();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [askDiscard]);

  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-overlay p-6"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) closeRef.current();
      }}
    >
      <div
        ref={box}
        role="dialog"
        aria-modal="true"
        aria-label={fileName}
        data-testid="text-editor-dialog"
        className="flex h-[80vh] w-full max-w-5xl flex-col overflow-hidden rounded-xl border border-line bg-card shadow-2xl"
      >
        <div className="flex items-center gap-3 border-b border-line px-4 py-2">
          <span className="truncate font-mono text-sm text-text-strong">{fileName}</span>
          {dirty && !readOnly && <span className="text-xs text-warn">● unsaved</span>}
          {language !== "plain" && <span className="rounded bg-card-hi px-1.5 py-0.5 text-[10px] text-text-muted">{languageLabel(language)}</span>}
          {readOnly && <span className="text-xs text-text-muted">Read only</span>}
          <span className="flex-1" />
          {!readOnly && (
            <button
              type="button"
              title={`Save (${saveKey})`}
              disabled={saving || !dirty}
              onClick={() => void save()}
              className="inline-flex items-center gap-1 rounded-md border border-primary-border bg-primary px-2.5 py-1 text-xs font-medium text-white disabled:opacity-50"
            >
              <Save size={12} />
              {saving ? "Saving…" : "Save"}
            </button>
          )}
          <button type="button" aria-label="Close" title="Close" onClick={() => closeRef.current()} className="rounded p-1 text-text-muted hover:bg-card-hi hover:text-text">
            <X size={16} />
          </button>
        </div>
        {saveError && (
          <div role="alert" className="bg-danger-dim px-4 py-1.5 text-xs text-danger">
            {saveError}
          </div>
        )}
        <div ref={host} className="min-h-0 flex-1 overflow-hidden" />
        <div className="border-t border-line px-4 py-1 text-[11px] text-text-muted">
          {saving ? "Saving…" : `${saveKey} to save • Esc to close`}
        </div>
      </div>
      <ConfirmDialog
        open={askDiscard}
        title="Discard changes?"
        cancelLabel="Keep Editing"
        confirmLabel="Discard"
        danger
        onCancel={() => setAskDiscard(false)}
        onConfirm={() => {
          setAskDiscard(false);
          latest.current.onClose();
        }}
      >
        Your changes to {fileName} will be lost.
      </ConfirmDialog>
    </div>
  );
}
