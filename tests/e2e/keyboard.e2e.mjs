// Whole jobs with the keyboard alone, in the real window, checking after each step where the focus
// is: the first run to a local terminal; the lock screen, which nothing gets past; the palette from
// a terminal and back; a file opened from the explorer, edited and saved; a new note typed into; a
// transfer pane's rows by the arrows, Rename by Enter and back by Escape; a large file opened, a
// file deleted, and a commit staged, made and pushed through the upstream dialog. Screenshots show the focus
// ring (run with ZORVYN_E2E_THEME=zorvyn-light for the light theme).
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { openSession, screenshot, terminalText, typeText, until as pollUntil } from "./session.mjs";

const configFile = path.join(process.env.XDG_CONFIG_HOME, "zorvyn", "config.yaml");
const notesDir = path.join(process.env.XDG_DATA_HOME, "zorvyn", "notes");
const theme = process.env.ZORVYN_E2E_THEME || "zorvyn-dark";
const PASSWORD = "Keyboard-Only-2024!";
const root = mkdtempSync(path.join(os.tmpdir(), "zorvyn-kb-e2e-"));
const xfer = path.join(process.env.HOME, "kb-xfer");
let browser;

before(() => {
  rmSync(configFile, { force: true });
  writeFileSync(path.join(root, "alpha.txt"), "first line\n");
  writeFileSync(path.join(root, "beta.txt"), "untouched\n");
  mkdirSync(xfer, { recursive: true });
  for (const name of ["kb-a.txt", "kb-b.txt", "kb-c.txt"]) writeFileSync(path.join(xfer, name), name);
});

after(async () => {
  await browser?.deleteSession().catch(() => {});
  rmSync(root, { recursive: true, force: true });
  rmSync(xfer, { recursive: true, force: true });
});

const until = (what, check, timeout = 20000) => pollUntil(what, check, timeout, { tolerate: true });
const shot = (name) => screenshot(`keyboard-${name}-${theme}.png`);
const press = (...keys) => browser.keys(keys.length === 1 ? keys[0] : keys);

/** Where the focus is, as a short record. */
const focus = () =>
  browser.execute(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return { body: true };
    const dialog = el.closest('[role="dialog"]');
    return {
      tag: el.tagName.toLowerCase(),
      label: el.getAttribute("aria-label") ?? "",
      text: (el.textContent ?? "").trim().slice(0, 60),
      role: el.getAttribute("role") ?? "",
      tabId: el.getAttribute("data-tab-id") ?? "",
      path: el.getAttribute("data-path") ?? "",
      name: el.getAttribute("data-name") ?? "",
      themeId: el.getAttribute("data-theme-id") ?? "",
      dialog: dialog ? dialog.getAttribute("aria-label") ?? dialog.getAttribute("data-testid") ?? "dialog" : "",
      terminal: el.closest("[data-terminal-session]")?.getAttribute("data-terminal-session") ?? (el.classList.contains("xterm-helper-textarea") ? "?" : ""),
      section: el.closest("[data-tab-content]")?.getAttribute("data-tab-content") ?? "",
      editor: !!el.closest(".cm-content, [contenteditable='true']"),
      inert: !!el.closest("[inert]"),
    };
  });

const tabIds = () => browser.execute(() => [...document.querySelectorAll("[data-tab-id]")].map((e) => e.getAttribute("data-tab-id")));

/**
 * Presses Tab (Shift+Tab with `back`) until the focus matches `want`, at most `max` times; after
 * each press `each` checks the focus (a screen that must hold it).
 */
async function tabTo(what, want, { max = 40, back = false, each } = {}) {
  const now = await focus();
  if (want(now)) return now;
  for (let i = 0; i < max; i++) {
    await press(...(back ? ["Shift", "Tab"] : ["Tab"]));
    const f = await focus();
    if (each) each(f, i);
    if (want(f)) return f;
  }
  throw new Error(`Tab did not reach ${what} in ${max} presses; last: ${JSON.stringify(await focus())}`);
}

