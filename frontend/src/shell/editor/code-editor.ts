// The one CodeMirror set-up every code editor of the page uses (file tabs, SQL, notes, raw
// configuration, the transfer text editor): `createCodeEditor` builds it with the standard editing
// features, the caller's keys above every other binding, and a look taken from the theme's --color-*
// variables, so a theme change restyles open editors without re-creating them. Font size, family and
// dark/light mode sit in a compartment that `restyle` swaps; the syntax mode in another.
import { autocompletion, closeBrackets, closeBracketsKeymap, completionKeymap } from "@codemirror/autocomplete";
import { defaultKeymap, history, historyKeymap, indentWithTab } from "@codemirror/commands";
import {
  bracketMatching,
  foldGutter,
  foldKeymap,
  HighlightStyle,
  indentOnInput,
  syntaxHighlighting,
} from "@codemirror/language";
import { highlightSelectionMatches, searchKeymap } from "@codemirror/search";
import { Compartment, EditorState, Prec, type Extension } from "@codemirror/state";
import {
  crosshairCursor,
  drawSelection,
  dropCursor,
  EditorView,
  highlightActiveLine,
  highlightActiveLineGutter,
  keymap,
  lineNumbers,
  rectangularSelection,
  type KeyBinding,
  type ViewUpdate,
} from "@codemirror/view";
import { tags as t } from "@lezer/highlight";
import { useMemo } from "react";
import { useConfigStore } from "../../core/config-store";
import { drawableStack } from "../../core/fonts";
import { getTheme } from "../../theme/registry";

const EDITOR_FONT_STACK = "JetBrains Mono, ui-monospace, SFMono-Regular, Menlo, Monaco, Consolas, monospace";
/** The editors' stack where the terminal has no font family set, without families the system lacks. */
export const defaultEditorFontFamily = () => drawableStack(EDITOR_FONT_STACK);

export interface EditorLook {
  fontSize: number; // px, as the settings keep it (default 14)
  fontFamily?: string;
  mode: "dark" | "light";
}

/**
 * The file editors' look from the settings: the editor font size (or `fontSize`), the terminal's font
 * family, and the mode of the configured theme.
 */
export function useEditorLook(fontSize?: number): EditorLook {
  const editorFontSize = useConfigStore((s) => s.config.appearanceSettings?.editorFontSize) ?? 14;
  const fontFamily = useConfigStore((s) => s.config.terminalSettings?.fontFamily) || defaultEditorFontFamily();
  const themeId = useConfigStore((s) => s.config.appearanceSettings?.themeId);
  const mode = getTheme(themeId || "zorvyn-dark")?.mode ?? "dark";
  const size = fontSize ?? editorFontSize;
  return useMemo(() => ({ fontSize: size, fontFamily, mode }), [size, fontFamily, mode]);
}

const v = (name: string) => `var(--color-${name})`;

const highlight = HighlightStyle.define([
  { tag: [t.keyword, t.controlKeyword, t.moduleKeyword, t.operatorKeyword], color: v("syntax-keyword") },
  { tag: [t.operator, t.punctuation, t.angleBracket, t.bracket, t.separator], color: v("syntax-operator") },
  { tag: [t.string, t.special(t.string), t.attributeValue, t.regexp], color: v("syntax-string") },
  { tag: [t.number, t.bool, t.null, t.atom], color: v("syntax-number") },
  { tag: [t.comment, t.lineComment, t.blockComment, t.docComment], color: v("syntax-comment"), fontStyle: "italic" },
  { tag: [t.propertyName, t.attributeName], color: v("syntax-property") },
  { tag: [t.variableName], color: v("syntax-variable") },
  {
    tag: [t.definition(t.variableName), t.function(t.variableName), t.function(t.propertyName)],
    color: v("syntax-function"),
  },
  { tag: t.heading, color: v("syntax-function"), fontWeight: "bold" },
  { tag: t.tagName, color: v("syntax-tag") },
  { tag: [t.typeName, t.className, t.namespace], color: v("syntax-type") },
  { tag: [t.link, t.url], color: v("syntax-link") },
  { tag: t.emphasis, fontStyle: "italic" },
  { tag: t.strong, fontWeight: "bold" },
]);

