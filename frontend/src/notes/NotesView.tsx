// The Notes section of the home view: toolbar, folder tree with backlinks, the open note's editor,
// the search overlay and the name and delete dialogs. The state lives in a notes store (one
// per mount); this file draws it and turns gestures into its operations.
import { lazy, Suspense, useEffect, useRef, useState, type ReactNode } from "react";
import { useStore } from "zustand";
import {
  DndContext,
  DragOverlay,
  PointerSensor,
  pointerWithin,
  useDroppable,
  useSensor,
  useSensors,
  type CollisionDetection,
  type DragEndEvent,
  type DragStartEvent,
} from "@dnd-kit/core";
import { FileText, FolderPlus, Plus, RefreshCw, Search } from "lucide-react";
import { Button, Modal, TextField } from "../shell/components/Modal";
import { ConfirmDialog, DeleteConfirm, EmptyState } from "../shell/components/shared";
import { useConfigStore } from "../core/config-store";
import { createNotesStore, type NotesState, type NotesStore } from "./notes-controller";
import { NoteTree, ROOT_DROP, type TreeActions } from "./NoteTree";
import { canSubmitName, folderOf, namePreview, noteLink, noteLinkTarget, noteName, parseNameInput, type NameDialogMode } from "./note-paths";
import { excerptPieces, saveStatus } from "./view-rules";
import type { NoteEditorHandle } from "./editor-handle";
import "./notes.css";

const RichEditor = lazy(() => import("./RichEditor"));
const SourceEditor = lazy(() => import("./SourceEditor"));

/**
 * Above this many characters a note is edited as Markdown source: the rich editor rewrites the whole
 * document as Markdown on every keystroke, which lags visibly beyond about this size.
 */
export const RICH_EDITOR_MAX_CHARS = 50_000;
const EDITOR_DROP = "editor";
/** How long Enter in a new note's title waits for its editor to load. */
const EDITOR_WAIT_MS = 10_000;

interface NameDialog {
  mode: NameDialogMode;
  context: string | null;
}

