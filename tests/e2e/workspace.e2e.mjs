// Workspaces in the real window: splitting a terminal tab, moving a pane (its shell keeps its
// history), full screen; the explorer changing the disk and re-listing on a change event; editing
// and saving a file with a BOM; the Markdown reader with hostile content; the search panel. Then the
// whole workspace in the dark and the light theme for the screenshots.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { find, inPage as runInPage, openSession, screenshot, terminalText, typeLine, until as pollUntil } from "./session.mjs";

const root = mkdtempSync(path.join(os.tmpdir(), "zorvyn-ws-e2e-"));
const configDir = path.join(process.env.XDG_CONFIG_HOME, "zorvyn");
const BOM = Buffer.from([0xef, 0xbb, 0xbf]);
let browser;

function makeFolder() {
  mkdirSync(path.join(root, "sub"), { recursive: true });
  mkdirSync(path.join(root, "docs"), { recursive: true });
  writeFileSync(path.join(root, "bom.txt"), Buffer.concat([BOM, Buffer.from("line one\r\nline two\r\n")]));
  writeFileSync(
    path.join(root, "docs", "evil.md"),
    [
      "# Notes",
      "",
      "<script>window.__pwned = 'script'</script>",
      "",
      '<img src="missing.png" onerror="window.__pwned = \'onerror\'">',
      "",
      "[click me](javascript:window.__pwned='link')",
      "",
      "| a | b |",
      "|---|---|",
      "| 1 | 2 |",
    ].join("\n"),
  );
  writeFileSync(path.join(root, "sub", "haystack.ts"), ["// one", "// two", "// three", "// four", "// five", "// six", "const needle = 7;", ""].join("\n"));
  writeFileSync(path.join(root, "notes.md"), "nothing to find here\n");
  mkdirSync(path.join(root, "odd"));
  writeFileSync(path.join(root, "odd", "blob.bin"), Buffer.from([0x7f, 0x45, 0x4c, 0x46, 0, 0, 1, 2, 0, 0]));
  writeFileSync(path.join(root, "odd", "huge.log"), Buffer.alloc(3 * 1024 * 1024, "a"));
  mkdirSync(path.join(root, "gone"));
  writeFileSync(path.join(root, "gone", "file.txt"), "soon without a folder\n");
}

async function start(themeId) {
  mkdirSync(configDir, { recursive: true });
  writeFileSync(path.join(configDir, "config.yaml"), `version: 2\nappearanceSettings:\n  themeId: ${themeId}\n`);
  browser = await openSession();
  await (await $('[data-view="home"]')).waitForDisplayed({ timeout: 30000 });
}

before(async () => {
  makeFolder();
  await start("zorvyn-dark");
});

after(async () => {
  await browser?.deleteSession().catch(() => {});
  rmSync(root, { recursive: true, force: true });
});

const inPage = (body) => runInPage(browser, body);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const $ = (sel) => find(browser, sel);

const until = (what, check, timeout = 15000) => pollUntil(what, check, timeout);

async function click(sel) {
  const el = await $(sel);
  await el.waitForDisplayed();
  try {
    await el.click();
  } catch (e) {
    await screenshot(`failed-click.png`);
    const at = await browser.execute((s) => {
      const r = document.querySelector(s)?.getBoundingClientRect();
      const top = r && document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return top ? top.outerHTML.slice(0, 300) : null;
    }, sel);
    throw new Error(`${e.message} (${sel}; on top: ${at})`);
  }
}

async function rightClick(sel) {
  const el = await $(sel);
  await el.waitForDisplayed();
  await el.click({ button: "right" });
  await browser.releaseActions();
}

async function menuItem(label) {
  const item = await $(`[role="menuitem"]=${label}`);
  await item.waitForDisplayed();
  await item.click();
}

// A double-click as the page sees it (the driver's pointer double-click upsets this webview's session).
async function doubleClick(sel) {
  const el = await $(sel);
  await el.waitForDisplayed();
  await browser.execute((e) => e.dispatchEvent(new MouseEvent("dblclick", { bubbles: true, cancelable: true, detail: 2 })), el);
}