function lookTheme(look: EditorLook): Extension {
  return EditorView.theme(
    {
      "&": {
        height: "100%",
        fontSize: `${look.fontSize / 14}rem`,
        backgroundColor: v("bg"),
        color: v("text"),
      },
      ".cm-scroller": { fontFamily: look.fontFamily || defaultEditorFontFamily(), lineHeight: "1.65" },
      ".cm-content": { caretColor: v("accent") },
      ".cm-cursor, .cm-dropCursor": { borderLeftColor: v("accent") },
      "&.cm-focused .cm-selectionBackground, .cm-selectionBackground, .cm-content ::selection": {
        backgroundColor: `${v("syntax-selection")} !important`,
      },
      ".cm-gutters": { backgroundColor: v("panel"), color: v("text-muted"), borderRight: `1px solid ${v("line")}` },
      ".cm-activeLine": { backgroundColor: v("syntax-active-line") },
      ".cm-activeLineGutter": { backgroundColor: v("syntax-active-line") },
      ".cm-selectionMatch": { backgroundColor: v("syntax-selection") },
      ".cm-panels": { backgroundColor: v("panel"), color: v("text") },
      ".cm-tooltip": { backgroundColor: v("elev"), color: v("text"), border: `1px solid ${v("line")}` },
    },
    { dark: look.mode === "dark" },
  );
}

function foldMarker(open: boolean): HTMLElement {
  const el = document.createElement("span");
  el.textContent = open ? "⌄" : "›";
  el.title = open ? "Collapse" : "Expand";
  el.setAttribute("aria-label", el.title);
  return el;
}

/** The editing features every editor shares (line numbers, folding, history, brackets, completion, search). */
function standardSetup(): Extension {
  return [
    lineNumbers(),
    highlightActiveLineGutter(),
    foldGutter({ markerDOM: foldMarker }),
    history(),
    drawSelection(),
    dropCursor(),
    EditorState.allowMultipleSelections.of(true),
    indentOnInput(),
    syntaxHighlighting(highlight),
    bracketMatching(),
    closeBrackets(),
    autocompletion(),
    rectangularSelection(),
    crosshairCursor(),
    highlightActiveLine(),
    highlightSelectionMatches(),
    keymap.of([
      ...closeBracketsKeymap,
      ...defaultKeymap,
      ...searchKeymap,
      ...historyKeymap,
      ...foldKeymap,
      ...completionKeymap,
      indentWithTab,
    ]),
  ];
}

/** A compartment holding the look, so font and mode changes restyle an open editor in place. */
class EditorLookSlot {
  private readonly slot = new Compartment();

  of(look: EditorLook): Extension {
    return this.slot.of(lookTheme(look));
  }

  restyle(view: EditorView, look: EditorLook): void {
    view.dispatch({ effects: this.slot.reconfigure(lookTheme(look)) });
  }
}

export interface CodeEditorOptions {
  parent: HTMLElement;
  doc: string;
  look: EditorLook;
  /** Ctrl+S (Cmd+S): taken before any other binding, and never the webview's own. */
  onSave?: () => void;
  /** More keys at the same top priority. */
  keys?: readonly KeyBinding[];
  /** The syntax mode, or the mode being loaded: it is put in when it arrives, unless the editor is gone by then. */
  language?: Extension | Promise<Extension | null>;
  readOnly?: boolean;
  /** The line break to keep (a CRLF file's), instead of the editor's own rules. */
  lineSeparator?: string;
  /** Every update of the editor (text, selection, focus). */
  onUpdate?: (update: ViewUpdate) => void;
  /** What else this editor needs (line wrapping, a theme of its own). */
  extensions?: Extension;
}

export interface CodeEditor {
  readonly view: EditorView;
  restyle(look: EditorLook): void;
  setLanguage(language: Extension): void;
  destroy(): void;
}

export function createCodeEditor(o: CodeEditorOptions): CodeEditor {
  const look = new EditorLookSlot();
  const language = new Compartment();
  const keys: KeyBinding[] = [...(o.onSave ? [{ key: "Mod-s", preventDefault: true, run: () => (o.onSave!(), true) }] : []), ...(o.keys ?? [])];
  const pending = o.language instanceof Promise ? o.language : null;
  const view = new EditorView({
    parent: o.parent,
    state: EditorState.create({
      doc: o.doc,
      extensions: [
        o.lineSeparator ? EditorState.lineSeparator.of(o.lineSeparator) : [],
        keys.length ? Prec.highest(keymap.of(keys)) : [],
        standardSetup(),
        look.of(o.look),
        language.of(pending || !o.language ? [] : (o.language as Extension)),
        o.readOnly ? [EditorState.readOnly.of(true)] : [],
        o.onUpdate ? EditorView.updateListener.of(o.onUpdate) : [],
        o.extensions ?? [],
      ],
    }),
  });
  let alive = true;
  void pending?.then(
    (ext) => alive && ext && view.dispatch({ effects: language.reconfigure(ext) }),
    () => undefined,
  );
  return {
    view,
    restyle: (next) => look.restyle(view, next),
    setLanguage: (ext) => view.dispatch({ effects: language.reconfigure(ext) }),
    destroy() {
      alive = false;
      view.destroy();
    },
  };
}