/** `onCount` hears the count of notes at the top of the folder each time it is loaded (Home shows it). */
export default function NotesView({ onCount }: { onCount?: (n: number) => void }) {
  const [notesStore] = useState(createNotesStore);
  // Its operations; what it holds is read through the hooks below.
  const controller = notesStore.getState();
  useEffect(() => {
    const { mount, dispose } = notesStore.getState();
    void mount();
    return () => dispose();
  }, [notesStore]);
  const useNotes = <T,>(select: (s: NotesState) => T) => useStore(notesStore, select);
  const tree = useNotes((s) => s.tree);
  const notes = useNotes((s) => s.notes);
  const isLoading = useNotes((s) => s.isLoading);
  const notesCount = useNotes((s) => s.notesCount);
  useEffect(() => {
    if (!isLoading) onCount?.(notesCount);
  }, [notesCount, isLoading, onCount]);
  const activePath = useNotes((s) => s.activePath);
  const editor = useNotes((s) => s.editor);
  const backlinks = useNotes((s) => s.backlinks);
  const linkQuestion = useNotes((s) => s.linkQuestion);

  const [dialog, setDialog] = useState<NameDialog | null>(null);
  const [pendingDelete, setPendingDelete] = useState<{ path: string; name: string } | null>(null);
  const [dragged, setDragged] = useState<{ path: string; name: string } | null>(null);
  const editorHandle = useRef<NoteEditorHandle | null>(null);
  // A note just created opens with its title taking the keyboard.
  const [focusNewTitle, setFocusNewTitle] = useState(false);

  const actions: TreeActions = {
    openNote: (path) => void controller.openNote(path),
    newNoteIn: (folder) => setDialog({ mode: "create-note", context: folder }),
    newFolderIn: (folder) => setDialog({ mode: "create-dir", context: folder }),
    deleteFolder: (folder) => setPendingDelete({ path: folder, name: folder }),
    renameNote: (path) => setDialog({ mode: "rename", context: path }),
    deleteNote: (path) => setPendingDelete({ path, name: noteName(path) }),
  };

  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 5 } }));
  const onDragStart = (e: DragStartEvent) => setDragged(e.active.data.current as { path: string; name: string });
  const onDragEnd = (e: DragEndEvent) => {
    const note = e.active.data.current as { path: string } | undefined;
    setDragged(null);
    if (!note || !e.over) return;
    if (e.over.id === EDITOR_DROP) {
      editorHandle.current?.insertAtCursor(noteLink(note.path));
      return;
    }
    const folder = (e.over.data.current as { folder?: string } | undefined)?.folder;
    if (folder !== undefined) void controller.moveNote(note.path, folder);
  };

  const empty = !isLoading && notes.length === 0 && tree.length === 0;
  return (
    <div className="relative flex h-full min-h-0 flex-col bg-bg text-text" data-view="notes">
      <NotesToolbar notes={notesStore} onNewNote={() => setDialog({ mode: "create-note", context: null })} onNewFolder={() => setDialog({ mode: "create-dir", context: null })} />
      {empty ? (
        <EmptyState
          icon={<FileText size={28} />}
          title="No notes yet"
          action={<Button kind="primary" onClick={() => setDialog({ mode: "create-note", context: null })}>Create your first note</Button>}
        />
      ) : (
        <DndContext sensors={sensors} collisionDetection={preferInnermost} onDragStart={onDragStart} onDragEnd={onDragEnd} onDragCancel={() => setDragged(null)}>
          <div className="flex min-h-0 flex-1">
            <aside className="flex w-64 shrink-0 flex-col border-r border-line bg-panel">
              <div className="flex items-center justify-between px-3 pb-1 pt-3">
                <h2 className="text-xs font-semibold uppercase tracking-wider text-text-muted">Notes</h2>
                <button
                  type="button"
                  title="New note"
                  aria-label="New note"
                  className="rounded p-1 text-text-muted hover:bg-card-hi hover:text-text"
                  onClick={() => setDialog({ mode: "create-note", context: null })}
                >
                  <Plus size={14} />
                </button>
              </div>
              <NoteTree tree={tree} activePath={activePath} dragging={dragged !== null} actions={actions} />
              {backlinks.length > 0 && (
                <div className="max-h-48 shrink-0 overflow-y-auto border-t border-line px-3 py-2" data-testid="backlinks">
                  <div className="mb-1 text-[11px] font-semibold uppercase tracking-wider text-text-subtle">Backlinks ({backlinks.length})</div>
                  {backlinks.map((b) => (
                    <button
                      key={b.path}
                      type="button"
                      data-backlink-path={b.path}
                      className="block w-full truncate rounded px-1.5 py-1 text-left text-[13px] text-text hover:bg-card"
                      onClick={() => void controller.openNote(b.path)}
                    >
                      {b.title}
                    </button>
                  ))}
                </div>
              )}
            </aside>
            <EditorDropZone dragging={dragged !== null && editor !== null}>
              {editor ? (
                <NoteEditorPane
                  key={editor.loadSeq}
                  notes={notesStore}
                  handle={editorHandle}
                  focusTitle={focusNewTitle}
                  onFocusTaken={() => setFocusNewTitle(false)}
                />
              ) : (
                <EmptyState
                  icon={<FileText size={28} />}
                  title="Select a note to edit"
                  action={<Button onClick={() => setDialog({ mode: "create-note", context: null })}>New note</Button>}
                />
              )}
            </EditorDropZone>
          </div>
          <DragOverlay dropAnimation={null}>
            {dragged && (
              <div className="inline-flex items-center gap-1.5 rounded-md border border-line bg-elev px-2 py-1 text-xs text-text shadow-lg">
                <FileText size={12} /> {dragged.name}
              </div>
            )}
          </DragOverlay>
        </DndContext>
      )}
      {dialog && (
        <NameDialogView
          dialog={dialog}
          onClose={() => setDialog(null)}
          onSubmit={(input) => {
            setDialog(null);
            if (dialog.mode === "create-note") {
              setFocusNewTitle(true);
              void controller.createNote(input, dialog.context);
            }
            else if (dialog.mode === "create-dir") void controller.createFolder(input, dialog.context);
            else if (dialog.context) void controller.renameNote(dialog.context, input);
          }}
        />
      )}
      {linkQuestion && (
        <ConfirmDialog
          open
          title="Update links?"
          cancelLabel="Don't Update"
          confirmLabel="Update Links"
          onCancel={() => controller.answerLinkQuestion(false)}
          onConfirm={() => controller.answerLinkQuestion(true)}
        >
          {linkQuestion.count} notes link to <b className="text-text">{linkQuestion.name}</b>. Update their links to its new name?
        </ConfirmDialog>
      )}
      <DeleteConfirm
        open={pendingDelete !== null}
        title={pendingDelete?.path.endsWith(".md") ? "Delete note?" : "Delete folder?"}
        itemName={pendingDelete?.name}
        onCancel={() => setPendingDelete(null)}
        onConfirm={() => {
          const target = pendingDelete;
          setPendingDelete(null);
          if (!target) return;
          if (target.path.endsWith(".md")) void controller.deleteNote(target.path);
          else void controller.deleteFolder(target.path);
        }}
      />
    </div>
  );
}

