import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useToasts } from "../shell/toasts";
import { readFrontMatter } from "./front-matter";
import { installFakeNotes, type FakeNotes } from "./fake-notes";
import { createNotesStore, LINK_UPDATE_ASK_ABOVE, type NotesStore, RENAME_DELAY_MS, SAVE_DELAY_MS } from "./notes-controller";

const PLAN = '---\ntitle: "Plan"\ntags: ["work"]\n---\n\nfirst draft';
let fake: FakeNotes;
let c: NotesStore;

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
  useToasts.setState({ toasts: [] });
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const wait = (ms: number) => vi.advanceTimersByTimeAsync(ms);
// Long enough for every timer and command of a step, short of the toasts' 4 s.
async function settle() {
  await wait(3000);
  await c.getState().idle();
}
async function start(files: Record<string, string>, open?: string) {
  fake = installFakeNotes(files);
  c = createNotesStore();
  const refreshed = c.getState().refresh();
  await wait(100);
  await refreshed;
  if (open) {
    const opened = c.getState().openNote(open);
    await wait(50);
    await opened;
  }
  fake.log.length = 0;
}
const toasts = () => useToasts.getState().toasts.map((t) => t.text);

describe("the notes store", () => {
  it("records the first failure of a refresh, keeps what did load, and ends loading", async () => {
    fake = installFakeNotes({ "A.md": "a" });
    fake.bridge.fail("notes_list", "db list error: disk I/O error");
    c = createNotesStore();
    const refreshed = c.getState().refresh();
    await wait(100);
    await refreshed;
    expect(c.getState()).toMatchObject({ isLoading: false, error: "db list error: disk I/O error", notes: [], notesCount: 1 });
    expect(c.getState().tree.map((n) => n.path)).toEqual(["A.md"]);
  });
});

describe("autosave", () => {
  it("writes 800 ms after the last change; a change within that time postpones it", async () => {
    await start({ "Plan.md": PLAN }, "Plan.md");
    c.getState().changeBody("one");
    await wait(SAVE_DELAY_MS - 100);
    c.getState().changeBody("two");
    await wait(SAVE_DELAY_MS - 1);
    expect(fake.log).toEqual([]);
    expect(c.getState().editor!.isDirty).toBe(true);
    await wait(1);
    expect(fake.log).toEqual(["write Plan.md"]);
    await settle();
    expect(fake.files.get("Plan.md")).toBe('---\ntitle: "Plan"\ntags: ["work"]\n---\n\ntwo');
    expect(c.getState().editor).toMatchObject({ isDirty: false, isSaving: false, saveError: null });
    expect(c.getState().editor!.lastSaved).not.toBeNull();
  });

  it("keystrokes after the first redraw nothing until the save", async () => {
    await start({ "Plan.md": PLAN }, "Plan.md");
    let updates = 0;
    c.subscribe(() => updates++);
    for (let i = 0; i < 10; i++) c.getState().changeBody(`text ${i}`);
    expect(updates).toBe(1);
  });

  it("a failed save keeps the edits, says so, and the next change saves them", async () => {
    await start({ "Plan.md": PLAN }, "Plan.md");
    fake.bridge.fail("notes_write", "failed to write note 'Plan.md': No space left on device (os error 28)");
    c.getState().changeBody("precious");
    await settle();
    expect(c.getState().editor).toMatchObject({ isDirty: true, saveError: "failed to write note 'Plan.md': No space left on device (os error 28)" });
    expect(fake.files.get("Plan.md")).toBe(PLAN);
    installFakeNotesAgain();
    c.getState().changeBody("precious!");
    await settle();
    expect(readFrontMatter(fake.files.get("Plan.md")!).body).toBe("precious!");
    expect(c.getState().editor).toMatchObject({ isDirty: false, saveError: null });
  });

  it("edits typed while a save is on its way stay unsaved and are written next", async () => {
    await start({ "Plan.md": PLAN }, "Plan.md");
    c.getState().changeBody("a");
    await wait(SAVE_DELAY_MS + 5); // the write is in flight
    c.getState().changeBody("ab");
    await wait(20); // the first write answers
    expect(c.getState().editor!.isDirty).toBe(true);
    await settle();
    expect(readFrontMatter(fake.files.get("Plan.md")!).body).toBe("ab");
    expect(fake.log).toEqual(["write Plan.md", "write Plan.md"]);
  });

  it("a note without front matter opens with its file name as title and is saved with a front matter", async () => {
    await start({ "ideas/Loose.md": "just\r\ntext" }, "ideas/Loose.md");
    expect(c.getState().editor).toMatchObject({ title: "Loose", initialBody: "just\r\ntext" });
    c.getState().changeBody("just\r\ntext!");
    await settle();
    expect(fake.files.get("ideas/Loose.md")).toBe('---\ntitle: "Loose"\ntags: []\n---\n\njust\r\ntext!');
  });

  it("opening a note saves the pending edits of the one that was open", async () => {
    await start({ "A.md": "a", "B.md": "b" }, "A.md");
    c.getState().changeBody("a, edited");
    const opened = c.getState().openNote("B.md");
    await settle();
    await opened;
    expect(fake.log).toEqual(["write A.md", "read B.md"]);
    expect(readFrontMatter(fake.files.get("A.md")!).body).toBe("a, edited");
    expect(c.getState().activePath).toBe("B.md");
  });

  it("an unchanged note is not rewritten when another note is opened", async () => {
    await start({ "A.md": "a", "B.md": "b" }, "A.md");
    const opened = c.getState().openNote("B.md");
    await settle();
    await opened;
    expect(fake.log).toEqual(["read B.md"]);
    expect(fake.files.get("A.md")).toBe("a");
  });
});

