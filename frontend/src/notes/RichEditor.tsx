// The rich Markdown editor of a note (MDXEditor): headings, lists, quotes, rules, links with their
// dialog, tables, code blocks with CodeMirror, and Markdown typing shortcuts; no toolbar. Loaded
// as a chunk of its own when the first note opens.
//
// HTML inside a note is outside input: elements are drawn only with what the shared sanitiser
// lets through, while the note's own text (written back on save) keeps them as they were.
//
// Wiki links ("[[target]]", "[[target|alias]]") are plain text to the editor; the saved Markdown
// keeps their brackets unescaped, or the notes' link index would no longer see them.
import { useEffect, useMemo, useRef } from "react";
import {
  GenericHTMLNode,
  MDXEditor,
  codeBlockPlugin,
  codeMirrorPlugin,
  headingsPlugin,
  linkDialogPlugin,
  linkPlugin,
  listsPlugin,
  markdownShortcutPlugin,
  quotePlugin,
  realmPlugin,
  rootEditor$,
  tablePlugin,
  thematicBreakPlugin,
  type MDXEditorMethods,
  type ToMarkdownOptions,
} from "@mdxeditor/editor";
import "@mdxeditor/editor/style.css";
import { $getRoot, $getSelection, type LexicalEditor } from "lexical";
import { EditorView } from "@codemirror/view";
import { Prec } from "@codemirror/state";
import { plainLineEndSpace } from "./note-paths";
import { safeHtmlElement } from "./safe-html";
import type { NoteEditorProps } from "./editor-handle";

const CODE_LANGUAGES = {
  txt: "Plain text",
  js: "JavaScript",
  jsx: "JavaScript",
  ts: "TypeScript",
  tsx: "TypeScript",
  css: "CSS",
  html: "HTML",
  json: "JSON",
  bash: "Bash",
  sh: "Shell",
  sql: "SQL",
  py: "Python",
  rs: "Rust",
  go: "Go",
  yaml: "YAML",
  md: "Markdown",
};

class SafeHtmlNode extends GenericHTMLNode {
  static getType(): string {
    return "zorvyn-safe-html";
  }
  static clone(node: SafeHtmlNode): SafeHtmlNode {
    return new SafeHtmlNode(node.getTag(), node.getNodeType(), node.getAttributes(), node.__key);
  }
  createDOM(): HTMLElement {
    return safeHtmlElement(this.getTag(), this.getAttributes());
  }
}

// Every HTML element of a note is built as a SafeHtmlNode.
const safeHtmlNodes = [
  SafeHtmlNode,
  {
    replace: GenericHTMLNode,
    with: (node: GenericHTMLNode) => new SafeHtmlNode(node.getTag(), node.getNodeType(), node.getAttributes()),
    withKlass: SafeHtmlNode,
  },
];

type TextHandle = NonNullable<NonNullable<ToMarkdownOptions["handlers"]>["text"]>;

