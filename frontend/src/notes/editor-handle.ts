// What the notes view asks of whichever editor shows the open note.

export interface NoteEditorHandle {
  /** Inserts Markdown at the caret; where it cannot go, at the end of the text. */
  insertAtCursor(markdown: string): void;
  /** Puts the caret at the start of the text. */
  focusStart(): void;
}

export interface NoteEditorProps {
  initialBody: string;
  /** Every change of the text; the function gives the Markdown when the note is written. */
  onChange(body: () => string): void;
  /** The rich editor could not hold this Markdown: the view shows it as source instead. */
  onUnsupported?(reason: string): void;
  dark: boolean;
  handle: { current: NoteEditorHandle | null };
}