function installFakeNotesAgain() {
  // A fresh bridge over the same files, without the failure.
  const files = Object.fromEntries(fake.files);
  fake = installFakeNotes(files);
}

describe("leaving the view", () => {
  it("100 ms after the last keystroke the edits are written at once", async () => {
    await start({ "Plan.md": PLAN }, "Plan.md");
    c.getState().changeBody("typed just now");
    await wait(100);
    c.getState().dispose();
    await wait(30);
    expect(fake.log).toEqual(["write Plan.md"]);
    await settle();
    expect(readFrontMatter(fake.files.get("Plan.md")!).body).toBe("typed just now");
  });

  it("a pending title rename runs too", async () => {
    await start({ "Plan.md": PLAN }, "Plan.md");
    c.getState().changeTitle("Roadmap");
    await wait(100);
    c.getState().dispose();
    await settle();
    expect(fake.log).toEqual(["write Plan.md", "rename Plan.md -> Roadmap"]);
    expect([...fake.files.keys()]).toEqual(["Roadmap.md"]);
  });

  it("a deleted note is not written again", async () => {
    await start({ "Plan.md": PLAN }, "Plan.md");
    c.getState().changeBody("doomed");
    const deleted = c.getState().deleteNote("Plan.md");
    c.getState().changeBody("still typing");
    c.getState().dispose();
    await settle();
    await deleted;
    expect(fake.log).toEqual(["delete Plan.md"]);
    expect(fake.files.size).toBe(0);
    expect(c.getState().editor).toBeNull();
  });
});