const WIKI_LINK = /\[\[([^[\]\n]+)\]\]/g;
// "]]" followed by one of these reads as a Markdown link or reference, so those keep the escape.
const LINK_AFTER = /^[([:]/;

/** Text as the writer escapes it, except that wiki links keep their brackets. */
const textKeepingWikiLinks: TextHandle = (node, parent, state, info) => {
  const siblings = parent ? parent.children : [];
  const index = state.indexStack[state.indexStack.length - 1];
  const value = node.value;
  const whole = () => state.safe(value, { ...info, beforeNode: siblings[index - 1], afterNode: siblings[index + 1] });
  // Inside a link's text an unescaped bracket would end the label.
  if (!value.includes("[[") || state.stack.includes("label") || state.stack.includes("reference")) return whole();

  let out = "";
  let from = 0;
  // Each piece is escaped with its real neighbours: the node's beside the ends, brackets elsewhere.
  const piece = (to: number, after: string) => {
    if (to > from) {
      out += state.safe(value.slice(from, to), {
        ...info,
        before: from === 0 ? info.before : "]",
        after,
        beforeNode: from === 0 ? siblings[index - 1] : undefined,
        afterNode: to === value.length ? siblings[index + 1] : undefined,
      });
    }
  };
  for (const match of value.matchAll(WIKI_LINK)) {
    const end = match.index + match[0].length;
    if (LINK_AFTER.test(end < value.length ? value[end] : info.after)) continue;
    piece(match.index, "[");
    out += `[[${state.safe(match[1], { ...info, before: "[", after: "]" })}]]`;
    from = end;
  }
  if (from === 0) return whole();
  piece(value.length, info.after);
  return out;
};

// The editor's own default, plus the text handler above.
const TO_MARKDOWN: ToMarkdownOptions = { listItemIndent: "one", handlers: { text: textKeepingWikiLinks } };

/** Code blocks' CodeMirror look: the library's light look unless the page is dark. */
function codeBlockLook(dark: boolean) {
  if (!dark) return [];
  return [
    Prec.highest(
      EditorView.theme(
        {
          "&": { backgroundColor: "#1e1f22", color: "#e6e6e6" },
          ".cm-gutters": { backgroundColor: "#1a1b1e", color: "#7f8490", border: "none" },
          ".cm-activeLine, .cm-activeLineGutter": { backgroundColor: "rgba(255,255,255,0.04)" },
          ".cm-cursor": { borderLeftColor: "#e6e6e6" },
          "&.cm-focused .cm-selectionBackground, .cm-selectionBackground, ::selection": { backgroundColor: "rgba(90,120,200,0.35) !important" },
        },
        { dark: true },
      ),
    ),
  ];
}

export default function RichEditor({ initialBody, onChange, onUnsupported, dark, handle }: NoteEditorProps) {
  const ref = useRef<MDXEditorMethods>(null);
  const root = useRef<LexicalEditor | null>(null);
  const latest = useRef(initialBody);
  const callbacks = useRef({ onChange, onUnsupported });
  callbacks.current = { onChange, onUnsupported };

  const plugins = useMemo(
    () => [
      headingsPlugin(),
      listsPlugin(),
      quotePlugin(),
      thematicBreakPlugin(),
      linkPlugin(),
      linkDialogPlugin(),
      tablePlugin(),
      codeBlockPlugin({ defaultCodeBlockLanguage: "txt" }),
      codeMirrorPlugin({ codeBlockLanguages: CODE_LANGUAGES, codeMirrorExtensions: codeBlockLook(dark) }),
      markdownShortcutPlugin(),
      realmPlugin({
        init(realm) {
          realm.sub(rootEditor$, (editor) => {
            root.current = editor;
          });
        },
      })(),
    ],
    [dark],
  );

  useEffect(() => {
    handle.current = {
      insertAtCursor(markdown) {
        const editor = root.current;
        const methods = ref.current;
        if (!editor || !methods) return;
        const before = methods.getMarkdown();
        const hasSelection = editor.getEditorState().read(() => $getSelection() !== null);
        if (!hasSelection) editor.update(() => $getRoot().selectEnd(), { discrete: true });
        try {
          // The import drops blanks at the ends of Markdown; as character references they stay.
          methods.insertMarkdown(markdown.replace(/^ /, "&#32;").replace(/ $/, "&#32;"));
        } catch {
          // placed below
        }
        // The insert lands with the editor's next update; when it did not, the link is added below.
        setTimeout(() => {
          if (ref.current !== methods || methods.getMarkdown() !== before) return;
          const text = `${before.replace(/\s+$/, "")}\n\n${markdown.trim()}\n`;
          methods.setMarkdown(text);
          latest.current = text;
          callbacks.current.onChange(() => latest.current);
        }, 0);
      },
      focusStart() {
        root.current?.focus(undefined, { defaultSelection: "rootStart" });
        root.current?.update(() => $getRoot().selectStart());
      },
    };
    return () => {
      handle.current = null;
    };
  }, [handle]);

  return (
    <MDXEditor
      ref={ref}
      markdown={initialBody}
      plugins={plugins}
      className={`zorvyn-note-editor ${dark ? "dark-theme" : ""}`}
      contentEditableClassName="zorvyn-note-content"
      suppressHtmlProcessing={false}
      toMarkdownOptions={TO_MARKDOWN}
      additionalLexicalNodes={safeHtmlNodes}
      onChange={(markdown, initialMarkdownNormalize) => {
        // The editor's own rewrite of the loaded text is not a change by the user.
        if (initialMarkdownNormalize) return;
        latest.current = plainLineEndSpace(markdown);
        callbacks.current.onChange(() => latest.current);
      }}
      onError={({ error }) => callbacks.current.onUnsupported?.(error)}
    />
  );
}
