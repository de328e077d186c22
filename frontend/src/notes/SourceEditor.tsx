// A note as Markdown source (CodeMirror), for notes the rich editor cannot hold: text too large to
// edit as a rich document without lag, or Markdown it cannot represent. The text is taken from
// the editor only when the note is written, so typing costs the same at any size.
import { useEffect, useRef } from "react";
import { markdown } from "@codemirror/lang-markdown";
import { EditorView } from "@codemirror/view";
import { createCodeEditor, type CodeEditor } from "../shell/editor/code-editor";
import { useConfigStore } from "../core/config-store";
import type { NoteEditorProps } from "./editor-handle";

export default function SourceEditor({ initialBody, onChange, dark, handle }: NoteEditorProps) {
  const host = useRef<HTMLDivElement>(null);
  const editor = useRef<CodeEditor | null>(null);
  const changed = useRef(onChange);
  changed.current = onChange;
  const fontSize = useConfigStore((s) => s.config.appearanceSettings?.editorFontSize ?? 14);

  useEffect(() => {
    const ed = createCodeEditor({
      parent: host.current!,
      doc: initialBody,
      look: { fontSize, mode: dark ? "dark" : "light" },
      language: markdown(),
      extensions: EditorView.lineWrapping,
      onUpdate: (u) => {
        // The state outlives the view, so a save after the view is gone still reads the text.
        if (u.docChanged) changed.current(() => u.state.doc.toString());
      },
    });
    const v = ed.view;
    editor.current = ed;
    handle.current = {
      insertAtCursor(text) {
        const at = v.state.selection.main.head;
        v.dispatch({ changes: { from: at, insert: text }, selection: { anchor: at + text.length } });
      },
      focusStart() {
        v.focus();
        v.dispatch({ selection: { anchor: 0 } });
      },
    };
    return () => {
      handle.current = null;
      editor.current = null;
      ed.destroy();
    };
    // The editor is built once per load; later look changes restyle it in place.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    editor.current?.restyle({ fontSize, mode: dark ? "dark" : "light" });
  }, [fontSize, dark]);

  return <div ref={host} className="h-full min-h-0 select-text" data-testid="note-source-editor" />;
}