describe("rename from the title", () => {
  type Step = [at: number, action: "title" | "body" | "blur", value?: string];
  it.each<{ name: string; file: string; steps: Step[]; log: string[]; files: string[] }>([
    {
      name: "keystrokes within the idle time give one rename, after the last",
      file: "Plan.md",
      steps: [[0, "title", "R"], [300, "title", "Ro"], [600, "title", "Roadmap"]],
      log: ["write Plan.md", "rename Plan.md -> Roadmap"],
      files: ["Roadmap.md"],
    },
    {
      name: "a title typed back to the file name renames nothing",
      file: "Plan.md",
      steps: [[0, "title", "Plan 2"], [200, "title", "Plan"]],
      log: ["write Plan.md"],
      files: ["Plan.md"],
    },
    {
      name: "leaving the title field renames at once",
      file: "Plan.md",
      steps: [[0, "title", "Now"], [50, "blur"]],
      log: ["write Plan.md", "rename Plan.md -> Now"],
      files: ["Now.md"],
    },
    {
      name: "slashes are dropped from the file name",
      file: "Plan.md",
      steps: [[0, "title", "a/b"]],
      log: ["write Plan.md", "rename Plan.md -> ab"],
      files: ["ab.md"],
    },
    {
      name: "an empty title names the file Untitled",
      file: "Plan.md",
      steps: [[0, "title", "   "]],
      log: ["write Plan.md", "rename Plan.md -> Untitled"],
      files: ["Untitled.md"],
    },
    {
      name: "characters a file name cannot hold are dropped; the title keeps them",
      file: "Plan.md",
      steps: [[0, "title", 'a "b" \\ c: d']],
      log: ["write Plan.md", "rename Plan.md -> a b  c d"],
      files: ["a b  c d.md"],
    },
    {
      name: "a title changed while its rename waits for the save: one rename, to the newest title",
      file: "Plan.md",
      steps: [[0, "title", "One"], [RENAME_DELAY_MS + 10, "title", "Two"], [RENAME_DELAY_MS + 15, "body", "text"]],
      log: ["write Plan.md", "write Plan.md", "rename Plan.md -> Two"],
      files: ["Two.md"],
    },
    {
      name: "a later title change renames again, from the new path",
      file: "Plan.md",
      steps: [[0, "title", "One"], [RENAME_DELAY_MS + 200, "title", "Two"]],
      log: ["write Plan.md", "rename Plan.md -> One", "write One.md", "rename One.md -> Two"],
      files: ["Two.md"],
    },
    {
      name: "an edit made while the rename is on its way is written to the new path",
      file: "dir/Plan.md",
      steps: [[0, "title", "Moved"], [5, "blur"], [30, "body", "late"]],
      log: ["write dir/Plan.md", "rename dir/Plan.md -> Moved", "write dir/Moved.md"],
      files: ["dir/Moved.md"],
    },
  ])("$name", async ({ file, steps, log, files }) => {
    await start({ [file]: PLAN }, file);
    let now = 0;
    for (const [at, action, value] of steps) {
      await wait(at - now);
      now = at;
      if (action === "title") c.getState().changeTitle(value!);
      else if (action === "body") c.getState().changeBody(value!);
      else c.getState().commitTitle();
    }
    await settle();
    expect(fake.log).toEqual(log);
    expect([...fake.files.keys()]).toEqual(files);
    // The editor follows the note to its new path, keeps its text and is clean.
    expect(c.getState().activePath).toBe(files[0]);
    expect(c.getState().editor).toMatchObject({ path: files[0], isDirty: false });
    const last = [...steps].reverse().find((s) => s[1] === "title")![2]!;
    expect(readFrontMatter(fake.files.get(files[0])!).title).toBe(last);
  });

  it('a title that would name the file ".." is refused with a message', async () => {
    await start({ "Plan.md": PLAN }, "Plan.md");
    c.getState().changeTitle("..");
    await settle();
    expect(fake.log).toEqual(["write Plan.md"]);
    expect(toasts()).toEqual(['A note cannot be named "..".']);
  });

  it("a taken name leaves the file where it is; the title is still saved", async () => {
    await start({ "Plan.md": PLAN, "Other.md": "x" }, "Plan.md");
    c.getState().changeTitle("Other");
    await settle();
    expect(fake.log).toEqual(["write Plan.md", "rename Plan.md -> Other"]);
    expect(readFrontMatter(fake.files.get("Plan.md")!).title).toBe("Other");
    expect(c.getState().activePath).toBe("Plan.md");
  });
});

describe("moving, deleting", () => {
  it("a note dropped on the root sends the root explicitly; on its own folder nothing", async () => {
    await start({ "a/Plan.md": PLAN });
    await c.getState().moveNote("a/Plan.md", "a");
    expect(fake.log).toEqual([]);
    const moved = c.getState().moveNote("a/Plan.md", "");
    await settle();
    await moved;
    expect(fake.log).toEqual(['rename a/Plan.md -> Plan in ""']);
    expect([...fake.files.keys()]).toEqual(["Plan.md"]);
  });

  it.each([
    ["New", "rename a/Plan.md -> New", "a/New.md"],
    ["Sub / New", 'rename a/Plan.md -> New in "a/Sub"', "a/Sub/New.md"],
  ])("the rename dialog's %j keeps the folder or nests below it", async (input, logged, path) => {
    await start({ "a/Plan.md": PLAN });
    const renamed = c.getState().renameNote("a/Plan.md", input);
    await settle();
    await renamed;
    expect(fake.log).toEqual([logged]);
    expect([...fake.files.keys()]).toEqual([path]);
  });

  it("moving the open note saves its edits first and the editor follows it", async () => {
    await start({ "Plan.md": PLAN }, "Plan.md");
    c.getState().changeBody("moving");
    const moved = c.getState().moveNote("Plan.md", "archive");
    await settle();
    await moved;
    expect(fake.log).toEqual(["write Plan.md", 'rename Plan.md -> Plan in "archive"']);
    expect(c.getState().activePath).toBe("archive/Plan.md");
    expect(readFrontMatter(fake.files.get("archive/Plan.md")!).body).toBe("moving");
  });

  it.each([
    ["a taken name", "b", "A note with that name already exists in b."],
    ["a taken name at the root", "", "A note with that name already exists in the root."],
  ])("a failed move shows a toast: %s", async (_name, target, text) => {
    await start({ "a/Plan.md": "x", "b/Plan.md": "y", "Plan.md": "z" });
    const moved = c.getState().moveNote("a/Plan.md", target);
    await settle();
    await moved;
    expect(toasts()).toEqual([text]);
  });

  it("deleting the open note leaves no note open", async () => {
    await start({ "Plan.md": PLAN, "B.md": "b" }, "Plan.md");
    const deleted = c.getState().deleteNote("Plan.md");
    await settle();
    await deleted;
    expect(c.getState().activePath).toBeNull();
    expect(c.getState().editor).toBeNull();
    expect(c.getState().tree.map((n) => n.path)).toEqual(["B.md"]);
  });

  it("deleting a folder removes its notes and closes the open one without writing it", async () => {
    await start({ "f/A.md": "a", "f/sub/B.md": "b", "C.md": "c" }, "f/sub/B.md");
    c.getState().changeBody("unsaved");
    const deleted = c.getState().deleteFolder("f");
    await settle();
    await deleted;
    expect(fake.log).toEqual(["delete dir f"]);
    expect([...fake.files.keys()]).toEqual(["C.md"]);
    expect(c.getState().editor).toBeNull();
  });
});