const paneIds = () => browser.execute(() => [...document.querySelectorAll("[data-pane-id]")].sort((a, b) => a.dataset.paneIndex - b.dataset.paneIndex).map((e) => e.dataset.paneId));
const rectOf = (sel) =>
  browser.execute((s) => {
    const el = document.querySelector(s);
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return { left: Math.round(r.left), top: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height), hidden: getComputedStyle(el).visibility === "hidden" };
  }, sel);
const paneRect = (id) => rectOf(`[data-pane-id="${id}"]`);

async function waitForPrompt(id) {
  await until(`the shell prompt of ${id}`, async () => /[#$] *$/m.test((await terminalText(browser, id)).trimEnd()), 20000);
}

async function typeInPane(id, line) {
  await click(`[data-pane-area="${id}"]`);
  await typeLine(browser, line);
}

async function paneMenu(id, label) {
  await click(`[data-pane-id="${id}"] button[aria-label="More options"]`);
  await menuItem(label);
}

/** Types `text` in one go, a few milliseconds per key (a repeated key is not merged into one). */
async function typeFast(text) {
  const actions = [...text].flatMap((k) => [{ type: "keyDown", value: k }, { type: "keyUp", value: k }, { type: "pause", duration: 10 }]);
  await browser.performActions([{ type: "key", id: "keyboard", actions }]);
  await browser.releaseActions();
}

/** Moves the pointer out of the way, so no tooltip covers the screenshot. */
async function parkPointer() {
  await browser.performActions([{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerMove", origin: "viewport", x: 5, y: 995 }] }]);
  await browser.releaseActions();
  await sleep(300);
}

const treeRow = (p) => `[role="treeitem"][data-path="${p}"]`;

/** Counts the page's commands by name from now on (the bridge's own message handler is wrapped). */
async function countCommands() {
  await browser.execute(() => {
    const h = window.webkit.messageHandlers.zorvyn;
    window.__sent = [];
    window.__keys = [];
    if (h.__counted) return;
    const post = h.postMessage.bind(h);
    // Key times as the page saw them, to tell typing pauses apart.
    document.addEventListener("input", () => window.__keys.push(performance.now()), true);
    h.postMessage = (json) => {
      try {
        const m = JSON.parse(json);
        window.__sent.push({ c: m.c, q: m.a?.query, t: performance.now() });
      } catch {}
      return post(json);
    };
    h.__counted = true;
  });
}

/** A local terminal tab in `root`, turned into a workspace of two panes; answers the tab id. */
async function workspaceInRoot(marker) {
  await click('button[aria-label="New terminal"]');
  const tab = await $('[data-tab-id]:not([data-tab-id="home"])');
  const id = await tab.getAttribute("data-tab-id");
  await (await $(`[data-terminal-session="${id}"]`)).waitForDisplayed({ timeout: 20000 });
  await waitForPrompt(id);
  await typeLine(browser, `cd ${root} && echo ${marker}`);
  await until("the marker", async () => (await terminalText(browser, id)).includes(`\n${marker}`));
  await rightClick(`[data-tab-id="${id}"]`);
  await menuItem("Split Terminal (Workspace)");
  await until("two panes", async () => (await paneIds()).length === 2);
  return id;
}

test("splitting, moving a pane (its shell keeps its history) and full screen", async () => {
  const tabId = await workspaceInRoot("typed-before-the-split");
  assert.equal(await (await $(`[data-tab-id="${tabId}"]`)).getAttribute("title"), "Workspace");
  const [a, b] = await paneIds();
  assert.equal(a, tabId, "the tab's own terminal is the first pane");
  // Its widget moved into the pane: what was typed before the split is still on its screen.
  assert.match(await terminalText(browser, a), /\ntyped-before-the-split/);
  // The panes appear before their layout settles: wait for the shape, within a bound.
  const rects = (...ids) => Promise.all(ids.map((p) => paneRect(p)));
  await until("Split right: side by side, halves", async () => {
    const [ra, rb] = await rects(a, b);
    return Math.abs(ra.width - rb.width) <= 2 && ra.top === rb.top && rb.left > ra.left;
  }, 5000);

  await paneMenu(b, "Split Down");
  await until("three panes", async () => (await paneIds()).length === 3);
  const c = (await paneIds())[2];
  await until("Split down: stacked below", async () => {
    const [rb2, rc] = await rects(b, c);
    return rc.top > rb2.top && rc.left === rb2.left && Math.abs(rc.height - rb2.height) <= 2;
  }, 5000);

  // The new pane's shell starts in the folder of the terminal it came from.
  await waitForPrompt(c);
  await typeInPane(c, "pwd; echo history-in-c");
  await until("c's output", async () => (await terminalText(browser, c)).includes(`${root}\nhistory-in-c`));

  // Drag c by its title onto the left edge of a: the zone is shown while dragging.
  const title = await $(`[data-pane-id="${c}"] [data-pane-title]`);
  const target = await paneRect(a);
  const x = target.left + 12;
  const y = target.top + Math.round(target.height / 2);
  await browser.performActions([
    {
      type: "pointer",
      id: "mouse",
      parameters: { pointerType: "mouse" },
      actions: [
        { type: "pointerMove", origin: title, x: 0, y: 0 },
        { type: "pointerDown", button: 0 },
        { type: "pointerMove", origin: "viewport", x: x + 40, y, duration: 100 },
        { type: "pointerMove", origin: "viewport", x, y, duration: 100 },
        { type: "pause", duration: 100 },
      ],
    },
  ]);
  const zone = await until("the drop zone", () => browser.execute(() => document.querySelector('[data-testid="drop-zone"]')?.dataset.zone));
  assert.equal(zone, "left");
  await browser.performActions([{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerUp", button: 0 }] }]);
  await browser.releaseActions();
  await until("c left of a", async () => (await paneRect(c)).left < (await paneRect(a)).left);
  const [ra3, rb3, rc3] = [await paneRect(a), await paneRect(b), await paneRect(c)];
  assert.ok(Math.abs(rc3.width - ra3.width) <= 2 && rb3.width > ra3.width * 1.8, "c and a share a's former half");
  assert.equal(await browser.execute(() => document.querySelector('[data-testid="drop-zone"]')), null);
  // Same widget, same session: what was typed before the move is still on its screen.
  assert.match(await terminalText(browser, c), /history-in-c/);
  await typeInPane(c, "echo after-the-move");
  await until("c's shell answers after the move", async () => (await terminalText(browser, c)).includes("\nafter-the-move"));

  // Full screen: the pane covers the grid, the others stay mounted but hidden.
  await click(`[data-pane-id="${b}"] button[aria-label="Fullscreen pane"]`);
  const grid = await rectOf('[data-testid="pane-grid"]');
  await until("b full screen", async () => {
    const r = await paneRect(b);
    return r.width === grid.width && r.height === grid.height;
  });
  assert.equal((await paneRect(a)).hidden, true);
  // Escape typed into the terminal goes to the shell...
  await countCommands();
  await click(`[data-pane-area="${b}"]`);
  const sentBefore = await browser.execute(() => window.__sent.length);
  await browser.keys("Escape");
  // The key reached the shell, so the page has handled it: a full screen it left would show by now.
  await until("the Escape sent to b's shell", () =>
    browser.execute((n) => window.__sent.slice(n).some((x) => x.c === "terminal_input"), sentBefore),
  );
  assert.equal((await paneRect(a)).hidden, true);
  // ...Escape elsewhere leaves full screen.
  await browser.execute(() => document.activeElement?.blur());
  await browser.keys("Escape");
  await until("full screen left", async () => !(await paneRect(a)).hidden);
  // The shortcut toggles it for the focused pane.
  await click(`[data-pane-area="${b}"]`);
  await browser.keys(["Control", "Shift", "Enter"]);
  await until("full screen by the shortcut", async () => (await paneRect(a)).hidden);
  await browser.keys(["Control", "Shift", "Enter"]);
  await until("and back", async () => !(await paneRect(a)).hidden);
});

test("the explorer creates, renames and deletes on disk, refuses a name with a slash, and re-lists on a change", async () => {
  const [, b] = await paneIds();
  await click(`[data-pane-area="${b}"]`);
  await browser.keys(["Control", "Shift", "b"]);
  // The explorer opens on the focused terminal's folder.
  await (await $(treeRow(path.join(root, "sub")))).waitForDisplayed({ timeout: 15000 });
  assert.equal(await (await $('input[aria-label="Folder"]')).getValue(), root);

  await rightClick(treeRow(path.join(root, "sub")));
  await menuItem("New File");
  const name = await $('input[aria-label="Name"]');
  await name.waitForDisplayed();
  await browser.keys([..."a/b", "Enter"]);
  assert.equal(await (await $('[role="alert"]')).getText(), 'A name cannot contain "/".');
  assert.equal(existsSync(path.join(root, "sub", "a")), false);
  await browser.keys(["Control", "a"]);
  await browser.keys([..."created.txt", "Enter"]);
  await until("created.txt on disk", () => existsSync(path.join(root, "sub", "created.txt")));
  await (await $(treeRow(path.join(root, "sub", "created.txt")))).waitForDisplayed();
  // A new file opens in a file tab.
  await (await $('[data-testid="inner-tabs"] [role="tab"][title$="created.txt"]')).waitForDisplayed();

  await rightClick(treeRow(path.join(root, "sub", "created.txt")));
  await menuItem("Rename");
  await (await $('input[aria-label="Name"]')).waitForDisplayed();
  await browser.keys([..."renamed.txt", "Enter"]);
  await until("renamed on disk", () => existsSync(path.join(root, "sub", "renamed.txt")) && !existsSync(path.join(root, "sub", "created.txt")));
  await (await $(treeRow(path.join(root, "sub", "renamed.txt")))).waitForDisplayed();

  await rightClick(treeRow(path.join(root, "sub", "renamed.txt")));
  await menuItem("Delete");
  const dialog = await $('[role="dialog"]');
  await dialog.waitForDisplayed();
  assert.match(await dialog.getText(), /Delete "renamed\.txt"\?[\s\S]*This will permanently remove this file\./);
  await (await dialog.$("button=Delete")).click();
  await until("deleted on disk", () => !existsSync(path.join(root, "sub", "renamed.txt")));
  await (await $(treeRow(path.join(root, "sub", "renamed.txt")))).waitForExist({ reverse: true });

  // An expanded folder is watched: a file touched in the terminal shows up by itself.
  if (!(await (await $(treeRow(path.join(root, "sub")))).getAttribute("aria-expanded")).includes("true"))
    await click(treeRow(path.join(root, "sub")));
  await (await $(treeRow(path.join(root, "sub", "haystack.ts")))).waitForDisplayed();
  await click('[data-testid="inner-tabs"] [role="tab"][title="Terminal"]');
  await typeInPane(b, "touch sub/touched-in-terminal.txt");
  await (await $(treeRow(path.join(root, "sub", "touched-in-terminal.txt")))).waitForDisplayed({ timeout: 10000 });
});

test("a utf-8-bom file edited and saved with Ctrl+S keeps its BOM and its CRLF line breaks", async () => {
  await doubleClick(treeRow(path.join(root, "bom.txt")));
  const editor = await $(`[data-file-view="${path.join(root, "bom.txt")}"] .cm-content`);
  await editor.waitForDisplayed({ timeout: 15000 });
  assert.match(await (await $(`[data-file-view="${path.join(root, "bom.txt")}"] [data-testid="status-line"]`)).getText(), /UTF-8-BOM/);
  await editor.click();
  await browser.keys(["Control", "Home"]);
  await browser.keys("End");
  await browser.keys("x");
  const bomTab = await $('[data-testid="inner-tabs"] [role="tab"][title$="bom.txt"]');
  await until("the unsaved mark", async () => (await bomTab.getText()).includes("●"));
  await browser.keys(["Control", "s"]);
  const want = Buffer.concat([BOM, Buffer.from("line onex\r\nline two\r\n")]);
  await until("the saved bytes", () => readFileSync(path.join(root, "bom.txt")).equals(want), 10000).catch(async (e) => {
    console.log("DEBUG", JSON.stringify(readFileSync(path.join(root, "bom.txt")).toString("latin1")));
    await screenshot("debug-bom.png");
    throw e;
  });
  await until("the unsaved mark gone", async () => !(await bomTab.getText()).includes("●"));
});

test("files that cannot be opened or saved show the back end's text; a failed save keeps the edit", async () => {
  await click(treeRow(path.join(root, "odd")));
  for (const [name, text] of [
    ["blob.bin", /Binary file/],
    ["huge.log", /too large/i],
  ]) {
    await doubleClick(treeRow(path.join(root, "odd", name)));
    const page = await $(`[data-file-view="${path.join(root, "odd", name)}"] [data-testid="load-error"]`);
    await page.waitForDisplayed({ timeout: 15000 });
    assert.match(await page.getText(), text);
  }
  await click(treeRow(path.join(root, "gone")));
  const file = path.join(root, "gone", "file.txt");
  await doubleClick(treeRow(file));
  const editor = await $(`[data-file-view="${file}"] .cm-content`);
  await editor.waitForDisplayed({ timeout: 15000 });
  rmSync(path.join(root, "gone"), { recursive: true });
  await editor.click();
  await browser.keys("x");
  await browser.keys(["Control", "s"]);
  const alert = await $(`[data-file-view="${file}"] [role="alert"]`);
  await alert.waitForDisplayed({ timeout: 10000 });
  assert.match(await alert.getAttribute("title"), /gone/);
  assert.match(await (await $(`[data-testid="inner-tabs"] [role="tab"][title$="file.txt"]`)).getText(), /●/);
  assert.match(await editor.getText(), /x/);
  assert.equal(existsSync(path.join(root, "gone")), false);
});

test("a Markdown file with a script, an onerror image and a javascript: link renders without running any", async () => {
  await click(treeRow(path.join(root, "docs")));
  await doubleClick(treeRow(path.join(root, "docs", "evil.md")));
  const article = await $('[data-testid="markdown-reader"] article');
  await article.waitForDisplayed({ timeout: 15000 });
  await (await $('[data-testid="markdown-reader"] table')).waitForDisplayed();
  const shape = await browser.execute(() => {
    const a = document.querySelector('[data-testid="markdown-reader"] article');
    return {
      scripts: a.querySelectorAll("script").length,
      handlers: [...a.querySelectorAll("*")].flatMap((e) => [...e.attributes].map((x) => x.name)).filter((n) => n.startsWith("on")),
      href: a.querySelector("a")?.getAttribute("href") ?? null,
    };
  });
  assert.deepEqual(shape, { scripts: 0, handlers: [], href: null });
  await (await (await $('[data-testid="markdown-reader"]')).$("a=click me")).click();
  await sleep(500);
  assert.equal(await browser.execute(() => window.__pwned ?? null), null);
  assert.equal(await browser.getUrl(), "zorvyn://localhost/index.html");
});

test("search sends one search_text per typing pause, and a hit opens its file at its line", async () => {
  await countCommands();
  await click('button[aria-label="Search"]');
  const field = await $('[data-testid="search-panel"] input[aria-label="Search"]');
  await field.waitForDisplayed();
  await typeFast("nee");
  await sleep(600);
  await typeFast("dle");
  await (await $('[data-search-hit="sub/haystack.ts:7"]')).waitForDisplayed({ timeout: 10000 });
  await sleep(400);
  // Each search went out after a 160 ms pause in the typing, one per pause: how many keys that is
  // depends on how fast the driver types, so the pauses are read from the keys' own times.
  const { keys, sent } = await browser.execute(() => ({ keys: window.__keys, sent: window.__sent.filter((x) => x.c === "search_text") }));
  assert.equal(keys.length, 6);
  assert.deepEqual(sent.map((x) => x.q).slice(-1), ["needle"]);
  for (const s of sent) {
    const before = keys.filter((k) => k <= s.t);
    assert.ok(s.t - before[before.length - 1] >= 150, `a search ${s.t - before[before.length - 1]} ms after a key`);
  }
  const pauses = keys.map((k, i) => (keys[i + 1] ?? Infinity) - k);
  assert.ok(sent.length >= pauses.filter((g) => g >= 250).length && sent.length <= pauses.filter((g) => g >= 150).length, JSON.stringify({ pauses, sent }));
  await click('[data-search-hit="sub/haystack.ts:7"]');
  const view = await $(`[data-file-view="${path.join(root, "sub", "haystack.ts")}"] .cm-content`);
  await view.waitForDisplayed({ timeout: 15000 });
  await until("the cursor on line 7", async () => /Ln 7, Col 1/.test(await (await $(`[data-file-view="${path.join(root, "sub", "haystack.ts")}"] [data-testid="status-line"]`)).getText()));
});

/** A workspace of three panes with the explorer, an open file and search hits, for the eye. */
async function scene(themeName) {
  const [a, b] = await paneIds();
  if ((await paneIds()).length < 3) {
    await paneMenu(b, "Split Down");
    await until("three panes", async () => (await paneIds()).length === 3);
  }
  await click('[data-testid="inner-tabs"] [role="tab"][title="Terminal"]').catch(() => {});
  await typeInPane(a, "ls -la");
  await click('button[aria-label="Explorer"]').catch(async () => browser.keys(["Control", "Shift", "b"]));
  await (await $(treeRow(path.join(root, "sub")))).waitForDisplayed({ timeout: 15000 });
  if ((await (await $(treeRow(path.join(root, "sub")))).getAttribute("aria-expanded")) !== "true") await click(treeRow(path.join(root, "sub")));
  await sleep(800);
  await parkPointer();
  await screenshot(`workspace-panes-explorer-${themeName}.png`);
  await doubleClick(treeRow(path.join(root, "sub", "haystack.ts")));
  await (await $(`[data-file-view="${path.join(root, "sub", "haystack.ts")}"] .cm-content`)).waitForDisplayed({ timeout: 15000 });
  await click('button[aria-label="Search"]');
  const field = await $('[data-testid="search-panel"] input[aria-label="Search"]');
  await field.waitForDisplayed();
  if (!(await field.getValue())) await typeFast("needle");
  await (await $('[data-search-hit="sub/haystack.ts:7"]')).waitForDisplayed({ timeout: 10000 });
  await sleep(500);
  await parkPointer();
  await screenshot(`workspace-file-search-${themeName}.png`);
}

test("screenshots: three panes, the explorer, a file and search hits, dark and light", async () => {
  await scene("dark");
  await browser.deleteSession().catch(() => {});
  browser = null;
  await start("zorvyn-light");
  await workspaceInRoot("light-theme");
  await scene("light");
});

/** Pointer events as the page sees them (the driver gives this webview no pointerdown or pointerup). */
async function pointer(type, target, x, y) {
  await browser.execute(
    (t, el, px, py) => (el ?? window).dispatchEvent(new PointerEvent(t, { bubbles: true, cancelable: true, button: 0, buttons: t === "pointerup" ? 0 : 1, isPrimary: true, clientX: px, clientY: py })),
    type,
    target,
    x,
    y,
  );
}

test("a terminal tab dragged onto a pane's edge joins the workspace, its screen kept", async () => {
  const workspace = (await paneIds())[0];
  await click('[data-testid="inner-tabs"] [role="tab"][title="Terminal"]');
  await click('button[aria-label="New terminal"]');
  const dragged = await until("the new tab", async () => {
    const ids = await browser.execute(() => [...document.querySelectorAll("[data-tab-id]")].map((e) => e.dataset.tabId));
    return ids.find((id) => id !== "home" && id !== workspace);
  });
  await (await $(`[data-terminal-session="${dragged}"]`)).waitForDisplayed({ timeout: 20000 });
  await waitForPrompt(dragged);
  await typeLine(browser, "echo joined-tab-history");
  await until("the echo", async () => (await terminalText(browser, dragged)).includes("\njoined-tab-history"));
  // Back to the workspace, then the tab is picked up from the strip: the drag shows the workspace again.
  await pointer("pointerdown", await $(`[data-tab-id="${workspace}"]`), 0, 0);
  const [, b] = await paneIds();
  await until("the panes in front", async () => !(await paneRect(b)).hidden && (await paneRect(b)).width > 0);
  const tab = await rectOf(`[data-tab-id="${dragged}"]`);
  const target = await paneRect(b);
  const [x0, y0] = [tab.left + 20, tab.top + 10];
  const [x, y] = [target.left + target.width - 15, target.top + Math.round(target.height / 2)];
  await pointer("pointerdown", await $(`[data-tab-id="${dragged}"]`), x0, y0);
  for (let i = 1; i <= 5; i++) {
    await pointer("pointermove", null, x0 + ((x - x0) * i) / 5, y0 + ((y - y0) * i) / 5);
    await sleep(50);
  }
  assert.equal(await until("the drop zone", () => browser.execute(() => document.querySelector('[data-testid="drop-zone"]')?.dataset.zone)), "right");
  await pointer("pointerup", null, x, y);
  await until("the tab joined as a pane", async () => (await paneIds()).includes(dragged));
  assert.equal(await browser.execute((id) => !!document.querySelector(`[data-tab-id="${id}"]`), dragged), false);
  assert.ok((await paneRect(dragged)).left > (await paneRect(b)).left, "right of the pane it was dropped on");
  assert.match(await terminalText(browser, dragged), /\njoined-tab-history/);
});

test("closing down to one pane asks about unsaved files first, then leaves a terminal tab with its history", async () => {
  const file = path.join(root, "sub", "haystack.ts");
  await click('[data-testid="inner-tabs"] [role="tab"][title$="haystack.ts"]');
  await click(`[data-file-view="${file}"] .cm-content`);
  await browser.keys("x");
  await click('[data-testid="inner-tabs"] [role="tab"][title="Terminal"]');
  const [a, b, ...rest] = await paneIds();
  for (const id of rest) {
    await click(`[data-pane-id="${id}"] button[aria-label="Close pane"]`);
    await until(`${id} closed`, async () => !(await paneIds()).includes(id));
  }
  const closeB = `[data-pane-id="${b}"] button[aria-label="Close pane"]`;
  await click(closeB);
  const dialog = await $('[role="dialog"]');
  await dialog.waitForDisplayed();
  assert.match(await dialog.getText(), /Unsaved changes[\s\S]*There is 1 unsaved file in this workspace\.[\s\S]*haystack\.ts/);
  await (await dialog.$("button=Keep editing")).click();
  await dialog.waitForExist({ reverse: true });
  assert.deepEqual(await paneIds(), [a, b]);
  await click(closeB);
  await (await (await $('[role="dialog"]')).$("button=Discard & close")).click();
  await until("the tab is a terminal tab again", async () => (await paneIds()).length === 0);
  const tab = await $(`[data-tab-id="${a}"]`);
  assert.notEqual(await tab.getAttribute("title"), "Workspace");
  await (await $(`[data-terminal-session="${a}"]`)).waitForDisplayed();
  assert.match(await terminalText(browser, a), /\nlight-theme/);
});
