import { afterEach, describe, expect, it, vi } from "vitest";
import { EditorState, type Extension } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { createCodeEditor, type CodeEditor } from "./code-editor";

const look = { fontSize: 14, mode: "dark" as const };
const open: CodeEditor[] = [];
afterEach(() => {
  for (const e of open.splice(0)) e.destroy();
  document.body.innerHTML = "";
});

function editor(options: Partial<Parameters<typeof createCodeEditor>[0]> = {}): CodeEditor {
  const parent = document.createElement("div");
  document.body.append(parent);
  const e = createCodeEditor({ parent, doc: "one\ntwo", look, ...options });
  open.push(e);
  return e;
}

function press(e: CodeEditor, key: string, mods: KeyboardEventInit = { ctrlKey: true }): KeyboardEvent {
  const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...mods });
  e.view.contentDOM.dispatchEvent(event);
  return event;
}

describe("createCodeEditor", () => {
  it("Ctrl+S saves and keeps the webview's own save from running", () => {
    const onSave = vi.fn();
    const e = editor({ onSave });
    const event = press(e, "s");
    expect(onSave).toHaveBeenCalledTimes(1);
    expect(event.defaultPrevented).toBe(true);
  });

  it("without a save handler Ctrl+S is left alone", () => {
    const e = editor();
    expect(press(e, "s").defaultPrevented).toBe(false);
  });

  it("the caller's keys come before the standard ones", () => {
    // Ctrl+Enter inserts a blank line in the standard keymap.
    const run = vi.fn(() => true);
    const e = editor({ keys: [{ key: "Mod-Enter", run }] });
    press(e, "Enter");
    expect(run).toHaveBeenCalledTimes(1);
    expect(e.view.state.doc.toString()).toBe("one\ntwo");
  });

  it("keeps the file's own line break", () => {
    const e = editor({ doc: "a\r\nb", lineSeparator: "\r\n" });
    expect(e.view.state.sliceDoc()).toBe("a\r\nb");
    expect(e.view.state.facet(EditorState.lineSeparator)).toBe("\r\n");
  });

  it("a mode that arrives after the editor is gone is dropped", async () => {
    let arrive!: (x: Extension) => void;
    const e = editor({ language: new Promise((r) => (arrive = r)) });
    const dispatch = vi.spyOn(e.view, "dispatch");
    e.destroy();
    arrive(EditorView.theme({ "&": { color: "red" } }));
    await new Promise((r) => setTimeout(r, 0));
    expect(dispatch).not.toHaveBeenCalled();
  });

  it("a mode that arrives in time is put in", async () => {
    const theme = EditorView.theme({ "&": { color: "red" } });
    const e = editor({ language: Promise.resolve(theme) });
    const dispatch = vi.spyOn(e.view, "dispatch");
    await new Promise((r) => setTimeout(r, 0));
    expect(dispatch).toHaveBeenCalledTimes(1);
  });
});