/** Folder rows, empty-folder lines and note rows win over the tree's free area (the root). */
const preferInnermost: CollisionDetection = (args) => {
  const hits = pointerWithin(args);
  const inner = hits.filter((h) => h.id !== ROOT_DROP);
  return inner.length ? [inner[0]] : hits;
};

function EditorDropZone({ dragging, children }: { dragging: boolean; children: ReactNode }) {
  const drop = useDroppable({ id: EDITOR_DROP });
  return (
    <main ref={drop.setNodeRef} className="relative flex min-w-0 flex-1 flex-col" data-testid="note-editor-area">
      {children}
      {dragging && (
        <div
          className={`pointer-events-none absolute inset-3 flex items-center justify-center rounded-lg border-2 border-dashed text-sm ${
            drop.isOver ? "border-focus-primary bg-indigo-dim text-text-strong" : "border-line bg-overlay/30 text-text-muted"
          }`}
        >
          {drop.isOver ? "Release to insert link" : "Drop a note here to link it"}
        </div>
      )}
    </main>
  );
}

function NotesToolbar({ notes, onNewNote, onNewFolder }: { notes: NotesStore; onNewNote(): void; onNewFolder(): void }) {
  const controller = notes.getState();
  const editor = useStore(notes, (s) => s.editor);
  const query = useStore(notes, (s) => s.searchQuery);
  const results = useStore(notes, (s) => s.searchResults);
  const [searching, setSearching] = useState(false);
  // Escape takes the field away with the focus in it: the button it turns back into has it then.
  const [closedByKey, setClosedByKey] = useState(false);
  const [now, setNow] = useState(() => Date.now());
  const status = editor ? saveStatus(editor, now) : null;
  useEffect(() => {
    if (!editor?.lastSaved) return;
    setNow(Date.now());
    const tick = setInterval(() => setNow(Date.now()), 5000);
    return () => clearInterval(tick);
  }, [editor?.lastSaved]);

  const closeSearch = () => {
    controller.clearSearch();
    setSearching(false);
  };
  return (
    <>
      <div className="flex h-12 shrink-0 items-center gap-2 border-b border-line px-3">
        <Button kind="primary" onClick={onNewNote}>
          <Plus size={14} /> New note
        </Button>
        <IconButton title="New folder" onClick={onNewFolder}>
          <FolderPlus size={15} />
        </IconButton>
        {searching ? (
          <label className="flex w-72 items-center gap-2 rounded-md border border-line bg-bg-deep px-2.5 py-1.5">
            <Search size={14} className="text-text-subtle" />
            <input
              autoFocus
              aria-label="Search notes"
              placeholder="Search notes…"
              value={query}
              onChange={(e) => void controller.search(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Escape") {
                  e.stopPropagation();
                  setClosedByKey(true);
                  closeSearch();
                }
              }}
              className="w-full bg-transparent text-sm text-text outline-none placeholder:text-text-placeholder"
            />
          </label>
        ) : (
          <IconButton title="Search notes" autoFocus={closedByKey} onClick={() => setSearching(true)}>
            <Search size={15} />
          </IconButton>
        )}
        <div className="flex-1" />
        {editor && status && (
          <span
            data-testid="save-status"
            title={status === "Save failed" ? `The note could not be saved: ${editor.saveError}. Your text is kept here.` : undefined}
            className={`text-xs ${status === "Save failed" ? "text-danger" : "text-text-subtle"}`}
          >
            {status}
          </span>
        )}
        <IconButton title="Reindex notes" onClick={() => void controller.reindex()}>
          <RefreshCw size={15} />
        </IconButton>
      </div>
      {results.length > 0 && (
        <div
          className="absolute inset-x-3 top-12 z-20 max-h-[60%] overflow-y-auto rounded-lg border border-line bg-elev p-1 shadow-2xl"
          data-testid="search-results"
          role="listbox"
        >
          {results.map((r) => (
            <button
              key={r.path}
              type="button"
              role="option"
              aria-selected="false"
              data-result-path={r.path}
              className="block w-full rounded-md px-3 py-2 text-left hover:bg-card-hi"
              onClick={() => {
                void controller.openNote(r.path);
                controller.clearSearch();
              }}
            >
              <div className="text-sm font-medium text-text-strong">{r.title}</div>
              <div className="mt-0.5 line-clamp-2 text-xs text-text-muted">
                {excerptPieces(r.excerpt).map((p, i) =>
                  p.mark ? (
                    <mark key={i} className="rounded-sm bg-warn-dim px-0.5 text-text-strong">
                      {p.text}
                    </mark>
                  ) : (
                    <span key={i}>{p.text}</span>
                  ),
                )}
              </div>
              <div className="mt-0.5 truncate text-[11px] text-text-subtle">{r.path}</div>
            </button>
          ))}
        </div>
      )}
    </>
  );
}

