// The one CodeMirror set-up every code editor of the page uses (file tabs, SQL, raw configuration):
// the standard editing features and a look taken from the theme's --color-* variables, so a theme
// change restyles open editors without re-creating them. Font size, family and dark/light mode sit in
// compartments that `restyleEditor` swaps.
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
import { Compartment, EditorState, type Extension } from "@codemirror/state";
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
} from "@codemirror/view";
import { tags as t } from "@lezer/highlight";
import { drawableStack } from "../../core/fonts";

const EDITOR_FONT_STACK = "JetBrains Mono, ui-monospace, SFMono-Regular, Menlo, Monaco, Consolas, monospace";
/** The editors' stack where the terminal has no font family set, without families the system lacks. */
export const defaultEditorFontFamily = () => drawableStack(EDITOR_FONT_STACK);

export interface EditorLook {
  fontSize: number; // px, as the settings keep it (default 14)
  fontFamily?: string;
  mode: "dark" | "light";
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
export function standardSetup(): Extension {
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
export class EditorLookSlot {
  private readonly slot = new Compartment();

  of(look: EditorLook): Extension {
    return this.slot.of(lookTheme(look));
  }

  restyle(view: EditorView, look: EditorLook): void {
    view.dispatch({ effects: this.slot.reconfigure(lookTheme(look)) });
  }
}
