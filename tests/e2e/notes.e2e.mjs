// The notes view in the real window, on the real notes folder and index: autosave to disk with the
// front matter, a title with YAML's special characters through a restart, linking by drag with
// backlinks, the search overlay, and nothing lost when the view is left right after typing.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { dragTo, find, inPage as runInPage, openSession, screenshot, until as pollUntil } from "./session.mjs";

const notesDir = path.join(process.env.XDG_DATA_HOME, "zorvyn", "notes");
const configDir = path.join(process.env.XDG_CONFIG_HOME, "zorvyn");
let browser;

const inPage = (body) => runInPage(browser, body);
const note = (rel) => path.join(notesDir, rel);
const readNote = (rel) => (existsSync(note(rel)) ? readFileSync(note(rel), "utf8") : "");

const until = (what, check, timeout = 10000, every = 20) => pollUntil(what, check, timeout, { every });

// A lookup that lands while React replaces the node answers "stale element": look again.
const $ = (sel) => find(browser, sel);

// One key per action: the driver merges a repeated key inside one sequence.
async function typeKeys(text) {
  for (const k of text) await browser.keys(k);
}

async function start() {
  browser = await openSession();
  await (await $('[data-view="home"]')).waitForDisplayed({ timeout: 30000 });
  await (await $("button*=Notes")).click();
  await (await $('[data-view="notes"]')).waitForDisplayed({ timeout: 20000 });
}

async function restart() {
  await browser?.deleteSession().catch(() => {});
  await start();
}

const row = (rel) => $(`[data-note-path="${rel}"]`);
const content = () => $(".zorvyn-note-content");
const title = () => $('input[aria-label="Note title"]');

async function createNote(name) {
  await (await $("button=New note")).click();
  const field = await $('input[aria-label="New Note"]');
  await field.waitForDisplayed();
  await field.setValue(name);
  await browser.keys("Enter");
  await (await content()).waitForDisplayed({ timeout: 30000 });
  await until(`${name} in the title field`, async () => (await (await title()).getValue()) === name);
}

async function openNote(rel) {
  await (await row(rel)).click();
  await until(`${rel} open`, async () => (await (await $('[aria-current="true"][data-note-path]')).getAttribute("data-note-path")) === rel);
  // The rich editor, or the source editor for Markdown the rich one cannot hold.
  await (await $('.zorvyn-note-content, [data-testid="note-source-editor"]')).waitForDisplayed({ timeout: 30000 });
}

// Puts the caret at the end of the open note's text.
async function caretAtEnd() {
  const el = await content();
  await el.click();
  await browser.keys(["Control", "End"]);
}

const drag = (from, to, dy = 0) => dragTo(browser, from, to, dy);

before(async () => {
  // A saved configuration without a vault: no first-run setup, no lock screen.
  mkdirSync(configDir, { recursive: true });
  writeFileSync(path.join(configDir, "config.yaml"), "version: 2\n");
  await start();
});

after(async () => {
  await browser?.deleteSession().catch(() => {});
});

test("a new note is on disk with its front matter within a second of the last keystroke", async () => {
  await createNote("Plan");
  assert.equal(readNote("Plan.md"), '---\ntitle: "Plan"\ntags: []\n---\n\n');
  await caretAtEnd();
  await typeKeys("first words");
  const typed = Date.now();
  const text = await until("the text on disk", () => readNote("Plan.md").includes("first words") && readNote("Plan.md"), 5000, 10);
  const ms = Date.now() - typed;
  assert.ok(ms < 1000, `written ${ms} ms after the last keystroke`);
  assert.equal(text, '---\ntitle: "Plan"\ntags: []\n---\n\nfirst words');
  await until("the saved status", async () => /^Saved/.test(await (await $('[data-testid="save-status"]')).getText()));
});

test('a title with quotes, a backslash and a colon round-trips through a restart', async () => {
  const wanted = 'a "b" \\ c: d';
  await openNote("Plan.md");
  const field = await title();
  await field.setValue(wanted);
  // The file follows the title, without the characters a file name cannot hold.
  await until("the renamed file", () => existsSync(note("a b  c d.md")), 10000);
  assert.ok(!existsSync(note("Plan.md")));
  await until("the title saved", () => readNote("a b  c d.md").startsWith('---\ntitle: "a \\"b\\" \\\\ c: d"\n'));
  await restart();
  await openNote("a b  c d.md");
  assert.equal(await (await title()).getValue(), wanted);
  assert.equal(readNote("a b  c d.md"), '---\ntitle: "a \\"b\\" \\\\ c: d"\ntags: []\n---\n\nfirst words');
  // The index reads the same front matter with its own YAML parser.
  const listed = await inPage(`return (await ipc.invoke("notes_list", {})).map((n) => n.title);`);
  assert.deepEqual(listed.r, [wanted]);
});