function IconButton({ title, onClick, autoFocus, children }: { title: string; onClick(): void; autoFocus?: boolean; children: ReactNode }) {
  return (
    <button type="button" title={title} aria-label={title} autoFocus={autoFocus} onClick={onClick} className="rounded-md p-1.5 text-text-muted hover:bg-card-hi hover:text-text">
      {children}
    </button>
  );
}

function NoteEditorPane({
  notes,
  handle,
  focusTitle,
  onFocusTaken,
}: {
  notes: NotesStore;
  handle: React.MutableRefObject<NoteEditorHandle | null>;
  focusTitle: boolean;
  onFocusTaken: () => void;
}) {
  const controller = notes.getState();
  const editor = useStore(notes, (s) => s.editor)!;
  const title = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (!focusTitle) return;
    // The name was just typed into the dialog: the caret goes after it, and Enter goes on to the text.
    const field = title.current;
    field?.focus();
    field?.setSelectionRange(field.value.length, field.value.length);
    onFocusTaken();
    // Once, as the newly created note's editor mounts.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const themeId = useConfigStore((s) => s.config.appearanceSettings?.themeId ?? "zorvyn-dark");
  const dark = !themeId.includes("light");
  // Decided once per load: a note does not change editors while it is open.
  const [source, setSource] = useState<string | null>(() =>
    editor.initialBody.length > RICH_EDITOR_MAX_CHARS ? "This note is large, so it is edited as Markdown source." : null,
  );
  const folder = folderOf(editor.path);
  const onChange = (body: () => string) => controller.changeBody(body);
  const props = { initialBody: editor.initialBody, onChange, dark, handle };

  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div className="shrink-0 px-8 pb-2 pt-6">
        {folder && <div className="mb-1 text-xs text-text-subtle">{folder.split("/").join(" / ")}</div>}
        <input
          ref={title}
          aria-label="Note title"
          placeholder="Untitled"
          value={editor.title}
          onChange={(e) => controller.changeTitle(e.target.value)}
          onBlur={() => controller.commitTitle()}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              // The editor may still be loading: its text takes the caret once it is there.
              const until = Date.now() + EDITOR_WAIT_MS;
              const go = () => {
                if (handle.current) handle.current.focusStart();
                else if (Date.now() < until) requestAnimationFrame(go);
              };
              go();
            }
          }}
          className="w-full select-text bg-transparent text-2xl font-semibold text-text-strong outline-none placeholder:text-text-placeholder"
        />
        {source && <div className="mt-1 text-xs text-text-subtle">{source}</div>}
      </div>
      <div
        className="min-h-0 flex-1 overflow-y-auto"
        data-testid="note-editor"
        // The editor keeps Tab for indenting: Escape is the keyboard's way out, to the title.
        onKeyDown={(e) => {
          if (e.key === "Escape" && !e.defaultPrevented) title.current?.focus();
        }}
        onClickCapture={(e) => {
          // Note links open the note; no link navigates the window.
          const a = e.target instanceof Element ? e.target.closest("a") : null;
          const target = a ? noteLinkTarget(a.getAttribute("href") ?? "") : null;
          if (target === null) return;
          e.preventDefault();
          e.stopPropagation();
          void controller.followLink(target);
        }}
      >
        <Suspense fallback={<div className="px-8 text-sm text-text-subtle">Loading editor…</div>}>
          {source ? (
            <SourceEditor {...props} />
          ) : (
            <RichEditor
              {...props}
              onUnsupported={(reason) => {
                console.error("[notes] rich editor cannot show the note:", reason);
                setSource("This note holds Markdown the rich editor cannot show, so it is edited as source.");
              }}
            />
          )}
        </Suspense>
      </div>
    </div>
  );
}

