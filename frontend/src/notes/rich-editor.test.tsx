// The rich editor's saved Markdown, through the real editor: a note is loaded, typed into, and the
// text it would write is read back.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, expect, it, vi } from "vitest";
import { $getRoot, type LexicalEditor } from "lexical";
import RichEditor from "./RichEditor";

let root: ReturnType<typeof createRoot> | null = null;

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
});

/** Loads `body`, types `typed` at the end of its first paragraph, and gives the Markdown saved. */
async function saved(body: string, typed: string): Promise<string> {
  document.body.innerHTML = '<div id="root"></div>';
  root = createRoot(document.getElementById("root")!);
  let text: (() => string) | null = null;
  const unsupported = vi.fn();
  await act(async () =>
    root!.render(
      <RichEditor initialBody={body} onChange={(b) => (text = b)} onUnsupported={unsupported} dark={false} handle={{ current: null }} />,
    ),
  );
  const editable = await vi.waitFor(() => {
    const el = document.querySelector('[contenteditable="true"]');
    if (!el) throw new Error("no editor yet");
    return el as unknown as { __lexicalEditor: LexicalEditor };
  });
  const editor = editable.__lexicalEditor;
  // One update per key, as typing makes them, so the Markdown shortcuts see each one.
  for (const key of typed) {
    await act(async () => {
      editor.update(() => $getRoot().getFirstChildOrThrow().selectEnd().insertText(key), { discrete: true });
    });
  }
  expect(unsupported).not.toHaveBeenCalled();
  await vi.waitFor(() => expect(text).not.toBeNull());
  return text!();
}

// A bar in a table cell stays escaped: an alias there is written "[[x\|y]]".
const TABLE = "see\n\n| a              |\n| -------------- |\n| [[x\\|y]] [[z]] |";

it.each([
  ["a loaded wiki link", "see [[Weekly Review]] and [[Inbox]]", " today", "see [[Weekly Review]] and [[Inbox]] today"],
  ["a typed wiki link", "see", " [[Weekly Review]]", "see [[Weekly Review]]"],
  ["the alias form", "see [[Weekly Review|the review]]", "!", "see [[Weekly Review|the review]]!"],
  ["one at the start and emphasis inside", "[[Inbox]] *[[Plan B]]* [[a_b]]", ".", "[[Inbox]] *[[Plan B]]* [[a_b]]."],
  // Unescaped, these would read as a Markdown link or reference.
  ["one followed by ( [ or :", "\\[\\[x]](y) \\[\\[x]]\\[y] \\[\\[x]]: z", ".", "\\[\\[x]]\\(y) \\[\\[x]]\\[y] \\[\\[x]]: z."],
  ["other brackets", "\\[a] \\[\\[b] \\[\\[c\\[d]] \\[\\[]]", ".", "\\[a] \\[\\[b] \\[\\[c\\[d]] \\[\\[]]."],
  ["code and a link's text", "see `[[code]]` [[[x]] y](https://a.test)\n\n```\n[[block]]\n```", ".", "see `[[code]]` [\\[\\[x\\]\\] y](https://a.test).\n\n```\n[[block]]\n```"],
  ["one in a table cell", TABLE, ".", TABLE.replace("see", "see.")],
])("the saved Markdown keeps %s as written", async (_name, body, typed, expected) => {
  expect(await saved(body, typed)).toBe(expected);
});