test("first run to a local terminal with the keyboard alone; the setup holds the focus", async () => {
  browser = await openSession();
  const setup = await browser.$('[data-testid="first-run"]');
  await setup.waitForDisplayed({ timeout: 30000 });
  const inSetup = (f) => assert.equal(f.dialog, "Zorvyn setup", `focus left the setup: ${JSON.stringify(f)}`);
  await until("the focus in the setup", async () => (await focus()).dialog === "Zorvyn setup");
  if (theme !== "zorvyn-dark") {
    await tabTo(`the ${theme} theme`, (f) => f.themeId === theme, { each: inSetup });
    await press("Enter");
  }
  await tabTo("Next", (f) => f.text === "Next", { each: inSetup });
  await shot("01-setup-next");
  await press("Enter");
  await until("the master password field", async () => (await focus()).label === "Master Password");
  await typeText(browser, PASSWORD);
  await press("Tab");
  assert.equal((await focus()).label, "Confirm Password");
  await typeText(browser, PASSWORD);
  // Round and round: never onto the header behind ("New terminal"), never a tab opened.
  for (let i = 0; i < 14; i++) {
    await press("Tab");
    const f = await focus();
    inSetup(f);
    assert.notEqual(f.label, "New terminal");
  }
  await tabTo("Continue", (f) => f.text === "Continue", { each: inSetup });
  // The ring of a button filled with the primary colour shows: drawn outside the fill, or inside it
  // in a colour that stands out from it (3:1).
  const ring = await browser.execute(() => {
    const s = getComputedStyle(document.activeElement);
    const lum = (c) => {
      const [r, g, b] = c.match(/\d+(\.\d+)?/g).slice(0, 3).map((v) => {
        const x = Number(v) / 255;
        return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const [hi, lo] = [lum(s.outlineColor), lum(s.backgroundColor)].sort((a, b) => b - a);
    return { style: s.outlineStyle, offset: parseFloat(s.outlineOffset), contrast: (hi + 0.05) / (lo + 0.05) };
  });
  assert.ok(ring.style !== "none" && (ring.offset >= 0 || ring.contrast >= 3), JSON.stringify(ring));
  await shot("01-setup-continue");
  await press("Enter");
  await browser.$("h1=You're All Set!").waitForDisplayed({ timeout: 60000 });
  await until("Start Using Zorvyn focused", async () => (await focus()).text === "Start Using Zorvyn");
  assert.deepEqual(await tabIds(), ["home"]);
  await press("Enter");
  await setup.waitForExist({ reverse: true, timeout: 10000 });
  assert.match(readFileSync(configFile, "utf8"), /^vault:/m);
  // The setup gone, the keyboard is in the view behind it, not on the page's body.
  await until("the focus in Home", async () => (await focus()).section === "home");

  await press("Control", "Shift", "t");
  const [, id] = await until("a terminal tab", async () => await tabIds().then((t) => t.length === 2 && t));
  const f = await until("the terminal focused", async () => {
    const got = await focus();
    return got.terminal === id && got;
  });
  assert.equal(f.section, id);
  await until("the shell prompt", async () => /[#$] *$/m.test((await terminalText(browser, id)).trimEnd()));
  await typeText(browser, "echo kb-$((40+2))");
  await press("Enter");
  await until("the shell's answer", async () => (await terminalText(browser, id)).split("\n").some((l) => l.trim() === "kb-42"));
});

test("the lock screen holds the keyboard: a wrong password, Tab all round, and no tab opens", async () => {
  await browser.deleteSession().catch(() => {});
  browser = await openSession();
  await browser.$('[aria-label="Vault Locked"]').waitForDisplayed({ timeout: 30000 });
  await until("the password field focused", async () => (await focus()).label === "Vault password");
  await typeText(browser, "not-the-password");
  await press("Enter");
  await browser.$('[role="alert"]').waitForDisplayed({ timeout: 60000 });
  const held = (f) => {
    assert.equal(f.dialog, "Vault Locked", `focus left the lock screen: ${JSON.stringify(f)}`);
    assert.equal(f.inert, false);
  };
  // Enter on each control of the screen (the window's own buttons aside: Close asks to quit).
  for (let i = 0; i < 10; i++) {
    await press("Tab");
    const f = await focus();
    held(f);
    if (!["Minimize", "Maximize", "Restore", "Close"].includes(f.label)) await press("Enter");
  }
  for (let i = 0; i < 4; i++) {
    await press("Shift", "Tab");
    held(await focus());
  }
  // Shortcuts, and the button behind the screen pressed by a script: nothing opens.
  await press("Control", "Shift", "t");
  await press("Control", "Shift", "k");
  const behind = await browser.execute(() => {
    const b = document.querySelector('[aria-label="New terminal"]');
    const inert = !!b?.closest("[inert]");
    b?.click();
    return inert;
  });
  assert.equal(behind, true, "the header behind the lock screen is inert");
  await new Promise((r) => setTimeout(r, 500));
  assert.deepEqual(await tabIds(), ["home"]);
  assert.equal(await browser.$('[aria-label="Command palette"]').isExisting(), false);
  await shot("02-lock-screen");

  await until("back to the field", async () => {
    const f = await focus();
    if (f.label === "Vault password") return true;
    await press("Tab");
    return false;
  });
  await browser.execute(() => {
    const el = document.activeElement;
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, "");
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
  await typeText(browser, PASSWORD);
  await press("Enter");
  await browser.$('[aria-label="Vault Locked"]').waitForExist({ reverse: true, timeout: 60000 });
  assert.deepEqual(await tabIds(), ["home"]);
});

test("the palette from a terminal holds Tab and gives the focus back to the terminal", async () => {
  await press("Control", "Shift", "t");
  const [, id] = await until("a terminal tab", async () => await tabIds().then((t) => t.length === 2 && t));
  await until("the terminal focused", async () => (await focus()).terminal === id);
  await until("the shell prompt", async () => /[#$] *$/m.test((await terminalText(browser, id)).trimEnd()));
  await press("Control", "Shift", "k");
  await until("the palette's field focused", async () => (await focus()).dialog === "Command palette");
  for (let i = 0; i < 4; i++) {
    await press("Tab");
    assert.equal((await focus()).dialog, "Command palette");
  }
  await press("Escape");
  await until("the terminal focused again", async () => (await focus()).terminal === id);
  await typeText(browser, `cd ${root} && echo in-the-folder`);
  await press("Enter");
  await until("the folder", async () => (await terminalText(browser, id)).includes("\nin-the-folder"));
});

test("a workspace by the tab strip's keys; a file opened from the explorer, edited and saved with Ctrl+S", async () => {
  const [, id] = await tabIds();
  // Home has a key of its own; the strip is one tab stop, its arrows switch tabs.
  await press("Control", "Shift", "h");
  await until("Home in front", async () => (await browser.execute(() => document.querySelector('[data-tab-id="home"]').getAttribute("aria-selected"))) === "true");
  // Home's view takes the keyboard; the strip is before it.
  await until("Home's view focused", async () => (await focus()).section === "home");
  const strip = await tabTo("the tab strip", (f) => f.role === "tab", { back: true });
  assert.equal(strip.tabId, "home");
  await press("ArrowRight");
  let f = await focus();
  assert.equal(f.tabId, id);
  assert.equal(await browser.execute((t) => document.querySelector(`[data-tab-id="${t}"]`).getAttribute("aria-selected"), id), "true");
  await new Promise((r) => setTimeout(r, 500));
  assert.equal((await focus()).tabId, id, "the terminal shown does not take the focus from the strip");
  await shot("03-tab-strip");
  await press("ArrowLeft");
  assert.equal((await focus()).tabId, "home");
  await press("End");
  assert.equal((await focus()).tabId, id);

  // The tab's menu from the keyboard.
  await press("Shift", "F10");
  await until("the tab menu focused", async () => (await focus()).role === "menuitem");
  for (let i = 0; i < 8 && (await focus()).text !== "Split Terminal (Workspace)"; i++) await press("ArrowDown");
  assert.equal((await focus()).text, "Split Terminal (Workspace)");
  await press("Enter");
  await until("two panes", async () => (await browser.execute(() => document.querySelectorAll("[data-pane-id]").length)) === 2);
  await until("the focus back on the tab", async () => (await focus()).tabId === id);

  await press("Control", "Shift", "b");
  f = await until("the explorer's tree focused", async () => {
    const got = await focus();
    return got.role === "treeitem" && got;
  });
  assert.equal(path.dirname(f.path), root);
  await press("b");
  f = await focus();
  assert.equal(f.path, path.join(root, "beta.txt"));
  await press("Home");
  assert.equal((await focus()).path, path.join(root, "alpha.txt"));
  assert.equal(await browser.execute(() => document.activeElement.getAttribute("aria-selected")), "true");
  await shot("04-explorer-row");
  await press("Enter");
  await until("the editor focused", async () => (await focus()).editor);
  await press("Control", "End");
  await typeText(browser, "typed by keys");
  await press("Control", "s");
  await until("the saved file", () => readFileSync(path.join(root, "alpha.txt"), "utf8") === "first line\ntyped by keys");
  assert.equal(readFileSync(path.join(root, "beta.txt"), "utf8"), "untouched\n");
});

test("a new note by the keyboard: the dialog, then its title, then its text, on disk", async () => {
  await press("Control", "Shift", "h");
  await until("Home in front", async () => (await browser.execute(() => document.querySelector('[data-tab-id="home"]').getAttribute("aria-selected"))) === "true");
  // The hidden workspace's controls are out of reach: nothing of another tab takes the focus.
  const notHidden = (f) => assert.ok(!f.section || f.section === "home", `focus in a hidden tab: ${JSON.stringify(f)}`);
  await tabTo("the Notes section", (f) => f.text.startsWith("Notes"), { each: notHidden, max: 60 });
  await press("Enter");
  await browser.$('[data-view="notes"]').waitForDisplayed({ timeout: 20000 });
  await tabTo("New note", (f) => f.label === "New note" || f.text === "Create your first note", { each: notHidden, max: 60 });
  await press("Enter");
  await until("the name field", async () => (await focus()).dialog === "New Note");
  await typeText(browser, "keyboard");
  await press("Enter");
  await until("the new note's title focused", async () => (await focus()).label === "Note title", 30000);
  await press("Enter");
  await until("the note's text focused", async () => (await focus()).editor, 30000);
  await typeText(browser, "written without a mouse");
  const file = () => readdirSync(notesDir, { recursive: true }).map(String).find((n) => n.endsWith("keyboard.md"));
  await until("the note on disk", () => file() && readFileSync(path.join(notesDir, file()), "utf8").includes("written without a mouse"), 30000);
});

test("a transfer pane: the arrows move to a file, Enter renames, Escape comes back to the row", async () => {
  // Out of the note's editor, which keeps Tab for itself: Escape goes to the title.
  await press("Escape");
  assert.equal((await focus()).label, "Note title");
  await press("Control", "Shift", "h");
  await until("Home in front", async () => (await browser.execute(() => document.querySelector('[data-tab-id="home"]').getAttribute("aria-selected"))) === "true");
  await tabTo("the Connections section", (f) => f.text.startsWith("Connections"), { max: 60, back: true });
  await press("Enter");
  await tabTo("Local Files", (f) => f.text === "Local Files", { max: 60 });
  await press("Enter");
  // The view takes the focus in its first pane's rows.
  const row = await until("a row of the left pane focused", async () => {
    const got = await focus();
    return got.role === "row" && got;
  }, 30000);
  assert.notEqual(row.section, "home");
  // Into the folder by the keyboard: type-ahead to it, Enter opens it.
  await press("k");
  await until("kb-xfer", async () => (await focus()).name === "kb-xfer");
  await press("Enter");
  // The folder's rows replace the old ones; the keyboard stays in the list.
  await until("a row of kb-xfer focused", async () => {
    const got = await focus();
    return got.role === "row" && ((got.name === ".." && got.path === process.env.HOME) || /^kb-.\.txt$/.test(got.name));
  });
  await press("Home");
  for (let i = 0; i < 3 && (await focus()).name !== "kb-a.txt"; i++) await press("ArrowDown");
  assert.equal((await focus()).name, "kb-a.txt");
  await press("ArrowDown");
  assert.equal((await focus()).name, "kb-b.txt");
  await press("End");
  assert.equal((await focus()).name, "kb-c.txt");
  await press("ArrowUp");
  assert.equal((await focus()).name, "kb-b.txt");
  assert.equal(await browser.execute(() => document.activeElement.getAttribute("aria-selected")), "true");
  await shot("05-transfer-row");
  await press("Enter");
  await until("the rename dialog", async () => (await focus()).dialog === "name-dialog" || (await focus()).dialog.startsWith("Rename"));
  await press("Escape");
  await until("back on the row", async () => (await focus()).name === "kb-b.txt");
  assert.ok(existsSync(path.join(xfer, "kb-b.txt")));
});

test("a large file opened and a file deleted from the explorer, then two changes staged, committed and pushed through the upstream dialog: the keyboard stays where the work is", async () => {
  const repo = path.join(root, "repo");
  const bare = path.join(root, "remote.git");
  const git = (cwd, ...args) => execFileSync("git", ["-C", cwd, ...args], { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] }).trim();
  git(root, "init", "-q", "--bare", "-b", "main", bare);
  mkdirSync(repo);
  git(repo, "init", "-q", "-b", "main");
  git(repo, "config", "user.name", "Key Board");
  git(repo, "config", "user.email", "keys@example.com");
  writeFileSync(path.join(repo, "a.txt"), "one\n");
  writeFileSync(path.join(repo, "gone.txt"), "to delete\n");
  git(repo, "add", ".");
  git(repo, "commit", "-q", "-m", "first");
  git(repo, "remote", "add", "origin", bare);
  git(repo, "push", "-q", "-u", "origin", "main");
  git(repo, "checkout", "-q", "-b", "feature");
  // Big enough that reading it takes longer than a frame; git does not list it.
  writeFileSync(path.join(repo, "big.txt"), "a line of the large file\n".repeat(70000));
  writeFileSync(path.join(repo, ".git", "info", "exclude"), "big.txt\n");
  writeFileSync(path.join(repo, "a.txt"), "one\ntwo\n");

  // Counts in the tab in front: the workspace of the earlier test is still open behind it.
  const inFront = (sel) => browser.execute((q) => document.querySelectorAll(`[data-tab-content][aria-hidden="false"] ${q}`).length, sel);
  const before = await tabIds();
  await press("Control", "Shift", "t");
  const id = await until("a new terminal tab", async () => (await tabIds()).find((t) => !before.includes(t)));
  await until("the terminal focused", async () => (await focus()).terminal === id);
  await until("the shell prompt", async () => /[#$] *$/m.test((await terminalText(browser, id)).trimEnd()));
  await typeText(browser, `cd ${repo} && echo in-the-repo`);
  await press("Enter");
  await until("the repo", async () => (await terminalText(browser, id)).includes("\nin-the-repo"));
  await press("Control", "Shift", "h");
  await until("Home's view focused", async () => (await focus()).section === "home");
  await tabTo("the tab strip", (f) => f.role === "tab", { back: true });
  await press("End");
  assert.equal((await focus()).tabId, id);
  await press("Shift", "F10");
  await until("the tab menu focused", async () => (await focus()).role === "menuitem");
  for (let i = 0; i < 8 && (await focus()).text !== "Split Terminal (Workspace)"; i++) await press("ArrowDown");
  await press("Enter");
  await until("two panes", async () => (await inFront("[data-pane-id]")) === 2);

  const tree = () => until("the explorer's tree focused", async () => (await focus()).role === "treeitem");
  await press("Control", "Shift", "b");
  await tree();
  await press("b");
  assert.equal((await focus()).path, path.join(repo, "big.txt"));
  await press("Enter");
  await until("the large file's editor focused", async () => (await focus()).editor);
  // The explorer's key shuts it from the editor and opens it again with the tree focused.
  await press("Control", "Shift", "b");
  await until("the explorer shut", async () => (await inFront('[data-testid="explorer"]')) === 0);
  await press("Control", "Shift", "b");
  await tree();
  await press("g");
  assert.equal((await focus()).path, path.join(repo, "gone.txt"));
  await press("Shift", "F10");
  await until("the row's menu focused", async () => (await focus()).role === "menuitem");
  for (let i = 0; i < 10 && (await focus()).text !== "Delete"; i++) await press("ArrowDown");
  await press("Enter");
  await until("the delete question", async () => (await focus()).dialog.startsWith("Delete"));
  await tabTo("its Delete button", (f) => f.text === "Delete" && f.dialog !== "", { max: 6 });
  await press("Enter");
  await until("the file deleted", () => !existsSync(path.join(repo, "gone.txt")));
  await tree();

  await tabTo("the Git view's button", (f) => f.label === "Git", { back: true, max: 10 });
  await press("Enter");
  await until("two changes", async () => (await inFront('[data-git-section="changes"]')) === 2);
  await tabTo("a change", (f) => f.role === "listitem", { max: 20 });
  for (const left of [1, 0]) {
    await tabTo("its Stage button", (f) => f.label === "Stage", { max: 4 });
    await press("Enter");
    await until(`${left} change left`, async () => (await inFront('[data-git-section="changes"]')) === left);
    // On the change left, then (none left) in the message box.
    const f = await until("the focus in the panel", async () => {
      const got = await focus();
      return !got.body && got;
    }, 5000);
    if (left) assert.equal(f.role, "listitem", JSON.stringify(f));
    else assert.equal(f.label, "Commit message", JSON.stringify(f));
  }
  await typeText(browser, "by keys");
  await press("Control", "Enter");
  await until("the commit", () => git(repo, "log", "-1", "--format=%s") === "by keys");
  await new Promise((r) => setTimeout(r, 500));
  assert.equal((await focus()).label, "Commit message", "the message box keeps the keyboard through the commit");
  await tabTo("Push", (f) => f.text === "Push", { max: 4 });
  await press("Enter");
  await until("the upstream dialog", async () => (await focus()).dialog === "Set Upstream Branch");
  // Its first field has the keyboard once the remotes are listed.
  await until("the Remote field focused", async () => (await focus()).label === "Remote", 5000);
  await tabTo("Push and Track", (f) => f.text === "Push and Track", { max: 6 });
  await press("Enter");
  await until("the branch pushed", () => git(bare, "rev-parse", "feature") === git(repo, "rev-parse", "HEAD"));
  // Nothing left to push: the Push button stays disabled, so the message box has the keyboard.
  const f = await until("the focus back in the panel", async () => {
    const got = await focus();
    return !got.body && !got.dialog && got;
  }, 5000);
  assert.equal(f.label, "Commit message", JSON.stringify(f));

  // Along the window's tabs by the arrows: the workspace of the earlier test, with a file in front,
  // leaves the keyboard on the strip.
  await press("Control", "Shift", "h");
  await until("Home's view focused", async () => (await focus()).section === "home");
  await tabTo("the tab strip", (g) => g.role === "tab", { back: true });
  await press("ArrowRight");
  const other = await focus();
  assert.ok(other.tabId && other.tabId !== "home" && other.tabId !== id, JSON.stringify(other));
  await new Promise((r) => setTimeout(r, 800));
  assert.equal((await focus()).tabId, other.tabId, "the file shown does not take the focus from the strip");
  await press("End");
  assert.equal((await focus()).tabId, id);
});
