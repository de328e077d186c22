// The views of file tabs: the text editor (with the Markdown reader), the image and SVG viewers and
// the page shown when a file cannot be opened.
import { useEffect, useRef, useState } from "react";
import { EditorState, type Text } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { LoaderCircle, TriangleExclamationPoint } from "lucide-react";
import { isMac } from "../core/platform";
import { errorText } from "../core/window";
import { createCodeEditor, useEditorLook, type CodeEditor } from "../shell/editor/code-editor";
import { openMarkdownLink, renderMarkdown } from "../shell/markdown";
import { Button, Modal, TextField } from "../shell/components/Modal";
import {
  closeFileTab,
  IMAGE_MAX_BYTES,
  lineSeparatorFor,
  readDataUrl,
  readTextFile,
  saveFileTab,
  saveFileTabAs,
  setFileTabDirty,
  setFileTabMeta,
  SVG_PREVIEW_MAX_BYTES,
  writeTextFile,
} from "./file-tabs";
import { detectLanguage, languageLabel } from "../shell/editor/language";
import { loadLanguage } from "../shell/editor/language-modes";
import { useSaveState } from "../shell/editor/save-state";
import type { FileTab } from "./types";

const key = (k: string) => (isMac() ? `⌘${k}` : `Ctrl+${k}`);

function Centered({ children }: { children: React.ReactNode }) {
  return <div className="flex h-full flex-col items-center justify-center gap-2 p-6 text-center text-sm text-text-muted">{children}</div>;
}

function Spinner({ label }: { label: string }) {
  return (
    <Centered>
      <LoaderCircle size={20} className="animate-spin text-text-subtle" />
      {label}
    </Centered>
  );
}

function LoadError({ tabId, file }: { tabId: string; file: FileTab }) {
  return (
    <div className="h-full" data-file-view={file.filePath}>
      <LoadErrorPage tabId={tabId} file={file} />
    </div>
  );
}

function LoadErrorPage({ tabId, file }: { tabId: string; file: FileTab }) {
  return (
    <Centered>
      <TriangleExclamationPoint size={24} className="text-warn" />
      <div className="font-semibold text-text">Failed to load file</div>
      <div className="max-w-lg break-words text-xs" data-testid="load-error">
        {file.loadError}
      </div>
      <button type="button" onClick={() => closeFileTab(tabId, file.id, true)} className="mt-2 rounded-md border border-line px-3 py-1 text-xs text-text hover:bg-card-hi">
        Close Tab
      </button>
    </Centered>
  );
}

/** A sanitised rendering of Markdown; links go to the system opener, never into the window. */
export function MarkdownReader({ text }: { text: string }) {
  let html: string | null;
  try {
    html = renderMarkdown(text);
  } catch {
    html = null;
  }
  return (
    <div className="h-full overflow-auto px-8 py-6" data-testid="markdown-reader">
      {html !== null ? (
        <article className="zorvyn-markdown mx-auto max-w-[52rem]" onClick={openMarkdownLink} dangerouslySetInnerHTML={{ __html: html }} />
      ) : (
        // React escapes the text; the failure shows it as it is.
        <pre className="whitespace-pre-wrap font-mono text-xs text-danger">{text}</pre>
      )}
    </div>
  );
}