describe("links follow a rename", () => {
  const link = (path: string) => `[x](#note:${encodeURIComponent(path)})`;
  const linkers = (n: number, to: string) => Object.fromEntries(Array.from({ length: n }, (_, i) => [`L${i}.md`, `see ${link(to)}`]));

  it("a few linking notes are rewritten without a question, and the open one shows its new link", async () => {
    await start({ "Walk Alpha.md": "alpha", "Beta.md": `beta ${link("Walk Alpha.md")}` }, "Beta.md");
    const renamed = c.getState().renameNote("Walk Alpha.md", "Walk Gamma");
    await settle();
    await renamed;
    expect(c.getState().linkQuestion).toBeNull();
    expect(fake.files.get("Beta.md")).toBe(`beta ${link("Walk Gamma.md")}`);
    expect(c.getState().editor).toMatchObject({ path: "Beta.md", initialBody: `beta ${link("Walk Gamma.md")}` });
    expect(toasts()).toEqual([]);
  });

  it.each([
    [true, "Walk Gamma.md"],
    [false, "Walk Alpha.md"],
  ])("more than a few ask first; answered %s the links point to %s", async (update, target) => {
    await start({ "Walk Alpha.md": "alpha", ...linkers(LINK_UPDATE_ASK_ABOVE + 1, "Walk Alpha.md") }, "Walk Alpha.md");
    c.getState().changeTitle("Walk Gamma");
    await wait(RENAME_DELAY_MS + 500);
    expect(c.getState().linkQuestion).toEqual({ name: "Walk Alpha", count: LINK_UPDATE_ASK_ABOVE + 1 });
    expect(fake.log.some((l) => l.startsWith("rename"))).toBe(false);
    c.getState().answerLinkQuestion(update);
    await settle();
    expect(c.getState().linkQuestion).toBeNull();
    expect(c.getState().activePath).toBe("Walk Gamma.md");
    expect(fake.files.get("L0.md")).toBe(`see ${link(target)}`);
  });

  it("a link to a missing note says so", async () => {
    await start({ "Beta.md": `beta ${link("Walk Alpha.md")}` }, "Beta.md");
    const followed = c.getState().followLink("Walk Alpha.md");
    await settle();
    await followed;
    expect(toasts()).toEqual(['The linked note "Walk Alpha.md" does not exist. It may have been renamed or deleted.']);
    expect(c.getState().activePath).toBe("Beta.md");
  });
});

describe("search", () => {
  it("finds a word typed a moment before: the pending edits are written first", async () => {
    await start({ "A.md": "alpha" }, "A.md");
    c.getState().changeBody("alpha zebracorn");
    const found = c.getState().search("zebra");
    await settle();
    await found;
    expect(fake.log).toEqual(["write A.md"]);
    expect(c.getState().searchResults.map((r) => r.path)).toEqual(["A.md"]);
  });

  it("a blank query sends nothing; only the newest answer is shown", async () => {
    await start({ "A.md": "alpha", "B.md": "beta" });
    await c.getState().search("   ");
    expect(fake.bridge.calls.filter((x) => x.cmd === "notes_search")).toEqual([]);
    const first = c.getState().search("al");
    const second = c.getState().search("be");
    await settle();
    await Promise.all([first, second]);
    expect(c.getState().searchResults.map((r) => r.path)).toEqual(["B.md"]);
    expect(fake.bridge.calls.filter((x) => x.cmd === "notes_search").map((x) => x.args.query)).toEqual(["al", "be"]);
  });
});