test("dragging a note onto the editor inserts a link, and the target's backlinks list the source", async () => {
  await createNote("Target");
  await caretAtEnd();
  await typeKeys("The note that others link to.");
  await createNote("Source");
  await caretAtEnd();
  await typeKeys("see");
  await drag(() => row("Target.md"), content);
  await until("the link on disk", () => readNote("Source.md").includes("[Target](#note:Target.md)"), 10000);
  assert.match(readNote("Source.md"), /^---\ntitle: "Source"\ntags: \[\]\n---\n\nsee \[Target\]\(#note:Target\.md\)/);
  // The space after the link is a plain one.
  assert.doesNotMatch(readNote("Source.md"), /&#x20;/);
  // Moving a note by drag went nowhere: only the editor was a target.
  assert.ok(existsSync(note("Target.md")));

  await openNote("Target.md");
  const links = await $('[data-testid="backlinks"]');
  await links.waitForDisplayed({ timeout: 10000 });
  await screenshot("notes-editor-backlinks.png");
  assert.equal(await (await links.$("div")).getText(), "BACKLINKS (1)");
  assert.equal(await (await $('[data-backlink-path="Source.md"]')).getProperty("textContent"), "Source");
  // A click on the backlink opens the source; a click on its link opens the target again.
  await (await $('[data-backlink-path="Source.md"]')).click();
  await until("Source open", async () => (await (await title()).getValue()) === "Source");
  await (await $('.zorvyn-note-content a[href="#note:Target.md"]')).click();
  await until("Target open", async () => (await (await title()).getValue()) === "Target");
});

test("renaming a note through its title rewrites the links to it; a link to a missing note says so", async () => {
  await createNote("Walk Alpha");
  await createNote("Walk Beta");
  await caretAtEnd();
  await typeKeys("walk to ");
  await drag(() => row("Walk Alpha.md"), content);
  await until("the link on disk", () => readNote("Walk Beta.md").includes("(#note:Walk%20Alpha.md)"), 10000);

  await openNote("Walk Alpha.md");
  await (await title()).setValue("Walk Gamma");
  await until("the renamed file", () => existsSync(note("Walk Gamma.md")) && !existsSync(note("Walk Alpha.md")), 10000);
  await until("the link rewritten", () => readNote("Walk Beta.md").includes("(#note:Walk%20Gamma.md)"), 10000);
  assert.doesNotMatch(readNote("Walk Beta.md"), /Walk%20Alpha/);
  const links = await $('[data-testid="backlinks"]');
  await links.waitForDisplayed({ timeout: 10000 });
  assert.equal(await (await links.$("div")).getText(), "BACKLINKS (1)");
  // The index agrees with the files: Beta links to Gamma, nothing links to Alpha.
  const indexed = await inPage(`return [(await ipc.invoke("notes_backlinks", { path: "Walk Gamma.md" })).map((n) => n.path), (await ipc.invoke("notes_backlinks", { path: "Walk Alpha.md" })).length];`);
  assert.deepEqual(indexed.r, [["Walk Beta.md"], 0]);

  // Renamed without updating its links (as another program would), Beta's link leads nowhere.
  await inPage(`return await ipc.invoke("notes_rename", { oldPath: "Walk Gamma.md", newName: "Walk Delta", newDir: null, updateLinks: false });`);
  await openNote("Walk Beta.md");
  await (await $('.zorvyn-note-content a[href="#note:Walk%20Gamma.md"]')).click();
  const toast = await $('[data-toast="error"]');
  await toast.waitForDisplayed({ timeout: 10000 });
  assert.match(await toast.getText(), /The linked note "Walk Gamma\.md" does not exist/);
  assert.equal(await (await title()).getValue(), "Walk Beta");
  await screenshot("notes-missing-link.png");
  // The tree test below lists the notes folder as the earlier tests left it.
  await inPage(`await ipc.invoke("notes_delete", { path: "Walk Beta.md" }); await ipc.invoke("notes_delete", { path: "Walk Delta.md" }); return null;`);
});

test("the search overlay finds a word typed a moment before", async () => {
  await openNote("Source.md");
  await caretAtEnd();
  await typeKeys(" zebracorn");
  await (await $('button[aria-label="Search notes"]')).click();
  const field = await $('input[aria-label="Search notes"]');
  await field.waitForDisplayed();
  await typeKeys("zebra");
  const hit = await $('[data-testid="search-results"] [data-result-path="Source.md"]');
  await hit.waitForDisplayed({ timeout: 5000 });
  assert.match(await hit.getText(), /zebracorn/);
  assert.equal(await (await $('[data-testid="search-results"] mark')).getText(), "zebracorn");
  await screenshot("notes-search.png");
  await browser.keys("Escape");
  await (await $('[data-testid="search-results"]')).waitForExist({ reverse: true });
  assert.ok(await (await $('button[aria-label="Search notes"]')).isDisplayed());
});

test("leaving the view 100 ms after the last keystroke loses nothing", async () => {
  await openNote("Target.md");
  await caretAtEnd();
  await typeKeys("last words");
  await new Promise((r) => setTimeout(r, 100));
  await (await $("button*=Connections")).click();
  await (await $('[data-view="notes"]')).waitForExist({ reverse: true });
  await until("the text on disk", () => readNote("Target.md").includes("last words"), 5000);
  await (await $("button*=Notes")).click();
  await (await $('[data-view="notes"]')).waitForDisplayed();
});

test("notes with HTML, CRLF, broken front matter or bytes that are not UTF-8 open with their body intact; nothing in them runs", async () => {
  const files = {
    // Drawn by the rich editor: an open <details> fires its toggle handler unless it is removed.
    "html.md": '---\ntitle: "HTML"\n---\n\n<details open ontoggle="window.__pwned=1"><summary>more</summary>inside</details>\n\nA <a href="javascript:window.__pwned=2" onmouseover="window.__pwned=5">link</a> after html\n',
    // Images are not among the rich editor's blocks: shown as source.
    "img.md": '<img src="x.png" onerror="window.__pwned=6" />\n\nafter img\n',
    "script.md": "<script>window.__pwned=3</script>\n\nafter script\n",
    "crlf.md": "---\r\ntitle: 'Plan B'\r\ntags:\r\n - a\r\n - \"b\"\r\n---\r\nText with CRLF\r\n",
    "broken.md": "---\ntitle: [unclosed\nno closing fence\n\nBody stays\n",
  };
  for (const [name, text] of Object.entries(files)) writeFileSync(note(name), text);
  writeFileSync(note("latin1.md"), Buffer.from("caf\xE9 au lait\n", "latin1"));
  await (await $('button[aria-label="Reindex notes"]')).click();
  const shown = async () => (await (await $('[data-testid="note-editor"]')).getText()).replace(/\s+/g, " ");
  const expectations = [
    ["html.md", "HTML", "after html"],
    ["img.md", "img", "after img"],
    ["script.md", "script", "after script"],
    ["crlf.md", "Plan B", "Text with CRLF"],
    ["broken.md", "broken", "Body stays"],
    ["latin1.md", "latin1", "caf\uFFFD au lait"],
  ];
  for (const [rel, wantTitle, wantText] of expectations) {
    await (await row(rel)).waitForDisplayed({ timeout: 10000 });
    await openNote(rel);
    assert.equal(await (await title()).getValue(), wantTitle, rel);
    await until(`${rel} shown`, async () => (await shown()).includes(wantText), 10000);
    if (rel === "html.md") {
      assert.equal(await (await $(".zorvyn-note-content details")).isExisting(), true, "html.md in the rich editor");
      assert.equal(await browser.execute(() => document.querySelector(".zorvyn-note-content a")?.getAttribute("href") ?? null), null);
      await screenshot("notes-html.png");
    }
  }
  await openNote("Target.md");
  await new Promise((r) => setTimeout(r, 1000));
  assert.equal(await browser.execute(() => window.__pwned ?? null), null);
  // Opening and leaving a note writes nothing: every file is as it was.
  for (const [name, text] of Object.entries(files)) assert.equal(readNote(name), text, name);
  assert.deepEqual(readFileSync(note("latin1.md")), Buffer.from("caf\xE9 au lait\n", "latin1"));
});

const ROADMAP = `---
title: "Roadmap"
tags: ["planning"]
---

## Next release

- Notes with **backlinks** and [links](#note:Source.md)
- Search across *every* note

> Ship small, ship often.

| Area | Owner |
|------|-------|
| Notes | Ana |
| Search | Bo |

\`\`\`ts
const answer: number = 42;
\`\`\`
`;

test("the tree with folders, drawn", async () => {
  const seeded = await inPage(`
    for (const name of ["Projects/Zorvyn/Release checklist", "Projects/Home lab", "Journal/2024-05-01", "Journal/2024-05-02", "Recipes/Bread"])
      await ipc.invoke("notes_create", { input: { name, dir: null, content: null } });
    const roadmap = ${JSON.stringify(ROADMAP)};
    await ipc.invoke("notes_create", { input: { name: "Roadmap", dir: "Projects/Zorvyn", content: roadmap } });
    await ipc.invoke("notes_create_dir", { dirPath: "Archive" });
    return (await ipc.invoke("notes_count", {}));`);
  assert.ok(!seeded.e, seeded.e);
  // The view reads the tree again after a structural change of its own: reindex is one.
  await (await $('button[aria-label="Reindex notes"]')).click();
  await (await row("Projects/Zorvyn/Roadmap.md")).waitForDisplayed({ timeout: 10000 });
  await openNote("Projects/Zorvyn/Roadmap.md");
  assert.equal(await (await $('[data-folder-path="Archive"]')).isDisplayed(), true);
  await screenshot("notes-tree.png");
  assert.deepEqual(
    readdirSync(notesDir).filter((n) => !/^(html|img|script|crlf|broken|latin1)\.md$/.test(n)).sort(),
    ["Archive", "Journal", "Projects", "Recipes", "Source.md", "Target.md", "a b  c d.md"],
  );
});

test("a note dragged onto a folder moves there, and onto the tree's free area moves to the root", async () => {
  await drag(() => row("Journal/2024-05-01.md"), () => $('[data-folder-path="Archive"]'));
  await until("the note in Archive", () => existsSync(note("Archive/2024-05-01.md")), 10000);
  assert.ok(!existsSync(note("Journal/2024-05-01.md")));
  await (await row("Journal/2024-05-01.md")).waitForExist({ reverse: true, timeout: 10000 });
  const tree = () => $('[data-testid="notes-tree"]');
  const { height } = await (await tree()).getSize();
  await drag(() => row("Archive/2024-05-01.md"), tree, Math.floor(height / 2) - 15);
  await until("the note at the root", () => existsSync(note("2024-05-01.md")), 10000);
  const listed = await inPage(`return (await ipc.invoke("notes_list", {})).map((n) => n.path).filter((p) => p.includes("2024-05-01"));`);
  assert.deepEqual(listed.r, ["2024-05-01.md"]);
});

test("deleting a folder removes it and its notes from disk and index; deleting the open note closes it", async () => {
  await (await $('[data-folder-path="Projects"]')).click({ button: "right" });
  await browser.releaseActions();
  await (await $('[role="menuitem"]=Delete folder')).click();
  const confirm = await $('[role="dialog"][aria-label="Delete folder?"]');
  await confirm.waitForDisplayed();
  assert.match(await confirm.getText(), /This will permanently remove Projects\./);
  await (await confirm.$("button=Delete")).click();
  await until("the folder gone", () => !existsSync(note("Projects")), 10000);
  await (await $('[data-folder-path="Projects"]')).waitForExist({ reverse: true });
  const left = await inPage(`return (await ipc.invoke("notes_list", {})).filter((n) => n.path.startsWith("Projects/")).length;`);
  assert.equal(left.r, 0);
  // The open note was inside the folder: no note is open now, and nothing wrote it back.
  assert.ok(await (await $("div=Select a note to edit")).isDisplayed());

  await openNote("Target.md");
  await (await row("Target.md")).click({ button: "right" });
  await browser.releaseActions();
  await (await $('[role="menuitem"]=Delete note')).click();
  const sure = await $('[role="dialog"][aria-label="Delete note?"]');
  await sure.waitForDisplayed();
  assert.match(await sure.getText(), /This will permanently remove Target\./);
  await (await sure.$("button=Delete")).click();
  await (await $("div=Select a note to edit")).waitForDisplayed({ timeout: 10000 });
  assert.ok(!existsSync(note("Target.md")));
  await new Promise((r) => setTimeout(r, 1500));
  assert.ok(!existsSync(note("Target.md")), "not written again after the delete");
});