/** Where to save a file that was deleted: a new path, which must not be taken. */
function SaveDeletedDialog({ file, onSave, onClose }: { file: FileTab; onSave: (path: string) => Promise<void>; onClose: () => void }) {
  const [path, setPath] = useState(file.filePath);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const submit = async () => {
    if (!path.trim() || busy) return;
    setBusy(true);
    setError(null);
    try {
      await onSave(path.trim());
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Modal open onClose={busy ? undefined : onClose} title="Save deleted file" testId="save-deleted">
      <p className="text-sm text-text-muted">
        <b className="text-text">{file.title}</b> was deleted. Save it to:
      </p>
      <TextField
        aria-label="Save to"
        className="mt-3 w-full font-mono text-xs"
        value={path}
        autoFocus
        onChange={(e) => setPath(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") void submit();
        }}
      />
      {error && (
        <div role="alert" className="mt-2 text-xs text-danger">
          {error}
        </div>
      )}
      <div className="mt-5 flex justify-end gap-2">
        <Button onClick={onClose} disabled={busy}>
          Cancel
        </Button>
        <Button kind="primary" disabled={busy || !path.trim()} onClick={() => void submit()}>
          {busy ? "Saving…" : "Save"}
        </Button>
      </div>
    </Modal>
  );
}

function TextFileView({ tabId, file, visible }: { tabId: string; file: FileTab; visible: boolean }) {
  const host = useRef<HTMLDivElement>(null);
  const saved = useRef<Text | null>(null);
  const editorRef = useRef<CodeEditor | null>(null);
  const current = useEditorLook();
  const lookRef = useRef(current);
  lookRef.current = current;
  const isMarkdown = detectLanguage(file.filePath, file.content) === "markdown";
  const [reader, setReader] = useState(isMarkdown);
  const [cursor, setCursor] = useState({ line: 1, col: 1 });
  const { saving, saveError, runSave } = useSaveState();
  const [askingWhere, setAskingWhere] = useState(false);
  const fileRef = useRef(file);
  fileRef.current = file;
  const readerRef = useRef(reader);
  readerRef.current = reader;
  const langId = detectLanguage(file.filePath, file.content);
  const loaded = file.content !== null;

  const save = async (to?: string) => {
    const view = editorRef.current?.view;
    if (!view) return;
    // A deleted file is not written back where it was without asking.
    if (fileRef.current.isDeleted && to === undefined) return setAskingWhere(true);
    const doc = view.state.doc;
    // Save-as shows its failure in its own dialog.
    await runSave(async () => {
      // sliceDoc joins lines with the file's own line break.
      const text = view.state.sliceDoc();
      if (!(await (to === undefined ? saveFileTab(tabId, file.id, text) : saveFileTabAs(tabId, file.id, text, to)))) return;
      saved.current = doc;
      setFileTabMeta(tabId, file.id, { liveContent: undefined });
      // Typing that went on while the file was written stays unsaved.
      setFileTabDirty(tabId, file.id, !view.state.doc.eq(doc));
    }, to !== undefined);
  };
  const saveRef = useRef(save);
  saveRef.current = save;

  // The editor is made once, when the text first arrives; later saves keep its document and history.
  useEffect(() => {
    if (!loaded || !host.current) return;
    const f = fileRef.current;
    const separator = lineSeparatorFor(f.content ?? "");
    saved.current = EditorState.create({ doc: f.content ?? "", extensions: separator ? [EditorState.lineSeparator.of(separator)] : [] }).doc;
    const editor = createCodeEditor({
      parent: host.current,
      doc: f.liveContent ?? f.content ?? "",
      look: lookRef.current,
      lineSeparator: separator,
      onSave: () => void saveRef.current(),
      keys: [
        {
          key: "Mod-e",
          preventDefault: true,
          run: () => {
            if (detectLanguage(fileRef.current.filePath, fileRef.current.content) !== "markdown") return false;
            setReader((r) => !r);
            return true;
          },
        },
      ],
      language: loadLanguage(detectLanguage(f.filePath, f.content), f.filePath),
      onUpdate: (u) => {
        if (u.docChanged) setFileTabDirty(tabId, fileRef.current.id, !u.state.doc.eq(saved.current!));
        if (u.docChanged || u.selectionSet) {
          const head = u.state.selection.main.head;
          const line = u.state.doc.lineAt(head);
          setCursor({ line: line.number, col: head - line.from + 1 });
        }
      },
    });
    const view = editor.view;
    editorRef.current = editor;
    (view.dom as HTMLElement & { cmView?: EditorView }).cmView = view;
    return () => {
      // Unsaved text outlives the editor; the next mount shows it again.
      if (!view.state.doc.eq(saved.current!)) setFileTabMeta(tabId, fileRef.current.id, { liveContent: view.state.sliceDoc() });
      editor.destroy();
      editorRef.current = null;
    };
  }, [loaded, tabId]);

  useEffect(() => {
    editorRef.current?.restyle(current);
  }, [current]);

  // Also once the text has come: the editor is made only then, and a read that takes longer than a
  // frame left the focus where the file was opened from. Shown by the arrows of a tab strip (the
  // window's or the pane's), it leaves the keyboard on the strip, as a terminal does.
  useEffect(() => {
    if (!visible || reader || !loaded) return;
    requestAnimationFrame(() => {
      if (!document.activeElement?.closest('[role="tablist"]')) editorRef.current?.view.focus();
    });
  }, [visible, reader, loaded]);

  // A line to show once: clamped, cursor at its start, scrolled to the middle.
  useEffect(() => {
    const view = editorRef.current?.view;
    const line = file.pendingRevealLine;
    if (line === undefined || !view || !loaded) return;
    const n = Math.min(Math.max(1, Math.floor(line)), view.state.doc.lines);
    const pos = view.state.doc.line(n).from;
    if (reader) setReader(false);
    view.dispatch({ selection: { anchor: pos }, effects: EditorView.scrollIntoView(pos, { y: "center" }) });
    if (visible) view.focus();
    setFileTabMeta(tabId, file.id, { pendingRevealLine: undefined });
  }, [file.pendingRevealLine, loaded, visible, reader, tabId, file.id]);

  if (file.loadError) return <LoadError tabId={tabId} file={file} />;
  const modeLabel = languageLabel(langId);
  return (
    <div className="flex h-full min-h-0 flex-col" data-file-view={file.filePath}>
      <div className="flex h-8 shrink-0 items-center gap-2 border-b border-line bg-panel px-3 text-xs">
        <span className="truncate font-mono text-text-muted" title={file.filePath}>
          {file.filePath}
        </span>
        {file.isDirty && <span className="text-warn">●</span>}
        {file.isDeleted && (
          <span className="shrink-0 text-danger" data-testid="file-deleted">
            deleted
          </span>
        )}
        <span className="flex-1" />
        {saveError && (
          <span role="alert" className="truncate text-danger" title={saveError}>
            {saveError}
          </span>
        )}
        {isMarkdown && (
          <button
            type="button"
            title={reader ? `Edit Mode (${key("E")})` : `Reader Mode (${key("E")})`}
            onClick={() => setReader((r) => !r)}
            className="rounded border border-line px-2 py-0.5 text-text hover:bg-card-hi"
          >
            {reader ? "Edit" : "Read"}
          </button>
        )}
        {modeLabel && <span className="text-[10px] font-semibold tracking-wide text-text-subtle">{modeLabel}</span>}
        <button
          type="button"
          title={`Save (${key("S")})`}
          disabled={saving || (!file.isDirty && !file.isDeleted)}
          onClick={() => void save()}
          className="rounded bg-primary px-2 py-0.5 text-white disabled:opacity-40"
        >
          {saving ? "Saving…" : "Save"}
        </button>
      </div>
      {askingWhere && (
        <SaveDeletedDialog
          file={file}
          onClose={() => setAskingWhere(false)}
          onSave={async (path) => {
            await save(path);
            setAskingWhere(false);
          }}
        />
      )}
      <div className="relative min-h-0 flex-1">
        {!loaded && <Spinner label="Loading…" />}
        <div ref={host} className="absolute inset-0" style={{ visibility: reader ? "hidden" : undefined }} />
        {loaded && reader && (
          <div className="absolute inset-0 bg-bg">
            <MarkdownReader text={file.content ?? ""} />
          </div>
        )}
      </div>
      <div className="flex h-6 shrink-0 items-center gap-4 border-t border-line bg-panel px-3 text-[11px] text-text-muted" data-testid="status-line">
        <span>
          Ln {cursor.line}, Col {cursor.col}
        </span>
        <span>{(file.encoding || "utf-8").toUpperCase()}</span>
        {file.isDirty && <span className="text-warn">unsaved</span>}
        {isMarkdown && <span>{reader ? "Reader Mode" : "Editor Mode"}</span>}
        <span className="flex-1" />
        <span>{key("S")} to save</span>
      </div>
    </div>
  );
}

/** A data URL from read_file_base64, dropped when the path changed or the view went away meanwhile. */
function useDataUrl(path: string, maxBytes: number, reload = 0) {
  const [state, setState] = useState<{ url: string | null; error: string | null }>({ url: null, error: null });
  useEffect(() => {
    let alive = true;
    readDataUrl(path, maxBytes).then(
      (url) => alive && setState({ url, error: null }),
      (e) => alive && setState((s) => (reload && s.url ? s : { url: null, error: errorText(e) })),
    );
    return () => {
      alive = false;
    };
  }, [path, maxBytes, reload]);
  return state;
}

function ImageView({ file }: { file: FileTab }) {
  const { url, error } = useDataUrl(file.filePath, IMAGE_MAX_BYTES);
  const [shown, setShown] = useState(false);
  if (error)
    return (
      <Centered>
        <div className="font-semibold text-text">Failed to load image</div>
        <div className="text-xs">{error}</div>
      </Centered>
    );
  return (
    <div className="relative flex h-full items-center justify-center overflow-hidden bg-bg-deep p-4" data-testid="image-view">
      {!shown && (
        <div className="absolute inset-0">
          <Spinner label="Loading image…" />
        </div>
      )}
      {url && (
        <img src={url} alt={file.title} draggable={false} onLoad={() => setShown(true)} className="max-h-full max-w-full object-contain" />
      )}
    </div>
  );
}

/** An SVG, shown as an image (never put into the page as markup), with its source editable. */
function SvgView({ file, visible }: { file: FileTab; visible: boolean }) {
  const [reload, setReload] = useState(0);
  const { url, error } = useDataUrl(file.filePath, SVG_PREVIEW_MAX_BYTES, reload);
  const [mode, setMode] = useState<"preview" | "source">("preview");
  const [savedText, setSavedText] = useState("");
  const [dirty, setDirty] = useState(false);
  const { saving, saveError, runSave } = useSaveState();
  const host = useRef<HTMLDivElement>(null);
  const editorRef = useRef<CodeEditor | null>(null);
  const current = useEditorLook();
  const lookRef = useRef(current);
  lookRef.current = current;
  const savedRef = useRef(savedText);
  savedRef.current = savedText;

  useEffect(() => {
    let alive = true;
    readTextFile(file.filePath).then(
      (t) => alive && setSavedText(t),
      () => alive && setSavedText(""),
    );
    return () => {
      alive = false;
    };
  }, [file.filePath]);

  const save = async () => {
    const view = editorRef.current?.view;
    if (!view || saving) return;
    const text = view.state.sliceDoc();
    await runSave(async () => {
      await writeTextFile(file.filePath, text);
      setSavedText(text);
      savedRef.current = text;
      setDirty(view.state.sliceDoc() !== text);
      setReload((n) => n + 1);
    });
  };
  const saveRef = useRef(save);
  saveRef.current = save;

  // The source editor lives while "Source" is shown; leaving it drops unsaved edits.
  useEffect(() => {
    if (mode !== "source" || !host.current) return;
    const editor = createCodeEditor({
      parent: host.current,
      doc: savedRef.current,
      look: lookRef.current,
      lineSeparator: lineSeparatorFor(savedRef.current),
      onSave: () => void saveRef.current(),
      language: loadLanguage("html", file.filePath),
      onUpdate: (u) => u.docChanged && setDirty(u.state.sliceDoc() !== savedRef.current),
    });
    editorRef.current = editor;
    if (visible) editor.view.focus();
    return () => {
      editor.destroy();
      editorRef.current = null;
      setDirty(false);
    };
    // Focus goes to a new editor only if it is shown; a later change of visibility does not rebuild it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [mode, file.filePath]);

  useEffect(() => {
    editorRef.current?.restyle(current);
  }, [current]);

  const tabButton = (m: "preview" | "source", label: string) => (
    <button
      type="button"
      aria-pressed={mode === m}
      onClick={() => setMode(m)}
      className={`rounded px-2 py-0.5 ${mode === m ? "bg-accent-dim text-text-strong" : "text-text-muted hover:text-text"}`}
    >
      {label}
    </button>
  );
  return (
    <div className="flex h-full min-h-0 flex-col" data-file-view={file.filePath}>
      <div className="flex h-8 shrink-0 items-center gap-2 border-b border-line bg-panel px-3 text-xs">
        <span className="truncate font-mono text-text-muted">{file.filePath}</span>
        {dirty && <span className="text-warn">●</span>}
        <span className="flex-1" />
        {saveError && <span className="truncate text-danger">{saveError}</span>}
        <button type="button" disabled={saving || !dirty} onClick={() => void save()} className="rounded bg-primary px-2 py-0.5 text-white disabled:opacity-40">
          {saving ? "Saving…" : "Save"}
        </button>
        {tabButton("preview", "Preview")}
        {tabButton("source", "Source")}
      </div>
      <div className="relative min-h-0 flex-1">
        {mode === "preview" ? (
          error ? (
            <Centered>
              <div className="font-semibold text-text">Failed to load SVG</div>
              <div className="text-xs">{error}</div>
            </Centered>
          ) : url ? (
            <div className="flex h-full items-center justify-center overflow-hidden bg-bg-deep p-4" data-testid="svg-view">
              <img src={url} alt={file.title} draggable={false} className="max-h-full max-w-full object-contain" />
            </div>
          ) : (
            <Spinner label="Loading SVG…" />
          )
        ) : (
          <div ref={host} className="absolute inset-0" />
        )}
      </div>
    </div>
  );
}

/** The view of one file tab. */
export function FileView({ tabId, file, visible }: { tabId: string; file: FileTab; visible: boolean }) {
  if (file.fileKind === "image") return <ImageView file={file} />;
  if (file.fileKind === "svg") return <SvgView file={file} visible={visible} />;
  if (file.fileKind === "binary" || file.loadError) return <LoadError tabId={tabId} file={file} />;
  return <TextFileView tabId={tabId} file={file} visible={visible} />;
}
