// The transfer text editor takes the configured theme's mode, as the file tabs' editors do.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { EditorView } from "@codemirror/view";
import { afterEach, expect, it } from "vitest";
import { useConfigStore } from "../core/config-store";
import { emptyConfig } from "../core/config-types";
import { TextEditorDialog } from "./TextEditorDialog";

let root: ReturnType<typeof createRoot> | null = null;

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
});

it.each([
  ["zorvyn-dark", true],
  ["zorvyn-light", false],
])("with the %s theme the editor is dark: %s", async (themeId, dark) => {
  useConfigStore.setState({ config: { ...emptyConfig(), appearanceSettings: { themeId } } });
  document.body.innerHTML = '<div id="root"></div>';
  root = createRoot(document.getElementById("root")!);
  await act(async () =>
    root!.render(<TextEditorDialog fileName="notes.txt" content="hello" onSave={async () => {}} onClose={() => {}} />),
  );
  const view = EditorView.findFromDOM(document.querySelector<HTMLElement>(".cm-editor")!);
  expect(view?.state.facet(EditorView.darkTheme)).toBe(dark);
});