function NameDialogView({ dialog, onClose, onSubmit }: { dialog: NameDialog; onClose(): void; onSubmit(input: string): void }) {
  const [input, setInput] = useState("");
  const { mode } = dialog;
  const context = mode === "rename" && dialog.context ? folderOf(dialog.context) : dialog.context;
  const parsed = parseNameInput(mode, input, context);
  const ok = canSubmitName(mode, input, parsed);
  const text = {
    "create-note": {
      title: "New Note",
      placeholder: "e.g.  My Note  or  Folder A / Sub Folder / My Note",
      hint: "Use / to nest inside folders. The name is saved exactly as you type it.",
    },
    "create-dir": { title: "New Folder", placeholder: "e.g.  Folder A  or  Folder A / Sub Folder", hint: "Use / to create nested folders in one step." },
    rename: { title: "Rename Note", placeholder: "New name", hint: "The file will be renamed to this exact name." },
  }[mode];
  const submit = () => {
    if (ok) onSubmit(input.trim());
  };
  return (
    <Modal open onClose={onClose} title={text.title} testId="note-name-dialog">
      <TextField
        autoFocus
        aria-label={text.title}
        placeholder={text.placeholder}
        value={input}
        onChange={(e) => setInput(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            submit();
          }
        }}
      />
      <p className="mt-2 text-xs text-text-muted">{text.hint}</p>
      {input.trim() !== "" && (
        <div className="mt-3 rounded-md bg-bg-deep px-3 py-2 text-xs">
          <div className="text-text-subtle">Will be created at</div>
          <div className="mt-0.5 break-all font-mono text-text">{namePreview(mode, parsed)}</div>
        </div>
      )}
      {parsed.error && (
        <p role="alert" className="mt-2 text-xs text-danger">
          {parsed.error}
        </p>
      )}
      <div className="mt-5 flex justify-end gap-2">
        <Button onClick={onClose}>Cancel</Button>
        <Button kind="primary" disabled={!ok} onClick={submit}>
          {text.title}
        </Button>
      </div>
    </Modal>
  );
}
